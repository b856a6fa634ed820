// Lines both the summary and the detail sections print, each made in one
// place: post codes with their meaning, the probe's finding, a GPIO's role
// and the exit-boot-services command.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "RunFacts.h"
#include "sim/Board.h"
#include "sim/Simulator.h"

namespace tbsim {

// "0xC56 (entry point started)".
std::string PostCodeText(uint32_t Code);
// The post codes of one phase: the entry point's at load, the others after.
std::vector<std::string> PostCodesOf(const RunFacts &F, bool AtLoad);

// The bus the probe reads, as programmed into the root port (the probe ran).
unsigned ProbedBus(const RunFacts &F);
// What answered the probe's class reads and what the driver made of it.
std::string ProbeFinding(const RunFacts &F);
// Why the entry point did not program and probe the root port.
std::string ProbeNotRunReason(const RunFacts &F);

// " (force power)", " (RTD3 power)", both or nothing, by the board's pins.
std::string GpioRole(const sim::Board &B, const sim::GpioCall &Call);

// Why the entry point registered no handler: "the entry point failed
// (Not Found)", "there is no Thunderbolt table", "TbEnable is 0", or "".
std::string NotRegisteredReason(const sim::Board &B, const sim::RunResult &R);

// The exit-boot-services command as sent, or why none was.
std::string CommandText(const sim::Board &B, const sim::RunResult &R, const RunFacts &F);

}  // namespace tbsim
