// What every boot must keep, whatever the board and its faults; the fault
// sweep and the whole-run fuzz target check each run against these.
#pragma once
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Simulator.h"

namespace sim {

// One sentence per broken rule, empty when the run kept them all:
// - every bus-number register is back at its starting value when the module
//   entry returns;
// - no handler runs after a failed entry point, nor on a closed event;
// - the platform tables are as the board built them, but for the fields the
//   driver writes (RootPortBus, and RootPortDevice/RootPortFunction, which it
//   clears).
std::vector<std::string> RunInvariantViolations(const Board &B, const RunResult &R);

}  // namespace sim
