// Fault injection: which call of LocateProtocol (per GUID), CreateEventEx
// and AddSsdtTable fails, and with what status.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/Board.h"

namespace sim {

class FaultPlan {
 public:
  FaultPlan() = default;
  explicit FaultPlan(std::vector<Fault> Faults) : Faults_(std::move(Faults)) {}

  // Each counts one call of its kind (and GUID) and answers the status the
  // board gives that call, or nothing when the call is to run normally.
  std::optional<EFI_STATUS> OnLocateProtocol(const EFI_GUID &Protocol);
  std::optional<EFI_STATUS> OnCreateEventEx();
  std::optional<EFI_STATUS> OnAddSsdtTable();

 private:
  std::optional<EFI_STATUS> Match(FaultCall Call, const EFI_GUID *Protocol, unsigned Nth) const;

  std::vector<Fault> Faults_;
  std::map<std::string, unsigned> LocateCalls_;  // by GUID text
  unsigned CreateEventCalls_ = 0;
  unsigned AddSsdtCalls_ = 0;
};

}  // namespace sim
