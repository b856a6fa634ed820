// A whole run on mutated boards: every board the loader accepts is booted,
// and the run must keep the rules every boot keeps (sim/RunChecks.h): bus
// registers back at their starting values when the entry point returns, no
// handler after a failed entry point or on a closed event, the tables
// unchanged but for the driver's own fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "sim/BoardLoader.h"
#include "sim/RunChecks.h"
#include "sim/Simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  sim::Board B;
  try {
    B = sim::ParseBoard(Text, "fuzz.json", TB_SOURCE_DIR "/boards");
  } catch (const sim::BoardError &) {
    return 0;
  }
  sim::RunResult R = sim::RunBoard(B);
  std::vector<std::string> Broken = sim::RunInvariantViolations(B, R);
  if (!Broken.empty()) fuzzcheck::Fail(Broken.front());
  return 0;
}
