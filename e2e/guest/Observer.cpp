// The observer of the firmware-volume and Linux boots: a DXE driver of the
// test, dispatched at once (its depex is TRUE), that waits for the platform
// table service to be published. It stands in for a board's earlier phases
// in the breadcrumbs: the PEI core's entry line at its own entry, the
// service's module-entry line when the service is published. In that
// moment, before the dispatcher can run the driver, it installs the
// platform-scope tables the test gives it through fw_cfg, puts the recorder
// around the service and then watches the driver: its entry, every
// ready-to-boot signal and exit boot services, with the breadcrumb bank
// after each of the driver's phases. Where the test switches ask (fw_cfg
// opt/kelvrt/test), it stops the boot inside the service call chosen with a
// watchdog armed, for the hang test, and answers the driver's PCD tokens the
// board's database has and OVMF's lacks. It reports on the debug console
// only; the test script judges the report.
#include "KelVrtBoardContract.h"
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/FwCfg.h"
#include "e2e/guest/BootServiceRecorder.h"
#include "e2e/guest/EarlierPhases.h"
#include "e2e/guest/StandIn.h"
#include "e2e/guest/TestSwitches.h"
#include "e2e/guest/TraceMarks.h"

constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};
constexpr UINT32 BY_PROTOCOL = 2;
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);

// The tables the test may give through fw_cfg.
static const CHAR8 *const EXTRA_SSDT_FILES[] = {"opt/kelvrt/platform.aml", "opt/kelvrt/probe.aml"};

static EFI_BOOT_SERVICES *mBS;
static EFI_ACPI_TABLE_PROTOCOL *mAcpiTable;
static UINT8 mFile[16384];  // a table from fw_cfg
static UINTN mReadyToBootBegins = 0;
static UINTN mReadyToBootEnds = 0;
static UINTN mSignalFirstEvent = 0;
static EFI_EVENT mServiceEvent;
static VOID *mServiceRegistration;

// ---- Stopping the boot where the test switches ask, for the hang test

// The ib700 watchdog QEMU adds with -device ib700: a write to its enable port
// starts it, the low four bits choosing the time (0x0E: 2 s).
constexpr UINT16 IB700_ENABLE_PORT = 0x443;
constexpr UINT8 IB700_TWO_SECONDS = 0x0E;
constexpr UINT8 WATCHDOG_SECONDS = 2;
// A register of the extended bank outside the breadcrumb area (0x9A-0x9F are
// not part of it) marks the stop as taken, so that the boot after the
// watchdog's reset runs through; a bank carried over a power cycle keeps it.
constexpr UINT8 STOP_TAKEN_REGISTER = 0x9F;
constexpr UINT8 STOP_TAKEN = 0x5D;

static QEMU_TEST_SWITCHES mSwitches;
static CHAR8 mSwitchesText[1024];

// QEMU's second clock, which holds the bank, rewrites its century registers
// (0xB2 and 0xB7 of the bank) from its time on every read while it runs, so
// a history copied through them reads back changed. With its clock halted
// (register B's SET bit; 0x8B lies outside the breadcrumb area) every bank
// register keeps what is written, as a board's CMOS RAM does and as tbsim's
// bank does.
constexpr UINT8 BANK_CLOCK_REGISTER_B = 0x8B;
constexpr UINT8 REGISTER_B_SET = 0x80;

static VOID HaltBankClock(VOID) {
  TRACE_QUIET Quiet;
  CmosWrite(BANK_CLOCK_REGISTER_B, CmosRead(BANK_CLOCK_REGISTER_B) | REGISTER_B_SET);
}

static BOOLEAN StopTaken(VOID) {
  TRACE_QUIET Quiet;
  return CmosRead(STOP_TAKEN_REGISTER) == STOP_TAKEN;
}

[[noreturn]] static VOID StopHere(const CHAR8 *Where, UINTN Call) {
  TraceMark(TraceQuietBegin);
  CmosWrite(STOP_TAKEN_REGISTER, STOP_TAKEN);
  TraceMark(TraceQuietEnd);
  Report("E2E STOP at=%a call=%d watchdog=ib700 seconds=%d\n", Where, Call, WATCHDOG_SECONDS);
  IoWrite8(IB700_ENABLE_PORT, IB700_TWO_SECONDS);
  for (;;) {
    __asm__ __volatile__("pause");
  }
}

// Before the service carries out the call: the driver is inside it, its
// last log site the one before the call.
static VOID StopWhereAsked(const STAND_IN_EVENT *Event, UINTN Number) {
  if (mSwitches.StopAtServiceCall != 0 && Number == mSwitches.StopAtServiceCall) {
    StopHere("service_call", Number);
  }
  if (mSwitches.StopAtExitPortWrite != 0 && Event->Phase == PhaseExitBootServices && Event->Op == OpIoWrite8) {
    StopHere("exit_port_write", Number);
  }
}

