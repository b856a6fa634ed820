// The stand-in platform image: an EFI application that publishes the
// platform table service on QEMU's q35 machine, loads the driver from
// memory, drives it through ready-to-boot and exit-boot-services, checks
// what it did and ends QEMU with a pass or fail code.
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "e2e/StandIn.h"
#include "uefi/IoPort.h"

// Runs one boot from start to end and judges it from a record of events, each tagged with the
// phase current at the time. StandInMain finds the PCI Express window, publishes the service,
// notes OVMF's bridge numbering, then starts the driver, signals ready-to-boot and leaves boot
// services, with checks after each step. The checks read the shared event list by phase, compare
// touched registers with their earlier values, and look up installed tables in the XSDT. Failures
// add up in mFailures, which EndQemu turns into the exit code. The order matters: the numbering
// must be noted before the driver runs, and console output must stop before the final memory map
// is taken.
extern "C" const UINT8 gEmbeddedDriverImage[];
// Marks the end of the embedded image; the size given to LoadImage is this address minus the start
// address.
extern "C" const UINT8 gEmbeddedDriverImageEnd[];

// Set first thing in StandInMain, because the helpers below take no table argument. Boot services
// must not be called through it once ExitBootServices has succeeded.
static EFI_BOOT_SERVICES *mBS;
static EFI_SYSTEM_TABLE *mST;
// Raised only by Check and read only by EndQemu, so a problem that is merely reported does not
// fail the run.
static UINTN mFailures = 0;
static UINT64 mMemoryMap[8192];  // 64 KiB: no allocation between GetMemoryMap and ExitBootServices

// ---- Configuration space before the driver: the host bridge and OVMF's numbering

static VOID PortWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }
static UINT32 PortRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// Configuration mechanism #1 through ports 0xCF8/0xCFC: used only to find
// the PCI Express window itself.
static UINT32 LegacyConfigRead32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  // Bit 31 enables the cycle and the low two register bits are dropped, since the mechanism
  // addresses whole dwords. Bus 0, device 0, function 0, register 0x60 gives 0x80000060. The
  // address must be written before the data port is read.
  PortWrite32(0xCF8, 0x80000000U | (Bus << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC));
  return PortRead32(0xCFC);
}

constexpr UINT32 Q35_PCIEXBAR = 0x60;
constexpr UINT32 PCIEXBAR_ENABLE = 0x1;
constexpr UINT32 PCIEXBAR_BASE_MASK = 0xFC000000;

// A bridge's address and bus numbers as they stood before the driver ran, kept so that the
// driver's predicted bus can be compared with them later.
struct OVMF_BRIDGE {
  UINT8 Bus, Device, Function;
  UINT32 BusRegister;  // primary, secondary, subordinate, latency timer
};
static OVMF_BRIDGE mBridges[32];
static UINTN mBridgeCount = 0;

