// The recorder of the driver's calls to the platform table service: every
// member of the published interface is replaced by one that records the
// call and hands it on to the service's own member; the firmware's
// InstallAcpiTable is wrapped the same way, to keep each table as the
// service installed it. Test instrumentation only: the service itself
// (KelVrtPkg/Platform/QemuQ35/TableServiceDxe) knows nothing of it.
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "e2e/guest/StandIn.h"
#include "Guid/KelVrtSsdtFiles.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"
#include "e2e/guest/TraceMarks.h"

// Sits between the driver and the table service by swapping function pointers in the live
// interface. RecorderAttach copies the original members to mService and points the interface at
// the Record functions; each of those logs an event and forwards through the copy. Configuration
// writes also save the dword's earlier contents, so that a check can tell whether the driver wrote
// at all. SSDT loads cross two wrappers: RecordAddSsdtTable sets mLoading, and
// RecordInstallAcpiTable uses it to file the installed bytes under the right table. RecorderAttach
// has to run first, since the address helper and the forwarding depend on what it stores.
THUNDERBOLT_TABLE *gStandInThunderboltTable;
STAND_IN_TOUCHED gStandInTouched[STAND_IN_MAX_TOUCHED];
UINTN gStandInTouchedCount = 0;
STAND_IN_SSDT gStandInSsdts[STAND_IN_SSDT_COUNT] = {
    {&THUNDERBOLT_ACPI_DEVICE_GUID, NULL, 0, 0, FALSE},
    {&THUNDERBOLTQEVENT_ACPI_DEVICE_GUID, NULL, 0, 0, FALSE},
    {&THUNDERBOLTRTD3_ACPI_DEVICE_GUID, NULL, 0, 0, FALSE},
};
STAND_IN_POST_CODE_HOOK gStandInPostCodeHook = NULL;

// A copy by value, not a pointer: the live interface is overwritten afterwards, and forwarding
// through it would make each recorder call itself.
static KEL_VRT_TABLE_PROTOCOL mService;  // the service's own members
static EFI_ACPI_TABLE_INSTALL_ACPI_TABLE mInstallAcpiTable;
static EFI_BOOT_SERVICES *mBootServices;
static const PLATFORM_MAIN_TABLE *mMain;
static PCD_PROTOCOL mPcd;
static DEBUG_PRINT_PROTOCOL mDebugPrint;
// STAND_IN_SSDT_COUNT (3) means that no known table is loading; RecordInstallAcpiTable then keeps
// nothing, so the firmware's other installs pass through unrecorded.
static UINTN mLoading = STAND_IN_SSDT_COUNT;  // the table AddSsdtTable is loading

constexpr UINTN STAND_IN_SSDT_MAX = 8192;
// Patched points into this static storage, so the kept bytes do not depend on the lifetime of the
// buffer the service passed in.
static UINT8 mInstalled[STAND_IN_SSDT_COUNT][STAND_IN_SSDT_MAX];

UINT32 ConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return PcieConfigAddress(mMain, Bus, Device, Function, Register);
}
UINT8 ConfigRead8(UINT32 Address) { return *(volatile UINT8 *)(UINTN)Address; }
UINT32 ConfigRead32(UINT32 Address) { return *(volatile UINT32 *)(UINTN)Address; }

// Keeps the value a dword held before the driver's first write into it.
static VOID NoteTouched(UINT32 Address) {
  // Byte and dword writes share one entry per aligned dword: writes to 0xE0000019 and 0xE000001A
  // both give 0xE0000018.
  UINT32 Dword = Address & ~3U;
  for (UINTN I = 0; I < gStandInTouchedCount; I++) {
    if (gStandInTouched[I].Address == Dword) {
      return;
    }
  }
  // Once 64 dwords are held, further ones are dropped and the count stays at 64, which
  // CheckBusRegistersRestored treats as a failure.
  if (gStandInTouchedCount < STAND_IN_MAX_TOUCHED) {
    gStandInTouched[gStandInTouchedCount++] = {Dword, ConfigRead32(Dword)};
  }
}

static VOID EFIAPI RecordIoWrite8(UINT16 Port, UINT8 Value) {
  RecordEvent(OpIoWrite8, Port, Value, 0);
  mService.IoWrite8(Port, Value);
}

