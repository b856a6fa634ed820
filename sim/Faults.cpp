// Counting calls against the board's fault list.
#include "sim/Faults.h"

#include "sim/TextRules.h"
#include "sim/Trace.h"

namespace sim {

// Decides whether a given call is to fail, by comparing its kind and running count with the fault
// list. The On functions raise their counter before asking, so Nth starts at 1 and calls that run
// normally count too. If several entries fit, the first in the list wins.
std::optional<EFI_STATUS> FaultPlan::Match(FaultCall Call, const EFI_GUID *Protocol, unsigned Nth) const {
  for (const Fault &F : Faults_) {
    if (F.Call != Call || F.Nth != Nth) {
      continue;
    }
    // A LocateProtocol fault without a GUID matches no call.
    if (Call == FaultCall::LocateProtocol &&
        (!F.Guid.has_value() || Protocol == nullptr || !CompareGuid(&*F.Guid, Protocol))) {
      continue;
    }
    return F.Status;
  }
  return std::nullopt;
}

std::optional<EFI_STATUS> FaultPlan::OnLocateProtocol(const EFI_GUID &Protocol) {
  unsigned Nth = ++LocateCalls_[textrules::GuidText(Protocol)];
  return Match(FaultCall::LocateProtocol, &Protocol, Nth);
}

std::optional<EFI_STATUS> FaultPlan::OnCreateEventEx() {
  return Match(FaultCall::CreateEventEx, nullptr, ++CreateEventCalls_);
}

std::optional<EFI_STATUS> FaultPlan::OnAddSsdtTable() {
  return Match(FaultCall::AddSsdtTable, nullptr, ++AddSsdtCalls_);
}

}  // namespace sim
