// Reading a GUID cross-reference and naming a record's module from it, as
// the file grows: every line gives the one key looked up, the case that
// costs most.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/tbcrumbs/GuidXref.h"

namespace {

void XrefOfOneKey(benchmark::State &State) {
  const std::string Guid = "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B";
  std::string Text;
  for (int64_t I = 0; I < State.range(0); I++) Text += Guid + " Module" + std::to_string(I) + "\n";
  crumbs::GuidKey Key = *crumbs::GuidKeyOf(Guid);
  for (auto _ : State) {
    crumbs::GuidXref Xref = crumbs::GuidXref::Parse(Text, "bench");
    benchmark::DoNotOptimize(Xref.Match(Key).size());
  }
  State.counters["per_line"] =
      benchmark::Counter(static_cast<double>(State.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(XrefOfOneKey)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