static UINT8 EFIAPI RecordMmioRead8(UINT32 Address) {
  // Reads are forwarded first because the value to record is known only afterwards; writes are
  // recorded before they take effect.
  UINT8 Value = mService.MmioRead8(Address);
  RecordEvent(OpMmioRead8, Address, Value, 0);
  return Value;
}

static UINT32 EFIAPI RecordMmioRead32(UINT32 Address) {
  UINT32 Value = mService.MmioRead32(Address);
  RecordEvent(OpMmioRead32, Address, Value, 0);
  return Value;
}

static VOID EFIAPI RecordMmioWrite8(UINT32 Address, UINT8 Value) {
  RecordEvent(OpMmioWrite8, Address, Value, 0);
  // Must come before the forwarded write, or the saved value would be the new one. It reads memory
  // directly, so it adds no event of its own.
  NoteTouched(Address);
  mService.MmioWrite8(Address, Value);
}

static VOID EFIAPI RecordMmioWrite32(UINT32 Address, UINT32 Value) {
  RecordEvent(OpMmioWrite32, Address, Value, 0);
  NoteTouched(Address);
  mService.MmioWrite32(Address, Value);
}

static UINT8 EFIAPI RecordPciRead8(KEL_VRT_TABLE_PROTOCOL *This, UINT16 Bus, UINT8 Device, UINT8 Function,
                                   UINT16 Register) {
  UINT8 Value = mService.PciRead8(This, Bus, Device, Function, Register);
  // Bus, device, function and register are folded into one window address, since an event has room
  // for just three values.
  RecordEvent(OpPciRead8, ConfigAddress(Bus, Device, Function, Register), Value, 0);
  return Value;
}

static VOID EFIAPI RecordPostCode(UINT32 Code) {
  RecordEvent(OpPostCode, Code, 0, 0);
  mService.PostCode(Code);
  if (gStandInPostCodeHook != NULL) {
    gStandInPostCodeHook(Code);
  }
}

static UINT32 EFIAPI RecordByteToHexAscii(UINT8 Value) {
  UINT32 Result = mService.ByteToHexAscii(Value);
  RecordEvent(OpByteToHexAscii, Value, Result, 0);
  return Result;
}

static VOID EFIAPI RecordSetGpio(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Pin, UINT8 Level) {
  RecordEvent(OpSetGpio, Pin, Level, 0);
  mService.SetGpio(This, Pin, Level);
}

static VOID EFIAPI RecordStall(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Microseconds) {
  RecordEvent(OpStall, Microseconds, 0, 0);
  mService.Stall(This, Microseconds);
}

static UINT8 EFIAPI RecordEventPinToGpe(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Pin) {
  UINT8 Gpe = mService.EventPinToGpe(This, Pin);
  RecordEvent(OpEventPinToGpe, Pin, Gpe, 0);
  return Gpe;
}

static UINT32 EFIAPI RecordRootPortAslName(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Device, UINT8 Function) {
  UINT32 Name = mService.RootPortAslName(This, Device, Function);
  // Device goes into A and Function into C, leaving B for the result as in the other events.
  RecordEvent(OpRootPortAslName, Device, Name, Function);
  return Name;
}

static VOID *EFIAPI RecordGetTablePtr(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Signature) {
  VOID *Table = mService.GetTablePtr(This, Signature);
  // Only whether the table was found is kept, as 1 or 0, not its address.
  RecordEvent(OpGetTablePtr, Signature, Table != NULL, 0);
  return Table;
}

// The driver's callback, called through the recorder's: what it changed in
// the name and the eight bytes after it (M334's data) is recorded.
struct RECORDED_LOAD {
  // The instance lives on RecordAddSsdtTable's stack, so it may not be used after that call
  // returns.
  KEL_VRT_SSDT_CALLBACK Callback;
  VOID *Context;
};

