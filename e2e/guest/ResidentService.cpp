// The platform table service as a resident boot-service driver in the
// firmware's own DXE volume. The dispatcher runs it once the ACPI table
// protocol exists; it reads the board from fw_cfg (no disk is connected this
// early), installs the platform-scope tables the test gives it, publishes the
// service and then watches the driver: its entry, every ready-to-boot signal
// and exit boot services. It reports on the debug console only; the test
// script judges the report.
//
// It is the first image of this firmware that uses the breadcrumb hook, so
// before it publishes the service it logs through DebugHookPrint what a
// board's earlier phases would: the PEI core's entry line (which initialises
// a blank bank and moves the previous boot's record into the history) and a
// module-entry line with its own FILE_GUID. Where the board asks, it stops
// the boot with a watchdog armed (the hang test).
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "e2e/guest/EarlierPhases.h"
#include "e2e/guest/FwCfg.h"
#include "e2e/guest/StandIn.h"

constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};
constexpr UINT32 BY_PROTOCOL = 2;
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);

// The files the test may give through fw_cfg.
static const CHAR8 BOARD_FILE[] = "opt/kelvrt/board";
static const CHAR8 *const EXTRA_SSDT_FILES[] = {"opt/kelvrt/platform.aml", "opt/kelvrt/probe.aml"};

static EFI_BOOT_SERVICES *mBS;
static EFI_ACPI_TABLE_PROTOCOL *mAcpiTable;
static UINT8 mFile[16384];
static UINTN mReadyToBootBegins = 0;
static UINTN mReadyToBootEnds = 0;
static UINTN mSignalFirstEvent = 0;

// ---- The board file: "Key=Value" lines, values decimal or 0x hex

static BOOLEAN SameText(const CHAR8 *A, UINTN Length, const CHAR8 *B) {
  UINTN I = 0;
  while (I < Length && B[I] != 0 && A[I] == B[I]) {
    I++;
  }
  return I == Length && B[I] == 0;
}

static BOOLEAN ParseNumber(const CHAR8 *Text, UINTN Length, UINT32 *Value) {
  UINT32 Base = 10;
  UINTN I = 0;
  if (Length > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    I = 2;
  }
  if (I == Length) {
    return FALSE;
  }
  UINT32 Result = 0;
  for (; I < Length; I++) {
    CHAR8 C = Text[I];
    UINT32 Digit = C >= '0' && C <= '9' ? (UINT32)(C - '0')
                   : C >= 'a' && C <= 'f' ? (UINT32)(C - 'a' + 10)
                   : C >= 'A' && C <= 'F' ? (UINT32)(C - 'A' + 10)
                                          : 99;
    if (Digit >= Base || Result > 0x00FFFFFF) {
      return FALSE;
    }
    Result = Result * Base + Digit;
  }
  *Value = Result;
  return TRUE;
}

// One "Key=Value" line into the board; FALSE names what was wrong.
static BOOLEAN ApplyBoardLine(const CHAR8 *Line, UINTN Length, STAND_IN_BOARD *Board) {
  UINTN Equals = 0;
  while (Equals < Length && Line[Equals] != '=') {
    Equals++;
  }
  if (Equals == Length) {
    return FALSE;
  }
  const CHAR8 *Value = Line + Equals + 1;
  UINTN ValueLength = Length - Equals - 1;
  if (SameText(Line, Equals, "RootPortAslName")) {
    if (ValueLength != 4) {
      return FALSE;
    }
    Board->RootPortAslName = (UINT32)(UINT8)Value[0] | ((UINT32)(UINT8)Value[1] << 8) |
                             ((UINT32)(UINT8)Value[2] << 16) | ((UINT32)(UINT8)Value[3] << 24);
    return TRUE;
  }
  UINT32 Number = 0;
  if (!ParseNumber(Value, ValueLength, &Number) || Number > 0xFF) {
    return FALSE;
  }
  UINT8 *Field = SameText(Line, Equals, "Rtd3Level")         ? &Board->Rtd3Level
                 : SameText(Line, Equals, "PortTag")         ? &Board->PortTag
                 : SameText(Line, Equals, "EventType")       ? &Board->EventType
                 : SameText(Line, Equals, "EventPin")        ? &Board->EventPin
                 : SameText(Line, Equals, "ResourceCommand") ? &Board->ResourceCommand
                 : SameText(Line, Equals, "StopAtExitPortWrite") ? &Board->StopAtExitPortWrite
                 : SameText(Line, Equals, "StopAtServiceCall")   ? &Board->StopAtServiceCall
                                                             : NULL;
  if (Field == NULL) {
    return FALSE;
  }
  *Field = (UINT8)Number;
  return TRUE;
}

