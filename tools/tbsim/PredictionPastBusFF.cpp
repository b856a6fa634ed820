// What a prediction past bus 0xFF does to the probe: the table keeps the
// full 16-bit RootPortBus, the root port's programmed value carries its
// wrapped low bits into the subordinate register and beyond it.
#include "PredictionPastBusFF.h"

#include <cstdio>

#include "AccountText.h"

namespace tbsim {

namespace {

constexpr unsigned kLastBus = 0xFF;
constexpr uint64_t kConfigWindowBuses = 256;

std::string Hex(const char *Format, unsigned Value) {
  char Text[160];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

// The root bridge of the board's "$A07" table whose range holds Bus.
std::string RootBridgeOf(const sim::Board &B, unsigned Bus) {
  if (!B.MultiBridge) return "";
  for (size_t I = 0; I < B.MultiBridge->size(); I++) {
    const sim::MultiBridgeEntryDesc &E = (*B.MultiBridge)[I];
    if (Bus >= E.BusBase && Bus <= E.BusLimit) {
      return "root bridge " + std::to_string(I) + " (" + Hex("%02X", E.BusBase) + "-" + Hex("%02X", E.BusLimit) + ")";
    }
  }
  return "";
}

}  // namespace

std::string PredictionPastBusFF(const sim::Board &B, const BUS_WINDOW &Window, uint16_t RootPortBus,
                                const std::optional<std::pair<uint32_t, uint32_t>> &RootPortProgram) {
  if (!RootPortProgram || !B.Thunderbolt) return "";
  uint32_t Value = RootPortProgram->second;
  unsigned Bus = RootPortBus;
  if (Bus <= kLastBus) return "";

  unsigned Subordinate = Window.Span + Bus;
  unsigned Secondary8 = (Value >> 8) & 0xFF, Subordinate8 = (Value >> 16) & 0xFF, Latency = Value >> 24;
  std::string Out = Row("past 0xFF", Hex("the prediction counted to bus 0x%X, beyond the last bus number 0xFF:", Bus) +
                                         " bus registers take its low 8 bits, RootPortBus keeps all 16");
  Out += Row("", "while the probe runs the root port holds wrapped and carried values:");
  Out += Row("", Hex("0x19 secondary   %02X", Secondary8) + Hex(" (bus 0x%X wrapped)", Bus));
  unsigned Carry = (Subordinate8 - (Subordinate & 0xFF)) & 0xFF;
  Out += Row("", Hex("0x1A subordinate %02X", Subordinate8) + Hex(" (bus 0x%X wrapped", Subordinate) +
                     (Carry ? Hex(", plus %u carried out of the secondary number)", Carry) : std::string(")")));
  if (Latency != 0) {
    Out += Row("", Hex("0x1B             %02X", Latency) +
                       " (the carry out of the subordinate number, in the secondary latency timer)");
  }
  // The range the root port holds for the probe, against the root bridges.
  std::string Ours = RootBridgeOf(B, Window.Base);
  std::string Low = RootBridgeOf(B, Secondary8), High = RootBridgeOf(B, Subordinate8);
  if (!Low.empty() && Low != Ours) {
    Out += Row("", Hex("buses %02X-", Secondary8) + Hex("%02X held for the probe start in ", Subordinate8) + Low +
                       (Ours.empty() ? "" : ", not in the root port's " + Ours));
  } else if (!High.empty() && High != Ours) {
    Out += Row("", Hex("buses %02X-", Secondary8) + Hex("%02X held for the probe reach into ", Subordinate8) + High);
  }
  uint64_t Offset = static_cast<uint64_t>(Bus) << 20;
  if (Bus >= kConfigWindowBuses) {
    Out += Row("", Hex("the probe reads bus 0x%X:00.0", Bus) + Hex(" at 0x%08X,", B.PcieMmioBase + uint32_t(Offset)) +
                       " beyond the 256 buses of the configuration window");
  }
  return Out;
}

}  // namespace tbsim
