// The AML name walker over the project's three SSDTs, in MB/s, against one
// plain pass over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchRatio.h"
#include "KelVrtPkg/Acpi/BuiltinTables.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"

namespace {

// Times AmlWalkNames over three built-in tables, then compares it with summing the same bytes. The
// loop over State gives the throughput, and MeasureRatio afterwards runs both lambdas again in its
// own rounds. Each side hands its sum to DoNotOptimize so that the compiler cannot drop the work.
struct Table {
  const UINT8 *Bytes;
  UINTN Size;
};

VOID CountName(VOID *Context, UINTN Offset) { *static_cast<UINTN *>(Context) += Offset; }

void AmlWalk(benchmark::State &State) {
  const Table Tables[] = {{gThunderboltSsdtAml, gThunderboltSsdtAmlSize},
                          {gQEventSsdtAml, gQEventSsdtAmlSize},
                          {gRtd3SsdtAml, gRtd3SsdtAmlSize}};
  UINTN Bytes = 0;
  for (const Table &T : Tables) Bytes += T.Size;
  auto Subject = [&] {
    UINTN Sum = 0;
    for (const Table &T : Tables) AmlWalkNames(T.Bytes, T.Size, CountName, &Sum);
    benchmark::DoNotOptimize(Sum);
  };
  auto Yardstick = [&] {
    UINTN Sum = 0;
    for (const Table &T : Tables) {
      for (UINTN I = 0; I < T.Size; I++) Sum += T.Bytes[I];
    }
    benchmark::DoNotOptimize(Sum);
  };
  for (auto _ : State) Subject();
  // One iteration walks all three tables, so it counts for their combined size, Bytes.
  State.SetBytesProcessed((int64_t)(State.iterations() * Bytes));
  bench::ReportRatio(State, bench::MeasureRatio(Subject, Yardstick), "walk / one pass over the bytes, no goal");
}
BENCHMARK(AmlWalk);

}  // namespace