static UINT32 ReadDword(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// Passed to the service in place of the driver's callback. It snapshots three dwords, runs the
// real callback with its own context, then compares; the driver's answer goes back unchanged.
static BOOLEAN EFIAPI RecordNameOffered(VOID *Unused, UINT8 *Name, VOID *Context) {
  RECORDED_LOAD *Load = (RECORDED_LOAD *)Context;
  UINT32 Before[3];
  for (UINTN Field = 0; Field < 3; Field++) {
    Before[Field] = ReadDword(Name + 4 * Field);
  }
  BOOLEAN Answer = Load->Callback(Unused, Name, Load->Context);
  // Layout of the mark: the address of the name, three dwords before, three after. Unchanged
  // dwords are included too.
  UINT32 Changed[7] = {(UINT32)(UINTN)Name, Before[0], Before[1], Before[2], 0, 0, 0};
  BOOLEAN AnyChanged = FALSE;
  for (UINTN Field = 0; Field < 3; Field++) {
    UINT32 After = ReadDword(Name + 4 * Field);
    Changed[4 + Field] = After;
    if (After != Before[Field]) {
      AnyChanged = TRUE;
      // A packs the table index above the byte offset: index 1, field 2 gives 0x10008.
      RecordEvent(OpSsdtWrite, (UINT32)((mLoading << 16) | (4 * Field)), Before[Field], After);
    }
  }
  if (AnyChanged) {
    TraceMark(TraceNameOffered, (UINT16)mLoading, Changed, 7);
  }
  return Answer;
}

static EFI_STATUS EFIAPI RecordAddSsdtTable(KEL_VRT_TABLE_PROTOCOL *This, const EFI_GUID *File, UINT64 Reserved,
                                            KEL_VRT_SSDT_CALLBACK Callback, VOID *Context) {
  UINTN Index = 0;
  // An unknown file ends with Index 3: the call is still forwarded and recorded, but no
  // gStandInSsdts entry is touched.
  while (Index < STAND_IN_SSDT_COUNT && !CompareGuid(gStandInSsdts[Index].File, File)) {
    Index++;
  }
  if (Index < STAND_IN_SSDT_COUNT) {
    gStandInSsdts[Index].Requested = TRUE;
  }
  // Set before forwarding because the install happens inside that call, and reset right after it
  // so that later installs are not credited to this table.
  mLoading = Index;
  TraceMark(TraceAddSsdtBegin, (UINT16)Index);
  RECORDED_LOAD Load = {Callback, Context};
  EFI_STATUS Status = mService.AddSsdtTable(This, File, Reserved, RecordNameOffered, &Load);
  mLoading = STAND_IN_SSDT_COUNT;
  if (Index < STAND_IN_SSDT_COUNT) {
    gStandInSsdts[Index].InstallStatus = Status;
  }
  // The 64-bit status is split over B and C: EFI_NOT_FOUND, 0x800000000000000E, is stored as 0xE
  // and 0x80000000.
  RecordEvent(OpAddSsdtTable, (UINT32)Index, (UINT32)Status, (UINT32)(Status >> 32));
  return Status;
}

// The table the service hands the firmware while AddSsdtTable loads one.
static EFI_STATUS EFIAPI RecordInstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Table, UINTN Size,
                                                UINTN *TableKey) {
  EFI_STATUS Status = mInstallAcpiTable(This, Table, Size, TableKey);
  if (mLoading < STAND_IN_SSDT_COUNT) {
    const UINT32 Base = (UINT32)(UINTN)Table;
    TraceMark(TraceTableBase, (UINT16)mLoading, &Base, 1);
  }
  // A table larger than 8192 bytes is still installed, but no copy is kept and its entry stays as
  // it was.
  if (mLoading < STAND_IN_SSDT_COUNT && Size <= STAND_IN_SSDT_MAX) {
    for (UINTN I = 0; I < Size; I++) {
      mInstalled[mLoading][I] = ((const UINT8 *)Table)[I];
    }
    // A failed install leaves Patched NULL, which CheckReadyToBoot reads as not installed.
    gStandInSsdts[mLoading].Patched = EFI_ERROR(Status) ? NULL : mInstalled[mLoading];
    gStandInSsdts[mLoading].Size = Size;
  }
  return Status;
}

static UINT32 EFIAPI PcdGet32(UINTN TokenNumber) {
  (VOID) TokenNumber;
  return 0;
}

// The stand-in's database has every token of the default token space.
static EFI_STATUS EFIAPI PcdGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  // NULL selects the default token space; for a named one the caller's token number is left alone.
  if (Guid != NULL) {
    return EFI_NOT_FOUND;
  }
  (*TokenNumber)++;
  return EFI_SUCCESS;
}

