// The Thunderbolt platform driver: module entry and entry point, root-port
// bus prediction, the ready-to-boot and exit-boot-services handlers and the
// SSDT name-patch callback. Every log site of the driver lives in this file,
// so the breadcrumbs it leaves name one source file.
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/LogSite.h"
#include "KelVrtPlatformTables.h"

BOOLEAN TBInitlateInvoked = FALSE;
BOOLEAN TBExitBootInvoked = FALSE;
PCD_PROTOCOL *gKelPcdProtocol = NULL;

namespace {

//
// The rules the driver decides by, and the constants they use, are in
// KelVrtThunderboltRules.h; the constants below are the walk's own.
//

// The identifiers recognised behind a bridge (KV, TORVA) and their mask are
// the rules header's (CHILD_ID_MASK, KV_DEVICE_ID, TORVA_DEVICE_ID): the
// glossary (docs/glossary.md) names them from there. The buses such a
// device's hierarchy takes beyond its own (a KV or TORVA switch and
// what hangs below it):
constexpr UINT16 KV_BUSES_BEYOND_CHILD = 6;

// How long the controller is given after the resource command.
constexpr UINT32 RESOURCE_COMMAND_STALL_US = 10000;

// An XL11 value above this threshold (event type 6 in bits 16-23 with the
// pin's two digits) names an SPxx method; any other names _Lxx, the GPE's
// level method. The digits land in bytes 2-3 either way;
// XQ51 and XQ52 take the pin's digits as _Qxx query methods, and M334 its
// four data bytes.
constexpr UINT32 XL11_SECOND_FORM_THRESHOLD = (UINT32)EVENT_TYPE_SECOND_FORM << 16;

//
// Bus-number registers changed for a moment by the prediction: each saved
// write reads the register first, and one restore undoes the list in reverse.
//
constexpr UINT8 BUS_SAVE_LIST_SIZE = 38;

// Addresses and values in two arrays, so that no entry carries padding.
struct BUS_SAVE_LIST {
  UINT32 Address[BUS_SAVE_LIST_SIZE];
  UINT8 Value[BUS_SAVE_LIST_SIZE];
  UINT8 Count;
};
static_assert(OFFSET_OF(BUS_SAVE_LIST, Count) == 5 * BUS_SAVE_LIST_SIZE, "five bytes a saved write");
static_assert(sizeof(BUS_SAVE_LIST) <= 5 * BUS_SAVE_LIST_SIZE + 4, "no padding beyond the end");

// The tables of one boot phase, fetched once at its start ("$AD0", then
// "$A07"), with the bridge count and the bus window derived from them.
struct PHASE_TABLES {
  THUNDERBOLT_TABLE *Thunderbolt;
  const MULTI_BRIDGE_TABLE *MultiBridge;
  UINT8 BridgeCount;
  BUS_WINDOW Window;
};

THUNDERBOLT_TABLE *FetchThunderboltTable(KEL_VRT_TABLE_PROTOCOL *Service) {
  return (THUNDERBOLT_TABLE *)Service->GetTablePtr(Service, THUNDERBOLT_TABLE_SIGNATURE);
}

PHASE_TABLES FetchPhaseTables(KEL_VRT_TABLE_PROTOCOL *Service) {
  PHASE_TABLES Tables;
  Tables.Thunderbolt = FetchThunderboltTable(Service);
  Tables.MultiBridge = (const MULTI_BRIDGE_TABLE *)Service->GetTablePtr(Service, MULTI_BRIDGE_TABLE_SIGNATURE);
  Tables.BridgeCount = GetBridgeCount(Tables.MultiBridge);
  Tables.Window = GetBusWindow(Tables.Thunderbolt, Tables.MultiBridge, Tables.BridgeCount);
  return Tables;
}

// FALSE when the list is full: then nothing is read or written.
BOOLEAN SavedWrite8(KEL_VRT_TABLE_PROTOCOL *Service, BUS_SAVE_LIST *List, UINT32 Address, UINT8 Value) {
  if (List->Count >= BUS_SAVE_LIST_SIZE) {
    return FALSE;
  }
  List->Address[List->Count] = Address;
  List->Value[List->Count] = Service->MmioRead8(Address);
  List->Count++;
  Service->MmioWrite8(Address, Value);
  return TRUE;
}

VOID RestoreSavedWrites(KEL_VRT_TABLE_PROTOCOL *Service, const BUS_SAVE_LIST *List) {
  for (UINT8 Index = List->Count; Index > 0; Index--) {
    Service->MmioWrite8(List->Address[Index - 1], List->Value[Index - 1]);
  }
}

// The state of one prediction walk over the base bus.
struct BUS_SCAN {
  KEL_VRT_TABLE_PROTOCOL *Service;
  const THUNDERBOLT_TABLE *Thunderbolt;
  UINT16 ScanBus;
  UINT16 LastBus;
  UINT8 Span;
  BUS_SAVE_LIST SaveList;
};

enum FUNCTION_STEP_RESULT { FunctionStepNext, FunctionStepRootPort, FunctionStepSaveListFull };

// Out of line: the driver forms addresses at many places, and one call is
// smaller than the sum each time.
__attribute__((noinline)) UINT32 ConfigAddress(KEL_VRT_TABLE_PROTOCOL *Service, UINT32 Bus, UINT32 Device,
                                               UINT32 Function, UINT32 Register) {
  return PcieConfigAddress(Service->MainTable, Bus, Device, Function, Register);
}

BOOLEAN SavedBusWrite(BUS_SCAN *Scan, UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register, UINT16 Value) {
  return SavedWrite8(Scan->Service, &Scan->SaveList, ConfigAddress(Scan->Service, Bus, Device, Function, Register),
                     (UINT8)Value);
}

FUNCTION_STEP_RESULT ReportSaveListFull(VOID) {
  KEL_LOG(LOG_SAVE_LIST_FULL, mMmioName);
  return FunctionStepSaveListFull;
}

// A bridge answers at C:0.0 behind the bridge at S:D.F: it and possibly a
// second bridge at (C+1):0.0 get buses for a moment, to count what they take.
FUNCTION_STEP_RESULT NumberChainedBridges(BUS_SCAN *Scan, UINT8 Device, UINT8 Function, UINT16 Child) {
  UINT16 Bus = Scan->ScanBus;
  if (!SavedBusWrite(Scan, Child, 0, 0, PCI_REG_PRIMARY_BUS, Child)) {
    return ReportSaveListFull();
  }
  Scan->LastBus++;
  if (!SavedBusWrite(Scan, Bus, Device, Function, PCI_REG_SUBORDINATE_BUS, Scan->LastBus) ||
      !SavedBusWrite(Scan, Child, 0, 0, PCI_REG_SECONDARY_BUS, Scan->LastBus) ||
      !SavedBusWrite(Scan, Child, 0, 0, PCI_REG_SUBORDINATE_BUS, Scan->LastBus)) {
    return ReportSaveListFull();
  }
  UINT16 Grandchild = (UINT16)(Child + 1);
  if (!IsPciToPciBridge(Scan->Service->MmioRead32(ConfigAddress(Scan->Service, Grandchild, 0, 0, PCI_REG_CLASS)))) {
    KEL_LOG(LOG_FOUND_MULTI_BRIDGE_2, mMmioName);
    return FunctionStepNext;
  }
  if (!SavedBusWrite(Scan, Grandchild, 0, 0, PCI_REG_PRIMARY_BUS, Grandchild)) {
    return ReportSaveListFull();
  }
  Scan->LastBus++;
  if (!SavedBusWrite(Scan, Child, 0, 0, PCI_REG_SUBORDINATE_BUS, Scan->LastBus) ||
      !SavedBusWrite(Scan, Bus, Device, Function, PCI_REG_SUBORDINATE_BUS, Scan->LastBus) ||
      !SavedBusWrite(Scan, Grandchild, 0, 0, PCI_REG_SECONDARY_BUS, Scan->LastBus) ||
      !SavedBusWrite(Scan, Grandchild, 0, 0, PCI_REG_SUBORDINATE_BUS, Scan->LastBus)) {
    return ReportSaveListFull();
  }
  KEL_LOG(LOG_FOUND_MULTI_BRIDGE_3, mMmioName);
  return FunctionStepNext;
}

// Counts the buses the hierarchy behind the bridge at S:D.F takes, by what
// answers at C:0.0 of its temporary secondary bus C.
FUNCTION_STEP_RESULT CountBusesBehindBridge(BUS_SCAN *Scan, UINT8 Device, UINT8 Function, UINT16 Child) {
  UINT32 ChildId = Scan->Service->MmioRead32(ConfigAddress(Scan->Service, Child, 0, 0, PCI_REG_ID)) & CHILD_ID_MASK;
  if (ChildId == KV_DEVICE_ID || ChildId == TORVA_DEVICE_ID) {
    if (ChildId == KV_DEVICE_ID) {
      KEL_LOG(LOG_FOUND_KV, mMmioName);
    } else {
      KEL_LOG(LOG_FOUND_TORVA, mMmioName);
    }
    Scan->LastBus = (UINT16)(Scan->LastBus + KV_BUSES_BEYOND_CHILD);
    if (!SavedBusWrite(Scan, Scan->ScanBus, Device, Function, PCI_REG_SUBORDINATE_BUS, Scan->LastBus)) {
      return ReportSaveListFull();
    }
    return FunctionStepNext;
  }
  if (!IsPciToPciBridge(Scan->Service->MmioRead32(ConfigAddress(Scan->Service, Child, 0, 0, PCI_REG_CLASS)))) {
    KEL_LOG(LOG_FOUND_DEVICE, mMmioName);
    return FunctionStepNext;
  }
  return NumberChainedBridges(Scan, Device, Function, Child);
}

// One function of the base bus: absent, present, a bridge ahead of the root
// port, or the root port itself.
FUNCTION_STEP_RESULT ScanFunction(BUS_SCAN *Scan, UINT8 Device, UINT8 Function) {
  KEL_VRT_TABLE_PROTOCOL *Service = Scan->Service;
  UINT16 Bus = Scan->ScanBus;
  KEL_LOG(LOG_SCAN_STEP_1, mMmioName, Bus, Device, Function);
  UINT32 Id = Service->MmioRead32(ConfigAddress(Service, Bus, Device, Function, PCI_REG_ID));
  if (Id != 0 && Id != PCI_NOTHING_ANSWERS) {
    KEL_LOG(LOG_SCAN_STEP_2, mMmioName, Bus, Device, Function);
    if (IsPciToPciBridge(Service->MmioRead32(ConfigAddress(Service, Bus, Device, Function, PCI_REG_CLASS)))) {
      Scan->LastBus++;
      UINT16 Child = Scan->LastBus;
      KEL_LOG(LOG_SCAN_STEP_3, mMmioName, Bus, Device, Function);
      if (!SavedBusWrite(Scan, Bus, Device, Function, PCI_REG_PRIMARY_BUS, Bus) ||
          !SavedBusWrite(Scan, Bus, Device, Function, PCI_REG_SECONDARY_BUS, Child)) {
        return ReportSaveListFull();
      }
      if (Device == Scan->Thunderbolt->RootPortDevice && Function == Scan->Thunderbolt->RootPortFunction) {
        if (!SavedBusWrite(Scan, Bus, Device, Function, PCI_REG_SUBORDINATE_BUS, (UINT16)(Child + Scan->Span))) {
          return ReportSaveListFull();
        }
        KEL_LOG(LOG_SCAN_STEP_4, mMmioName, Bus, Device, Function);
        Scan->ScanBus = Child;
        return FunctionStepRootPort;
      }
      if (!SavedBusWrite(Scan, Bus, Device, Function, PCI_REG_SUBORDINATE_BUS, Child)) {
        return ReportSaveListFull();
      }
      FUNCTION_STEP_RESULT Result = CountBusesBehindBridge(Scan, Device, Function, Child);
      if (Result != FunctionStepNext) {
        return Result;
      }
      KEL_LOG(LOG_SCAN_STEP_5, mMmioName, Bus, Device, Function);
      KEL_LOG(LOG_SCAN_STEP_6, mMmioName, Bus, Device, Function);
    }
    KEL_LOG(LOG_SCAN_STEP_7, mMmioName, Bus, Device, Function);
  }
  KEL_LOG(LOG_SCAN_STEP_8, mMmioName, Bus, Device, Function);
  return FunctionStepNext;
}

// Walks the base bus device by device until the root port is met; TRUE when
// it was.
BOOLEAN ScanBaseBus(BUS_SCAN *Scan) {
  for (UINT8 Device = 0; Device < 32; Device++) {
    UINT8 Function;
    FUNCTION_STEP_RESULT Result = FunctionStepNext;
    for (Function = 0; Function < 8; Function++) {
      Result = ScanFunction(Scan, Device, Function);
      if (Result != FunctionStepNext) {
        break;
      }
    }
    if (Result == FunctionStepSaveListFull) {
      return FALSE;
    }
    if (Result == FunctionStepRootPort) {
      KEL_LOG(LOG_SCAN_STEP_9, mMmioName, Scan->ScanBus, Device, Function);
      return TRUE;
    }
    KEL_LOG(LOG_SCAN_STEP_A, mMmioName, Scan->ScanBus);
  }
  return FALSE;
}

}  // namespace

