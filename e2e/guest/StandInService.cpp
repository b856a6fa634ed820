// The platform table service of the stand-in: real configuration accesses
// through the PCI Express window, real port writes, Stall through boot
// services, the three configuration tables of the emulated board, and
// AddSsdtTable over our iasl-built SSDTs, installed through the firmware's
// ACPI table protocol. Every call is recorded.
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "acpi/AcpiTableChecksum.h"
#include "acpi/BuiltinTables.h"
#include "e2e/guest/StandIn.h"
#include "acpi/walker/AmlNameWalker.h"
#include "e2e/guest/PortIo.h"
#include "uefi/Print.h"

// Backs each member of the service with a static function that records the call and, where there
// is hardware behind it, performs it. StandInServiceInstall copies the board, fills the tables and
// the function pointers, and only then publishes, so the driver never finds a half-filled service.
// Reads are recorded after the access because the value belongs in the record; writes are recorded
// before it. Configuration addresses are built from the window base in mMainTable, so they are
// valid only once FillTables has run.
KEL_VRT_TABLE_PROTOCOL gStandInService;
THUNDERBOLT_TABLE gStandInThunderboltTable;
STAND_IN_TOUCHED gStandInTouched[STAND_IN_MAX_TOUCHED];
UINTN gStandInTouchedCount = 0;
STAND_IN_SSDT gStandInSsdts[STAND_IN_SSDT_COUNT];
STAND_IN_POST_CODE_HOOK gStandInPostCodeHook = NULL;

static PLATFORM_MAIN_TABLE mMainTable;
static MULTI_BRIDGE_TABLE mMultiBridgeTable;
static THUNDERBOLT_AUX_TABLE mAuxTable;
static PCD_PROTOCOL mPcd;
static DEBUG_PRINT_PROTOCOL mDebugPrint;
static EFI_BOOT_SERVICES *mBootServices;
static EFI_ACPI_TABLE_PROTOCOL *mAcpiTable;
static STAND_IN_BOARD mBoard;

// Room for each patched table; ours are a few hundred bytes.
constexpr UINTN STAND_IN_SSDT_MAX = 8192;
// One static slot per table, so the patched bytes can still be compared and reported after
// installation.
static UINT8 mPatched[STAND_IN_SSDT_COUNT][STAND_IN_SSDT_MAX];

UINT32 ConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return PcieConfigAddress(&mMainTable, Bus, Device, Function, Register);
}
// Volatile makes each call a real access of exactly this width, so a register changed in the
// meantime is read anew.
UINT8 ConfigRead8(UINT32 Address) { return *(volatile UINT8 *)(UINTN)Address; }
UINT32 ConfigRead32(UINT32 Address) { return *(volatile UINT32 *)(UINTN)Address; }

// Keeps the value a dword held before the driver's first write into it.
static VOID NoteTouched(UINT32 Address) {
  // Rounding down to the dword lets byte and dword writes share one entry: a byte write at offset
  // 0x19 is noted under 0x18.
  UINT32 Dword = Address & ~3U;
  for (UINTN I = 0; I < gStandInTouchedCount; I++) {
    if (gStandInTouched[I].Address == Dword) {
      return;
    }
  }
  // When the array is full, further dwords are not noted. The count then stays at the limit, which
  // the restore checks treat as a failure.
  if (gStandInTouchedCount < STAND_IN_MAX_TOUCHED) {
    gStandInTouched[gStandInTouchedCount++] = {Dword, ConfigRead32(Dword)};
  }
}

static VOID EFIAPI ServiceIoWrite8(UINT16 Port, UINT8 Value) {
  RecordEvent(OpIoWrite8, Port, Value, 0);
  IoWrite8(Port, Value);
}

static UINT8 EFIAPI ServiceMmioRead8(UINT32 Address) {
  UINT8 Value = ConfigRead8(Address);
  RecordEvent(OpMmioRead8, Address, Value, 0);
  return Value;
}

static UINT32 EFIAPI ServiceMmioRead32(UINT32 Address) {
  UINT32 Value = ConfigRead32(Address);
  RecordEvent(OpMmioRead32, Address, Value, 0);
  return Value;
}

static VOID EFIAPI ServiceMmioWrite8(UINT32 Address, UINT8 Value) {
  RecordEvent(OpMmioWrite8, Address, Value, 0);
  // This must come before the store, or the new value would be kept as the old one.
  NoteTouched(Address);
  *(volatile UINT8 *)(UINTN)Address = Value;
}

static VOID EFIAPI ServiceMmioWrite32(UINT32 Address, UINT32 Value) {
  RecordEvent(OpMmioWrite32, Address, Value, 0);
  // Same order as for the byte write: note the old value, then store.
  NoteTouched(Address);
  *(volatile UINT32 *)(UINTN)Address = Value;
}

