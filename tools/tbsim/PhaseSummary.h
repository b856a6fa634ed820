// The account's opening summary, by boot phase: at load the prediction,
// the probe, the handlers or GPIOs and the post codes; at ready-to-boot the
// SSDTs and their names; at exit-boot-services the command or why none.
#pragma once
#include <string>
#include <vector>

#include "Account.h"
#include "SsdtAccount.h"

namespace tbsim {

// "Summary, by boot phase ..." and a blank line, every line ending in "\n".
std::string SummarySection(const sim::Board &B, const sim::RunResult &R, const RunRecord &Record,
                           const std::vector<SsdtRequest> &Requests, const SsdtsHeldBack &HeldBack,
                           const std::string &Command);

}  // namespace tbsim
