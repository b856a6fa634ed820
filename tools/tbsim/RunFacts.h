// What a run's trace says the driver did, sorted into the facts the account
// prints: the root port's programming and probe, the handlers, the SSDT
// requests, what the exit handler read, the cost of the driver's calls, and
// the bus numbers the prediction gave. Nothing here prints.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/Board.h"
#include "sim/PciConfigSpace.h"
#include "sim/Trace.h"

namespace tbsim {

struct RunFacts {
  std::optional<std::pair<uint32_t, uint32_t>> RootPortProgram;  // address, value of the entry point's 32-bit write
  std::vector<uint32_t> ProbeReads;                               // class values, one per try
  std::vector<sim::TraceEvent> Created, Notified, Closed, AddSsdt;
  bool ExitHandlerRan = false;
  bool TableFound = false;  // the entry point read the "$AD0" table
  std::optional<EFI_STATUS> ExitLocateStatus;
  std::optional<uint32_t> ExitClassRead;
  unsigned PortAccesses = 0;    // the driver's, not other modules' hook lines
  unsigned ConfigAccesses = 0;
  uint64_t StallMicroseconds = 0;
  unsigned StallCount = 0;
};

RunFacts ReadTrace(const sim::Trace &TraceLog);

// The bus numbers the driver gave the bridges: the configuration writes of
// the trace replayed on a fresh copy of the board's tree, with the bus
// registers caught when the prediction is complete and when the root port
// is programmed for the probe.
struct BusNumbering {
  sim::PciConfigSpace Start;      // the board as given
  sim::PciConfigSpace Predicted;  // at the end of the prediction, before its restore
  sim::PciConfigSpace Probe;      // right after the root port is programmed for the probe
  bool HasPrediction = false;
  bool HasProbe = false;
  std::vector<uint32_t> SavedWrites;  // addresses of the prediction's writes that saved the register first
  unsigned RestoreWrites = 0;     // writes that put a saved value back
};

BusNumbering ReplayBusNumbers(const sim::Board &B, const sim::Trace &TraceLog);

}  // namespace tbsim
