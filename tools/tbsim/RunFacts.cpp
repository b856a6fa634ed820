// Reading one run's trace into facts.
#include "RunFacts.h"

#include <optional>
#include <string>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"

namespace tbsim {

namespace {

using sim::TraceOp;

bool IsConfigAccess(TraceOp Op) {
  return Op == TraceOp::MmioRead8 || Op == TraceOp::MmioRead32 || Op == TraceOp::MmioWrite8 ||
         Op == TraceOp::MmioWrite32 || Op == TraceOp::PciRead8;
}

// The "$AD0" signature as the trace writes it.
const std::string kThunderboltSignature(reinterpret_cast<const char *>(&THUNDERBOLT_TABLE_SIGNATURE), 4);

bool IsPortAccess(TraceOp Op) { return Op == TraceOp::PortRead || Op == TraceOp::PortWrite || Op == TraceOp::IoWrite8; }

}  // namespace

RunFacts ReadTrace(const sim::Trace &TraceLog) {
  RunFacts F;
  enum class Phase { Hooks, Entry, Other, Exit } At = Phase::Hooks;
  std::optional<sim::TraceEvent> Previous;
  for (const sim::TraceEvent &E : TraceLog.Events()) {
    TraceOp Op = E.Op;
    if (Op == TraceOp::ModuleEntry) At = Phase::Entry;
    if (Op == TraceOp::ModuleExit) At = Phase::Other;
    if (Op == TraceOp::Notify) {
      F.Notified.push_back(E);
      bool Exit = E.HasText && E.Text == mExitBootServicesName;
      At = Exit ? Phase::Exit : Phase::Other;
      if (Exit) F.ExitHandlerRan = true;
    }
    if (At == Phase::Hooks) continue;  // other modules' lines, not the driver's cost
    if (IsPortAccess(Op)) F.PortAccesses++;
    if (IsConfigAccess(Op)) F.ConfigAccesses++;
    if (Op == TraceOp::Stall) {
      F.StallCount++;
      F.StallMicroseconds += E.Microseconds;
      // The probe: each try is a class read followed by the probe's stall.
      if (At == Phase::Entry && F.RootPortProgram && E.Microseconds == PROBE_STALL_US && Previous.has_value() &&
          Previous->Op == TraceOp::MmioRead32) {
        F.ProbeReads.push_back(Previous->Value);
      }
    }
    if (Op == TraceOp::MmioWrite32 && At == Phase::Entry && !F.RootPortProgram) {
      F.RootPortProgram = std::make_pair(E.Address, E.Value);
    }
    if (Op == TraceOp::CreateEventEx) F.Created.push_back(E);
    if (At == Phase::Entry && Op == TraceOp::GetTablePtr && E.Text == kThunderboltSignature && E.Found) {
      F.TableFound = true;
    }
    if (Op == TraceOp::CloseEvent) F.Closed.push_back(E);
    if (Op == TraceOp::AddSsdtTable) F.AddSsdt.push_back(E);
    if (At == Phase::Exit && Op == TraceOp::LocateProtocol) F.ExitLocateStatus = E.Status;
    if (At == Phase::Exit && Op == TraceOp::MmioRead32) F.ExitClassRead = E.Value;
    if (IsConfigAccess(Op) || Op == TraceOp::Stall) Previous = E;
  }
  return F;
}

BusNumbering ReplayBusNumbers(const sim::Board &B, const sim::Trace &TraceLog) {
  BusNumbering N;
  N.Start = sim::PciConfigSpace(B.Pci);
  sim::PciConfigSpace Live = N.Start;
  bool InEntry = false;
  bool ProbeSeen = false;
  std::optional<sim::TraceEvent> LastAccess;
  for (const sim::TraceEvent &E : TraceLog.Events()) {
    if (E.Op == TraceOp::ModuleEntry) InEntry = true;
    if (E.Op == TraceOp::ModuleExit) InEntry = false;
    if (E.Op == TraceOp::MmioWrite8) {
      // A saved write reads the register just before writing it; a write
      // without that read puts a saved value back.
      bool Saved = LastAccess.has_value() && LastAccess->Op == TraceOp::MmioRead8 && LastAccess->Address == E.Address;
      if (InEntry && Saved) {
        N.SavedWrites.push_back(E.Address);
      } else if (InEntry) {
        if (N.RestoreWrites == 0 && !N.SavedWrites.empty()) {
          N.Predicted = Live;
          N.HasPrediction = true;
        }
        N.RestoreWrites++;
      }
      Live.MmioWrite8(B.PcieMmioBase, E.Address, static_cast<uint8_t>(E.Value));
    } else if (E.Op == TraceOp::MmioWrite32) {
      Live.MmioWrite32(B.PcieMmioBase, E.Address, E.Value);
      if (InEntry && !ProbeSeen) {
        ProbeSeen = true;
        N.Probe = Live;
        N.HasProbe = true;
      }
    }
    if (IsConfigAccess(E.Op)) LastAccess = E;
  }
  if (!N.HasPrediction) N.Predicted = N.Start;
  if (!N.HasProbe) N.Probe = N.Start;
  return N;
}

}  // namespace tbsim