// The default board, changed by the board file where there is one.
static BOOLEAN ReadBoard(STAND_IN_BOARD *Board) {
  *Board = STAND_IN_DEFAULT_BOARD;
  BOOLEAN TooLarge = FALSE;
  UINTN Size = FwCfgReadFile(BOARD_FILE, mFile, sizeof(mFile), &TooLarge);
  if (TooLarge) {
    Report("E2E BOARD_ERROR %a is larger than %d bytes\n", BOARD_FILE, sizeof(mFile));
    return FALSE;
  }
  const CHAR8 *Text = (const CHAR8 *)mFile;
  UINTN Start = 0;
  for (UINTN I = 0; I <= Size; I++) {
    if (I < Size && Text[I] != '\n') {
      continue;
    }
    UINTN End = I > Start && Text[I - 1] == '\r' ? I - 1 : I;
    if (End > Start && Text[Start] != '#' && !ApplyBoardLine(Text + Start, End - Start, Board)) {
      Report("E2E BOARD_ERROR line at byte %d is not Key=Value with a known key and a byte value\n", Start);
      return FALSE;
    }
    Start = I + 1;
  }
  Report("E2E BOARD source=%a RootPortAslName=%c%c%c%c Rtd3Level=%d PortTag=0x%X EventType=%d EventPin=0x%X "
         "ResourceCommand=0x%X StopAtExitPortWrite=%d StopAtServiceCall=%d\n",
         Size != 0 ? "fw_cfg" : "default", Board->RootPortAslName & 0xFF, (Board->RootPortAslName >> 8) & 0xFF,
         (Board->RootPortAslName >> 16) & 0xFF, Board->RootPortAslName >> 24, Board->Rtd3Level, Board->PortTag,
         Board->EventType, Board->EventPin, Board->ResourceCommand, Board->StopAtExitPortWrite,
         Board->StopAtServiceCall);
  return TRUE;
}

// ---- Stopping the boot where the board asks, for the hang test

// The ib700 watchdog QEMU adds with -device ib700: a write to its enable port
// starts it, the low four bits choosing the time (0x0E: 2 s).
constexpr UINT16 IB700_ENABLE_PORT = 0x443;
constexpr UINT8 IB700_TWO_SECONDS = 0x0E;
constexpr UINT8 WATCHDOG_SECONDS = 2;
// A register of the extended bank outside the breadcrumb area (0x9A-0x9F are
// not part of it) marks the stop as taken, so that the boot after the
// watchdog's reset runs through; a new power-on (a bank carried over
// included) keeps the mark.
constexpr UINT8 STOP_TAKEN_REGISTER = 0x9F;
constexpr UINT8 STOP_TAKEN = 0x5D;

static STAND_IN_BOARD mBoard;

static BOOLEAN StopTaken(VOID) {
  IoWrite8(0x72, STOP_TAKEN_REGISTER);
  return IoRead8(0x73) == STOP_TAKEN;
}

[[noreturn]] static VOID StopHere(const CHAR8 *Where, UINTN Call) {
  IoWrite8(0x72, STOP_TAKEN_REGISTER);
  IoWrite8(0x73, STOP_TAKEN);
  Report("E2E STOP at=%a call=%d watchdog=ib700 seconds=%d\n", Where, Call, WATCHDOG_SECONDS);
  IoWrite8(IB700_ENABLE_PORT, IB700_TWO_SECONDS);
  for (;;) {
    __asm__ __volatile__("pause");
  }
}

// Before the service carries out the call: the driver is then inside the
// call, its last log site the one before it.
static VOID StopWhereAsked(const STAND_IN_EVENT *Event, UINTN Number) {
  if (mBoard.StopAtServiceCall != 0 && Number == mBoard.StopAtServiceCall) {
    StopHere("service_call", Number);
  }
  if (mBoard.StopAtExitPortWrite != 0 && Event->Phase == PhaseExitBootServices && Event->Op == OpIoWrite8) {
    StopHere("exit_port_write", Number);
  }
}

