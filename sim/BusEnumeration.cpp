// The depth-first bus numbering of a board's bridges.
#include "sim/BusEnumeration.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "KelVrtPlatformTables.h"
#include "sim/TextRules.h"

namespace sim {

namespace {

using textrules::HexByteText;

// Walks each root bus's device tree depth first and gives each reachable bridge a secondary and
// subordinate bus number. EnumerateBuses runs one Enumerator over the root buses, and ScanBus
// calls itself for the devices behind a bridge. Last_, the highest number used so far, is shared
// by the whole recursion, which is how a bridge's subordinate bus comes to cover everything below
// it. Bridges that get no number are still listed, with a reason, but nothing behind them is
// scanned.
std::string Slot(const std::pair<uint8_t, uint8_t> &DevFn) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%02x.%x", DevFn.first, DevFn.second);
  return Text;
}

class Enumerator {
 public:
  explicit Enumerator(BusEnumeration &Out) : Out_(Out) {}

  void RootBus(uint8_t Bus, const std::vector<PciFunction> &Devices, unsigned Limit) {
    Root_ = Bus;
    Limit_ = Limit;
    // The root bus uses its own number, so the first bridge gets Bus + 1.
    Last_ = Bus;
    std::vector<std::pair<uint8_t, uint8_t>> Path;
    ScanBus(Bus, Devices, Path);
  }

 private:
  // One bus in scan order. A device whose function 0 does not answer is not
  // there for a bus driver, whatever its other functions hold.
  void ScanBus(uint8_t Bus, const std::vector<PciFunction> &Devices, std::vector<std::pair<uint8_t, uint8_t>> &Path) {
    // Sorts pointers because the board is const and its own order must stay as it is.
    std::vector<const PciFunction *> Order;
    for (const PciFunction &F : Devices) Order.push_back(&F);
    std::sort(Order.begin(), Order.end(), [](const PciFunction *A, const PciFunction *B) {
      return A->Dev != B->Dev ? A->Dev < B->Dev : A->Fn < B->Fn;
    });
    for (const PciFunction *F : Order) {
      if (!IsBridgeForRouting(F->Class)) continue;
      bool HasFunction0 = std::any_of(Order.begin(), Order.end(),
                                      [&](const PciFunction *G) { return G->Dev == F->Dev && G->Fn == 0; });
      // Path is shared by the recursion. Each push is undone at the end of the loop body, so
      // siblings start from the same prefix.
      Path.emplace_back(F->Dev, F->Fn);
      EnumeratedBridge Bridge;
      Bridge.RootBus = Root_;
      Bridge.Path = Path;
      Bridge.Bus = Bus;
      Bridge.Primary = Bus;
      Bridge.Reserve = F->BusReserve;
      if (!HasFunction0) {
        Bridge.Unnumbered = "its device has no function 0, so a bus driver does not look at it";
        // This and the next refusal leave Last_ alone, so an unnumbered bridge uses up no bus.
        Report(Bridge);
      } else if (Last_ >= Limit_) {
        Bridge.Unnumbered = "no bus number is left for it (the last one is " + HexByteText(Limit_) + ")";
        Report(Bridge);
      } else {
        // The entry is added before the recursion so that parents precede their children. It is
        // found again by index because the recursion may grow the vector and move its elements.
        size_t Index = Out_.Bridges.size();
        Out_.Bridges.push_back(Bridge);
        unsigned Secondary = ++Last_;
        ScanBus(static_cast<uint8_t>(Secondary), F->Behind, Path);
        // With secondary bus 1, a reserve of 4 and one bridge below on bus 2, Reserved is 5, so
        // Last_ goes from 2 to 5 and the next sibling gets 6. Had the buses below reached 7, the
        // reserve would add nothing. The limit cuts a reserve short without reporting a problem.
        unsigned Reserved = std::min(Secondary + F->BusReserve, Limit_);
        Last_ = std::max(Last_, Reserved);
        EnumeratedBridge &Done = Out_.Bridges[Index];
        Done.Numbered = true;
        Done.Secondary = static_cast<uint8_t>(Secondary);
        Done.Subordinate = static_cast<uint8_t>(Last_);
      }
      Path.pop_back();
    }
  }

  void Report(const EnumeratedBridge &Bridge) {
    Out_.Bridges.push_back(Bridge);
    Out_.Problems.push_back(Bridge.Where() + " is not numbered: " + Bridge.Unnumbered);
  }

  BusEnumeration &Out_;
  uint8_t Root_ = 0;
  unsigned Limit_ = 255;
  unsigned Last_ = 0;
};

}  // namespace

// Needs a non-empty Path, which ScanBus guarantees by adding the bridge's own slot before copying
// it.
std::string EnumeratedBridge::Bdf() const { return HexByteText(Bus) + ":" + Slot(Path.back()); }

std::string EnumeratedBridge::Where() const {
  std::string Text = HexByteText(RootBus);
  for (size_t I = 0; I < Path.size(); I++) Text += (I == 0 ? ":" : "/") + Slot(Path[I]);
  return Text;
}

const EnumeratedBridge *BusEnumeration::OnRootBus(uint8_t RootBus, uint8_t Dev, uint8_t Fn) const {
  for (const EnumeratedBridge &Bridge : Bridges) {
    // A path of length one means the bridge sits directly on the root bus; deeper bridges are not
    // matched.
    if (Bridge.RootBus == RootBus && Bridge.Path.size() == 1 && Bridge.Path[0] == std::make_pair(Dev, Fn))
      return &Bridge;
  }
  return nullptr;
}

// Each root bus numbers its bridges from the bus after its own, up to the
// bus before the next root bus.
BusEnumeration EnumerateBuses(const Board &B) {
  BusEnumeration Out;
  Enumerator Walk(Out);
  for (auto It = B.Pci.begin(); It != B.Pci.end(); ++It) {
    auto Next = std::next(It);
    // Relies on Pci being ordered by bus number. If the next root bus is 0x40, this one may number
    // up to 0x3f; if it directly follows, no bridge here gets a number.
    unsigned Limit = Next == B.Pci.end() ? 255u : Next->first - 1u;
    Walk.RootBus(It->first, It->second, Limit);
  }
  return Out;
}

unsigned ApplyBusEnumeration(const BusEnumeration &Numbers, PciConfigSpace &Pci) {
  unsigned Written = 0;
  for (const EnumeratedBridge &Bridge : Numbers.Bridges) {
    if (!Bridge.Numbered) continue;
    PciNode *Node = Pci.AtPath(Bridge.RootBus, Bridge.Path);
    if (Node == nullptr) continue;
    Node->Config[PCI_REG_PRIMARY_BUS] = Bridge.Primary;
    Node->Config[PCI_REG_SECONDARY_BUS] = Bridge.Secondary;
    Node->Config[PCI_REG_SUBORDINATE_BUS] = Bridge.Subordinate;
    Written++;
  }
  return Written;
}

}  // namespace sim