// No switches file is a boot that runs through; a file that cannot be read
// is reported, and switches nothing (the test that asked then fails).
static BOOLEAN ReadTestSwitches(VOID) {
  BOOLEAN TooLarge = FALSE;
  UINTN Size = FwCfgReadFile(TEST_SWITCHES_FILE, (UINT8 *)mSwitchesText, sizeof(mSwitchesText), &TooLarge);
  if (Size == 0 && !TooLarge) {
    return FALSE;
  }
  BOARD_ERROR Error = {BoardFaultNone, 0, NULL, 0};
  if (TooLarge || !ParseTestSwitches(mSwitchesText, Size, &mSwitches, &Error)) {
    Report("E2E STOP_ERROR file=%a line=%d %a\n", TEST_SWITCHES_FILE, Error.Line,
           TooLarge ? "too large" : BoardFaultText(Error.Fault));
    return FALSE;
  }
  return TRUE;
}

static VOID ArmStopIfAsked(VOID) {
  if (mSwitches.StopAtExitPortWrite == 0 && mSwitches.StopAtServiceCall == 0) {
    return;
  }
  BOOLEAN Taken = StopTaken();
  Report("E2E STOP_ASKED taken_before=%d\n", Taken ? 1 : 0);
  if (!Taken) {
    gStandInEventHook = StopWhereAsked;
  }
}

// ---- The board's PCD tokens

// The firmware's PCD protocol, its two members the driver calls answering
// the board's tokens first: patched in place, so that whoever locates the
// protocol, before or after, gets the board's database.
static PCD_GET32 mFirmwarePcdGet32;
static PCD_GET_NEXT_TOKEN mFirmwarePcdGetNextToken;

static BOOLEAN BoardPcd(UINTN Token, UINT32 *Value) {
  if (Token == PCD_TOKEN_GPPX_NAME && mSwitches.HasPcd1296) {
    *Value = mSwitches.Pcd1296;
    return TRUE;
  }
  if (Token == PCD_TOKEN_PCI0_NAME && mSwitches.HasPcd1297) {
    *Value = mSwitches.Pcd1297;
    return TRUE;
  }
  return FALSE;
}

static UINT32 EFIAPI BoardPcdGet32(UINTN Token) {
  UINT32 Value = 0;
  if (!BoardPcd(Token, &Value)) {
    return mFirmwarePcdGet32(Token);
  }
  Report("E2E PCD_GET32 token=%d value=0x%08X\n", Token, Value);
  return Value;
}

static EFI_STATUS EFIAPI BoardPcdGetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  UINT32 Value = 0;
  if (Guid == NULL && BoardPcd(*Token + 1, &Value)) {
    *Token = *Token + 1;
    return EFI_SUCCESS;
  }
  return mFirmwarePcdGetNextToken(Guid, Token);
}

static VOID AnswerBoardPcds(VOID) {
  if (!mSwitches.HasPcd1296 && !mSwitches.HasPcd1297) {
    return;
  }
  PCD_PROTOCOL *Pcd = NULL;
  EFI_STATUS Status = mBS->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&Pcd);
  if (!EFI_ERROR(Status) && Pcd != NULL) {
    mFirmwarePcdGet32 = Pcd->Get32;
    mFirmwarePcdGetNextToken = Pcd->GetNextToken;
    Pcd->Get32 = BoardPcdGet32;
    Pcd->GetNextToken = BoardPcdGetNextToken;
  }
  Report("E2E BOARD_PCDS status=%r token_1296=%a token_1297=%a\n", Status, mSwitches.HasPcd1296 ? "board" : "firmware",
         mSwitches.HasPcd1297 ? "board" : "firmware");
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

// The service as published, before the recorder went around it: the
// observer's own table reads are no calls of the driver.
static KEL_VRT_TABLE_PROTOCOL *mService;
static KEL_VRT_GET_TABLE_PTR mServiceGetTablePtr;

// The root bus the driver looks for its root port on (its bus window).
static UINT16 RootPortRootBus(VOID) {
  const MULTI_BRIDGE_TABLE *MultiBridge =
      (const MULTI_BRIDGE_TABLE *)mServiceGetTablePtr(mService, MULTI_BRIDGE_TABLE_SIGNATURE);
  return GetBusWindow(gStandInThunderboltTable, MultiBridge, GetBridgeCount(MultiBridge)).Base;
}

// Whether PCI enumeration has happened: the root ports' bus registers and
// the number of PCI I/O handles.
static VOID ReportEnumeration(const CHAR8 *When) {
  const THUNDERBOLT_TABLE *Tb = gStandInThunderboltTable;
  Report("E2E ENUMERATION when=%a pci_io_handles=%d root_port=0x%08X\n", When, PciIoHandleCount(),
         ConfigRead32(ConfigAddress(RootPortRootBus(), Tb->RootPortDevice, Tb->RootPortFunction, PCI_REG_PRIMARY_BUS)));
}