// Walks OVMF's hierarchy from Bus and notes every bridge as OVMF numbered it.
static VOID ScanBridges(UINT8 Bus, UINTN Depth) {
  for (UINT32 Device = 0; Device < 32; Device++) {
    for (UINT32 Function = 0; Function < 8; Function++) {
      UINT32 Id = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_ID));
      if (Id == PCI_NOTHING_ANSWERS || Id == 0) {
        // A device without function 0 is absent, so its other functions are not probed. A gap at a
        // higher function means nothing, because functions need not be contiguous.
        if (Function == 0) {
          break;
        }
        continue;
      }
      UINT32 Class = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_CLASS));
      UINT32 BusRegister = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_PRIMARY_BUS));
      Report("E2E OVMF_DEVICE bdf=%02X:%02X.%X id=0x%08X class=0x%08X\n", Bus, Device, Function, Id, Class);
      // Once the array is full, further bridges are neither noted nor descended into, so devices
      // behind them are not reported either.
      if (IsBridgeForRouting(Class) && mBridgeCount < sizeof(mBridges) / sizeof(mBridges[0])) {
        mBridges[mBridgeCount++] = {Bus, (UINT8)Device, (UINT8)Function, BusRegister};
        Report("E2E OVMF_BRIDGE bdf=%02X:%02X.%X primary=%d secondary=%d subordinate=%d\n", Bus, Device, Function,
               BusRegister & 0xFF, (BusRegister >> 8) & 0xFF, (BusRegister >> 16) & 0xFF);
        // The secondary bus is the second byte: 0x00020100 means primary 0, secondary 1,
        // subordinate 2.
        UINT8 Secondary = (UINT8)(BusRegister >> 8);
        // A secondary number not above the current bus, such as 0 on an unnumbered bridge, would
        // lead the walk back over buses already visited. The depth limit bounds the recursion as
        // well.
        if (Secondary > Bus && Depth < 8) {
          ScanBridges(Secondary, Depth + 1);
        }
      }
      UINT8 HeaderType = ConfigRead8(ConfigAddress(Bus, Device, Function, 0x0E));
      // Bit 7 of function 0's header type marks a multi-function device. Without it the other
      // functions are skipped, as a single-function device may answer for them too.
      if (Function == 0 && (HeaderType & 0x80) == 0) {
        break;
      }
    }
  }
}

static const OVMF_BRIDGE *FindBridge(UINT8 Bus, UINT8 Device, UINT8 Function) {
  for (UINTN I = 0; I < mBridgeCount; I++) {
    if (mBridges[I].Bus == Bus && mBridges[I].Device == Device && mBridges[I].Function == Function) {
      return &mBridges[I];
    }
  }
  return NULL;
}

// ---- Checks

static VOID EFIAPI Check(BOOLEAN Passed, const CHAR8 *Name, const CHAR8 *Format, ...) {
  if (!Passed) {
    mFailures++;
  }
  Report("E2E CHECK %a %a ", Passed ? "PASS" : "FAIL", Name);
  VA_LIST Marker;
  VA_START(Marker, Format);
  ReportVa(Format, Marker);
  VA_END(Marker);
  Report("\n");
}

// The codes or port writes of one phase, in order, as a short list.
static UINTN CollectPhase(STAND_IN_PHASE Phase, STAND_IN_OP Op, STAND_IN_EVENT *Out, UINTN Max) {
  UINTN Count = 0;
  for (UINTN I = 0; I < gStandInEventCount; I++) {
    if (gStandInEvents[I].Phase == Phase && gStandInEvents[I].Op == Op) {
      // Count goes on past Max, so the result is the true total while Out holds at most Max
      // events. Callers may read only the entries below both numbers; those that pass a Max of 1
      // just want the total.
      if (Count < Max) {
        Out[Count] = gStandInEvents[I];
      }
      Count++;
    }
  }
  return Count;
}

static VOID CheckPostCodes(STAND_IN_PHASE Phase, UINT32 First, UINT32 Second, const CHAR8 *Name) {
  STAND_IN_EVENT Codes[4];
  UINTN Count = CollectPhase(Phase, OpPostCode, Codes, 4);
  // Codes is not initialised, so each element is read only after Count shows that it was filled.
  // Demanding exactly two also fails a phase that reports a code twice.
  Check(Count == 2 && Codes[0].A == First && Codes[1].A == Second, Name, "count=%d first=0x%X second=0x%X",
        Count, Count > 0 ? Codes[0].A : 0, Count > 1 ? Codes[1].A : 0);
}

// The controller's class register as read at RootPortBus:0.0 in Phase.
static BOOLEAN FoundBridgeAt(STAND_IN_PHASE Phase, UINT32 Bus, UINT32 *Class) {
  UINT32 Address = ConfigAddress(Bus, 0, 0, PCI_REG_CLASS);
  for (UINTN I = 0; I < gStandInEventCount; I++) {
    const STAND_IN_EVENT *E = &gStandInEvents[I];
    if (E->Phase == Phase && E->Op == OpMmioRead32 && E->A == Address) {
      *Class = E->B;
      // The first recorded read of this address decides; later reads in the same phase are not
      // considered. The class goes back to the caller even when it is not a bridge, so that the
      // check can print it.
      return IsPciToPciBridge(E->B);
    }
  }
  *Class = PCI_NOTHING_ANSWERS;
  return FALSE;
}

