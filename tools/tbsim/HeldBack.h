// What the driver did not do, told with the field that held it back and the
// value it would need: an SSDT not installed, M334 left as built, an event
// type that names no event method, the bus window's figures. Every reason is
// the driver's own rule (KelVrtThunderboltRules.h) read on the tables the run
// left, so the account states no rule of its own.
#pragma once
#include <string>
#include <vector>

#include "KelVrtPlatformTables.h"
#include "RunFacts.h"
#include "SsdtAccount.h"
#include "sim/Simulator.h"

namespace tbsim {

// The "$AD0" table as the run left it (all zero without one).
THUNDERBOLT_TABLE FinalThunderboltTable(const sim::RunResult &R);

// What the event type makes of the event methods: "XL11 becomes _Lxx, ...",
// or that it names none.
std::string EventTypeMeaning(UINT8 EventType);

// The bus window in plain words: where the prediction starts and what the
// span gives the root port, and which entry (or the default) it comes from.
std::string BusWindowText(const RunFacts &F);

// Once the handler asked for the Thunderbolt SSDT: a line for each other
// kind it did not ask for, naming the fields and values that kind needs.
std::vector<std::string> SsdtsNotInstalled(const sim::RunResult &R, const RunFacts &F,
                                           const std::vector<SsdtRequest> &Requests);

// Why the ready-to-boot handler, having run, asked for no SSDT.
std::string NoSsdtReason(const sim::RunResult &R, const RunFacts &F);

// Why the table of request Index, which declares M334, did not have it
// filled ("" when it was filled or declares none).
std::string M334NotFilledReason(const sim::RunResult &R, const std::vector<SsdtRequest> &Requests, size_t Index);
// Why it was filled: "as Rtd3Level 2 turns runtime D3 on".
std::string M334FilledReason(const sim::RunResult &R);

// All of the above for the SSDTs of one run.
SsdtsHeldBack ReadSsdtsHeldBack(const sim::RunResult &R, const RunFacts &F, const std::vector<SsdtRequest> &Requests);

// The stalls of one phase, with what the driver stalls for there:
// "5 probe tries of 100 ms" and the like ("" for none).
std::string LoadStallText(const StallTotal &S);
std::string ExitStallText(const StallTotal &S);

}  // namespace tbsim