//
// Root-port bus prediction: the secondary bus the Thunderbolt root port gets
// when the base bus is numbered bridge after bridge, stored in RootPortBus
// (0 when the root port was not met). Every bus register written is restored.
//
VOID KelVrtThunderboltDxeMmio(KEL_VRT_TABLE_PROTOCOL *Service) {
  KEL_LOG(LOG_START, mMmioName);
  PHASE_TABLES Tables = FetchPhaseTables(Service);
  THUNDERBOLT_TABLE *Thunderbolt = Tables.Thunderbolt;
  KEL_LOG(LOG_MULTI_BRIDGE_NUM, mMmioName, Tables.BridgeCount);

  if (Thunderbolt == NULL) {
    KEL_LOG(LOG_NOT_SUPPORTED, mMmioName);
    KEL_LOG(LOG_END_3_SUCCESS, mMmioName);
    return;
  }
  KEL_LOG(LOG_SUPPORTED, mMmioName);
  if (RootPortUnusable(Thunderbolt)) {
    KEL_LOG(LOG_END_1_FAIL, mMmioName);
    return;
  }

  static BUS_SCAN Scan;  // runs once, at load: the save list stays off the stack the log sites use
  Scan.Service = Service;
  Scan.Thunderbolt = Thunderbolt;
  Scan.ScanBus = Tables.Window.Base;
  Scan.LastBus = Tables.Window.Base;
  Scan.Span = Tables.Window.Span;
  Scan.SaveList.Count = 0;
  BOOLEAN Found = ScanBaseBus(&Scan);

  if (Scan.SaveList.Count > 0) {
    KEL_LOG(LOG_RESTORE_BUS_NUMBERS, mMmioName);
    RestoreSavedWrites(Service, &Scan.SaveList);
  }
  KEL_LOG(LOG_ROOT_PORT_BUS_SET, mMmioName, Scan.ScanBus);
  Thunderbolt->RootPortBus = Scan.ScanBus;
  if (!Found) {
    KEL_LOG(LOG_SCAN_RAN_OUT, mMmioName);
    Thunderbolt->RootPortBus = 0;
  } else {
    KEL_LOG(LOG_END_3_SUCCESS, mMmioName);
  }
}