static VOID EFIAPI DebugPrintMessage(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  // The event holds just the level; the text goes straight to the report.
  RecordEvent(OpDebugPrint, (UINT32)ErrorLevel, 0, 0);
  Report("E2E DEBUGPRINT level=0x%lX ", (UINT64)ErrorLevel);
  ReportVa(Format, Marker);
}

// Relies on mService being filled already. The recorders pass This on unchanged, so a service
// member that calls another through This is recorded as well.
static VOID WrapMembers(KEL_VRT_TABLE_PROTOCOL *S) {
  S->IoWrite8 = RecordIoWrite8;
  S->MmioRead8 = RecordMmioRead8;
  S->MmioRead32 = RecordMmioRead32;
  S->MmioWrite8 = RecordMmioWrite8;
  S->MmioWrite32 = RecordMmioWrite32;
  S->PciRead8 = RecordPciRead8;
  S->PostCode = RecordPostCode;
  S->ByteToHexAscii = RecordByteToHexAscii;
  S->SetGpio = RecordSetGpio;
  S->Stall = RecordStall;
  S->EventPinToGpe = RecordEventPinToGpe;
  S->RootPortAslName = RecordRootPortAslName;
  S->GetTablePtr = RecordGetTablePtr;
  S->AddSsdtTable = RecordAddSsdtTable;
}

// Installs a protocol on a new handle of its own.
static EFI_STATUS Publish(const EFI_GUID *Guid, VOID *Interface, const CHAR8 *Name) {
  EFI_HANDLE Handle = NULL;
  // The firmware keeps the pointer, not a copy, so Interface must outlive this call; the callers
  // pass static objects.
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
  Report("E2E PUBLISH %a status=%r\n", Name, Status);
  return Status;
}

// The firmware's own PCD protocols serve its other modules; ours (which
// answers 0 for every token) stands in only where the firmware has none.
static EFI_STATUS PublishPcdIfMissing(const EFI_GUID *Guid, const CHAR8 *Name) {
  VOID *Existing = NULL;
  if (!EFI_ERROR(mBootServices->LocateProtocol(Guid, NULL, &Existing))) {
    Report("E2E PUBLISH %a firmware\n", Name);
    return EFI_SUCCESS;
  }
  return Publish(Guid, &mPcd, Name);
}

EFI_STATUS RecorderAttach(EFI_BOOT_SERVICES *BootServices, KEL_VRT_TABLE_PROTOCOL *Service,
                          EFI_ACPI_TABLE_PROTOCOL *AcpiTable) {
  mBootServices = BootServices;
  // Has to precede WrapMembers, which overwrites these pointers.
  mService = *Service;
  mMain = Service->MainTable;
  // Called through the saved copy, so this lookup does not appear among the driver's events.
  gStandInThunderboltTable = (THUNDERBOLT_TABLE *)mService.GetTablePtr(Service, THUNDERBOLT_TABLE_SIGNATURE);
  WrapMembers(Service);
  mInstallAcpiTable = AcpiTable->InstallAcpiTable;
  AcpiTable->InstallAcpiTable = RecordInstallAcpiTable;
  // The members are filled in before publishing, as other modules can find a protocol as soon as
  // it is installed.
  mPcd.Get32 = PcdGet32;
  mPcd.GetNextToken = PcdGetNextToken;
  mDebugPrint.Print = DebugPrintMessage;
  PublishPcdIfMissing(&gPcdProtocolGuid, "PcdProtocol");
  PublishPcdIfMissing(&gEfiPcdProtocolGuid, "EfiPcdProtocol");
  return Publish(&gDebugPrintProtocolGuid, &mDebugPrint, "DebugPrintProtocol");
}

// A table as the service installed it, in hex.
VOID ReportSsdt(UINTN Index) {
  const STAND_IN_SSDT *Ssdt = &gStandInSsdts[Index];
  Report("E2E SSDT index=%d guid=", Index);
  ReportGuid(Ssdt->File);
  Report(" length=%d hex=", Ssdt->Size);
  ReportHex(Ssdt->Patched, Ssdt->Size);
  Report("\n");
}
