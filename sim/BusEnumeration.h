// The bus numbers a depth-first PCI bus driver gives the bridges of a board,
// worked out from the PCI-to-PCI bridge rules alone: each bridge met in scan
// order (device, then function) takes the next free bus as its secondary bus,
// the buses below it are numbered before its next sibling, and its
// subordinate bus is the highest bus found below it. A bridge with a hot-plug
// reservation (the board's "bus_reserve") keeps at least that many buses
// after its secondary bus for devices added later. Root buses are taken as
// the board gives them. A bridge is what routes configuration cycles
// (class 0x0604, any programming interface: a subtractive-decode bridge is
// numbered like any other). The driver never sees this: it is what tbsim
// sets the driver's prediction against.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"
#include "sim/PciConfigSpace.h"

namespace sim {

struct EnumeratedBridge {
  uint8_t RootBus = 0;
  std::vector<std::pair<uint8_t, uint8_t>> Path;  // device, function from the root bus down
  uint8_t Bus = 0;                                // the bus the bridge sits on
  uint8_t Primary = 0, Secondary = 0, Subordinate = 0;
  uint8_t Reserve = 0;    // hot-plug buses asked for
  bool Numbered = false;  // false when the bus driver gives it no number
  std::string Unnumbered; // why not, when it is not numbered

  unsigned BusCount() const { return Numbered ? Subordinate - Secondary + 1u : 0u; }
  // "00:02.1", by the bus the bridge sits on after the enumeration.
  std::string Bdf() const;
  // "00:02.1/00.0", by the path from its root bus (in hexadecimal).
  std::string Where() const;
};

struct BusEnumeration {
  std::vector<EnumeratedBridge> Bridges;  // in the order the bus driver numbers them
  std::vector<std::string> Problems;      // for example a root bus left without bus numbers

  // The bridge at this device and function of that root bus, or null.
  const EnumeratedBridge *OnRootBus(uint8_t RootBus, uint8_t Dev, uint8_t Fn) const;
};

BusEnumeration EnumerateBuses(const Board &B);

// What the bus driver leaves in configuration space: each numbered bridge's
// primary, secondary and subordinate registers set to its numbers. A bridge
// it does not number keeps what its registers hold. Returns the bridges
// written.
unsigned ApplyBusEnumeration(const BusEnumeration &Numbers, PciConfigSpace &Pci);

}  // namespace sim
