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
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "PciTree.h"
#include "RunFacts.h"
#include "KelVrtPlatformTables.h"
#include "sim/PlatformTableLayout.h"

namespace tbsim {

namespace {

// A single bus prints alone: Range(3, 3) gives "[03]", while Range(2, 5) gives "[02-05]".
std::string Range(unsigned Secondary, unsigned Subordinate) {
  return Secondary == Subordinate ? Format("[%02x]", Secondary) : Format("[%02x-%02x]", Secondary, Subordinate);
}

// A PCI bus holds devices 0-31 with functions 0-7 each.
constexpr unsigned kPciLastDevice = 31;
constexpr unsigned kPciLastFunction = 7;

// Tests the numbers in the Thunderbolt table, not the board's functions. Judge uses it to tell a
// root port that PCI cannot address from one this board merely lacks as a bridge. Needs
// B.Thunderbolt to be set by its caller.
bool PciDeviceCanExist(const sim::ThunderboltFields &T) {
  return T.RootPortDevice <= kPciLastDevice && T.RootPortFunction <= kPciLastFunction;
}

// Zero takes the plural, so a bridge without numbers reads "0 buses".
std::string Buses(unsigned Count) { return Format("%u %s", Count, Count == 1 ? "bus" : "buses"); }

// The functions of the scanned bus the prediction gave a secondary bus:
// its saved writes to their secondary bus register.
std::set<std::pair<uint8_t, uint8_t>> NumberedByPrediction(const sim::Board &B, const BusNumbering &N,
                                                           uint16_t ScanBus) {
  // A set, so a register saved more than once still counts as one numbered function.
  std::set<std::pair<uint8_t, uint8_t>> Numbered;
  for (uint32_t Address : N.SavedWrites) {
    sim::Bdf Where;
    uint32_t Register = 0;
    // Where and Register hold decoded values only once DecodeMmio has succeeded, so it must stay
    // first in the condition. Saved writes to other buses or other registers are passed over.
    if (sim::PciConfigSpace::DecodeMmio(B.PcieMmioBase, Address, &Where, &Register) && Where.Bus == ScanBus &&
        Register == PCI_REG_SECONDARY_BUS) {
      Numbered.insert({static_cast<uint8_t>(Where.Device), static_cast<uint8_t>(Where.Function)});
    }
  }
  return Numbered;
}

// Builds the rows in scan order up to and including the root port, which is therefore the last row
// whenever the predicted tree has it. If it is absent, the list still holds the bridges ahead of
// it, so callers must test Rows.back().RootPort and not just that the list is non-empty.
// B.Thunderbolt must be set.
std::vector<PredictionRow> RowsOf(const sim::Board &B, const PredictionCheck &C, const BusNumbering &N) {
  std::vector<PredictionRow> Rows;
  const sim::ThunderboltFields &T = *B.Thunderbolt;
  auto Root = N.Predicted.Roots().find(static_cast<uint8_t>(C.ScanBus));
  // The lookup above narrows the bus to 8 bits, so bus 0x100 would find root bus 0; the range test
  // here throws such a match away.
  if (C.ScanBus > 255 || Root == N.Predicted.Roots().end()) return Rows;
  std::set<std::pair<uint8_t, uint8_t>> Numbered = NumberedByPrediction(B, N, C.ScanBus);
  // Keyed by device and function, so iteration follows the scan order whatever order the nodes are
  // stored in: 1c.0, then 1c.4, then 1d.0.
  std::map<std::pair<uint8_t, uint8_t>, const sim::PciNode *> InOrder;
  for (const sim::PciNode &Node : Root->second) InOrder[{Node.Dev, Node.Fn}] = &Node;
  for (const auto &[DevFn, Node] : InOrder) {
    bool RootPort = DevFn == std::make_pair(T.RootPortDevice, T.RootPortFunction);
    // Bridges behind the root port in scan order have no part in its number. With the root port at
    // 1c.0, a bridge at 1d.0 ends the loop.
    if (DevFn > std::make_pair(T.RootPortDevice, T.RootPortFunction)) break;
    // The root port keeps its row even when its class is no bridge, because the verdict has to
    // speak about it.
    if (!Node->IsBridgeForRouting() && !RootPort) continue;
    PredictionRow R;
    R.Dev = DevFn.first;
    R.Fn = DevFn.second;
    R.RootPort = RootPort;
    R.Class = Node->ClassRegister();
    R.Enumerated = C.Enumeration.OnRootBus(static_cast<uint8_t>(C.ScanBus), R.Dev, R.Fn);
    // Tells whether the driver's saved writes gave this function a secondary bus. The two bus
    // numbers below are copied from the node either way, so they count as a prediction only when
    // this is true.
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

// Dereferences B.Thunderbolt, so it may be called only after CheckPrediction has passed its test
// for the table.
std::string RootPortName(const sim::Board &B, uint16_t ScanBus) {
  return FunctionName(ScanBus, B.Thunderbolt->RootPortDevice, B.Thunderbolt->RootPortFunction);
}

// A bridge ahead of the root port that takes another number of buses in
// the enumeration than the rule gives it.
struct CountDifference {
  // Points into the vector given to Differences, which must outlive the result and not be resized
  // meanwhile.
  const PredictionRow *Row;
  unsigned Enumerated, Rule;
};

// Compares bus counts and not bus numbers: one bridge with another count shifts the numbers of
// those after it, and comparing numbers would blame them too. The result keeps scan order, which
// FirstDifference relies on.
std::vector<CountDifference> Differences(const std::vector<PredictionRow> &Rows) {
  std::vector<CountDifference> Out;
  for (const PredictionRow &R : Rows) {
    if (R.RootPort) break;
    // A function the enumeration does not know as a bridge takes 0 buses, so it differs as soon as
    // the rule gives it any.
    unsigned Enumerated = R.Enumerated ? R.Enumerated->BusCount() : 0;
    if (Enumerated != R.PredictedCount()) Out.push_back({&R, Enumerated, R.PredictedCount()});
  }
  return Out;
}

// Words the difference from the prediction's side: with 3 buses enumerated and 1 by the rule, the
// text ends "(2 too few)".
std::string FirstDifference(const std::vector<PredictionRow> &Rows, uint16_t ScanBus) {
  std::vector<CountDifference> All = Differences(Rows);
  if (All.empty()) return "every bridge ahead of the root port takes as many buses in both";
  const CountDifference &D = All.front();
  std::string Name = FunctionName(ScanBus, D.Row->Dev, D.Row->Fn);
  // The counts are unsigned, so the smaller is taken from the larger to avoid wrapping.
  unsigned By = D.Enumerated > D.Rule ? D.Enumerated - D.Rule : D.Rule - D.Enumerated;
  // The shift drops the revision ID in the low byte of the class register: 0x06040001 prints as
  // 060400.
  std::string Why = D.Row->Predicted ? "" : Format(", class %06X being no bridge to the driver", D.Row->Class >> 8);
  return Format("first difference at %s, which takes %s in the enumeration where the prediction gives it %u",
                Name.c_str(), Buses(D.Enumerated).c_str(), D.Rule) +
         Format(" (%u too %s%s)", By, D.Enumerated > D.Rule ? "few" : "many", Why.c_str());
}

// Sets C.Verdict, and C.Holds where a prediction can be compared. The cases run from "nothing to
// judge" to a real comparison, and each returns, so later ones rely on what earlier ones ruled
// out. ScanBus, RootPortBus and Rows must already be filled in.
void Judge(const sim::Board &B, const RunFacts &F, PredictionCheck &C) {
  const PredictionLog &P = F.Prediction;
  const sim::ThunderboltFields &T = *B.Thunderbolt;
  std::string Port = RootPortName(B, C.ScanBus);
  if (!C.RootPortBus) {
    C.Verdict = RootPortUnusable(F.Tables.ThunderboltTable()) ? "no prediction: the root port's device or function is 0"
                    : "no prediction: the driver did not get as far as the walk";
    return;
  }
  // The range test comes first so that the narrowing cast cannot turn bus 0x100 into root bus 0.
  if (C.ScanBus > 255 || !B.Pci.count(static_cast<uint8_t>(C.ScanBus))) {
    C.Verdict = Format("cannot be judged: the prediction walks bus %X, which is no root bus of this board", C.ScanBus);
    return;
  }
  // Null when the list does not end in the root port. E is then null as well, which the branches
  // below report as "not a bridge on this board".
  const PredictionRow *Root = C.Rows.empty() || !C.Rows.back().RootPort ? nullptr : &C.Rows.back();
  const sim::EnumeratedBridge *E = Root ? Root->Enumerated : nullptr;
  // A scan that ran out predicted nothing: say why the root port was not met.
  if (P.Failed && (!PciDeviceCanExist(T) || E == nullptr || !E->Numbered)) {
    std::string Why = !PciDeviceCanExist(T) ? Format("a device above %u or a function above %u cannot exist",
                                                     kPciLastDevice, kPciLastFunction)
                      : E == nullptr       ? std::string("it is not a bridge on this board")
                                           : "the bus driver gives it no secondary bus (" + E->Unnumbered + ")";
    C.Verdict = "no prediction: the scan ran out (the driver logs " + LogTail(LOG_SCAN_RAN_OUT) + ") without meeting " + Port +
                "; " + Why;
    return;
  }
  // Past this point E is non-null and numbered, so its secondary bus can be compared.
  if (E == nullptr || !E->Numbered) {
    C.Verdict = "the prediction does not hold: the bus driver gives " + Port + " no secondary bus (" +
                (E ? E->Unnumbered : std::string("it is not a bridge on this board")) + ")";
    return;
  }
  uint16_t Predicted = *C.RootPortBus;
  // Compares the full 16-bit prediction with an 8-bit secondary bus, so a prediction of 0x102 does
  // not match bus 02.
  C.Holds = Predicted == E->Secondary;
  if (C.Holds) {
    C.Verdict = Format("the prediction holds: RootPortBus 0x%X is the enumerated secondary bus of %s", Predicted,
                       Port.c_str());
    return;
  }
  // Reached with P.Failed set when the bus driver did number the root port although the driver's
  // scan missed it. CheckPrediction has made the prediction 0 in that case, and the text names
  // that stored 0.
  std::string Stored = P.Failed ? std::string("the driver did not meet the root port and stores RootPortBus 0")
                                : Format("RootPortBus 0x%X predicted", Predicted);
  // A full save list is given as the cause by itself, in place of the bridge-by-bridge comparison.
  C.Verdict = Format("the prediction does not hold: %s, the enumerated secondary bus of %s is 0x%X; ", Stored.c_str(),
                     Port.c_str(), E->Secondary) +
              (P.SaveListFull ? std::string("the driver's save list ran full") : FirstDifference(C.Rows, C.ScanBus));
}

// The board's function at an enumerated bridge's place.
const sim::PciFunction *FunctionOf(const sim::Board &B, const sim::EnumeratedBridge &E) {
  // Follows E.Path from the root bus down, one device and function per level. The result points
  // into B and is null when a step has no match or the path is empty.
  auto Root = B.Pci.find(E.RootBus);
  if (Root == B.Pci.end()) return nullptr;
  const std::vector<sim::PciFunction> *Level = &Root->second;
  const sim::PciFunction *Found = nullptr;
  for (const auto &[Dev, Fn] : E.Path) {
    Found = nullptr;
    for (const sim::PciFunction &F : *Level)
      if (F.Dev == Dev && F.Fn == Fn) Found = &F;
    if (Found == nullptr) return nullptr;
    // The next step of the path is looked up among the functions behind the one just found.
    Level = &Found->Behind;
  }
  return Found;
}

// What the exit-boot-services handler meets at the predicted bus once the
// bus driver has numbered the board: the deepest bridge whose range holds
// the bus, and whether a bridge answers at its device 0 function 0.
std::string AtPredictedBus(const sim::Board &B, const PredictionCheck &C, uint16_t Predicted) {
  // Keeps the low 8 bits, the bus the handler ends up reading: a prediction of 0x102 leads to
  // 02:00.0. The text shows both numbers when they differ.
  uint8_t Bus = static_cast<uint8_t>(Predicted);
  std::string Where = Predicted > 0xFF ? Format("bus 0x%X is past the last bus: the handler reads %02x:00.0, which",
                                                Predicted, Bus)
                                       : Format("%02x:00.0", Bus);
  const sim::EnumeratedBridge *Home = nullptr;
  for (const sim::EnumeratedBridge &E : C.Enumeration.Bridges) {
    // A bridge's range also covers the bridges nested below it, so several can hold the bus. The
    // longest path is the deepest one, directly above the bus.
    if (E.Numbered && Bus >= E.Secondary && Bus <= E.Subordinate && (!Home || E.Path.size() > Home->Path.size()))
      Home = &E;
  }
  if (Home == nullptr) return Where + " is behind no bridge: nothing answers there and the handler sends no command";
  bool Bridge = false;
  // The functions behind Home sit on its secondary bus. A bus further into its range that no
  // deeper bridge holds, such as one kept for hot-plug, has nothing on it, so Bridge stays false.
  if (const sim::PciFunction *F = FunctionOf(B, *Home); F && Home->Secondary == Bus) {
    for (const sim::PciFunction &Child : F->Behind)
      if (Child.Dev == 0 && Child.Fn == 0 && IsBridgeForRouting(Child.Class)) Bridge = true;
  }
  return Where + " is behind " + Home->Bdf() +
         (Bridge ? ", where a bridge answers: the handler takes it for the controller and may send the command there"
                 : ", where no bridge answers: the handler sends no command");
}

// The consequences of a missed prediction, and the bridges that make it miss.
void ExplainMiss(const sim::Board &B, const RunFacts &F, PredictionCheck &C) {
  // Relies on the conditions of Missed in CheckPrediction: RootPortBus is set, and the last row is
  // the root port with a numbered enumeration entry. Without them the dereferences below are
  // invalid.
  const PredictionRow &Root = C.Rows.back();
  uint16_t Predicted = *C.RootPortBus;
  std::string Port = RootPortName(B, C.ScanBus);
  // Bus 0 gets its own text, since the handlers then do nothing and there is no predicted bus to
  // look behind.
  if (Predicted == 0) {
    C.Follows.push_back("RootPortBus is 0: the ready-to-boot handler installs no SSDT and the exit-boot-services "
                        "handler sends no command");
  } else {
    C.Follows.push_back(Format("the exit-boot-services handler looks for the controller at RootPortBus 0x%X, but the "
                               "bus driver gives %s secondary bus %02x: ",
                               Predicted, Port.c_str(), Root.Enumerated->Secondary) +
                        AtPredictedBus(B, C, Predicted));
    // The ready-to-boot handler reads the root port's register for M334.
    if (F.LiveSecondaryRead)
      C.Follows.push_back(Format("the Thunderbolt SSDT's M334 bytes carry the root port's live secondary bus at "
                                 "ready-to-boot (%02x once the bus driver has numbered it; %02x on this board file), "
                                 "not RootPortBus 0x%X",
                                 Root.Enumerated->Secondary, *F.LiveSecondaryRead, Predicted));
  }
  // A prediction past the last bus is reached by no numbering: advice on
  // one bridge's buses would not make it hold.
  bool Unreachable = Predicted > 0xFF;
  // Signed, because bridges can miss in both directions: one taking 2 more and another 1 fewer
  // leave a net of 1. The casts below keep the unsigned subtraction from wrapping.
  int Net = 0;
  for (const CountDifference &D : Differences(C.Rows)) {
    Net += static_cast<int>(D.Enumerated) - static_cast<int>(D.Rule);
    std::string Name = FunctionName(C.ScanBus, D.Row->Dev, D.Row->Fn);
    std::string Takes = Format("%s takes %s where the rule gives it %u: ", Name.c_str(), Buses(D.Enumerated).c_str(), D.Rule);
    if (D.Enumerated > D.Rule) {
      unsigned Reserve = D.Row->Enumerated ? D.Row->Enumerated->Reserve : 0;
      C.ToHold.push_back(Takes + Format("%u more than the rule", D.Enumerated - D.Rule) +
                         (Reserve ? Format(" (it keeps %u for hot-plug)", Reserve) : std::string()) +
                         (Unreachable ? std::string()
                                      : Format("; %u fewer buses below it, or the root port ahead of it in scan order",
                                               D.Enumerated - D.Rule)));
    } else {
      // The reserve comes on top of the bridge's own secondary bus, hence the rule's count less
      // one: a rule of 3 asks for a reserve of 2. For a rule of 1 that would be a reserve of 0, so
      // no advice is given.
      C.ToHold.push_back(Takes + Format("%u fewer than the rule", D.Rule - D.Enumerated) +
                         (D.Rule > 1 && !Unreachable ? Format("; a hot-plug reserve of %u on it (bus_reserve) makes the bus driver "
                                              "give it %u",
                                              D.Rule - 1, D.Rule)
                                     : std::string()));
    }
  }
  // Replaces the total, which would suggest that adjusting the counts could help. The total itself
  // is added only for two or more differences, as a single one already states its own.
  if (Unreachable)
    C.ToHold.push_back(Format("RootPortBus 0x%X is past the last bus 0xFF, where no numbering reaches: put %s ahead "
                              "of these bridges in scan order, or behind a root bridge with room for the buses the "
                              "rule counts",
                              Predicted, Port.c_str()));
  else if (C.ToHold.size() > 1)
    C.ToHold.push_back(Format("in all the bridges ahead of %s take %u %s %s than the rule gives them", Port.c_str(),
                              static_cast<unsigned>(Net < 0 ? -Net : Net), Net == 1 || Net == -1 ? "bus" : "buses",
                              Net < 0 ? "fewer" : "more"));
}

// The board has the bus driver number the buses during the run.
bool BusDriverRuns(const sim::Board &B) {
  // Numbering can be asked for ahead of the entry point or as an event later in the run; either is
  // enough.
  return B.EnumerateBusesBeforeEntry ||
         std::find(B.Events.begin(), B.Events.end(), sim::BoardEvent::EnumerateBuses) != B.Events.end();
}

// Compares the root port's bus registers in the board file with those the enumeration gives, and
// leaves a note where they disagree. Without a numbered root port row there is nothing to compare,
// so BoardNote stays unset.
void NoteBoardRegisters(const sim::Board &B, PredictionCheck &C) {
  if (C.Rows.empty() || !C.Rows.back().RootPort || !C.Rows.back().Enumerated || !C.Rows.back().Enumerated->Numbered)
    return;
  const sim::EnumeratedBridge &E = *C.Rows.back().Enumerated;
  for (const sim::PciFunction &F : B.Pci.at(static_cast<uint8_t>(C.ScanBus))) {
    if (F.Dev != C.Rows.back().Dev || F.Fn != C.Rows.back().Fn) continue;
    std::array<uint8_t, 3> Enumerated{E.Primary, E.Secondary, E.Subordinate};
    // All zeros counts as registers the board leaves unnumbered and draws no note. A start of [00
    // 01 01] against an enumerated [00 02 04] does.
    if (F.Bus != std::array<uint8_t, 3>{0, 0, 0} && F.Bus != Enumerated) {
      C.BoardNote = Format("the board starts the root port at [%02x %02x %02x], the enumeration gives [%02x %02x %02x]: ",
                           F.Bus[0], F.Bus[1], F.Bus[2], E.Primary, E.Secondary, E.Subordinate) +
                    (BusDriverRuns(B) ? "the board's enumerate_buses puts the enumeration's numbers in place"
                                      : "exit-boot-services sees the board's numbers");
    }
  }
}

// Puts the enumeration's half of the row before the prediction's. The root port shows just its
// predicted secondary bus, the value being judged, while the bridges ahead of it also show bus
// counts, since those decide which number the root port gets.
std::string RowText(const PredictionRow &R) {
  // The null test has to come first, as the other two branches read through the pointer.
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

// Runs the steps in the order they depend on each other: enumerate the board, take the scan bus
// and prediction from the trace's facts, build the rows, judge, then note and explain. Judge reads
// the rows, and the explanation needs the C.Holds that Judge sets. EnumerationSection and
// EnumerationJson then print the result without judging again.
PredictionCheck CheckPrediction(const sim::Board &B, const RunFacts &Facts) {
  PredictionCheck C;
  // Done before the test for a table, so a board without Thunderbolt still gets its bridges and
  // problems listed.
  C.Enumeration = sim::EnumerateBuses(B);
  if (!B.Thunderbolt) {
    C.Verdict = "no prediction: no Thunderbolt table";
    return C;
  }
  C.ScanBus = Facts.Window.Base;
  const PredictionLog &P = Facts.Prediction;
  // A scan that failed counts as a prediction of 0 if a value was stored. With nothing stored the
  // optional stays empty, which Judge reports as no prediction, not as a wrong one.
  C.RootPortBus = P.Stored && P.Failed ? std::optional<uint16_t>(0) : P.Stored;
  C.Rows = RowsOf(B, C, Facts.Numbering);
  Judge(B, Facts, C);
  NoteBoardRegisters(B, C);
  // Guards everything ExplainMiss dereferences. It also leaves out a full save list, for which the
  // verdict already names the cause and the per-bridge advice would not apply.
  bool Missed = C.RootPortBus && !C.Holds && !C.Rows.empty() && C.Rows.back().RootPort &&
                C.Rows.back().Enumerated && C.Rows.back().Enumerated->Numbered && !Facts.Prediction.SaveListFull;
  if (Missed) ExplainMiss(B, Facts, C);
  return C;
}

// The leading newline sets the section off from the text before it.
std::string EnumerationSection(const PredictionCheck &C) {
  std::string Out = "\nEnumeration, as a depth-first PCI bus driver numbers the bridges\n";
  for (const PredictionRow &R : C.Rows)
    Out += Row(FunctionName(C.ScanBus, R.Dev, R.Fn), RowText(R));
  for (const std::string &Problem : C.Enumeration.Problems) Out += Row("note", Problem);
  if (C.BoardNote) Out += Row("board", *C.BoardNote);
  Out += Row("verdict", C.Verdict);
  // Only the first line carries the label; the others pass an empty one, which Row pads to the
  // same column so the texts line up.
  for (size_t I = 0; I < C.Follows.size(); I++) Out += Row(I == 0 ? "what follows" : "", C.Follows[I]);
  for (size_t I = 0; I < C.ToHold.size(); I++) Out += Row(I == 0 ? "to hold" : "", C.ToHold[I]);
  return Out;
}

// Writes one line of JSON. The ordered type keeps the keys in the order they are assigned here, so
// moving an assignment changes the output.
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
  // Null stands for a root port without an enumerated secondary bus, so a reader can tell that
  // from a bus number.
  Out["root_port_secondary"] = Root && Root->Enumerated && Root->Enumerated->Numbered
                                   ? nlohmann::ordered_json(Root->Enumerated->Secondary)
                                   : nlohmann::ordered_json();
  // Null means no prediction was made, while 0 is a real value: the scan failed and RootPortBus
  // was stored as 0.
  Out["predicted_root_port_bus"] = C.RootPortBus ? nlohmann::ordered_json(*C.RootPortBus) : nlohmann::ordered_json();
  Out["prediction_holds"] = C.Holds;
  Out["verdict"] = C.Verdict;
  return Out.dump() + "\n";
}

}  // namespace tbsim