static VOID CheckBusRegistersRestored(const CHAR8 *Name) {
  UINTN Differ = 0;
  for (UINTN I = 0; I < gStandInTouchedCount; I++) {
    UINT32 Now = ConfigRead32(gStandInTouched[I].Address);
    if (Now != gStandInTouched[I].Before) {
      Differ++;
      Report("E2E DIFFER address=0x%08X before=0x%08X now=0x%08X\n", gStandInTouched[I].Address,
             gStandInTouched[I].Before, Now);
    }
  }
  // An empty list fails, since comparing nothing would prove nothing. A full list fails too,
  // because it cannot be told from one that ran out of room.
  Check(gStandInTouchedCount > 0 && Differ == 0 && gStandInTouchedCount < STAND_IN_MAX_TOUCHED, Name,
        "touched=%d differ=%d", gStandInTouchedCount, Differ);
}

static VOID CheckEntry(EFI_STATUS Status, UINT32 OvmfSecondary) {
  Check(Status == EFI_SUCCESS, "entry_status", "status=%r", Status);
  CheckPostCodes(PhaseEntry, POST_CODE_ENTRY_START, POST_CODE_ENTRY_END, "entry_post_codes");
  UINT16 Predicted = gStandInThunderboltTable.RootPortBus;
  Report("E2E ROOT_PORT_BUS predicted=%d ovmf=%d\n", Predicted, OvmfSecondary);
  // The test against 0 is needed because OvmfSecondary is 0 when the root port was not among the
  // noted bridges; two zeros would otherwise count as agreement.
  Check(Predicted != 0 && Predicted == OvmfSecondary, "root_port_bus", "predicted=%d ovmf=%d", Predicted,
        OvmfSecondary);
  UINT32 Class;
  BOOLEAN Found = FoundBridgeAt(PhaseEntry, Predicted, &Class);
  Check(Found, "controller_found", "bus=%d class=0x%08X", Predicted, Class);
  STAND_IN_EVENT Unused[1];
  UINTN Gpios = CollectPhase(PhaseEntry, OpSetGpio, Unused, 1);
  Check(Gpios == 0, "no_gpio_switched", "setgpio=%d", Gpios);
  UINTN Writes8 = CollectPhase(PhaseEntry, OpMmioWrite8, Unused, 1);
  UINTN Writes32 = CollectPhase(PhaseEntry, OpMmioWrite32, Unused, 1);
  Report("E2E BUS_WRITES byte=%d dword=%d\n", Writes8, Writes32);
  CheckBusRegistersRestored("bus_registers_restored_after_entry");
}

// ---- ACPI: what the firmware now publishes

static UINT64 ReadQword(const UINT8 *Bytes) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < 8; I++) {
    // Assembled byte by byte, low byte first, because the XSDT's entries start after a 36-byte
    // header and so need not be aligned to eight bytes.
    Value |= (UINT64)Bytes[I] << (8 * I);
  }
  return Value;
}

static const ACPI_DESCRIPTION_HEADER *FindXsdt(VOID) {
  for (UINTN I = 0; I < mST->NumberOfTableEntries; I++) {
    if (CompareGuid(&mST->ConfigurationTable[I].VendorGuid, &gEfiAcpi20TableGuid)) {
      const ACPI_RSDP *Rsdp = (const ACPI_RSDP *)mST->ConfigurationTable[I].VendorTable;
      return (const ACPI_DESCRIPTION_HEADER *)(UINTN)Rsdp->XsdtAddress;
    }
  }
  return NULL;
}

