// Reading one run's trace into facts, in one pass.
#include "RunFacts.h"

#include <string>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "Protocol/KelVrtTable.h"
#include "sim/BusEnumeration.h"

namespace tbsim {

namespace {

using sim::TraceOp;

bool IsConfigAccess(TraceOp Op) {
  return Op == TraceOp::MmioRead8 || Op == TraceOp::MmioRead32 || Op == TraceOp::MmioWrite8 ||
         Op == TraceOp::MmioWrite32 || Op == TraceOp::PciRead8;
}

bool IsRecorderPortAccess(TraceOp Op) { return Op == TraceOp::PortRead || Op == TraceOp::PortWrite; }

// The "$AD0" signature as the trace writes it.
const std::string kThunderboltSignature(reinterpret_cast<const char *>(&THUNDERBOLT_TABLE_SIGNATURE), 4);

// What every line of a routine begins with, "FEA-DXE-<routine>-".
std::string RoutineLine(const char *Routine) { return std::string(LOG_LINE_PREFIX) + Routine + "-"; }

bool Starts(const std::string &Text, const std::string &Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Where in the boot a trace line falls. Hooks: other modules' lines before
// the driver is loaded. Within the entry point the steps follow from its
// configuration accesses: the prediction's saved writes (each 8-bit write
// right after a read of the same register), its restore (8-bit writes
// without that read), then the root port's 32-bit write for the probe,
// whose class reads are the 32-bit reads of one address that follow it.
enum class Phase { Hooks, Entry, Handler, Exit };
enum class Step { Prediction, Restore, Probe, Probed };

class TraceReader {
 public:
  TraceReader(const sim::Board &B, RunFacts &F) : Board_(B), F_(F), Live_(B.Pci) {
    F_.Numbering.Start = Live_;
  }

  void Read(const sim::TraceEvent &E) {
    F_.Calls.Take(E);
    Follow(E);
    if (At_ == Phase::Hooks) return;  // other modules' lines, not the driver's cost
    if (At_ == Phase::Entry) FollowEntryStep(E);
    Count(E);
    Collect(E);
    Replay(E);
  }

  // The bus driver's numbering on the live copy, where the run put it.
  void Enumerate() {
    sim::ApplyBusEnumeration(sim::EnumerateBuses(Board_), Live_);
    F_.Numbering.BusDriver = Live_;
    if (At_ == Phase::Hooks) F_.Numbering.Start = Live_;
  }

  void Finish() {
    BusNumbering &N = F_.Numbering;
    if (!N.HasPrediction) N.Predicted = N.Start;
    if (!N.HasProbe) N.Probe = N.Start;
  }

 private:
  // The phase and step boundaries, from the trace's structural records.
  void Follow(const sim::TraceEvent &E) {
    switch (E.Op) {
      case TraceOp::ModuleEntry:
        At_ = Phase::Entry;
        break;
      case TraceOp::ModuleExit:
        At_ = Phase::Handler;
        break;
      case TraceOp::Notify: {
        F_.Notified.push_back(E);
        bool Exit = E.HasText && E.Text == mExitBootServicesName;
        At_ = Exit ? Phase::Exit : Phase::Handler;
        if (Exit) F_.ExitHandlerRan = true;
        if (E.HasText && E.Text == mLateName) F_.LateHandlerRan = true;
        break;
      }
      case TraceOp::Log:
        if (At_ == Phase::Entry && Starts(E.Text, kPrediction)) ReadPredictionLine(E.Text);
        break;
      default:
        break;
    }
  }

  // The entry point's step, from its configuration accesses.
  void FollowEntryStep(const sim::TraceEvent &E) {
    switch (E.Op) {
      case TraceOp::MmioWrite8:
        if (Step_ == Step::Prediction && !(LastRead8_ && *LastRead8_ == E.Address)) StartRestore();
        break;
      case TraceOp::MmioWrite32:
        if (Step_ == Step::Prediction || Step_ == Step::Restore) Step_ = Step::Probe;
        break;
      case TraceOp::MmioRead32:
        if (Step_ == Step::Probe && !ProbeAddress_) ProbeAddress_ = E.Address;
        if (Step_ == Step::Probe && *ProbeAddress_ != E.Address) Step_ = Step::Probed;
        break;
      default:
        break;
    }
    LastRead8_ = E.Op == TraceOp::MmioRead8 ? std::optional<uint32_t>(E.Address) : std::nullopt;
  }

  void StartRestore() {
    Step_ = Step::Restore;
    F_.Numbering.Predicted = Live_;
    F_.Numbering.HasPrediction = true;
  }

  // The prediction's own words for what it stored and how it ended: the
  // bus it stores is logged, and only logged, before a failed scan clears it.
  void ReadPredictionLine(const std::string &Text) {
    PredictionLog &P = F_.Prediction;
    if (Starts(Text, kStored)) P.Stored = static_cast<uint16_t>(std::stoul(Text.substr(kStored.size()), nullptr, 16));
    if (Starts(Text, kScanRanOut)) P.Failed = true;
    if (Starts(Text, kSaveListFull)) P.SaveListFull = true;
  }

  void Count(const sim::TraceEvent &E) {
    if (E.Op == TraceOp::IoWrite8 || IsRecorderPortAccess(E.Op)) F_.PortAccesses++;
    if (IsRecorderPortAccess(E.Op)) F_.RecorderPortAccesses++;
    if (IsConfigAccess(E.Op)) F_.ConfigAccesses++;
    if (E.Op == TraceOp::Stall) {
      F_.StallCount++;
      F_.StallMicroseconds += E.Microseconds;
      StallTotal &Phase = At_ == Phase::Entry ? F_.LoadStalls : At_ == Phase::Exit ? F_.ExitStalls : F_.ReadyToBootStalls;
      Phase.Count++;
      Phase.Microseconds += E.Microseconds;
    }
  }

  void Collect(const sim::TraceEvent &E) {
    bool InEntry = At_ == Phase::Entry, InExit = At_ == Phase::Exit;
    switch (E.Op) {
      case TraceOp::MmioRead32:
        if (InEntry && Step_ == Step::Probe) F_.ProbeReads.push_back(E.Value);
        if (InExit) F_.ExitClassRead = E.Value;
        break;
      case TraceOp::MmioWrite32:
        if (InEntry && !F_.RootPortProgram) F_.RootPortProgram = std::make_pair(E.Address, E.Value);
        break;
      case TraceOp::CreateEventEx:
        F_.Created.push_back(E);
        break;
      case TraceOp::CloseEvent:
        F_.Closed.push_back(E);
        break;
      case TraceOp::AddSsdtTable:
        F_.AddSsdt.push_back(E);
        break;
      case TraceOp::GetTablePtr:
        if (InEntry && E.Found && E.Text == kThunderboltSignature) F_.TableFound = true;
        break;
      case TraceOp::PciRead8:
        if (At_ == Phase::Handler && E.Register == PCI_REG_SECONDARY_BUS)
          F_.LiveSecondaryRead = static_cast<uint8_t>(E.Value);
        break;
      case TraceOp::LocateProtocol:
        if (InExit) F_.ExitLocateStatus = E.Status;
        if (At_ == Phase::Handler && !F_.LateLocateStatus && E.HasGuid && CompareGuid(&E.Guid, &gKelVrtTableProtocolGuid))
          F_.LateLocateStatus = E.Status;
        break;
      default:
        break;
    }
  }

  // The bus-number writes, on a live copy of the board's tree.
  void Replay(const sim::TraceEvent &E) {
    BusNumbering &N = F_.Numbering;
    if (E.Op == TraceOp::MmioWrite8) {
      if (At_ == Phase::Entry && Step_ == Step::Prediction) N.SavedWrites.push_back(E.Address);
      if (At_ == Phase::Entry && Step_ == Step::Restore) N.RestoreWrites++;
      Live_.MmioWrite8(Board_.PcieMmioBase, E.Address, static_cast<uint8_t>(E.Value));
    } else if (E.Op == TraceOp::MmioWrite32) {
      Live_.MmioWrite32(Board_.PcieMmioBase, E.Address, E.Value);
      if (At_ == Phase::Entry && !N.HasProbe) {
        N.Probe = Live_;
        N.HasProbe = true;
      }
    }
  }

  const std::string kPrediction = RoutineLine(mMmioName);
  const std::string kStored = LogLine(mMmioName, LOG_ROOT_PORT_BUS_SET);
  const std::string kScanRanOut = LogLine(mMmioName, LOG_SCAN_RAN_OUT);
  const std::string kSaveListFull = LogLine(mMmioName, LOG_SAVE_LIST_FULL);

  const sim::Board &Board_;
  RunFacts &F_;
  sim::PciConfigSpace Live_;
  Phase At_ = Phase::Hooks;
  Step Step_ = Step::Prediction;
  std::optional<uint32_t> LastRead8_;     // the register the last access read, when it was an 8-bit read
  std::optional<uint32_t> ProbeAddress_;  // the class register the probe reads
};

}  // namespace

RunFacts ReadRun(const sim::Board &B, const sim::Trace &TraceLog, std::optional<size_t> EnumeratedAt) {
  RunFacts F;
  F.Tables = sim::BuildPlatformTables(B);
  F.BridgeCount = GetBridgeCount(F.Tables.MultiBridgeTable());
  F.Window = GetBusWindow(F.Tables.ThunderboltTable(), F.Tables.MultiBridgeTable(), F.BridgeCount);
  TraceReader Reader(B, F);
  size_t Index = 0;
  for (const sim::TraceEvent &E : TraceLog.Events()) {
    if (EnumeratedAt == Index++) Reader.Enumerate();
    Reader.Read(E);
  }
  if (EnumeratedAt == Index) Reader.Enumerate();
  Reader.Finish();
  return F;
}

std::string LogLine(const char *Routine, const char *Format) {
  std::string Text = Format;
  Text.replace(Text.find("%a"), 2, Routine);
  return Text.substr(0, Text.find_first_of("%\n", std::string(Routine).size()));
}

std::string LogTail(const char *Format) {
  std::string Text = Format;
  std::size_t Start = Text.find("%a-");
  Start = Start == std::string::npos ? 0 : Start + 3;
  return Text.substr(Start, Text.find_first_of(" %\n", Start) - Start);
}

}  // namespace tbsim
