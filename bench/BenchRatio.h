// What every benchmark here shares: the ratio a figure is judged by, taken
// in the same run as the benchmark itself from interleaved timed rounds, so
// that a machine that speeds up or slows down moves both sides alike.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

// Seconds for Rounds runs of Body, the fastest of Repeats tries.
template <typename Body>
double FastestSeconds(Body &&Run, int64_t Rounds) {
  auto Start = std::chrono::steady_clock::now();
  for (int64_t I = 0; I < Rounds; I++) Run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Subject's time over Yardstick's time: seven interleaved pairs of rounds of
// about a millisecond each, the fastest round of each side.
template <typename Subject, typename Yardstick>
double MeasureRatio(Subject &&RunSubject, Yardstick &&RunYardstick) {
  int64_t Rounds = 1;
  while (FastestSeconds(RunYardstick, Rounds) < 1e-3 && Rounds < (int64_t(1) << 30)) Rounds *= 2;
  double BestSubject = 1e30, BestYardstick = 1e30;
  for (int Pair = 0; Pair < 7; Pair++) {
    BestSubject = std::min(BestSubject, FastestSeconds(RunSubject, Rounds));
    BestYardstick = std::min(BestYardstick, FastestSeconds(RunYardstick, Rounds));
  }
  return BestSubject / BestYardstick;
}

// The ratio as the counter "ratio" and the label that says what it is and its goal.
inline void ReportRatio(benchmark::State &State, double Ratio, const std::string &What) {
  State.counters["ratio"] = Ratio;
  State.SetLabel(What);
}

}  // namespace bench
