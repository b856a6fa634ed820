// Will the prediction hold? The driver's predicted bus numbers set against
// the numbers a depth-first PCI bus driver gives the same board
// (sim/BusEnumeration.h): the account's section and the --enumeration file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/BusEnumeration.h"
#include "RunFacts.h"

namespace tbsim {

// One bridge ahead of the root port on the bus the prediction scans, or the
// root port itself.
struct PredictionRow {
  uint8_t Dev = 0, Fn = 0;
  bool RootPort = false;
  const sim::EnumeratedBridge *Enumerated = nullptr;  // null: not a bridge to the bus driver
  bool Predicted = false;                             // the driver numbered it
  uint8_t PredictedSecondary = 0, PredictedSubordinate = 0;
  uint32_t Class = 0;

  // The rule's count: the 8-bit registers wrap past bus 0xFF ([ff-05] is 7 buses).
  unsigned PredictedCount() const {
    return Predicted ? ((PredictedSubordinate - PredictedSecondary) & 0xFFu) + 1u : 0u;
  }
};

struct PredictionCheck {
  sim::BusEnumeration Enumeration;
  uint16_t ScanBus = 0;                 // the bus the prediction walks (the window base)
  std::optional<uint16_t> RootPortBus;  // what the prediction stored, when it ran
  std::vector<PredictionRow> Rows;      // bridges ahead of the root port, then the root port
  bool Holds = false;
  std::string Verdict;                  // one line, without the label
  std::optional<std::string> BoardNote; // the board's own root-port registers differ from the enumeration
  // When the prediction does not hold: what follows on a machine numbered
  // as the enumeration numbers it, and what the board's designer can
  // change; one line each, without the label.
  std::vector<std::string> Follows, ToHold;

  // The verdict up to its first "; ", for the account's summary.
  std::string ShortVerdict() const { return Verdict.substr(0, Verdict.find("; ")); }
};

// The check, on the facts of the run.
PredictionCheck CheckPrediction(const sim::Board &B, const RunFacts &Facts);

// The account's section, "\nEnumeration ..." with every line ending in "\n".
std::string EnumerationSection(const PredictionCheck &C);

// Every enumerated bridge, the predicted RootPortBus and the verdict, as one
// JSON object (for the QEMU topology test and other tools).
std::string EnumerationJson(const PredictionCheck &C);

}  // namespace tbsim
