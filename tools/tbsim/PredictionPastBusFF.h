// The account's note for a prediction that counts past bus 0xFF: bus
// registers take the low 8 bits of a number RootPortBus keeps whole, so
// the probe runs on buses that are not the ones predicted.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "KelVrtPlatformTables.h"
#include "sim/Board.h"

namespace tbsim {

// Rows for the Probe section, empty unless the prediction passed 0xFF.
// RootPortBus is the table's, as the run left it; RootPortProgram is the
// probe's write to the root port's registers 0x18-0x1B (address, value), as
// the trace has it.
std::string PredictionPastBusFF(const sim::Board &B, const BUS_WINDOW &Window, uint16_t RootPortBus,
                                const std::optional<std::pair<uint32_t, uint32_t>> &RootPortProgram);

}  // namespace tbsim