namespace {

// Reads the class code at R:0.0, with the probe's stall after every read,
// until something answers or the tries are used up.
UINT32 ProbeRootPortChild(KEL_VRT_TABLE_PROTOCOL *Service, UINT16 RootPortBus) {
  UINT32 ClassCode;
  UINT32 Tries = 0;
  do {
    ClassCode = Service->MmioRead32(ConfigAddress(Service, RootPortBus, 0, 0, PCI_REG_CLASS));
    Tries++;
    Service->Stall(Service, PROBE_STALL_US);
  } while (ClassCode == PCI_NOTHING_ANSWERS && Tries < PROBE_MAX_TRIES);
  KEL_LOG(LOG_PROBE_CLASS_CODE, mEntryPointName, ClassCode >> 8, ProbeRetryMs(Tries));
  return ClassCode;
}

// What the probe found: a bridge or nothing keeps RootPortBus (and a present
// but disabled controller loses its runtime-D3 power); anything else clears it.
VOID ApplyProbeResult(KEL_VRT_TABLE_PROTOCOL *Service, THUNDERBOLT_TABLE *Thunderbolt, BOOLEAN KeepGpios,
                      UINT16 RootPortBus, UINT32 ClassCode) {
  if (ProbeKeepsRootPortBus(ClassCode)) {
    UINT32 Id = Service->MmioRead32(ConfigAddress(Service, RootPortBus, 0, 0, PCI_REG_ID));
    if (DisabledControllerPresent(Thunderbolt, Id)) {
      KEL_LOG(LOG_NOT_SUPPORTED_BUT_PRESENT, mEntryPointName);
      if (!KeepGpios) {
        KEL_LOG(LOG_DISABLE_RTD3_POWER_GPIO, mEntryPointName);
        Service->SetGpio(Service, Thunderbolt->Rtd3PowerGpio, 0);
      }
    }
  } else {
    KEL_LOG(LOG_ROOT_PORT_BUS_CLEARED, mEntryPointName);
    Thunderbolt->RootPortBus = 0;
  }
}

// The root port's bus-number register, programmed for the probe and restored
// on every way out of the entry point.
struct ROOT_PORT_REGISTER {
  BOOLEAN Programmed;
  UINT32 Address;
  UINT32 Saved;
};

VOID RestoreRootPort(KEL_VRT_TABLE_PROTOCOL *Service, const ROOT_PORT_REGISTER *Register) {
  if (Register->Programmed) {
    Service->MmioWrite32(Register->Address, Register->Saved);
  }
}

// Makes bus R reachable below the root port and probes what answers there.
VOID ProgramAndProbeRootPort(KEL_VRT_TABLE_PROTOCOL *Service, THUNDERBOLT_TABLE *Thunderbolt, BOOLEAN KeepGpios,
                             BUS_WINDOW Window, ROOT_PORT_REGISTER *Register) {
  UINT16 RootPortBus = Thunderbolt->RootPortBus;
  Register->Address = ConfigAddress(Service, Window.Base, Thunderbolt->RootPortDevice, Thunderbolt->RootPortFunction,
                                    PCI_REG_PRIMARY_BUS);
  Register->Saved = Service->MmioRead32(Register->Address);
  Register->Programmed = TRUE;
  Service->MmioWrite32(Register->Address, RootPortBusRegister(Window, RootPortBus));

  RootPortBus = Thunderbolt->RootPortBus;
  KEL_LOG(LOG_PROBE_BUS, mEntryPointName, RootPortBus);
  UINT32 ClassCode = ProbeRootPortChild(Service, RootPortBus);
  ApplyProbeResult(Service, Thunderbolt, KeepGpios, RootPortBus, ClassCode);
}

// Thunderbolt enabled: the two boot-phase handlers. A failure undoes what
// this routine registered, so that no notify function outlives the image.
EFI_STATUS RegisterBootPhaseHandlers(VOID) {
  KEL_LOG(LOG_SUPPORTED, mEntryPointName);
  KEL_LOG(LOG_CREATE_READY_TO_BOOT_EVENT, mEntryPointName);
  KEL_LOG(LOG_FOR_LATE, mEntryPointName);
  EFI_EVENT ReadyToBootEvent = NULL;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, KelVrtThunderboltLate, NULL,
                                         &gEfiEventReadyToBootGuid, &ReadyToBootEvent);
  if (EFI_ERROR(Status)) {
    KEL_LOG(LOG_END_STATUS_AT_LINE, mEntryPointName, __LINE__, Status);
    return Status;
  }
  KEL_LOG(LOG_CREATE_EXIT_EVENT, mEntryPointName);
  KEL_LOG(LOG_FOR_EXIT, mEntryPointName);
  EFI_EVENT ExitBootServicesEvent = NULL;
  Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, KelVrtThunderboltExitBootServices, NULL,
                              &gEfiEventExitBootServicesGuid, &ExitBootServicesEvent);
  if (EFI_ERROR(Status)) {
    KEL_LOG(LOG_END_STATUS_AT_LINE, mEntryPointName, __LINE__, Status);
    gBS->CloseEvent(ReadyToBootEvent);
    return Status;
  }
  return Status;
}