// TRUE when the XSDT lists a table with the bytes of Table (checksum aside).
static BOOLEAN PublishedInXsdt(const UINT8 *Table, UINTN Size) {
  const ACPI_DESCRIPTION_HEADER *Xsdt = FindXsdt();
  if (Xsdt == NULL) {
    return FALSE;
  }
  // Length covers the header and the 8-byte entries: a length of 52 gives (52 - 36) / 8 = 2
  // tables.
  UINTN Entries = (Xsdt->Length - sizeof(ACPI_DESCRIPTION_HEADER)) / 8;
  const UINT8 *Entry = (const UINT8 *)Xsdt + sizeof(ACPI_DESCRIPTION_HEADER);
  for (UINTN I = 0; I < Entries; I++) {
    const UINT8 *Candidate = (const UINT8 *)(UINTN)ReadQword(Entry + 8 * I);
    const ACPI_DESCRIPTION_HEADER *Header = (const ACPI_DESCRIPTION_HEADER *)Candidate;
    // Comparing the length first keeps the byte loop below within the candidate table.
    if (Header->Signature != ACPI_SSDT_SIGNATURE || Header->Length != Size) {
      continue;
    }
    UINTN J = 0;
    // The checksum byte is passed over because installing a table may set it anew. J reaches Size
    // only when every other byte agrees.
    while (J < Size && (J == OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum) || Candidate[J] == Table[J])) {
      J++;
    }
    if (J == Size) {
      return TRUE;
    }
  }
  return FALSE;
}

static VOID ReportGuid(const EFI_GUID *Guid) {
  Report("%08X-%04X-%04X-%02X%02X-", Guid->Data1, Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1]);
  for (UINTN I = 2; I < 8; I++) {
    Report("%02X", Guid->Data4[I]);
  }
}

static VOID CheckReadyToBoot(VOID) {
  CheckPostCodes(PhaseReadyToBoot, POST_CODE_READY_TO_BOOT_START, POST_CODE_READY_TO_BOOT_END,
                 "ready_to_boot_post_codes");
  // This board asks for the Thunderbolt and the query-event tables, in that
  // order, and no runtime-D3 table.
  STAND_IN_EVENT Adds[4];
  UINTN Count = CollectPhase(PhaseReadyToBoot, OpAddSsdtTable, Adds, 4);
  // A missing event prints as 9, which cannot be mistaken for the expected indexes 0 and 1.
  Check(Count == 2 && Adds[0].A == 0 && Adds[1].A == 1, "ssdts_requested", "count=%d first=%d second=%d", Count,
        Count > 0 ? Adds[0].A : 9, Count > 1 ? Adds[1].A : 9);
  for (UINTN I = 0; I < STAND_IN_SSDT_COUNT; I++) {
    const STAND_IN_SSDT *Ssdt = &gStandInSsdts[I];
    if (!Ssdt->Requested) {
      continue;
    }
    // Patched must be known to be non-null before PublishedInXsdt compares its bytes, and the hex
    // dump below relies on the same test.
    BOOLEAN Installed = !EFI_ERROR(Ssdt->InstallStatus) && Ssdt->Patched != NULL;
    BOOLEAN Published = Installed && PublishedInXsdt(Ssdt->Patched, Ssdt->Size);
    Check(Installed && Published, "ssdt_installed", "index=%d status=%r in_xsdt=%d", I, Ssdt->InstallStatus,
          Published);
    if (Installed) {
      Report("E2E SSDT index=%d guid=", I);
      ReportGuid(Ssdt->File);
      Report(" length=%d hex=", Ssdt->Size);
      ReportHex(Ssdt->Patched, Ssdt->Size);
      Report("\n");
    }
  }
  CheckBusRegistersRestored("bus_registers_restored_after_ready_to_boot");
}

