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
  // An absent table gives an empty vector, which RunResult uses to mean the board lacks it.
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

// The functions whose registers differ from what they held at the entry:
// the board's starting values, unless AtEntry has others.
std::vector<std::string> BusRegistersChanged(const PciConfigSpace &Pci,
                                             const std::optional<std::vector<std::array<uint8_t, 3>>> &AtEntry) {
  // Both walks use ForEachFunction, so the Index-th entry of AtEntry belongs to the Index-th
  // function visited here. Index advances only when AtEntry is set; otherwise each function is
  // compared with its own StartBus.
  std::vector<std::string> Changed;
  size_t Index = 0;
  Pci.ForEachFunction([&](const std::string &Where, const PciNode &Node) {
    if (Node.CurrentBus() != (AtEntry ? (*AtEntry)[Index++] : Node.StartBus)) Changed.push_back(Where);
  });
  return Changed;
}

// The PCI bus driver's numbering, put in place where the board has it run.
void EnumerateBusesNow(Platform &P, const Board &B, RunResult &Result) {
  // Taken before the registers are written: with 12 events in the trace the value is 12, so the
  // numbering falls between the 12th and the 13th. A second numbering in the same run overwrites
  // both fields.
  Result.BusesEnumeratedAt = P.TraceLog().Events().size();
  Result.BridgesEnumerated = ApplyBusEnumeration(EnumerateBuses(B), P.Pci());
}

// Everything but the trace, as it stands now.
void CollectPlatformState(Platform &P, RunResult &Result) {
  // Runs either at the end of the run or from inside the trace's stop callback. Everything is
  // copied into Result, so a snapshot taken at the stop is not altered by what the driver writes
  // afterwards.
  const TableService &Service = P.Service();
  if (const THUNDERBOLT_TABLE *Table = Service.ThunderboltTable()) {
    Result.Thunderbolt = ReadThunderboltTable(*Table);
    Result.ThunderboltBytes.resize(sizeof(THUNDERBOLT_TABLE));
    std::memcpy(Result.ThunderboltBytes.data(), Table, sizeof(THUNDERBOLT_TABLE));
  }
  Result.MultiBridgeBytes = TableBytes(Service.MultiBridgeTable());
  Result.AuxBytes = TableBytes(Service.AuxTable());
  Result.CmosDataWrites = P.Ports().CmosDataWrites();
  Result.Cmos = P.Ports().Cmos();
  Result.Pci = P.Pci();
  Result.Ssdts = Service.Published();
  Result.Events = P.BootServices().Events();
}

void CollectResults(Platform &P, const std::optional<RunResult> &AtStop, RunResult &Result) {
  // The call count comes from the live trace in both cases, as the snapshot does not hold it.
  Result.DriverCalls = P.TraceLog().DriverCalls();
  Result.Stopped = AtStop.has_value();
  if (AtStop) {
    // The machine hung there: what the driver did after it never happened.
    const RunResult &S = *AtStop;
    // These are the fields CollectPlatformState fills; one added there must be copied here too, or
    // a stopped run returns it empty.
    Result.Thunderbolt = S.Thunderbolt;
    Result.ThunderboltBytes = S.ThunderboltBytes;
    Result.MultiBridgeBytes = S.MultiBridgeBytes;
    Result.AuxBytes = S.AuxBytes;
    Result.CmosDataWrites = S.CmosDataWrites;
    Result.Cmos = S.Cmos;
    Result.Pci = S.Pci;
    Result.Ssdts = S.Ssdts;
    Result.Events = S.Events;
  } else {
    CollectPlatformState(P, Result);
  }
  // Moved last, because the call count above is read from the same trace.
  Result.TraceLog = std::move(P.TraceLog());
}

}  // namespace

const EFI_GUID &BoardEventGroup(BoardEvent Event) {
  // Anything but ReadyToBoot maps to the exit group, so RunBoard must branch off EnumerateBuses
  // before calling this.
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
  // These globals outlive a run within one process. Without the reset a second RunBoard would
  // start with the pointers and invocation marks left by the first.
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
  std::optional<RunResult> AtStop;
  {
    ActivePlatformScope Active(P);
    Trace &Log = P.TraceLog();
    Log.KeepEvents(Options.KeepEvents);
    Log.StreamTo(Options.Stream);
    if (B.StopAfterCalls) {
      // AtStop is filled only if the call limit is reached, and CollectResults tells a stopped run
      // by that. It is declared outside the block so that it is still there when the results are
      // collected.
      Log.StopAfterCalls(*B.StopAfterCalls, [&] { CollectPlatformState(P, AtStop.emplace()); });
    }
    for (const std::string &Message : B.HookMessages) {
      if (Log.StreamFailed()) break;
      TraceEvent Line(TraceOp::HookMessage);
      Line.Text = Message;
      Log.Add(std::move(Line));
      // Other modules' lines: the hook's answer leads to no source line here.
      (void)DebugHookPrint(DEBUG_HOOK_LEVEL, "%a", Message.c_str());
    }
    std::optional<std::vector<std::array<uint8_t, 3>>> AtEntry;
    if (B.EnumerateBusesBeforeEntry) {
      EnumerateBusesNow(P, B, Result);
      // Read after the numbering and before the entry, so that the bus driver's own writes are not
      // reported as the driver's changes.
      AtEntry = BusRegisters(P.Pci());
    }
    Log.Add(TraceEvent(TraceOp::ModuleEntry));
    Result.EntryStatus = _ModuleEntryPoint(&mImageHandleStandIn, P.SystemTable());
    TraceEvent Exit(TraceOp::ModuleExit);
    Exit.Status = Result.EntryStatus;
    Log.Add(std::move(Exit));
    // Compared before the events are signalled, since a later EnumerateBuses or an event handler
    // may change the registers again.
    Result.BusChangedAtEntryReturn = BusRegistersChanged(P.Pci(), AtEntry);
    for (BoardEvent Event : B.Events) {
      // Checked before each event, because the entry or the previous event's handlers may have
      // reached the call limit.
      if (Log.Stopped()) break;
      if (Event == BoardEvent::EnumerateBuses) {
        EnumerateBusesNow(P, B, Result);
      } else {
        P.BootServices().SignalGroup(BoardEventGroup(Event));
      }
    }
  }
  P.TraceLog().Flush();
  // The trace moves into the returned result and may outlive the caller's sink, so it is detached
  // once flushed.
  P.TraceLog().StreamTo(nullptr);
  CollectResults(P, AtStop, Result);
  // P is destroyed on return; this leaves no driver global pointing into it.
  ResetDriverGlobals();
  return Result;
}

}  // namespace sim