// ---- What the test adds to the firmware's ACPI tables

static VOID InstallExtraSsdts(VOID) {
  for (UINTN I = 0; I < sizeof(EXTRA_SSDT_FILES) / sizeof(EXTRA_SSDT_FILES[0]); I++) {
    BOOLEAN TooLarge = FALSE;
    UINTN Size = FwCfgReadFile(EXTRA_SSDT_FILES[I], mFile, sizeof(mFile), &TooLarge);
    if (Size == 0) {
      Report("E2E EXTRA_SSDT file=%a %a\n", EXTRA_SSDT_FILES[I], TooLarge ? "too_large" : "absent");
      continue;
    }
    UINTN Key = 0;
    EFI_STATUS Status = mAcpiTable->InstallAcpiTable(mAcpiTable, mFile, Size, &Key);
    Report("E2E EXTRA_SSDT file=%a length=%d status=%r\n", EXTRA_SSDT_FILES[I], Size, Status);
  }
}

// ---- Watching the driver

static UINTN PciIoHandleCount(VOID) {
  EFI_HANDLE Handles[64];
  UINTN Size = sizeof(Handles);
  EFI_STATUS Status = ((EFI_LOCATE_HANDLE)mBS->LocateHandle)(BY_PROTOCOL, &gEfiPciIoProtocolGuid, NULL, &Size, Handles);
  return Status == EFI_BUFFER_TOO_SMALL ? 64 : EFI_ERROR(Status) ? 0 : Size / sizeof(EFI_HANDLE);
}

// Whether PCI enumeration has happened: the root ports' bus registers and
// the number of PCI I/O handles.
static VOID ReportEnumeration(const CHAR8 *When) {
  Report("E2E ENUMERATION when=%a pci_io_handles=%d root_port_2_0=0x%08X root_port_2_1=0x%08X\n", When,
         PciIoHandleCount(), ConfigRead32(ConfigAddress(0, 2, 0, PCI_REG_PRIMARY_BUS)),
         ConfigRead32(ConfigAddress(0, ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION, PCI_REG_PRIMARY_BUS)));
}

// Runs first of each ready-to-boot signal: created after the driver's own
// handler at the same TPL, and the firmware runs the newest first.
// The dwords the driver wrote: what each held before its first write and now.
static VOID ReportTouched(const CHAR8 *When) {
  for (UINTN I = 0; I < gStandInTouchedCount; I++) {
    Report("E2E TOUCHED when=%a address=0x%08X before=0x%08X now=0x%08X\n", When, gStandInTouched[I].Address,
           gStandInTouched[I].Before, ConfigRead32(gStandInTouched[I].Address));
  }
}

static VOID EFIAPI ReadyToBootBegins(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  mReadyToBootBegins++;
  mSignalFirstEvent = gStandInEventCount;
  Report("E2E READY_TO_BOOT begin signal=%d\n", mReadyToBootBegins);
  gStandInPhase = PhaseReadyToBoot;
}

// Runs after the driver's handler (a lower TPL): what the driver did in this
// signal, and after the first one the firmware's bus numbering and the
// tables as installed.
static VOID EFIAPI ReadyToBootEnds(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  mReadyToBootEnds++;
  gStandInPhase = PhaseSetup;
  UINTN Calls = mReadyToBootBegins == mReadyToBootEnds ? gStandInEventCount - mSignalFirstEvent : 0;
  Report("E2E READY_TO_BOOT end signal=%d begun=%d service_calls=%d\n", mReadyToBootEnds, mReadyToBootBegins, Calls);
  if (mReadyToBootEnds == 1) {
    ReportBank("ready_to_boot");
    ReportEnumeration("ready_to_boot");
    ScanBridges(0, 0);
    for (UINTN I = 0; I < STAND_IN_SSDT_COUNT; I++) {
      if (gStandInSsdts[I].Requested) {
        Report("E2E SSDT_STATUS index=%d status=%r\n", I, gStandInSsdts[I].InstallStatus);
        if (gStandInSsdts[I].Patched != NULL) {
          ReportSsdt(I);
        }
      }
    }
  }
}

