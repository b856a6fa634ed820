// Configuration space storage and bus-number routing of the model.
#include "sim/PciConfigSpace.h"

#include <cstdio>

namespace sim {

namespace {

// Builds a tree of functions from the board's description, each node with its own register bytes,
// and answers configuration accesses by walking it. Reads and writes, by bus/device/function or
// through the MMIO window, all pass through Route, which looks first at the root buses and then at
// the bridges. Bridge windows are read from the live registers on each access, so a write to
// registers 0x18-0x1A of a bridge changes where later accesses land.
PciNode MakeNode(const PciFunction &Desc) {
  PciNode Node;
  Node.Dev = Desc.Dev;
  Node.Fn = Desc.Fn;
  Node.StartBus = Desc.Bus;
  Node.Config.assign(kConfigSpaceSize, 0);
  for (const auto &[Register, Value] : Desc.Regs) {
    if (Register < kConfigSpaceSize) {
      Node.Config[Register] = Value;
    }
  }
  // These bytes go in after the register list, so Id, Class and the bus numbers win where the list
  // names the same registers. The lowest byte goes first: an Id of 0x11223344 is stored as 44 33
  // 22 11.
  for (uint32_t I = 0; I < 4; I++) {
    Node.Config[0x00 + I] = static_cast<uint8_t>(Desc.Id >> (8 * I));
    Node.Config[0x08 + I] = static_cast<uint8_t>(Desc.Class >> (8 * I));
  }
  for (uint32_t I = 0; I < 3; I++) {
    Node.Config[0x18 + I] = Desc.Bus[I];
  }
  for (const PciFunction &Child : Desc.Behind) {
    Node.Behind.push_back(MakeNode(Child));
  }
  return Node;
}

PciNode *FindFunction(std::vector<PciNode> &List, uint32_t Device, uint32_t Function) {
  for (PciNode &Node : List) {
    if (Node.Dev == Device && Node.Fn == Function) {
      return &Node;
    }
  }
  return nullptr;
}

// The first bridge of List whose current window 0 < S <= Bus <= U holds Bus
// takes the access: Bus = S reaches its own list, a larger Bus goes down by
// the same rule. True when a bridge took it; *Found is then the function
// reached, or null.
bool RouteThroughBridges(std::vector<PciNode> &List, const Bdf &Where, PciNode **Found) {
  for (PciNode &Node : List) {
    if (!Node.IsBridgeForRouting()) {
      continue;
    }
    uint32_t S = Node.Secondary();
    uint32_t U = Node.Subordinate();
    // With S = 2 and U = 5, bus 2 is looked up directly behind this bridge, bus 4 is passed on to
    // the bridges behind it, and bus 6 is left to the next sibling.
    if (S == 0 || Where.Bus < S || Where.Bus > U) {
      continue;
    }
    *Found = nullptr;
    if (Where.Bus == S) {
      *Found = FindFunction(Node.Behind, Where.Device, Where.Function);
    } else {
      // The result can be ignored: *Found is already null, so if no nested bridge takes the bus
      // the access still ends here, and a later sibling with an overlapping window never sees it.
      RouteThroughBridges(Node.Behind, Where, Found);
    }
    return true;
  }
  return false;
}

void VisitAll(const std::vector<PciNode> &List, const std::string &Prefix,
              const std::function<void(const std::string &, const PciNode &)> &Visit) {
  for (const PciNode &Node : List) {
    char Name[8];
    // Dev and Fn are single bytes, so the longest text is "FF.FF", six bytes with its terminator.
    std::snprintf(Name, sizeof(Name), "%02X.%X", Node.Dev, Node.Fn);
    std::string Where = Prefix + Name;
    Visit(Where, Node);
    VisitAll(Node.Behind, Where + "/", Visit);
  }
}

}  // namespace

uint32_t PciNode::Read32(uint32_t Register) const {
  uint32_t Value = 0;
  for (uint32_t I = 0; I < 4; I++) {
    // A read at 0xFFE with AA and BB in the last two bytes gives 0xFFFFBBAA.
    uint32_t Byte = Register + I < Config.size() ? Config[Register + I] : 0xFF;
    Value |= Byte << (8 * I);
  }
  return Value;
}

PciConfigSpace::PciConfigSpace(const std::map<uint8_t, std::vector<PciFunction>> &Pci) {
  for (const auto &[RootBus, Devices] : Pci) {
    std::vector<PciNode> &List = Roots_[RootBus];
    for (const PciFunction &Desc : Devices) {
      List.push_back(MakeNode(Desc));
    }
  }
}

PciNode *PciConfigSpace::Route(const Bdf &Where) {
  auto Root = Roots_.find(static_cast<uint8_t>(Where.Bus));
  // The cast above keeps only the low eight bits, so without the range check bus 0x100 would match
  // root bus 0. A root bus also takes precedence over any bridge window: if the device is missing
  // there, the answer is null and no bridge is asked.
  if (Where.Bus <= 0xFF && Root != Roots_.end()) {
    return FindFunction(Root->second, Where.Device, Where.Function);
  }
  // std::map keeps the root buses in ascending order.
  for (auto &[RootBus, List] : Roots_) {
    PciNode *Found = nullptr;
    if (RouteThroughBridges(List, Where, &Found)) {
      return Found;
    }
  }
  return nullptr;
}

const PciNode *PciConfigSpace::Route(const Bdf &Where) const {
  // Casting const away is sound because the other overload only searches; the result becomes
  // pointer-to-const again on return.
  return const_cast<PciConfigSpace *>(this)->Route(Where);
}

uint8_t PciConfigSpace::Read8(const Bdf &Where, uint32_t Register) const {
  const PciNode *Node = Route(Where);
  if (Node == nullptr || Register >= kConfigSpaceSize) {
    return 0xFF;
  }
  return Node->Config[Register];
}

uint32_t PciConfigSpace::Read32(const Bdf &Where, uint32_t Register) const {
  const PciNode *Node = Route(Where);
  if (Node == nullptr) {
    return 0xFFFFFFFF;
  }
  return Node->Read32(Register);
}

void PciConfigSpace::Write8(const Bdf &Where, uint32_t Register, uint8_t Value) {
  PciNode *Node = Route(Where);
  if (Node != nullptr && Register >= kReadOnlyConfigBytes && Register < kConfigSpaceSize) {
    Node->Config[Register] = Value;
  }
}

void PciConfigSpace::Write32(const Bdf &Where, uint32_t Register, uint32_t Value) {
  PciNode *Node = Route(Where);
  if (Node == nullptr) {
    return;
  }
  for (uint32_t I = 0; I < 4; I++) {
    uint32_t Byte = Register + I;
    // Each byte is checked separately: a write at 0x0A loses its two low bytes and stores the two
    // high ones at 0x0C and 0x0D.
    if (Byte >= kReadOnlyConfigBytes && Byte < kConfigSpaceSize) {
      Node->Config[Byte] = static_cast<uint8_t>(Value >> (8 * I));
    }
  }
}

PciNode *PciConfigSpace::AtPath(uint8_t RootBus, const std::vector<std::pair<uint8_t, uint8_t>> &Path) {
  auto Root = Roots_.find(RootBus);
  if (Root == Roots_.end() || Path.empty()) return nullptr;
  std::vector<PciNode> *Level = &Root->second;
  PciNode *Found = nullptr;
  for (const auto &[Dev, Fn] : Path) {
    Found = FindFunction(*Level, Dev, Fn);
    if (Found == nullptr) return nullptr;
    Level = &Found->Behind;
  }
  return Found;
}

bool PciConfigSpace::DecodeMmio(uint32_t Base, uint32_t Address, Bdf *Where, uint32_t *Register) {
  // With Base 0xE0000000, address 0xE01E1018 gives offset 0x1E1018: bus 1, device 28, function 1,
  // register 0x018. An address just below Base wraps to a huge offset, so the single comparison
  // rejects it too.
  uint32_t Offset = Address - Base;  // modulo 2^32
  if (Offset >= kMmioWindowSize) {
    return false;
  }
  Where->Bus = (Offset >> 20) & 0xFF;
  Where->Device = (Offset >> 15) & 0x1F;
  Where->Function = (Offset >> 12) & 0x7;
  *Register = Offset & 0xFFF;
  return true;
}

uint8_t PciConfigSpace::MmioRead8(uint32_t Base, uint32_t Address) const {
  Bdf Where;
  uint32_t Register;
  return DecodeMmio(Base, Address, &Where, &Register) ? Read8(Where, Register) : 0xFF;
}

uint32_t PciConfigSpace::MmioRead32(uint32_t Base, uint32_t Address) const {
  Bdf Where;
  uint32_t Register;
  return DecodeMmio(Base, Address, &Where, &Register) ? Read32(Where, Register) : 0xFFFFFFFF;
}

void PciConfigSpace::MmioWrite8(uint32_t Base, uint32_t Address, uint8_t Value) {
  Bdf Where;
  uint32_t Register;
  if (DecodeMmio(Base, Address, &Where, &Register)) {
    Write8(Where, Register, Value);
  }
}

void PciConfigSpace::MmioWrite32(uint32_t Base, uint32_t Address, uint32_t Value) {
  Bdf Where;
  uint32_t Register;
  if (DecodeMmio(Base, Address, &Where, &Register)) {
    Write32(Where, Register, Value);
  }
}

void PciConfigSpace::ForEachFunction(
    const std::function<void(const std::string &Where, const PciNode &Node)> &Visit) const {
  for (const auto &[RootBus, List] : Roots_) {
    VisitAll(List, std::to_string(RootBus) + ":", Visit);
  }
}

}  // namespace sim
