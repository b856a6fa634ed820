// The three kinds of SSDT the driver asks for: their board-file names,
// their file GUIDs and the built-in table of each.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Board.h"
#include "KelVrtUefi/Guid.h"

namespace sim {

constexpr SsdtKind kSsdtKinds[] = {SsdtKind::Thunderbolt, SsdtKind::QEvent, SsdtKind::Rtd3};

// The board file's name of a kind: "thunderbolt", "qevent" or "rtd3".
const char *SsdtKindName(SsdtKind Kind);

// The SSDT kind a file GUID names, or nothing.
std::optional<SsdtKind> SsdtKindOfGuid(const EFI_GUID &File);
const EFI_GUID &SsdtGuidOfKind(SsdtKind Kind);

// The project's own table of that kind, as iasl built it.
std::vector<uint8_t> BuiltinSsdtAml(SsdtKind Kind);

}  // namespace sim