// Thunderbolt disabled: its forced power goes off unless the platform keeps it.
VOID DisableForcePower(KEL_VRT_TABLE_PROTOCOL *Service, const THUNDERBOLT_TABLE *Thunderbolt, BOOLEAN KeepGpios) {
  KEL_LOG(LOG_NOT_SUPPORTED, mEntryPointName);
  if (!KeepGpios) {
    KEL_LOG(LOG_DISABLE_FORCE_POWER_GPIO, mEntryPointName);
    Service->SetGpio(Service, Thunderbolt->ForcePowerGpio, 0);
  }
}

}  // namespace

//
// Entry point: predicts and probes the Thunderbolt root port's bus, then
// registers the boot-phase handlers or switches the controller's power off.
//
EFI_STATUS EFIAPI KelVrtThunderboltDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  KEL_LOG(LOG_START, mEntryPointName);
  KEL_LOG(LOG_INITIALIZE_DRIVER_LIB, mEntryPointName);

  KEL_VRT_TABLE_PROTOCOL *Service = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gKelVrtTableProtocolGuid, NULL, (VOID **)&Service);
  if (EFI_ERROR(Status)) {
    KEL_LOG(LOG_END_1_NO_SERVICE, mEntryPointName);
    return Status;
  }
  Service->PostCode(POST_CODE_ENTRY_START);

  PHASE_TABLES Tables = FetchPhaseTables(Service);
  THUNDERBOLT_TABLE *Thunderbolt = Tables.Thunderbolt;
  const THUNDERBOLT_AUX_TABLE *Aux =
      (const THUNDERBOLT_AUX_TABLE *)Service->GetTablePtr(Service, THUNDERBOLT_AUX_TABLE_SIGNATURE);
  BOOLEAN KeepGpios = Aux != NULL && Aux->KeepGpios != 0;
  KEL_LOG(LOG_MULTI_BRIDGE_NUM, mEntryPointName, Tables.BridgeCount);

  if (Thunderbolt != NULL) {
    KEL_LOG(LOG_CALL_MMIO, mEntryPointName);
    KelVrtThunderboltDxeMmio(Service);

    ROOT_PORT_REGISTER RootPort = {FALSE, 0, 0};
    if (!RootPortProbed(Thunderbolt)) {
      KEL_LOG(LOG_PROBE_BUS, mEntryPointName, Thunderbolt->RootPortBus);
    } else {
      ProgramAndProbeRootPort(Service, Thunderbolt, KeepGpios, Tables.Window, &RootPort);
    }

    if (Thunderbolt->TbEnable != 0) {
      Status = RegisterBootPhaseHandlers();
      if (EFI_ERROR(Status)) {
        RestoreRootPort(Service, &RootPort);
        return Status;
      }
    } else {
      DisableForcePower(Service, Thunderbolt, KeepGpios);
    }
    RestoreRootPort(Service, &RootPort);
  }

  Service->PostCode(POST_CODE_ENTRY_END);
  KEL_LOG(LOG_ENTRY_END_STATUS, mEntryPointName, Status);
  return Status;
}

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gBS = SystemTable->BootServices;
  KelCfgPcdBufLibDxeConstructor(ImageHandle, SystemTable);
  return KelVrtThunderboltDxeEntryPoint(ImageHandle, SystemTable);
}