static VOID EFIAPI ExitBootServicesBegins(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  Report("E2E EXIT_BOOT_SERVICES begin\n");
  gStandInPhase = PhaseExitBootServices;
}

// After the driver's exit handler: the whole record. Boot services are gone
// for the caller from here on; only port writes remain.
static VOID EFIAPI ExitBootServicesEnds(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  gStandInPhase = PhaseAfterExit;
  ReportTouched("exit_boot_services");
  ReportEventLines();
  ReportBank("exit_boot_services");
  Report("E2E EXIT_BOOT_SERVICES end events=%d lost=%d touched=%d\n", gStandInEventCount, gStandInEventsLost,
         gStandInTouchedCount);
}

static EFI_STATUS CreateMarker(EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const EFI_GUID *Group, const CHAR8 *Name) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = mBS->CreateEventEx(EVT_NOTIFY_SIGNAL, Tpl, Notify, NULL, Group, &Event);
  Report("E2E MARKER %a status=%r\n", Name, Status);
  return Status;
}

// The driver's entry reports its start and its end through the service.
static VOID WatchDriverEntry(UINT32 Code) {
  if (Code == POST_CODE_ENTRY_START && gStandInPhase == PhaseEntry) {
    ReportEnumeration("driver_entry");
  } else if (Code == POST_CODE_ENTRY_END && gStandInPhase == PhaseEntry) {
    // The driver's handlers exist by now; these markers are newer.
    CreateMarker(TPL_NOTIFY, ReadyToBootBegins, &gEfiEventReadyToBootGuid, "ready_to_boot_begin");
    CreateMarker(TPL_NOTIFY, ExitBootServicesBegins, &gEfiEventExitBootServicesGuid, "exit_boot_services_begin");
    Report("E2E DRIVER_ENTRY end events=%d\n", gStandInEventCount);
    Report("E2E ROOT_PORT_BUS predicted=%d\n", gStandInThunderboltTable.RootPortBus);
    ReportTouched("entry_end");
    ReportBank("entry_end");
    gStandInPhase = PhaseSetup;
  }
}

extern "C" EFI_STATUS EFIAPI ResidentServiceMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mBS = SystemTable->BootServices;
  ReportUseConsole(NULL);
  Report("E2E SERVICE_START resident table service\n");
  // The first image to use the hook in this firmware: what a board's earlier
  // phases log comes first, before the service is published.
  LogEarlierPhases(SERVICE_MODULE_NAME, gServiceFileGuid);
  ReportBank("service_start");
  STAND_IN_BOARD &Board = mBoard;
  if (!ReadBoard(&Board)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Board.StopAtExitPortWrite != 0 || Board.StopAtServiceCall != 0) {
    BOOLEAN Taken = StopTaken();
    Report("E2E STOP_ASKED taken_before=%d\n", Taken ? 1 : 0);
    if (!Taken) {
      gStandInEventHook = StopWhereAsked;
    }
  }
  UINT32 PcieMmioBase = FindPcieWindow();
  EFI_STATUS Status = mBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&mAcpiTable);
  if (PcieMmioBase == 0 || EFI_ERROR(Status)) {
    Report("E2E SERVICE_ERROR pcie_window=0x%08X acpi_table_protocol=%r\n", PcieMmioBase, Status);
    return EFI_UNSUPPORTED;
  }
  InstallExtraSsdts();
  Status = StandInServiceInstall(mBS, PcieMmioBase, mAcpiTable, &Board);
  if (EFI_ERROR(Status)) {
    Report("E2E SERVICE_ERROR publish=%r\n", Status);
    return Status;
  }
  ReportEnumeration("service_start");
  CreateMarker(TPL_CALLBACK, ReadyToBootEnds, &gEfiEventReadyToBootGuid, "ready_to_boot_end");
  CreateMarker(TPL_CALLBACK, ExitBootServicesEnds, &gEfiEventExitBootServicesGuid, "exit_boot_services_end");
  gStandInPostCodeHook = WatchDriverEntry;
  gStandInPhase = PhaseEntry;
  Report("E2E SERVICE_READY\n");
  return EFI_SUCCESS;
}
