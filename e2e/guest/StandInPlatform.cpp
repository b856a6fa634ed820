// The stand-in platform image: an EFI application that publishes the
// platform table service on QEMU's q35 machine, loads the driver from
// memory, drives it through ready-to-boot and exit-boot-services, checks
// what it did and ends QEMU with a pass or fail code.
#include "KelVrtBoardContract.h"
#include "KelVrtPkg/Acpi/BuiltinTables.h"
#include "e2e/guest/EarlierPhases.h"
#include "e2e/guest/StandIn.h"
#include "e2e/guest/TraceMarks.h"

// Runs one boot from start to end: it checks what the run needs, publishes the service with the
// recorder around it, notes the firmware's bridge numbers, then starts the embedded driver and
// takes it through ready-to-boot and exit-boot-services. gStandInPhase is set around each step,
// and the check functions afterwards pick that step's calls out of the shared event record. A
// failed check only raises mFailures, while a missing prerequisite ends the run at once. The
// bridge scan has to come before the driver starts, because its values are the baseline for every
// later comparison.
extern "C" const UINT8 gEmbeddedDriverImage[];
extern "C" const UINT8 gEmbeddedDriverImageEnd[];

static EFI_BOOT_SERVICES *mBS;
static EFI_SYSTEM_TABLE *mST;
static UINTN mFailures = 0;

// ---- The board: the description QEMU's command line gives through fw_cfg
// (opt/kelvrt/board), read as the reference service reads it.

static QEMU_BOARD mBoard;
// CheckEntry sets this from the driver's prediction; the later checks that go through ExpectedHere
// depend on it.
static BOOLEAN mPredictionHolds = TRUE;

static VOID EFIAPI Check(BOOLEAN Passed, const CHAR8 *Name, const CHAR8 *Format, ...);

// The service's SSDT files: the tables built into this image.
static EFI_STATUS ReadBuiltinSsdt(const EFI_GUID *File, UINT8 *Buffer, UINTN Capacity, UINTN *Size) {
  const UINT8 *Aml = CompareGuid(File, &THUNDERBOLT_ACPI_DEVICE_GUID)         ? gThunderboltSsdtAml
                     : CompareGuid(File, &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID) ? gQEventSsdtAml
                     : CompareGuid(File, &THUNDERBOLTRTD3_ACPI_DEVICE_GUID)   ? gRtd3SsdtAml
                                                                              : NULL;
  // The size is chosen by the table pointer already picked, so table and length cannot come from
  // different files.
  UINTN Length = Aml == gThunderboltSsdtAml ? gThunderboltSsdtAmlSize
                 : Aml == gQEventSsdtAml    ? gQEventSsdtAmlSize
                 : Aml == gRtd3SsdtAml      ? gRtd3SsdtAmlSize
                                            : 0;
  if (Aml == NULL) {
    return EFI_NOT_FOUND;
  }
  // On this path and the one above, neither Buffer nor Size is written.
  if (Length > Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN I = 0; I < Length; I++) {
    Buffer[I] = Aml[I];
  }
  *Size = Length;
  return EFI_SUCCESS;
}

// ---- Checks

// On a topology where the prediction misses OVMF's numbering, the driver
// probes another bus: what depends on the right bus is not checked there
// (the test that boots a board where it must hold requires the check).
static BOOLEAN ExpectedHere(const CHAR8 *Name) {
  // A skipped check leaves a line in the report but does not count as a failure.
  if (mPredictionHolds) {
    return TRUE;
  }
  Report("E2E CHECK SKIP %a the prediction does not hold on this topology\n", Name);
  return FALSE;
}

// Details are printed for a pass as well as for a failure. Several Report calls make up one line,
// so nothing else may report in between.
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
      if (Count < Max) {
        Out[Count] = gStandInEvents[I];
      }
      // Counting goes on past Max, so a caller with a small array still sees surplus calls. Only
      // the first Max matches are stored, and entries beyond the count stay uninitialised: test
      // the count before reading one.
      Count++;
    }
  }
  return Count;
}

static VOID CheckPostCodes(STAND_IN_PHASE Phase, UINT32 First, UINT32 Second, const CHAR8 *Name) {
  STAND_IN_EVENT Codes[4];
  UINTN Count = CollectPhase(Phase, OpPostCode, Codes, 4);
  // The count is tested first, so the two entries are read only when both were filled in.
  Check(Count == 2 && Codes[0].A == First && Codes[1].A == Second, Name, "count=%d first=0x%X second=0x%X",
        Count, Count > 0 ? Codes[0].A : 0, Count > 1 ? Codes[1].A : 0);
}