static UINT8 EFIAPI ServicePciRead8(KEL_VRT_TABLE_PROTOCOL *This, UINT16 Bus, UINT8 Device, UINT8 Function,
                                    UINT16 Register) {
  (VOID) This;
  UINT8 Value = 0xFF;
  // Arguments outside the configuration space reach no hardware and answer 0xFF, as an absent
  // device would. The call is recorded either way.
  if (Bus <= 255 && Device <= 31 && Function <= 7 && Register <= 0xFFF) {
    Value = ConfigRead8(ConfigAddress(Bus, Device, Function, Register));
  }
  RecordEvent(OpPciRead8, ConfigAddress(Bus, Device, Function, Register), Value, 0);
  return Value;
}

static VOID EFIAPI ServicePostCode(UINT32 Code) {
  RecordEvent(OpPostCode, Code, 0, 0);
  // The hook runs after recording, so the code is in the record whatever the hook does.
  if (gStandInPostCodeHook != NULL) {
    gStandInPostCodeHook(Code);
  }
}

static UINT32 EFIAPI ServiceByteToHexAscii(UINT8 Value) {
  UINT32 Result = ByteToHexAsciiValue(Value);
  RecordEvent(OpByteToHexAscii, Value, Result, 0);
  return Result;
}

static VOID EFIAPI ServiceSetGpio(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Pin, UINT8 Level) {
  (VOID) This;
  // No pin is switched here; the event is the only trace, and the entry check counts these events.
  RecordEvent(OpSetGpio, Pin, Level, 0);
}

static VOID EFIAPI ServiceStall(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Microseconds) {
  (VOID) This;
  RecordEvent(OpStall, Microseconds, 0, 0);
  // Stall is a boot service, so this works only until boot services have ended.
  mBootServices->Stall(Microseconds);
}

static UINT8 EFIAPI ServiceEventPinToGpe(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Pin) {
  (VOID) This;
  // Pin and event number are the same on this board, so pin 5 gives 5; both are recorded.
  RecordEvent(OpEventPinToGpe, Pin, Pin, 0);
  return Pin;
}

static UINT32 EFIAPI ServiceRootPortAslName(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Device, UINT8 Function) {
  (VOID) This;
  // The returned name goes into B and the function number into C.
  RecordEvent(OpRootPortAslName, Device, mBoard.RootPortAslName, Function);
  return mBoard.RootPortAslName;
}

static VOID *EFIAPI ServiceGetTablePtr(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Signature) {
  (VOID) This;
  VOID *Table = Signature == THUNDERBOLT_TABLE_SIGNATURE       ? (VOID *)&gStandInThunderboltTable
                : Signature == MULTI_BRIDGE_TABLE_SIGNATURE    ? (VOID *)&mMultiBridgeTable
                : Signature == THUNDERBOLT_AUX_TABLE_SIGNATURE ? (VOID *)&mAuxTable
                                                               : NULL;
  // B is 1 for a known signature and 0 for an unknown one, which gets NULL.
  RecordEvent(OpGetTablePtr, Signature, Table != NULL, 0);
  return Table;
}

// One table being loaded: the walker reads the unchanged original, the
// callback rewrites the copy that is installed.
struct SSDT_LOAD {
  // Selects the entry in gStandInSsdts and later forms the upper half of the recorded location.
  UINTN Index;
  UINT8 *Patched;
  UINTN Size;
  KEL_VRT_SSDT_CALLBACK Callback;
  VOID *Context;
};