namespace {

// A 32-bit PCD token through the cached PCD protocol, looked up at first use.
// Without the protocol, or the token in its database, the value is kept.
VOID ReadPcdToken32(UINTN Token, UINT32 *Value) {
  if (gKelPcdProtocol == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&gKelPcdProtocol);
    if (EFI_ERROR(Status) || gKelPcdProtocol == NULL) {
      gKelPcdProtocol = NULL;
      return;
    }
  }
  *Value = KelPcdTokenExists(Token) ? gKelPcdProtocol->Get32(Token) : *Value;
}

// The digits of the port's event methods, by how the platform names them.
VOID FillEventDigits(KEL_VRT_TABLE_PROTOCOL *Service, const THUNDERBOLT_TABLE *Thunderbolt,
                     SsdtPatchContext *Context) {
  switch ((EVENT_METHOD_FORM)Thunderbolt->EventType) {
    case EventMethodGpe:
      Context->Xl11Value = Service->ByteToHexAscii(Service->EventPinToGpe(Service, Thunderbolt->EventPin));
      break;
    case EventMethodSecondForm:
      Context->Xl11Value = Service->ByteToHexAscii(Thunderbolt->EventPin) | ((UINT32)Thunderbolt->EventType << 16);
      break;
    case EventMethodQuery:
    case EventMethodQueryOnly:
      Context->Xq51Value = Service->ByteToHexAscii(Thunderbolt->EventPin);
      Context->Xq52Value = Service->ByteToHexAscii((UINT8)(Thunderbolt->EventPin + 1));
      break;
    default:  // EventMethodNone, and any value no form has
      break;
  }
}

