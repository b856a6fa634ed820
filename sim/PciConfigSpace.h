// The model's PCI Express configuration space: 4 KiB a function, routed by
// the root buses and by the bridges' current bus-number registers.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"

namespace sim {

struct Bdf {
  uint32_t Bus = 0;
  uint32_t Device = 0;
  uint32_t Function = 0;
};

constexpr uint32_t kConfigSpaceSize = 0x1000;
constexpr uint32_t kReadOnlyConfigBytes = 0x0C;  // registers 0x00-0x0B
constexpr uint32_t kMmioWindowSize = 256u * 0x100000u;

// One function and, for a bridge, the functions on its secondary bus.
struct PciNode {
  uint8_t Dev = 0;
  uint8_t Fn = 0;
  std::array<uint8_t, 3> StartBus{0, 0, 0};  // registers 0x18-0x1A at the start
  std::vector<uint8_t> Config;               // kConfigSpaceSize bytes
  std::vector<PciNode> Behind;

  uint32_t Read32(uint32_t Register) const;
  uint32_t ClassRegister() const { return Read32(0x08); }
  bool IsBridgeForRouting() const { return ::IsBridgeForRouting(ClassRegister()); }
  uint8_t Primary() const { return Config[0x18]; }
  uint8_t Secondary() const { return Config[0x19]; }
  uint8_t Subordinate() const { return Config[0x1A]; }
  std::array<uint8_t, 3> CurrentBus() const { return {Primary(), Secondary(), Subordinate()}; }
};

class PciConfigSpace {
 public:
  PciConfigSpace() = default;
  explicit PciConfigSpace(const std::map<uint8_t, std::vector<PciFunction>> &Pci);

  // The function an access to Where reaches right now, or null.
  PciNode *Route(const Bdf &Where);
  const PciNode *Route(const Bdf &Where) const;

  // Register is 0-0xFFF. An access that reaches nothing reads all ones and
  // drops writes; registers 0x00-0x0B ignore writes. A 32-bit access is
  // routed once; its bytes beyond 0xFFF read 0xFF and drop writes.
  uint8_t Read8(const Bdf &Where, uint32_t Register) const;
  uint32_t Read32(const Bdf &Where, uint32_t Register) const;
  void Write8(const Bdf &Where, uint32_t Register, uint8_t Value);
  void Write32(const Bdf &Where, uint32_t Register, uint32_t Value);

  // The window rule: (Address - Base) mod 2^32 below 256 MiB names bus,
  // device, function and register by bits 20-27, 15-19, 12-14 and 0-11.
  static bool DecodeMmio(uint32_t Base, uint32_t Address, Bdf *Where, uint32_t *Register);
  uint8_t MmioRead8(uint32_t Base, uint32_t Address) const;
  uint32_t MmioRead32(uint32_t Base, uint32_t Address) const;
  void MmioWrite8(uint32_t Base, uint32_t Address, uint8_t Value);
  void MmioWrite32(uint32_t Base, uint32_t Address, uint32_t Value);

  const std::map<uint8_t, std::vector<PciNode>> &Roots() const { return Roots_; }

  // The function at this device, function path from a root bus down (as
  // the board lists it, whatever the bus registers hold), or null.
  PciNode *AtPath(uint8_t RootBus, const std::vector<std::pair<uint8_t, uint8_t>> &Path);

  // Every function, depth first in board order. Where names the path, for
  // example "0:01.1/00.0" (root bus 0, bridge 01.1, then 00.0 behind it).
  void ForEachFunction(const std::function<void(const std::string &Where, const PciNode &Node)> &Visit) const;

 private:
  std::map<uint8_t, std::vector<PciNode>> Roots_;
};

}  // namespace sim