static UINT32 ReadDword(const UINT8 *Bytes) {
  // Little-endian and byte by byte, because names in AML can start at any offset. The bytes 4D 33
  // 33 34 ("M334") give 0x3433334D.
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// Offers one name and records the name (and M334's data bytes) as changed.
static VOID OfferName(VOID *Context, UINTN Offset) {
  SSDT_LOAD *Load = (SSDT_LOAD *)Context;
  const UINT8 *Original = gStandInSsdts[Load->Index].Aml;
  // The callback gets a pointer into the copy, so what it rewrites cannot disturb the walk over
  // the original.
  Load->Callback(NULL, Load->Patched + Offset, Load->Context);
  // Compares the name and the eight bytes after it, as three dwords, and stops before the table's
  // end. With a size of 100 and an offset of 92, two dwords are compared and the third is left
  // out.
  for (UINTN Field = 0; Field < 12 && Offset + Field + 4 <= Load->Size; Field += 4) {
    UINT32 Before = ReadDword(Original + Offset + Field);
    UINT32 After = ReadDword(Load->Patched + Offset + Field);
    if (Before != After) {
      // Table index in the upper 16 bits, byte offset in the lower: index 1 at offset 0x40 becomes
      // 0x10040. The 8192-byte limit keeps the offset within its half.
      RecordEvent(OpSsdtWrite, (UINT32)((Load->Index << 16) | (Offset + Field)), Before, After);
    }
  }
}

static EFI_STATUS EFIAPI ServiceAddSsdtTable(KEL_VRT_TABLE_PROTOCOL *This, const EFI_GUID *File, UINT64 Reserved,
                                             KEL_VRT_SSDT_CALLBACK Callback, VOID *Context) {
  (VOID) This;
  (VOID) Reserved;
  // An unknown file leaves Index at STAND_IN_SSDT_COUNT; it is recorded with that index and
  // EFI_NOT_FOUND, and no entry is changed.
  UINTN Index = 0;
  while (Index < STAND_IN_SSDT_COUNT && !CompareGuid(gStandInSsdts[Index].File, File)) {
    Index++;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Index < STAND_IN_SSDT_COUNT) {
    STAND_IN_SSDT *Ssdt = &gStandInSsdts[Index];
    // Set before anything can fail, so a table that was asked for but not installed still shows up
    // in the checks.
    Ssdt->Requested = TRUE;
    Status = EFI_BAD_BUFFER_SIZE;
    // The table must hold a full header, where the checksum is written, and must fit its slot.
    if (Ssdt->Size >= ACPI_TABLE_HEADER_SIZE && Ssdt->Size <= STAND_IN_SSDT_MAX) {
      // Every request starts again from the original bytes, so earlier patches do not carry over.
      for (UINTN I = 0; I < Ssdt->Size; I++) {
        mPatched[Index][I] = Ssdt->Aml[I];
      }
      SSDT_LOAD Load = {Index, mPatched[Index], Ssdt->Size, Callback, Context};
      Status = AmlWalkNames(Ssdt->Aml, Ssdt->Size, OfferName, &Load);
      if (!EFI_ERROR(Status)) {
        // The callbacks have changed bytes, so the checksum is set after the walk and before the
        // installation; ACPI wants all bytes of a table to add up to 0 modulo 256.
        SetAcpiTableChecksum(mPatched[Index], Ssdt->Size);
        UINTN Key = 0;
        Status = mAcpiTable->InstallAcpiTable(mAcpiTable, mPatched[Index], Ssdt->Size, &Key);
        // Set even when the installation fails, so readers have to look at InstallStatus as well.
        Ssdt->Patched = mPatched[Index];
      }
    }
    Ssdt->InstallStatus = Status;
  }
  // The 64-bit status is split over two fields: EFI_NOT_FOUND is recorded as B = 0xE and C =
  // 0x80000000.
  RecordEvent(OpAddSsdtTable, (UINT32)Index, (UINT32)Status, (UINT32)(Status >> 32));
  return Status;
}

static UINT32 EFIAPI PcdGet32(UINTN TokenNumber) {
  (VOID) TokenNumber;
  return 0;
}

static VOID EFIAPI DebugPrintMessage(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  // Only the level is recorded; the text goes straight to the report, with whatever line end the
  // driver's format has.
  RecordEvent(OpDebugPrint, (UINT32)ErrorLevel, 0, 0);
  Report("E2E DEBUGPRINT level=0x%lX ", (UINT64)ErrorLevel);
  ReportVa(Format, Marker);
}

// Takes its values from mBoard, so the board must be copied first. Fields not named here keep the
// zero of static storage.
static VOID FillTables(UINT32 PcieMmioBase) {
  mMainTable.PcieMmioBase = PcieMmioBase;
  mMainTable.QEventSelect = 1;
  mMainTable.CommandPort = COMMAND_PORT;

  THUNDERBOLT_TABLE *Tb = &gStandInThunderboltTable;
  Tb->Header[0] = '$', Tb->Header[1] = 'A', Tb->Header[2] = 'D', Tb->Header[3] = '0';
  Tb->TbEnable = 1;
  Tb->PortTag = mBoard.PortTag;
  Tb->MultiBridgeIndex = 0;
  Tb->RootPortDevice = ROOT_PORT_DEVICE;
  Tb->RootPortFunction = ROOT_PORT_FUNCTION;
  Tb->ForcePowerGpio = 0x0101;
  Tb->EventType = mBoard.EventType;
  Tb->EventPin = mBoard.EventPin;
  Tb->Rtd3Level = mBoard.Rtd3Level;
  Tb->Rtd3PowerGpio = 0x0102;
  Tb->RootPortBus = 0;  // the driver predicts it
  Tb->ResourceCommand = mBoard.ResourceCommand;

  // One root bridge: the default bus window (base 0, span 105) applies.
  mMultiBridgeTable.Header[0] = '$', mMultiBridgeTable.Header[1] = 'A';
  mMultiBridgeTable.Header[2] = '0', mMultiBridgeTable.Header[3] = '7';
  mMultiBridgeTable.Entry[0] = {0, {0, 0}, 0, 0xFF, 0};
  // Every entry after the first is marked as an end, so the table describes a single bridge.
  for (UINTN I = 1; I < MULTI_BRIDGE_MAX_ENTRIES; I++) {
    mMultiBridgeTable.Entry[I].EntryTag = MULTI_BRIDGE_END_TAG;
  }
  mAuxTable.Header[0] = '$', mAuxTable.Header[1] = 'A', mAuxTable.Header[2] = 'D', mAuxTable.Header[3] = '1';
  mAuxTable.KeepGpios = 1;

  // The position in this array is the index that events and reports show, and the ready-to-boot
  // check expects index 0 first.
  gStandInSsdts[0] = {&THUNDERBOLT_ACPI_DEVICE_GUID, gThunderboltSsdtAml, gThunderboltSsdtAmlSize, NULL, 0, FALSE};
  gStandInSsdts[1] = {&THUNDERBOLTQEVENT_ACPI_DEVICE_GUID, gQEventSsdtAml, gQEventSsdtAmlSize, NULL, 0, FALSE};
  gStandInSsdts[2] = {&THUNDERBOLTRTD3_ACPI_DEVICE_GUID, gRtd3SsdtAml, gRtd3SsdtAmlSize, NULL, 0, FALSE};
}

static VOID FillService(VOID) {
  KEL_VRT_TABLE_PROTOCOL *S = &gStandInService;
  S->MainTable = &mMainTable;
  S->IoWrite8 = ServiceIoWrite8;
  S->MmioRead8 = ServiceMmioRead8;
  S->MmioRead32 = ServiceMmioRead32;
  S->MmioWrite8 = ServiceMmioWrite8;
  S->MmioWrite32 = ServiceMmioWrite32;
  S->PciRead8 = ServicePciRead8;
  S->PostCode = ServicePostCode;
  S->ByteToHexAscii = ServiceByteToHexAscii;
  S->SetGpio = ServiceSetGpio;
  S->Stall = ServiceStall;
  S->EventPinToGpe = ServiceEventPinToGpe;
  S->RootPortAslName = ServiceRootPortAslName;
  S->GetTablePtr = ServiceGetTablePtr;
  S->AddSsdtTable = ServiceAddSsdtTable;
  mPcd.Get32 = PcdGet32;
  mDebugPrint.Print = DebugPrintMessage;
}

// Installs a protocol on a new handle of its own.
static EFI_STATUS Publish(const EFI_GUID *Guid, VOID *Interface, const CHAR8 *Name) {
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
  Report("E2E PUBLISH %a status=%r\n", Name, Status);
  return Status;
}

// The firmware's own PCD protocols serve its other modules; ours (which
// answers 0 for every token) stands in only where the firmware has none.
static EFI_STATUS PublishPcdIfMissing(const EFI_GUID *Guid, const CHAR8 *Name) {
  VOID *Existing = NULL;
  // Each of the two PCD GUIDs is looked up separately, so the firmware may serve one while mPcd
  // serves the other.
  if (!EFI_ERROR(mBootServices->LocateProtocol(Guid, NULL, &Existing))) {
    Report("E2E PUBLISH %a firmware\n", Name);
    return EFI_SUCCESS;
  }
  return Publish(Guid, &mPcd, Name);
}

EFI_STATUS StandInServiceInstall(EFI_BOOT_SERVICES *BootServices, UINT32 PcieMmioBase,
                                 EFI_ACPI_TABLE_PROTOCOL *AcpiTable, const STAND_IN_BOARD *Board) {
  // These come first because the functions below and the published service all work through them.
  mBootServices = BootServices;
  mBoard = *Board;
  mAcpiTable = AcpiTable;
  FillTables(PcieMmioBase);
  FillService();
  EFI_STATUS Status = Publish(&gKelVrtTableProtocolGuid, &gStandInService, "KelVrtTableProtocol");
  // Without the table service there is nothing for the driver to use, so the other protocols are
  // not published.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A failure to publish PCD shows in the report but does not stop the installation.
  PublishPcdIfMissing(&gPcdProtocolGuid, "PcdProtocol");
  PublishPcdIfMissing(&gEfiPcdProtocolGuid, "EfiPcdProtocol");
  return Publish(&gDebugPrintProtocolGuid, &mDebugPrint, "DebugPrintProtocol");
}

// A table as the service installed it, in hex.
VOID ReportSsdt(UINTN Index) {
  // Call this only for an installed table: Patched is NULL until then. The hex digits reach the
  // debug port only, so the text console shows the line without them.
  const STAND_IN_SSDT *Ssdt = &gStandInSsdts[Index];
  Report("E2E SSDT index=%d guid=", Index);
  ReportGuid(Ssdt->File);
  Report(" length=%d hex=", Ssdt->Size);
  ReportHex(Ssdt->Patched, Ssdt->Size);
  Report("\n");
}