// The controller's class register as read at RootPortBus:0.0 in Phase.
static BOOLEAN FoundBridgeAt(STAND_IN_PHASE Phase, UINT32 Bus, UINT32 *Class) {
  UINT32 Address = ConfigAddress(Bus, 0, 0, PCI_REG_CLASS);
  for (UINTN I = 0; I < gStandInEventCount; I++) {
    const STAND_IN_EVENT *E = &gStandInEvents[I];
    // This searches what the driver read, not what the register holds now. The first matching read
    // in the phase decides; without one the caller gets all ones and FALSE.
    if (E->Phase == Phase && E->Op == OpMmioRead32 && E->A == Address) {
      *Class = E->B;
      return IsPciToPciBridge(E->B);
    }
  }
  *Class = PCI_NOTHING_ANSWERS;
  return FALSE;
}

// Every bridge's bus numbers as OVMF left them, read where OVMF's numbering
// puts the bridge: while the driver's numbers were in place one address
// may have reached another bridge, so the dwords it touched are compared by
// the bridge they belong to, not by address.
static VOID CheckBusRegistersRestored(const CHAR8 *Name) {
  UINTN Differ = 0;
  for (UINTN I = 0; I < gOvmfBridgeCount; I++) {
    const OVMF_BRIDGE *B = &gOvmfBridges[I];
    UINT32 Now = ConfigRead32(ConfigAddress(B->Bus, B->Device, B->Function, PCI_REG_PRIMARY_BUS));
    if (Now != B->BusRegister) {
      Differ++;
      Report("E2E DIFFER bdf=%02X:%02X.%X before=0x%08X now=0x%08X\n", B->Bus, B->Device, B->Function,
             B->BusRegister, Now);
    }
  }
  // At least one touched dword is required, so a driver that wrote nothing does not pass as having
  // restored everything. A list that has reached its limit may have dropped entries, so that fails
  // too.
  Check(gStandInTouchedCount > 0 && Differ == 0 && gStandInTouchedCount < STAND_IN_MAX_TOUCHED &&
            gOvmfBridgeCount < OVMF_MAX_BRIDGES,
        Name, "touched=%d bridges=%d differ=%d", gStandInTouchedCount, gOvmfBridgeCount, Differ);
}

static VOID CheckEntry(EFI_STATUS Status, UINT32 OvmfSecondary) {
  Check(Status == EFI_SUCCESS, "entry_status", "status=%r", Status);
  CheckPostCodes(PhaseEntry, POST_CODE_ENTRY_START, POST_CODE_ENTRY_END, "entry_post_codes");
  UINT16 Predicted = gStandInThunderboltTable->RootPortBus;
  Report("E2E ROOT_PORT_BUS predicted=%d ovmf=%d\n", Predicted, OvmfSecondary);
  // Zero never counts as a correct prediction. Without this test a driver that predicted nothing
  // would match a root port that was not found, since both give 0.
  mPredictionHolds = Predicted != 0 && Predicted == OvmfSecondary;
  // This is entered only when the prediction holds, so the line is either a PASS or a SKIP.
  if (ExpectedHere("root_port_bus")) {
    Check(mPredictionHolds, "root_port_bus", "predicted=%d ovmf=%d", Predicted, OvmfSecondary);
  }
  UINT32 Class;
  BOOLEAN Found = FoundBridgeAt(PhaseEntry, Predicted, &Class);
  if (ExpectedHere("controller_found")) {
    Check(Found, "controller_found", "bus=%d class=0x%08X", Predicted, Class);
  }
  // Only the counts matter below; the single entry is there because CollectPhase needs somewhere
  // to store.
  STAND_IN_EVENT Unused[1];
  UINTN Gpios = CollectPhase(PhaseEntry, OpSetGpio, Unused, 1);
  Check(Gpios == 0, "no_gpio_switched", "setgpio=%d", Gpios);
  UINTN Writes8 = CollectPhase(PhaseEntry, OpMmioWrite8, Unused, 1);
  UINTN Writes32 = CollectPhase(PhaseEntry, OpMmioWrite32, Unused, 1);
  // For information only: how many writes the driver needs is not judged.
  Report("E2E BUS_WRITES byte=%d dword=%d\n", Writes8, Writes32);
  CheckBusRegistersRestored("bus_registers_restored_after_entry");
}

// ---- ACPI: what the firmware now publishes