static VOID CheckExitBootServices(EFI_STATUS Status) {
  Check(Status == EFI_SUCCESS, "exit_boot_services_status", "status=%r", Status);
  STAND_IN_EVENT Writes[4];
  UINTN Count = CollectPhase(PhaseExitBootServices, OpIoWrite8, Writes, 4);
  // The order of the two writes is part of the check: the port above COMMAND_PORT takes 0x21
  // first, then COMMAND_PORT itself takes the command.
  Check(Count == 2 && Writes[0].A == (UINT16)(COMMAND_PORT + 1) && Writes[0].B == 0x21 &&
            Writes[1].A == COMMAND_PORT && Writes[1].B == RESOURCE_COMMAND,
        "resource_command", "count=%d first=0x%X:0x%X second=0x%X:0x%X", Count, Count > 0 ? Writes[0].A : 0,
        Count > 0 ? Writes[0].B : 0, Count > 1 ? Writes[1].A : 0, Count > 1 ? Writes[1].B : 0);
  STAND_IN_EVENT Stalls[4];
  UINTN Stalled = CollectPhase(PhaseExitBootServices, OpStall, Stalls, 4);
  Check(Stalled == 1 && Stalls[0].A == 10000, "resource_command_stall", "count=%d microseconds=%d", Stalled,
        Stalled > 0 ? Stalls[0].A : 0);
  UINT32 Class;
  BOOLEAN Found = FoundBridgeAt(PhaseExitBootServices, gStandInThunderboltTable.RootPortBus, &Class);
  Check(Found, "controller_found_at_exit", "class=0x%08X", Class);
  CheckBusRegistersRestored("bus_registers_restored_after_exit");
}

static VOID ReportEvents(VOID) {
  for (UINTN I = 0; I < gStandInEventCount; I++) {
    const STAND_IN_EVENT *E = &gStandInEvents[I];
    Report("E2E EVENT phase=%a op=%a a=0x%X b=0x%X c=0x%X\n", PhaseName(E->Phase), OpName(E->Op), E->A, E->B,
           E->C);
  }
  // The counts in the earlier checks hold only if no event was dropped, so a lost event fails the
  // run. This has to come before EndQemu reads the failure count.
  Check(!gStandInEventsLost, "event_record_complete", "events=%d", gStandInEventCount);
}

[[noreturn]] static VOID EndQemu(VOID) {
  Report("E2E RESULT %a failures=%d\n", mFailures == 0 ? "PASS" : "FAIL", mFailures);
  IoWrite8(DEBUG_EXIT_PORT, mFailures == 0 ? DEBUG_EXIT_PASS : DEBUG_EXIT_FAIL);
  // Reached when the port write does not end the machine. Interrupts are off, and the loop halts
  // again should something still wake the processor.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

// ---- The boot

static VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}

static EFI_STATUS SignalReadyToBoot(VOID) {
  EFI_EVENT Event = NULL;
  // Signalling one member of an event group notifies the whole group, so this private event
  // reaches the driver's ready-to-boot handler. A signal-type event needs a notify function, hence
  // the empty one.
  EFI_STATUS Status =
      mBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, NULL, &gEfiEventReadyToBootGuid, &Event);
  if (!EFI_ERROR(Status)) {
    Status = mBS->SignalEvent(Event);
    mBS->CloseEvent(Event);
  }
  return Status;
}

// Nothing may allocate between GetMemoryMap and ExitBootServices, so the
// report stays on the debug console from here on.
static EFI_STATUS ExitBootServicesNow(EFI_HANDLE ImageHandle) {
  ReportUseConsole(NULL);
  EFI_STATUS Status = EFI_NOT_READY;
  // ExitBootServices refuses a map key that has gone stale, for instance when the map changed in
  // between, so each try fetches a new map and key. The initial EFI_NOT_READY lets the loop start.
  for (UINTN Try = 0; Try < 4 && EFI_ERROR(Status); Try++) {
    // Reset on every try, because GetMemoryMap overwrites it with the size it used.
    UINTN Size = sizeof(mMemoryMap);
    UINTN MapKey = 0;
    UINTN DescriptorSize = 0;
    UINT32 DescriptorVersion = 0;
    Status = mBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)mMemoryMap, &MapKey, &DescriptorSize,
                               &DescriptorVersion);
    if (!EFI_ERROR(Status)) {
      Status = mBS->ExitBootServices(ImageHandle, MapKey);
    }
  }
  return Status;
}

