// One boot of the driver on the modelled platform.
#include "sim/Simulator.h"

#include <cstring>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"
#include "sim/BusEnumeration.h"
#include "sim/Platform.h"

namespace sim {

namespace {

// What the dispatcher passes as the driver's image handle: any non-null value.
UINT8 mImageHandleStandIn;

template <typename T>
std::vector<uint8_t> TableBytes(const T *Table) {
  if (Table == nullptr) return {};
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Table);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof(T));
}

// Every function's bus-number registers, in ForEachFunction's order.
std::vector<std::array<uint8_t, 3>> BusRegisters(const PciConfigSpace &Pci) {
  std::vector<std::array<uint8_t, 3>> Registers;
  Pci.ForEachFunction([&](const std::string &, const PciNode &Node) { Registers.push_back(Node.CurrentBus()); });
  return Registers;
}

std::vector<std::string> BusRegistersChanged(const PciConfigSpace &Pci,
                                             const std::vector<std::array<uint8_t, 3>> &AtEntry) {
  std::vector<std::string> Changed;
  size_t Index = 0;
  Pci.ForEachFunction([&](const std::string &Where, const PciNode &Node) {
    if (Node.CurrentBus() != AtEntry[Index++]) Changed.push_back(Where);
  });
  return Changed;
}

// The PCI bus driver's numbering, put in place where the board has it run.
void EnumerateBusesNow(Platform &P, const Board &B, RunResult &Result) {
  Result.BusesEnumeratedAt = P.TraceLog().Events().size();
  Result.BridgesEnumerated = ApplyBusEnumeration(EnumerateBuses(B), P.Pci());
}

void CollectResults(Platform &P, RunResult &Result) {
  const TableService &Service = P.Service();
  if (const THUNDERBOLT_TABLE *Table = Service.ThunderboltTable()) {
    Result.Thunderbolt = ReadThunderboltTable(*Table);
    Result.ThunderboltBytes.resize(sizeof(THUNDERBOLT_TABLE));
    std::memcpy(Result.ThunderboltBytes.data(), Table, sizeof(THUNDERBOLT_TABLE));
  }
  Result.MultiBridgeBytes = TableBytes(Service.MultiBridgeTable());
  Result.AuxBytes = TableBytes(Service.AuxTable());
  Result.CmosDataWrites = P.Ports().CmosDataWrites();
  Result.TraceLog = std::move(P.TraceLog());
  Result.Cmos = P.Ports().Cmos();
  Result.Pci = P.Pci();
  Result.Ssdts = Service.Published();
  Result.Events = P.BootServices().Events();
}

}  // namespace

const EFI_GUID &BoardEventGroup(BoardEvent Event) {
  return Event == BoardEvent::ReadyToBoot ? gEfiEventReadyToBootGuid : gEfiEventExitBootServicesGuid;
}

const char *BoardEventName(BoardEvent Event) {
  switch (Event) {
    case BoardEvent::ReadyToBoot:
      return "ready_to_boot";
    case BoardEvent::ExitBootServices:
      return "exit_boot_services";
    case BoardEvent::EnumerateBuses:
      break;
  }
  return "enumerate_buses";
}

void ResetDriverGlobals() {
  gBS = NULL;
  TBInitlateInvoked = 0;
  TBExitBootInvoked = 0;
  gKelPcdProtocol = NULL;
  gKelDebugPrintProtocol = NULL;
}

RunResult RunBoard(const Board &B, const TraceOptions &Options) {
  Platform P(B);
  P.BootServices().NameNotifyFunction(KelVrtThunderboltLate, mLateName);
  P.BootServices().NameNotifyFunction(KelVrtThunderboltExitBootServices, mExitBootServicesName);
  ResetDriverGlobals();

  RunResult Result;
  {
    ActivePlatformScope Active(P);
    Trace &Log = P.TraceLog();
    Log.KeepEvents(Options.KeepEvents);
    Log.StreamTo(Options.Stream);
    for (const std::string &Message : B.HookMessages) {
      if (Log.StreamFailed()) break;
      TraceEvent Line(TraceOp::HookMessage);
      Line.Text = Message;
      Log.Add(std::move(Line));
      // Other modules' lines: the hook's answer leads to no source line here.
      (void)DebugHookPrint(DEBUG_HOOK_LEVEL, "%a", Message.c_str());
    }
    if (B.EnumerateBusesBeforeEntry) EnumerateBusesNow(P, B, Result);
    std::vector<std::array<uint8_t, 3>> AtEntry = BusRegisters(P.Pci());
    Log.Add(TraceEvent(TraceOp::ModuleEntry));
    Result.EntryStatus = _ModuleEntryPoint(&mImageHandleStandIn, P.SystemTable());
    TraceEvent Exit(TraceOp::ModuleExit);
    Exit.Status = Result.EntryStatus;
    Log.Add(std::move(Exit));
    Result.BusChangedAtEntryReturn = BusRegistersChanged(P.Pci(), AtEntry);
    for (BoardEvent Event : B.Events) {
      if (Event == BoardEvent::EnumerateBuses) {
        EnumerateBusesNow(P, B, Result);
      } else {
        P.BootServices().SignalGroup(BoardEventGroup(Event));
      }
    }
  }
  P.TraceLog().Flush();
  P.TraceLog().StreamTo(nullptr);
  CollectResults(P, Result);
  ResetDriverGlobals();
  return Result;
}

}  // namespace sim
