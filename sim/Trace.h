// The trace recorder: one JSON object per call across the driver's
// boundary, in the order things happened.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "uefi/Guid.h"
#include "uefi/Status.h"

namespace sim {

using TraceEvent = nlohmann::ordered_json;

class Trace {
 public:
  // Event is an object with "op" first and exactly the fields of its row.
  void Add(TraceEvent Event) { Events_.push_back(std::move(Event)); }
  const std::vector<TraceEvent> &Events() const { return Events_; }
  void Clear() { Events_.clear(); }
  // One compact JSON object per line, each line ending in "\n".
  std::string ToJsonLines() const;

 private:
  std::vector<TraceEvent> Events_;
};

// Registry form, upper case: 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B.
std::string GuidToString(const EFI_GUID &Guid);
// As %r prints it.
std::string StatusToString(EFI_STATUS Status);
// The inverse for status names; false for an unknown name.
bool ParseStatusName(const std::string &Name, EFI_STATUS *Status);

}  // namespace sim
