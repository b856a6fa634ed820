// A whole boot of the default board in process (load, entry, both events,
// the trace kept in memory), per run and per trace event, for the default
// board and for the default board with many more module-entry lines.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchRatio.h"
#include "sim/BoardLoader.h"
#include "sim/Simulator.h"

namespace {

sim::Board BoardWithEntryLines(int64_t Extra) {
  sim::Board B = sim::LoadBoardFile(TB_SOURCE_DIR "/boards/default.json");
  for (int64_t I = 0; I < Extra; I++) {
    B.HookMessages.push_back("DxeCore.Entry(0x7E8C4000) [1A2B3C4D-0000-4000-8000-00000000" +
                             std::to_string(1000 + I) + "]\n");
  }
  return B;
}

size_t TraceEvents(const sim::Board &B) { return sim::RunBoard(B).TraceLog.Events().size(); }

void Boot(benchmark::State &State) {
  sim::Board B = BoardWithEntryLines(State.range(0));
  size_t Events = TraceEvents(B);
  for (auto _ : State) {
    sim::RunResult Result = sim::RunBoard(B);
    benchmark::DoNotOptimize(Result);
  }
  State.counters["events"] = (double)Events;
  // Seconds an event: the time of a boot over its events.
  State.counters["per_event"] =
      benchmark::Counter((double)Events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  State.SetLabel("in process, trace kept in memory; per event, goal <= 0.4 us");
}
BENCHMARK(Boot)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
