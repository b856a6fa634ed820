// The PCI tree of a run in the tree form of `lspci -tv`, with the bus
// numbers the driver gave the bridges (BusNumbering of RunFacts.h).
#pragma once
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/PciConfigSpace.h"
#include "RunFacts.h"

namespace tbsim {

// A note printed after a function's identifiers, by root bus and path.
struct TreeNote {
  uint8_t RootBus = 0;
  std::vector<std::pair<uint8_t, uint8_t>> Path;  // device, function from the root bus down
  std::string Text;
};

// The tree, one line each, every line ending in "\n". Each bridge shows the
// [secondary-subordinate] range it holds in the prediction (the root port:
// as programmed for the probe); a bridge the driver never numbered shows the
// board's own registers, or [--] when they are 0.
std::string LspciTree(const BusNumbering &Numbering, const std::vector<TreeNote> &Notes);

// Bus-number registers (0x18-0x1A) that differ between the board and Final,
// one "0:02.1 [00 16 7f], was [00 00 00]" each.
std::vector<std::string> BusRegisterChanges(const sim::PciConfigSpace &Start, const sim::PciConfigSpace &Final);

}  // namespace tbsim