VOID BuildSsdtPatchContext(KEL_VRT_TABLE_PROTOCOL *Service, const THUNDERBOLT_TABLE *Thunderbolt, UINT8 BridgeCount,
                           UINT16 BusWindowBase, SsdtPatchContext *Context) {
  __builtin_memset(Context, 0, sizeof(*Context));
  Context->GppxName = Service->RootPortAslName(Service, Thunderbolt->RootPortDevice, Thunderbolt->RootPortFunction);
  Context->Lpc0Name = 0;
  Context->Ec0Name = 0;
  Context->M042Name = M042_NAME;
  Context->OkecName = 0;
  FillEventDigits(Service, Thunderbolt, Context);
  Context->M334Tag = Thunderbolt->PortTag;
  Context->M334Device = Thunderbolt->RootPortDevice;
  Context->M334Function = Thunderbolt->RootPortFunction;
  Context->M334Bus = Service->PciRead8(Service, BusWindowBase, Thunderbolt->RootPortDevice,
                                       Thunderbolt->RootPortFunction, (UINT16)PCI_REG_SECONDARY_BUS);
  Context->Rtd3Level = Thunderbolt->Rtd3Level;
  Context->M334Armed = 1;
  if (BridgeCount > 1) {
    ReadPcdToken32(PCD_TOKEN_PCI0_NAME, &Context->Pci0Name);
    ReadPcdToken32(PCD_TOKEN_GPPX_NAME, &Context->GppxName);
  }
}

VOID InstallThunderboltSsdts(KEL_VRT_TABLE_PROTOCOL *Service, const THUNDERBOLT_TABLE *Thunderbolt,
                             SsdtPatchContext *Context) {
  KEL_LOG(LOG_ADD_THUNDERBOLT_SSDT, mLateName);
  Service->AddSsdtTable(Service, &THUNDERBOLT_ACPI_DEVICE_GUID, 0, KelVrtThunderboltSsdtCallBack, Context);
  if (InstallsQueryEventSsdt(Service->MainTable, Thunderbolt)) {
    KEL_LOG(LOG_ADD_QEVENT_SSDT, mLateName);
    Service->AddSsdtTable(Service, &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID, 0, KelVrtThunderboltSsdtCallBack, Context);
  }
  if (RuntimeD3Enabled(Thunderbolt->Rtd3Level)) {
    KEL_LOG(LOG_ADD_RTD3_SSDT, mLateName);
    Service->AddSsdtTable(Service, &THUNDERBOLTRTD3_ACPI_DEVICE_GUID, 0, KelVrtThunderboltSsdtCallBack, Context);
  }
}