static UINT32 FindPcieWindow(VOID) {
  UINT32 Low = LegacyConfigRead32(0, 0, 0, Q35_PCIEXBAR);
  UINT32 High = LegacyConfigRead32(0, 0, 0, Q35_PCIEXBAR + 4);
  Report("E2E PCIEXBAR low=0x%08X high=0x%08X\n", Low, High);
  // Yields 0 when the window is disabled or lies above 4 GiB, which the caller treats as fatal. A
  // low half of 0xB0000001 with a high half of 0 gives 0xB0000000.
  return (Low & PCIEXBAR_ENABLE) != 0 && High == 0 ? Low & PCIEXBAR_BASE_MASK : 0;
}

extern "C" EFI_STATUS EFIAPI StandInMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mST = SystemTable;
  mBS = SystemTable->BootServices;
  ReportUseConsole(SystemTable->ConOut);
  Report("E2E BEGIN stand-in platform\n");
  // A timeout of 0 turns the watchdog off, so the firmware does not reset the machine during a
  // slow run.
  mBS->SetWatchdogTimer(0, 0, 0, NULL);

  UINT32 PcieMmioBase = FindPcieWindow();
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  EFI_STATUS Status = mBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable);
  Check(PcieMmioBase != 0, "pcie_window", "base=0x%08X", PcieMmioBase);
  Check(!EFI_ERROR(Status), "acpi_table_protocol", "status=%r", Status);
  if (PcieMmioBase == 0 || EFI_ERROR(Status)) {
    // EndQemu does not return, so the steps below can rely on a window and an ACPI table protocol.
    EndQemu();
  }
  Status = StandInServiceInstall(mBS, PcieMmioBase, AcpiTable);
  Check(!EFI_ERROR(Status), "service_published", "status=%r", Status);
  if (EFI_ERROR(Status)) {
    EndQemu();
  }

  ScanBridges(0, 0);
  const OVMF_BRIDGE *RootPort = FindBridge(0, ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION);
  UINT32 OvmfSecondary = RootPort != NULL ? (RootPort->BusRegister >> 8) & 0xFF : 0;

  EFI_HANDLE Driver = NULL;
  UINTN DriverSize = (UINTN)(gEmbeddedDriverImageEnd - gEmbeddedDriverImage);
  Status = mBS->LoadImage(FALSE, ImageHandle, NULL, (VOID *)gEmbeddedDriverImage, DriverSize, &Driver);
  Check(!EFI_ERROR(Status), "driver_loaded", "size=%d status=%r", DriverSize, Status);
  if (EFI_ERROR(Status)) {
    EndQemu();
  }
  // The phase is set just around the driver's run and put back before the checks, so that accesses
  // made by the checks are not counted as the driver's.
  gStandInPhase = PhaseEntry;
  Status = mBS->StartImage(Driver, NULL, NULL);
  gStandInPhase = PhaseSetup;
  Report("E2E ENTRY status=%r\n", Status);
  CheckEntry(Status, OvmfSecondary);

  gStandInPhase = PhaseReadyToBoot;
  Status = SignalReadyToBoot();
  gStandInPhase = PhaseSetup;
  Check(!EFI_ERROR(Status), "ready_to_boot_signalled", "status=%r", Status);
  CheckReadyToBoot();

  Report("E2E EXIT_BOOT_SERVICES\n");
  gStandInPhase = PhaseExitBootServices;
  Status = ExitBootServicesNow(ImageHandle);
  gStandInPhase = PhaseAfterExit;
  // Boot services are gone if the exit succeeded, so from here on the code works from the event
  // record, configuration reads and the debug console.
  CheckExitBootServices(Status);
  ReportEvents();
  EndQemu();
}