// TRUE when the XSDT lists a table with the bytes of Table (checksum aside).
static BOOLEAN PublishedInXsdt(const UINT8 *Table, UINTN Size) {
  const ACPI_DESCRIPTION_HEADER *Xsdt = FindXsdt(mST);
  if (Xsdt == NULL) {
    return FALSE;
  }
  // The entries are 8-byte addresses right after the 36-byte header, so a length of 92 gives (92 -
  // 36) / 8 = 7 entries.
  UINTN Entries = (Xsdt->Length - sizeof(ACPI_DESCRIPTION_HEADER)) / 8;
  const UINT8 *Entry = (const UINT8 *)Xsdt + sizeof(ACPI_DESCRIPTION_HEADER);
  for (UINTN I = 0; I < Entries; I++) {
    // The 36-byte header leaves the entries off 8-byte alignment, so each address is put together
    // byte by byte.
    const UINT8 *Candidate = (const UINT8 *)(UINTN)ReadQword(Entry + 8 * I);
    const ACPI_DESCRIPTION_HEADER *Header = (const ACPI_DESCRIPTION_HEADER *)Candidate;
    // Equal lengths are needed before the byte comparison, or it could run past the end of the
    // shorter table.
    if (Header->Signature != ACPI_SSDT_SIGNATURE || Header->Length != Size) {
      continue;
    }
    UINTN J = 0;
    // The checksum byte is passed over, so a checksum rewritten during installation does not hide
    // a match. J reaches Size only when every other byte is equal.
    while (J < Size && (J == OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum) || Candidate[J] == Table[J])) {
      J++;
    }
    if (J == Size) {
      return TRUE;
    }
  }
  return FALSE;
}

static VOID CheckReadyToBoot(VOID) {
  CheckPostCodes(PhaseReadyToBoot, POST_CODE_READY_TO_BOOT_START, POST_CODE_READY_TO_BOOT_END,
                 "ready_to_boot_post_codes");
  // The Thunderbolt table first; which others the board asks for, the
  // test script knows (the EVENT lines).
  STAND_IN_EVENT Adds[4];
  UINTN Count = CollectPhase(PhaseReadyToBoot, OpAddSsdtTable, Adds, 4);
  // Field A of the event is the table index, and index 0 must be asked for first. The 9 in the
  // report stands for no request at all.
  Check(Count >= 1 && Count <= 3 && Adds[0].A == 0, "ssdts_requested", "count=%d first=%d", Count,
        Count > 0 ? Adds[0].A : 9);
  for (UINTN I = 0; I < STAND_IN_SSDT_COUNT; I++) {
    const STAND_IN_SSDT *Ssdt = &gStandInSsdts[I];
    // A table nobody asked for is not a failure, since the board decides which ones are needed.
    if (!Ssdt->Requested) {
      continue;
    }
    BOOLEAN Installed = !EFI_ERROR(Ssdt->InstallStatus) && Ssdt->Patched != NULL;
    // Installed is tested first, so the XSDT search never gets a NULL table.
    BOOLEAN Published = Installed && PublishedInXsdt(Ssdt->Patched, Ssdt->Size);
    Check(Installed && Published, "ssdt_installed", "index=%d status=%r in_xsdt=%d", I, Ssdt->InstallStatus,
          Published);
    if (Installed) {
      ReportSsdt(I);
    }
  }
  CheckBusRegistersRestored("bus_registers_restored_after_ready_to_boot");
}

static VOID CheckExitBootServices(EFI_STATUS Status) {
  Check(Status == EFI_SUCCESS, "exit_boot_services_status", "status=%r", Status);
  STAND_IN_EVENT Writes[4];
  UINTN Count = CollectPhase(PhaseExitBootServices, OpIoWrite8, Writes, 4);
  if (ExpectedHere("resource_command")) {
    Check(Count == 2 && Writes[0].A == (UINT16)(mBoard.Main.CommandPort + 1) && Writes[0].B == 0x21 &&
              Writes[1].A == mBoard.Main.CommandPort && Writes[1].B == mBoard.Thunderbolt.ResourceCommand,
          "resource_command", "count=%d first=0x%X:0x%X second=0x%X:0x%X", Count, Count > 0 ? Writes[0].A : 0,
          Count > 0 ? Writes[0].B : 0, Count > 1 ? Writes[1].A : 0, Count > 1 ? Writes[1].B : 0);
  }
  STAND_IN_EVENT Stalls[4];
  UINTN Stalled = CollectPhase(PhaseExitBootServices, OpStall, Stalls, 4);
  if (ExpectedHere("resource_command_stall")) {
    Check(Stalled == 1 && Stalls[0].A == 10000, "resource_command_stall", "count=%d microseconds=%d", Stalled,
          Stalled > 0 ? Stalls[0].A : 0);
  }
  UINT32 Class;
  BOOLEAN Found = FoundBridgeAt(PhaseExitBootServices, gStandInThunderboltTable->RootPortBus, &Class);
  if (ExpectedHere("controller_found_at_exit")) {
    Check(Found, "controller_found_at_exit", "class=0x%08X", Class);
  }
  CheckBusRegistersRestored("bus_registers_restored_after_exit");
}

