// The account tbsim prints: what a firmware engineer wants to know about one
// boot of the driver, taken from the board, the run's results and its trace.
#pragma once
#include <string>

#include "EnumerationAccount.h"
#include "RunFacts.h"
#include "sim/Board.h"
#include "sim/Simulator.h"

namespace tbsim {

// What the boot-time estimate charges for one access, besides the stalls.
constexpr double kPortAccessMicroseconds = 1.0;    // an I/O cycle to the legacy ports
constexpr double kConfigAccessMicroseconds = 0.5;  // one ECAM configuration access

// Everything the account and the enumeration file read of one run, gathered
// once: the facts of the trace and the prediction's check against the
// enumeration.
struct RunRecord {
  RunFacts Facts;
  PredictionCheck Prediction;
};

RunRecord ReadRecord(const sim::Board &B, const sim::RunResult &Result);

// The whole account, each line ending in "\n". BoardSource names where the
// board came from (its file, or the built-in default).
std::string BuildAccount(const sim::Board &B, const std::string &BoardSource, const sim::RunResult &Result,
                         const RunRecord &Record);

}  // namespace tbsim