// The ready-to-boot work once the service is found: the patch record and the
// SSDTs, bracketed by the progress codes when Thunderbolt is enabled.
VOID ReadyToBootWork(KEL_VRT_TABLE_PROTOCOL *Service) {
  PHASE_TABLES Tables = FetchPhaseTables(Service);
  THUNDERBOLT_TABLE *Thunderbolt = Tables.Thunderbolt;
  KEL_LOG(LOG_MULTI_BRIDGE_NUM, mLateName, Tables.BridgeCount);
  if (Thunderbolt == NULL || Thunderbolt->TbEnable == 0) {
    return;
  }

  Service->PostCode(POST_CODE_READY_TO_BOOT_START);
  KEL_LOG(LOG_PROBE_BUS, mLateName, Thunderbolt->RootPortBus);
  switch (ReadyToBootAction(Thunderbolt)) {
    case ReadyToBootClearRootPort:
      // One 16-bit store clears device and function together; exit-boot-services
      // then finds no port either.
      __builtin_memset(&Thunderbolt->RootPortDevice, 0, sizeof(UINT16));
      break;
    case ReadyToBootInstallSsdts: {
      SsdtPatchContext Context;
      BuildSsdtPatchContext(Service, Thunderbolt, Tables.BridgeCount, Tables.Window.Base, &Context);
      InstallThunderboltSsdts(Service, Thunderbolt, &Context);
      break;
    }
    case ReadyToBootLeaveRootPort:
      break;
  }
  Service->PostCode(POST_CODE_READY_TO_BOOT_END);
}

}  // namespace

//
// Ready-to-boot: installs the Thunderbolt SSDTs once per boot. The event stays
// open; later signals only log.
//
VOID EFIAPI KelVrtThunderboltLate(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  KEL_LOG(LOG_START, mLateName);
  KEL_LOG(LOG_FROM, mLateName);
  KEL_LOG(LOG_FROM_READY_TO_BOOT_EVENT);
  EFI_STATUS Status = EFI_SUCCESS;
  if (!TBInitlateInvoked) {
    KEL_LOG(LOG_IF_NOT_LATE_INVOKED, mLateName);
    KEL_LOG(LOG_LOCATE_SERVICE, mLateName);
    KEL_VRT_TABLE_PROTOCOL *Service = NULL;
    Status = gBS->LocateProtocol(&gKelVrtTableProtocolGuid, NULL, (VOID **)&Service);
    if (EFI_ERROR(Status)) {
      KEL_LOG(LOG_END_1_STATUS, mLateName, Status);
      return;
    }
    ReadyToBootWork(Service);
  }
  TBInitlateInvoked = TRUE;
  KEL_LOG(LOG_END_3_STATUS, mLateName, Status);
}

namespace {

// The resource-assignment command, sent when a bridge answers below the root
// port and neither runtime D3 nor the skip fields hold it back.
VOID SendResourceCommand(KEL_VRT_TABLE_PROTOCOL *Service) {
  const THUNDERBOLT_TABLE *Thunderbolt = FetchThunderboltTable(Service);
  if (Thunderbolt == NULL || ExitTableZeroField(Thunderbolt) != ExitTableComplete) {
    return;
  }
  UINT32 ClassRegister = Service->MmioRead32(ConfigAddress(Service, Thunderbolt->RootPortBus, 0, 0, PCI_REG_CLASS));
  if (IsPciToPciBridge(ClassRegister) && ExitCommandHold(Thunderbolt) == ExitCommandSent) {
    KEL_LOG(LOG_DO_RESOURCE_ASSIGN, mExitBootServicesName);
    UINT16 CommandPort = Service->MainTable->CommandPort;
    Service->IoWrite8((UINT16)(CommandPort + 1), RESOURCE_COMMAND_PREFIX);
    Service->IoWrite8(CommandPort, Thunderbolt->ResourceCommand);
    Service->Stall(Service, RESOURCE_COMMAND_STALL_US);
  }
}

}  // namespace

//
// Exit-boot-services: the resource-assignment command, at most once per boot;
// the handler closes its own event.
//
VOID EFIAPI KelVrtThunderboltExitBootServices(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  KEL_LOG(LOG_START, mExitBootServicesName);
  KEL_LOG(LOG_FROM, mExitBootServicesName);
  KEL_LOG(LOG_FROM_EXIT_EVENT);
  EFI_STATUS Status = EFI_SUCCESS;
  if (!TBExitBootInvoked) {
    KEL_LOG(LOG_IF_NOT_EXIT_INVOKED, mExitBootServicesName);
    KEL_LOG(LOG_LOCATE_SERVICE, mExitBootServicesName);
    KEL_VRT_TABLE_PROTOCOL *Service = NULL;
    Status = gBS->LocateProtocol(&gKelVrtTableProtocolGuid, NULL, (VOID **)&Service);
    if (EFI_ERROR(Status)) {
      KEL_LOG(LOG_END_1_STATUS, mExitBootServicesName, Status);
      return;
    }
    SendResourceCommand(Service);
  }
  TBExitBootInvoked = TRUE;
  gBS->CloseEvent(Event);
  KEL_LOG(LOG_EXIT_END_STATUS, mExitBootServicesName, Status);
}