// A bus no bridge of bus 0's tree reaches that answers is another root bus
// (an expander's, which routes its own bus number): its tree as numbered.
static VOID ScanOtherRootBuses(VOID) {
  for (UINT32 Bus = 1; Bus < 256; Bus++) {
    BOOLEAN Reached = FALSE;
    for (UINTN I = 0; I < gOvmfBridgeCount && !Reached; I++) {
      UINT32 Register = gOvmfBridges[I].BusRegister;
      Reached = Bus >= ((Register >> 8) & 0xFF) && Bus <= ((Register >> 16) & 0xFF);
    }
    for (UINT32 Device = 0; Device < 32 && !Reached; Device++) {
      UINT32 Id = ConfigRead32(ConfigAddress((UINT8)Bus, Device, 0, PCI_REG_ID));
      if (Id != PCI_NOTHING_ANSWERS && Id != 0) {
        Report("E2E OVMF_ROOT_BUS bus=%02X\n", Bus);
        ScanBridges((UINT8)Bus, 0);
        Reached = TRUE;
      }
    }
  }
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
  TraceMark(TraceReadyToBoot);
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
    ScanOtherRootBuses();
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
  TraceMark(TraceExitBootServices);
  gStandInPhase = PhaseExitBootServices;
}

// After the driver's exit handler: the whole record. Boot services are gone
// for the caller from here on; only port writes remain.
static VOID EFIAPI ExitBootServicesEnds(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  gStandInPhase = PhaseAfterExit;
  TraceMark(TraceDone);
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
    Report("E2E ROOT_PORT_BUS predicted=%d\n", gStandInThunderboltTable->RootPortBus);
    ReportTouched("entry_end");
    ReportBank("entry_end");
    gStandInPhase = PhaseSetup;
  }
}

// The service has just been published (its InstallProtocolInterface is
// still running): the recorder goes around it before anything calls it.
static VOID EFIAPI ServicePublished(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  KEL_VRT_TABLE_PROTOCOL *Service = NULL;
  if (EFI_ERROR(mBS->LocateProtocol(&gKelVrtTableProtocolGuid, NULL, (VOID **)&Service))) {
    return;
  }
  mBS->CloseEvent(Event);
  // The service's entry is still running: its module-entry line, as a
  // board's debug library would log it.
  LogServiceEntry();
  EFI_STATUS Status = mBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&mAcpiTable);
  if (EFI_ERROR(Status)) {
    Report("E2E SERVICE_ERROR acpi_table_protocol=%r\n", Status);
    return;
  }
  InstallExtraSsdts();
  mService = Service;
  mServiceGetTablePtr = Service->GetTablePtr;
  Status = RecorderAttach(mBS, Service, mAcpiTable);
  if (EFI_ERROR(Status)) {
    Report("E2E SERVICE_ERROR recorder=%r\n", Status);
    return;
  }
  ReportEnumeration("service_start");
  ReportBank("service_start");
  if (ReadTestSwitches()) {
    ArmStopIfAsked();
    AnswerBoardPcds();
  }
  CreateMarker(TPL_CALLBACK, ReadyToBootEnds, &gEfiEventReadyToBootGuid, "ready_to_boot_end");
  CreateMarker(TPL_CALLBACK, ExitBootServicesEnds, &gEfiEventExitBootServicesGuid, "exit_boot_services_end");
  gStandInPostCodeHook = WatchDriverEntry;
  gStandInPhase = PhaseEntry;
  // The dispatcher may start other drivers first; none of them uses the
  // bank, and the driver's own clock reads lie between its bank accesses.
  TraceMark(TraceEntryBegin);
  Report("E2E SERVICE_READY\n");
}

extern "C" EFI_STATUS EFIAPI ObserverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mBS = SystemTable->BootServices;
  ReportUseConsole(NULL);
  TraceMark(TraceBoot);
  HaltBankClock();
  Report("E2E OBSERVER_START\n");
  // Dispatched before the service, and so before the driver, which needs it.
  BootServiceRecorderAttach(mBS);
  EFI_STATUS Found = BootServiceRecorderFindDriver(gDriverFileGuid);
  Report("E2E BOOT_SERVICE_RECORDER driver_file=%a status=%r\n", gDriverFileGuid, Found);
  // The first image of the boot that uses the hook: what opens a board's
  // boot, before any of its DXE drivers.
  LogPeiCoreEntry();
  EFI_STATUS Status = mBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ServicePublished, NULL, &mServiceEvent);
  if (!EFI_ERROR(Status)) {
    Status = ((EFI_REGISTER_PROTOCOL_NOTIFY)mBS->RegisterProtocolNotify)(&gKelVrtTableProtocolGuid, mServiceEvent,
                                                                         &mServiceRegistration);
  }
  Report("E2E OBSERVER_WAITING status=%r\n", Status);
  return Status;
}