static VOID ReportEvents(VOID) {
  ReportEventLines();
  // With events lost the counts above cannot be relied on, so an overflow of the record fails the
  // run.
  Check(!gStandInEventsLost, "event_record_complete", "events=%d", gStandInEventCount);
}

[[noreturn]] static VOID EndQemu(VOID) {
  Report("E2E RESULT %a failures=%d\n", mFailures == 0 ? "PASS" : "FAIL", mFailures);
  // The write to the exit port carries the result to QEMU. Should execution go on, the loop keeps
  // the processor halted with interrupts off, because this function must not return.
  IoWrite8(DEBUG_EXIT_PORT, mFailures == 0 ? DEBUG_EXIT_PASS : DEBUG_EXIT_FAIL);
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

// ---- The boot

extern "C" EFI_STATUS EFIAPI StandInMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mST = SystemTable;
  mBS = SystemTable->BootServices;
  ReportUseConsole(SystemTable->ConOut);
  TraceMark(TraceBoot);
  Report("E2E BEGIN stand-in platform\n");
  // The stand-in is the platform of this boot: what a board's earlier
  // phases log comes first, then the entry line of the service it publishes.
  LogPeiCoreEntry();
  LogServiceEntry();
  mBS->SetWatchdogTimer(0, 0, 0, NULL);

  UINT32 PcieMmioBase = FindPcieWindow();
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  EFI_STATUS Status = mBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable);
  CHAR8 Why[192];
  BOOLEAN BoardRead = ReadBoardFromFwCfg(PcieMmioBase, &mBoard, Why, sizeof(Why));
  Check(PcieMmioBase != 0, "pcie_window", "base=0x%08X", PcieMmioBase);
  Check(!EFI_ERROR(Status), "acpi_table_protocol", "status=%r", Status);
  Check(BoardRead, "board_description", "%a", BoardRead ? "read" : Why);
  if (PcieMmioBase == 0 || EFI_ERROR(Status) || !BoardRead) {
    EndQemu();
  }
  Report("E2E BOARD root_port=%02X.%X command_port=0x%X\n", mBoard.Thunderbolt.RootPortDevice,
         mBoard.Thunderbolt.RootPortFunction, mBoard.Main.CommandPort);
  KEL_VRT_TABLE_PROTOCOL *Service = NULL;
  Status = TableServicePublish(mBS, &mBoard, AcpiTable, ReadBuiltinSsdt, &Service);
  if (!EFI_ERROR(Status)) {
    Status = RecorderAttach(mBS, Service, AcpiTable);
  }
  Check(!EFI_ERROR(Status), "service_published", "status=%r", Status);
  if (EFI_ERROR(Status)) {
    EndQemu();
  }

  ScanBridges(0, 0);
  const OVMF_BRIDGE *RootPort = FindBridge(0, mBoard.Thunderbolt.RootPortDevice, mBoard.Thunderbolt.RootPortFunction);
  UINT32 OvmfSecondary = RootPort != NULL ? (RootPort->BusRegister >> 8) & 0xFF : 0;

  EFI_HANDLE Driver = NULL;
  UINTN DriverSize = (UINTN)(gEmbeddedDriverImageEnd - gEmbeddedDriverImage);
  Status = mBS->LoadImage(FALSE, ImageHandle, NULL, (VOID *)gEmbeddedDriverImage, DriverSize, &Driver);
  Check(!EFI_ERROR(Status), "driver_loaded", "size=%d status=%r", DriverSize, Status);
  if (EFI_ERROR(Status)) {
    EndQemu();
  }
  gStandInPhase = PhaseEntry;
  TraceMark(TraceEntryBegin);
  Status = mBS->StartImage(Driver, NULL, NULL);
  const UINT32 EntryStatus[] = {(UINT32)Status, (UINT32)(Status >> 32)};
  TraceMark(TraceEntryEnd, 0, EntryStatus, 2);
  gStandInPhase = PhaseSetup;
  Report("E2E ENTRY status=%r\n", Status);
  ReportBank("entry_end");
  CheckEntry(Status, OvmfSecondary);

  gStandInPhase = PhaseReadyToBoot;
  TraceMark(TraceReadyToBoot);
  Status = SignalReadyToBoot(mBS);
  gStandInPhase = PhaseSetup;
  Check(!EFI_ERROR(Status), "ready_to_boot_signalled", "status=%r", Status);
  CheckReadyToBoot();
  ReportBank("ready_to_boot");

  Report("E2E EXIT_BOOT_SERVICES\n");
  gStandInPhase = PhaseExitBootServices;
  TraceMark(TraceExitBootServices);
  Status = ExitBootServicesNow(mBS, ImageHandle);
  gStandInPhase = PhaseAfterExit;
  TraceMark(TraceDone);
  CheckExitBootServices(Status);
  ReportBank("exit_boot_services");
  ReportEvents();
  EndQemu();
}
