// The driver's prediction set against the bus driver's numbering.
#include "EnumerationAccount.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "AccountText.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "PciTree.h"
#include "RunFacts.h"
#include "platform/PlatformTables.h"
#include "sim/PlatformTableLayout.h"

namespace tbsim {

namespace {

std::string Range(unsigned Secondary, unsigned Subordinate) {
  return Secondary == Subordinate ? Format("[%02x]", Secondary) : Format("[%02x-%02x]", Secondary, Subordinate);
}

// A PCI bus holds devices 0-31 with functions 0-7 each.
constexpr unsigned kPciLastDevice = 31;
constexpr unsigned kPciLastFunction = 7;

bool PciDeviceCanExist(const sim::ThunderboltFields &T) {
  return T.RootPortDevice <= kPciLastDevice && T.RootPortFunction <= kPciLastFunction;
}

std::string Buses(unsigned Count) { return Format("%u %s", Count, Count == 1 ? "bus" : "buses"); }

// The functions of the scanned bus the prediction gave a secondary bus:
// its saved writes to their secondary bus register.
std::set<std::pair<uint8_t, uint8_t>> NumberedByPrediction(const sim::Board &B, const BusNumbering &N,
                                                           uint16_t ScanBus) {
  std::set<std::pair<uint8_t, uint8_t>> Numbered;
  for (uint32_t Address : N.SavedWrites) {
    sim::Bdf Where;
    uint32_t Register = 0;
    if (sim::PciConfigSpace::DecodeMmio(B.PcieMmioBase, Address, &Where, &Register) && Where.Bus == ScanBus &&
        Register == PCI_REG_SECONDARY_BUS) {
      Numbered.insert({static_cast<uint8_t>(Where.Device), static_cast<uint8_t>(Where.Function)});
    }
  }
  return Numbered;
}

std::vector<PredictionRow> RowsOf(const sim::Board &B, const PredictionCheck &C, const BusNumbering &N) {
  std::vector<PredictionRow> Rows;
  const sim::ThunderboltFields &T = *B.Thunderbolt;
  auto Root = N.Predicted.Roots().find(static_cast<uint8_t>(C.ScanBus));
  if (C.ScanBus > 255 || Root == N.Predicted.Roots().end()) return Rows;
  std::set<std::pair<uint8_t, uint8_t>> Numbered = NumberedByPrediction(B, N, C.ScanBus);
  std::map<std::pair<uint8_t, uint8_t>, const sim::PciNode *> InOrder;
  for (const sim::PciNode &Node : Root->second) InOrder[{Node.Dev, Node.Fn}] = &Node;
  for (const auto &[DevFn, Node] : InOrder) {
    bool RootPort = DevFn == std::make_pair(T.RootPortDevice, T.RootPortFunction);
    if (DevFn > std::make_pair(T.RootPortDevice, T.RootPortFunction)) break;
    if (!Node->IsBridgeForRouting() && !RootPort) continue;
    PredictionRow R;
    R.Dev = DevFn.first;
    R.Fn = DevFn.second;
    R.RootPort = RootPort;
    R.Class = Node->ClassRegister();
    R.Enumerated = C.Enumeration.OnRootBus(static_cast<uint8_t>(C.ScanBus), R.Dev, R.Fn);
    R.Predicted = Numbered.count(DevFn) != 0;
    R.PredictedSecondary = Node->Secondary();
    R.PredictedSubordinate = Node->Subordinate();
    Rows.push_back(R);
  }
  return Rows;
}

// A function on the scanned bus, as lspci names it (the bus's low 8 bits).
std::string FunctionName(uint16_t ScanBus, unsigned Dev, unsigned Fn) {
  return Format("%02x:%02x.%x", ScanBus & 0xFF, Dev, Fn);
}

std::string RootPortName(const sim::Board &B, uint16_t ScanBus) {
  return FunctionName(ScanBus, B.Thunderbolt->RootPortDevice, B.Thunderbolt->RootPortFunction);
}

// The first bridge ahead of the root port whose bus count differs.
std::string FirstDifference(const std::vector<PredictionRow> &Rows, uint16_t ScanBus) {
  for (const PredictionRow &R : Rows) {
    if (R.RootPort) break;
    unsigned Enumerated = R.Enumerated ? R.Enumerated->BusCount() : 0;
    unsigned Predicted = R.PredictedCount();
    if (Enumerated == Predicted) continue;
    std::string Name = FunctionName(ScanBus, R.Dev, R.Fn);
    unsigned By = Enumerated > Predicted ? Enumerated - Predicted : Predicted - Enumerated;
    std::string Why = R.Predicted ? "" : Format(", class %06X being no bridge to the driver", R.Class >> 8);
    return Format("first difference at %s, which takes %s in the enumeration where the prediction gives it %u",
                  Name.c_str(), Buses(Enumerated).c_str(), Predicted) +
           Format(" (%u too %s%s)", By, Enumerated > Predicted ? "few" : "many", Why.c_str());
  }
  return "every bridge ahead of the root port takes as many buses in both";
}

void Judge(const sim::Board &B, const RunFacts &F, PredictionCheck &C) {
  const PredictionLog &P = F.Prediction;
  const sim::ThunderboltFields &T = *B.Thunderbolt;
  std::string Port = RootPortName(B, C.ScanBus);
  if (!C.RootPortBus) {
    C.Verdict = RootPortUnusable(F.Tables.ThunderboltTable()) ? "no prediction: the root port's device or function is 0"
                    : "no prediction: the driver did not get as far as the walk";
    return;
  }
  if (C.ScanBus > 255 || !B.Pci.count(static_cast<uint8_t>(C.ScanBus))) {
    C.Verdict = Format("cannot be judged: the prediction walks bus %X, which is no root bus of this board", C.ScanBus);
    return;
  }
  const PredictionRow *Root = C.Rows.empty() || !C.Rows.back().RootPort ? nullptr : &C.Rows.back();
  const sim::EnumeratedBridge *E = Root ? Root->Enumerated : nullptr;
  // A scan that ran out predicted nothing: say why the root port was not met.
  if (P.Failed && (!PciDeviceCanExist(T) || E == nullptr || !E->Numbered)) {
    std::string Why = !PciDeviceCanExist(T) ? Format("a device above %u or a function above %u cannot exist",
                                                     kPciLastDevice, kPciLastFunction)
                      : E == nullptr       ? std::string("it is not a bridge on this board")
                                           : "the bus driver gives it no secondary bus (" + E->Unnumbered + ")";
    C.Verdict = "no prediction: the scan ran out (" + std::string(LOG_SCAN_RAN_OUT) + ") without meeting " + Port +
                "; " + Why;
    return;
  }
  if (E == nullptr || !E->Numbered) {
    C.Verdict = "the prediction does not hold: the bus driver gives " + Port + " no secondary bus (" +
                (E ? E->Unnumbered : std::string("it is not a bridge on this board")) + ")";
    return;
  }
  uint16_t Predicted = *C.RootPortBus;
  C.Holds = Predicted == E->Secondary;
  if (C.Holds) {
    C.Verdict = Format("the prediction holds: RootPortBus 0x%X is the enumerated secondary bus of %s", Predicted,
                       Port.c_str());
    return;
  }
  std::string Stored = P.Failed ? std::string("the driver did not meet the root port and stores RootPortBus 0")
                                : Format("RootPortBus 0x%X predicted", Predicted);
  C.Verdict = Format("the prediction does not hold: %s, the enumerated secondary bus of %s is 0x%X; ", Stored.c_str(),
                     Port.c_str(), E->Secondary) +
              (P.SaveListFull ? std::string("the driver's save list ran full") : FirstDifference(C.Rows, C.ScanBus));
}

void NoteBoardRegisters(const sim::Board &B, PredictionCheck &C) {
  if (C.Rows.empty() || !C.Rows.back().RootPort || !C.Rows.back().Enumerated || !C.Rows.back().Enumerated->Numbered)
    return;
  const sim::EnumeratedBridge &E = *C.Rows.back().Enumerated;
  for (const sim::PciFunction &F : B.Pci.at(static_cast<uint8_t>(C.ScanBus))) {
    if (F.Dev != C.Rows.back().Dev || F.Fn != C.Rows.back().Fn) continue;
    std::array<uint8_t, 3> Enumerated{E.Primary, E.Secondary, E.Subordinate};
    if (F.Bus != std::array<uint8_t, 3>{0, 0, 0} && F.Bus != Enumerated) {
      C.BoardNote = Format("the board starts the root port at [%02x %02x %02x], the enumeration gives [%02x %02x %02x]: "
                           "exit-boot-services sees the board's numbers",
                           F.Bus[0], F.Bus[1], F.Bus[2], E.Primary, E.Secondary, E.Subordinate);
    }
  }
}

std::string RowText(const PredictionRow &R) {
  std::string Enumerated = !R.Enumerated           ? std::string("enumerated: not a bridge")
                           : !R.Enumerated->Numbered ? "enumerated: not numbered"
                                                    : "enumerated " + Range(R.Enumerated->Secondary, R.Enumerated->Subordinate);
  if (R.Enumerated && R.Enumerated->Reserve) Enumerated += Format(" (%u kept for hot-plug)", R.Enumerated->Reserve);
  if (R.RootPort) {
    return "root port: " + Enumerated +
           (R.Predicted ? Format("; predicted secondary %02x", R.PredictedSecondary) : std::string("; not predicted"));
  }
  if (R.Enumerated && R.Enumerated->Numbered) Enumerated += ", " + Buses(R.Enumerated->BusCount());
  std::string Predicted = R.Predicted ? "predicted " + Range(R.PredictedSecondary, R.PredictedSubordinate) + ", " +
                                            Buses(R.PredictedCount())
                                      : Format("not numbered by the driver (class %06X)", R.Class >> 8);
  return Enumerated + "; " + Predicted;
}

}  // namespace

PredictionCheck CheckPrediction(const sim::Board &B, const RunFacts &Facts) {
  PredictionCheck C;
  C.Enumeration = sim::EnumerateBuses(B);
  if (!B.Thunderbolt) {
    C.Verdict = "no prediction: no Thunderbolt table";
    return C;
  }
  C.ScanBus = Facts.Window.Base;
  const PredictionLog &P = Facts.Prediction;
  C.RootPortBus = P.Stored && P.Failed ? std::optional<uint16_t>(0) : P.Stored;
  C.Rows = RowsOf(B, C, Facts.Numbering);
  Judge(B, Facts, C);
  NoteBoardRegisters(B, C);
  return C;
}

std::string EnumerationSection(const PredictionCheck &C) {
  std::string Out = "\nEnumeration, as a depth-first PCI bus driver numbers the bridges\n";
  for (const PredictionRow &R : C.Rows)
    Out += Row(FunctionName(C.ScanBus, R.Dev, R.Fn), RowText(R));
  for (const std::string &Problem : C.Enumeration.Problems) Out += Row("note", Problem);
  if (C.BoardNote) Out += Row("board", *C.BoardNote);
  return Out + Row("verdict", C.Verdict);
}

std::string EnumerationJson(const PredictionCheck &C) {
  nlohmann::ordered_json Out;
  Out["bridges"] = nlohmann::ordered_json::array();
  for (const sim::EnumeratedBridge &E : C.Enumeration.Bridges) {
    nlohmann::ordered_json Bridge;
    Bridge["where"] = E.Where();
    Bridge["bdf"] = E.Bdf();
    Bridge["numbered"] = E.Numbered;
    Bridge["primary"] = E.Primary;
    Bridge["secondary"] = E.Secondary;
    Bridge["subordinate"] = E.Subordinate;
    Bridge["bus_reserve"] = E.Reserve;
    Out["bridges"].push_back(Bridge);
  }
  Out["problems"] = C.Enumeration.Problems;
  const PredictionRow *Root = !C.Rows.empty() && C.Rows.back().RootPort ? &C.Rows.back() : nullptr;
  Out["root_port_secondary"] = Root && Root->Enumerated && Root->Enumerated->Numbered
                                   ? nlohmann::ordered_json(Root->Enumerated->Secondary)
                                   : nlohmann::ordered_json();
  Out["predicted_root_port_bus"] = C.RootPortBus ? nlohmann::ordered_json(*C.RootPortBus) : nlohmann::ordered_json();
  Out["prediction_holds"] = C.Holds;
  Out["verdict"] = C.Verdict;
  return Out.dump() + "\n";
}

}  // namespace tbsim
