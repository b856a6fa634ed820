// What one run did, gathered once for every part of the account: the
// board's tables and the bus window the driver works out on them, and the
// trace read in one pass, sorted into the facts the account prints (the
// root port's programming and probe, the handlers, the SSDT requests, what
// the exit handler read, the cost of the driver's calls, the prediction's
// log lines and the bus numbers it gave). The trace's own records mark the
// phases: the module entry and exit and each handler's notify; within the
// entry point the configuration accesses mark the steps (a saved write reads
// its register just before writing it, a restore write does not; the probe
// re-reads one class register after the root port's 32-bit write).
// Nothing here prints.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "KelVrtPlatformTables.h"
#include "sim/Board.h"
#include "sim/PciConfigSpace.h"
#include "sim/PlatformTableLayout.h"
#include "sim/ServiceCalls.h"
#include "sim/Trace.h"

namespace tbsim {

// The bus numbers the driver gave the bridges: the configuration writes of
// the trace replayed on a fresh copy of the board's tree, with the bus
// registers caught when the prediction is complete and when the root port
// is programmed for the probe.
struct BusNumbering {
  // The board as the driver's entry point meets it: as given, or as the bus
  // driver numbered it when that comes first.
  sim::PciConfigSpace Start;
  // Right after the bus driver numbered the buses, when the board has it
  // (enumerate_buses): what the registers should end as.
  std::optional<sim::PciConfigSpace> BusDriver;
  sim::PciConfigSpace Predicted;  // at the end of the prediction, before its restore
  sim::PciConfigSpace Probe;      // right after the root port is programmed for the probe
  bool HasPrediction = false;
  bool HasProbe = false;
  std::vector<uint32_t> SavedWrites;  // addresses of the prediction's writes, each saving the register first
  unsigned RestoreWrites = 0;         // writes that put a saved value back
};

// What the prediction's log lines said.
struct PredictionLog {
  std::optional<uint16_t> Stored;  // the bus it set RootPortBus to
  bool Failed = false;             // the scan ran out without meeting the root port
  bool SaveListFull = false;
};

// The stalls of one boot phase.
struct StallTotal {
  unsigned Count = 0;
  uint64_t Microseconds = 0;
};

struct RunFacts {
  // The board's tables as the model builds them, before the driver writes
  // into them, and the bus window the driver's rule gives on them.
  sim::PlatformTables Tables;
  UINT8 BridgeCount = 0;
  BUS_WINDOW Window{};

  std::optional<std::pair<uint32_t, uint32_t>> RootPortProgram;  // address, value of the entry point's 32-bit write
  std::vector<uint32_t> ProbeReads;                               // class values, one per try
  std::vector<sim::TraceEvent> Created, Notified, Closed, AddSsdt;
  bool LateHandlerRan = false;  // the ready-to-boot handler, at least once
  bool ExitHandlerRan = false;
  bool TableFound = false;  // the entry point read the "$AD0" table
  std::optional<EFI_STATUS> LateLocateStatus;  // the ready-to-boot handler's look-up of the table service
  std::optional<EFI_STATUS> ExitLocateStatus;
  std::optional<uint32_t> ExitClassRead;
  std::optional<uint8_t> LiveSecondaryRead;  // the root port's secondary bus register, read at ready-to-boot
  sim::ServiceCalls Calls;      // the whole run's port writes, GPIOs, stalls and post codes
  unsigned PortAccesses = 0;    // the driver's, not other modules' hook lines
  unsigned ConfigAccesses = 0;
  unsigned RecorderPortAccesses = 0;  // of those, the breadcrumb recorder's direct port accesses
  uint64_t StallMicroseconds = 0;
  unsigned StallCount = 0;
  StallTotal LoadStalls, ReadyToBootStalls, ExitStalls;  // the same stalls by the phase they fall in
  PredictionLog Prediction;
  BusNumbering Numbering;
};

// EnumeratedAt: how many trace events came before the bus driver numbered
// the buses, when it did (RunResult::BusesEnumeratedAt).
RunFacts ReadRun(const sim::Board &B, const sim::Trace &TraceLog, std::optional<size_t> EnumeratedAt = std::nullopt);

// What a log line of the driver begins with: its format (one of
// KelVrtThunderboltLogs.h) up to the first conversion after the routine's
// name, the routine's name put in.
std::string LogLine(const char *Routine, const char *Format);

// A driver message's own words: its format after "FEA-DXE-%a-", up to the
// first blank or conversion ("End-2-FAIL" of the scan's end).
std::string LogTail(const char *Format);

}  // namespace tbsim
