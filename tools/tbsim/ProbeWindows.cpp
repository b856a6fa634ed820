// Bridges that claim one bus together.
#include "ProbeWindows.h"

#include <vector>

#include "AccountText.h"

namespace tbsim {

namespace {

// A claim on the bus: a bridge whose window holds it, or the root bus itself.
struct Claim {
  std::string Text;                    // "00:01.3 [05-20]" or "root bus 16 itself"
  const sim::PciNode *Bridge = nullptr;  // null for a root bus
};

bool Holds(const sim::PciNode &Node, unsigned Bus) {
  return Node.IsBridgeForRouting() && Node.Secondary() != 0 && Bus >= Node.Secondary() && Bus <= Node.Subordinate();
}

void ClaimsOf(const std::vector<sim::PciNode> &List, unsigned OnBus, unsigned Bus, std::vector<Claim> &Out) {
  for (const sim::PciNode &Node : List) {
    if (Holds(Node, Bus))
      Out.push_back({Format("%02x:%02x.%x [%02x-%02x]", OnBus, Node.Dev, Node.Fn, Node.Secondary(), Node.Subordinate()),
                     &Node});
  }
}

std::string Listed(const std::vector<Claim> &Claims) {
  std::vector<std::string> Texts;
  for (const Claim &C : Claims) Texts.push_back(C.Text);
  std::string Last = Texts.back();
  Texts.pop_back();
  return Join(Texts, ", ") + " and " + Last;
}

std::string Note(unsigned Bus, const std::vector<Claim> &Claims, const std::string &RootPort) {
  const std::string &Chosen = Claims.front().Text;
  std::string Text = Format("bus %02x lies in more than one window: ", Bus) + Listed(Claims) +
                     "; on hardware the route of such an access is not defined (more than one may claim it, and "
                     "the answer may be garbled); the model gives it to " + Chosen + ", the first listed";
  if (Chosen.rfind(RootPort + " ", 0) != 0) Text += ", so the probe reads there and not behind the root port " + RootPort;
  return Text;
}

}  // namespace

std::optional<std::string> ProbeWindowOverlap(const sim::PciConfigSpace &Pci, unsigned Bus,
                                              const std::string &RootPort) {
  std::vector<Claim> Claims;
  if (Pci.Roots().count(static_cast<uint8_t>(Bus)) != 0) Claims.push_back({Format("root bus %02x itself", Bus)});
  for (const auto &[RootBus, List] : Pci.Roots()) ClaimsOf(List, RootBus, Bus, Claims);
  while (true) {
    if (Claims.size() > 1) return Note(Bus, Claims, RootPort);
    if (Claims.empty() || Claims.front().Bridge == nullptr) return std::nullopt;
    const sim::PciNode &Through = *Claims.front().Bridge;
    // Its own bus is reached there; only a bus beyond it is routed further.
    if (Bus == Through.Secondary()) return std::nullopt;
    Claims.clear();
    ClaimsOf(Through.Behind, Through.Secondary(), Bus, Claims);
  }
}

}  // namespace tbsim