namespace {

VOID WriteName(UINT8 *Name, UINT32 Value) {
  Name[0] = (UINT8)Value;
  Name[1] = (UINT8)(Value >> 8);
  Name[2] = (UINT8)(Value >> 16);
  Name[3] = (UINT8)(Value >> 24);
}

// Bytes 2-3 of a method name take the two digits in bits 0-15.
VOID WriteDigits(UINT8 *Name, UINT32 Digits) {
  Name[2] = (UINT8)Digits;
  Name[3] = (UINT8)(Digits >> 8);
}

// TRUE when the name is followed by Buffer (4) with its four data bytes.
BOOLEAN IsFourByteBufferDeclaration(const UINT8 *Name) {
  for (UINTN Index = 0; Index < sizeof(M334_LAYOUT); Index++) {
    if (Name[4 + Index] != M334_LAYOUT[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID WriteM334(UINT8 *Name, SsdtPatchContext *Context) {
  Name[M334_DATA_OFFSET + 0] = (UINT8)Context->M334Tag;
  Name[M334_DATA_OFFSET + 1] = (UINT8)Context->M334Device;
  Name[M334_DATA_OFFSET + 2] = (UINT8)Context->M334Function;
  Name[M334_DATA_OFFSET + 3] = (UINT8)Context->M334Bus;
  Context->M334Armed = 0;
}

// The record's word a placeholder takes (the record is fifteen words).
UINT32 RecordWord(const SsdtPatchContext *Patch, UINT8 Word) { return ((const UINT32 *)Patch)[Word]; }

// Whether the callback rewrites this placeholder for this record. Only M334's
// declaration receives the bytes; a use or an empty buffer would have them
// land on the next opcode or another object's name.
BOOLEAN PlaceholderApplies(const SSDT_PLACEHOLDER *Placeholder, const SsdtPatchContext *Patch, const UINT8 *Name) {
  BOOLEAN Rtd3 = RuntimeD3Enabled(Patch->Rtd3Level);
  switch (Placeholder->Kind) {
    case SsdtPatchRecordName:
    case SsdtPatchGpeDigits:
    case SsdtPatchQueryDigits:
      return RecordWord(Patch, Placeholder->RecordWord) != 0;
    case SsdtPatchM334Bytes:
      return Rtd3 && Patch->M334Armed != 0 && IsFourByteBufferDeclaration(Name);
    case SsdtPatchRtd3Name:
      return Rtd3;
    case SsdtPatchNoRtd3Name:
      return !Rtd3;
  }
  return FALSE;
}

VOID ApplyPlaceholder(const SSDT_PLACEHOLDER *Placeholder, SsdtPatchContext *Patch, UINT8 *Name) {
  UINT32 Word = RecordWord(Patch, Placeholder->RecordWord);
  switch (Placeholder->Kind) {
    case SsdtPatchRecordName:
      WriteName(Name, Word);
      break;
    case SsdtPatchGpeDigits:
      if (Word > XL11_SECOND_FORM_THRESHOLD) {
        Name[0] = 'S';
        Name[1] = 'P';
      } else {
        Name[0] = '_';
      }
      WriteDigits(Name, Word);
      break;
    case SsdtPatchQueryDigits:
      Name[0] = '_';
      WriteDigits(Name, Word);
      break;
    case SsdtPatchM334Bytes:
      WriteM334(Name, Patch);
      break;
    case SsdtPatchRtd3Name:
    case SsdtPatchNoRtd3Name:
      WriteName(Name, Placeholder->FixedName);
      break;
  }
}

}  // namespace

//
// SSDT name patching: called by AddSsdtTable for every AML name of a table
// being loaded; rewrites the placeholders the record has values for.
//
BOOLEAN EFIAPI KelVrtThunderboltSsdtCallBack(VOID *Unused, UINT8 *Name, VOID *Context) {
  (VOID) Unused;
  SsdtPatchContext *Patch = (SsdtPatchContext *)Context;
  const SSDT_PLACEHOLDER *Placeholder =
      FindSsdtPlaceholder(Signature32((CHAR8)Name[0], (CHAR8)Name[1], (CHAR8)Name[2], (CHAR8)Name[3]));
  if (Placeholder != NULL && PlaceholderApplies(Placeholder, Patch, Name)) {
    KEL_LOG(LOG_NAME_UPDATED, mSsdtCallBackName, __LINE__, Placeholder->Text);
    ApplyPlaceholder(Placeholder, Patch, Name);
  }
  return FALSE;
}

// Whether the platform's PCD database has a token. Token numbers are the
// database's own (a platform build numbers its dynamic PCDs itself), and the
// firmware kit's PCD driver asserts on a number it does not have, or reads
// past its tables in a release build; so the driver asks first. A protocol
// without the member is taken at its word.
BOOLEAN KelPcdTokenExists(UINTN Token) {
  if (gKelPcdProtocol->GetNextToken == NULL) {
    return TRUE;
  }
  UINTN Next = Token - 1;
  EFI_STATUS Status = gKelPcdProtocol->GetNextToken(NULL, &Next);
  return !EFI_ERROR(Status) && Next == Token;
}
