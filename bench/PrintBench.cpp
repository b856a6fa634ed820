// The formatter, and a whole log site through the hook, against the C
// library's vsnprintf formatting the same message into 255 bytes.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchRatio.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/LogSite.h"
#include "sim/ActiveModel.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

namespace {

// The driver's messages with the arguments it passes (a module-entry line
// is passed as "%a" with the line as its text, as other modules' are).
struct Message {
  const char *Name;
  const char *Format;
  const char *Site;  // the log site's constant, at line 237
  const char *Text;
  unsigned long long A, B, C;
};

#define BENCH_MESSAGE(NAME, FORMAT, ...) {NAME, FORMAT, KEL_LOG_SITE_TEXT(FORMAT, 237), __VA_ARGS__}

const Message mMessages[] = {
    BENCH_MESSAGE("start", "FEA-DXE-%a-Start\n", "KelVrtThunderboltDxeMmio", 0, 0, 0),
    BENCH_MESSAGE("bus", "FEA-DXE-%a-1-Bus = %X-[%X:%X]\n", "KelVrtThunderboltDxeMmio", 0x16, 2, 1),
    BENCH_MESSAGE("probe", "FEA-DXE-%a-Thunderbolt RootBridge ClassCode = 0x%X Retry %d ms.\n",
                  "KelVrtThunderboltDxeEntryPoint", 0x060400, 100, 0),
    BENCH_MESSAGE("status", "FEA-DXE-%a-End-3-Status=%r\n", "KelVrtThunderboltLate", 0, 0, 0),
    BENCH_MESSAGE("callback", "\t%a(%d) GPPX is updated\n", "KelVrtThunderboltSsdtCallBack", 674, 0, 0),
    BENCH_MESSAGE("module-entry", "%a", "PeiCore.Entry(0xFFE8C000) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63]\n", 0, 0, 0),
};

// vsnprintf's %r does not exist: the yardstick prints the status as %s of its name.
std::string LibcFormat(const char *Format) {
  std::string Converted = Format;
  for (size_t At = Converted.find("%r"); At != std::string::npos; At = Converted.find("%r")) Converted[At + 1] = 's';
  for (size_t At = Converted.find("%a"); At != std::string::npos; At = Converted.find("%a")) Converted[At + 1] = 's';
  return Converted;
}

// What a log site of the driver's file calls (KelLogSite, with that file's path).
void EFIAPI DriverLogSite(const char *Site, ...) {
  VA_LIST Marker;
  VA_START(Marker, Site);
  DebugHookVLogSite(TB_SOURCE_DIR "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp", Site, Marker);
  VA_END(Marker);
}

void Libc(char *Buffer, const char *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  vsnprintf(Buffer, 255, Format, Marker);
  va_end(Marker);
}

// The libc call with the message's arguments; a status is its name.
void LibcMessage(char *Buffer, const std::string &Format, const Message &M) {
  if (std::string(M.Format).find("%r") != std::string::npos) {
    Libc(Buffer, Format.c_str(), M.Text, "Success");
  } else {
    Libc(Buffer, Format.c_str(), M.Text, (unsigned)M.A, (unsigned)M.B, (unsigned)M.C);
  }
}

void Formatter(benchmark::State &State, const Message &M) {
  std::string Format = LibcFormat(M.Format);
  char Buffer[255];
  auto Subject = [&] {
    AsciiSPrint(Buffer, sizeof(Buffer), M.Format, M.Text, M.A, M.B, M.C);
    benchmark::DoNotOptimize(Buffer);
  };
  auto Yardstick = [&] {
    LibcMessage(Buffer, Format, M);
    benchmark::DoNotOptimize(Buffer);
  };
  for (auto _ : State) Subject();
  bench::ReportRatio(State, bench::MeasureRatio(Subject, Yardstick), "formatter / vsnprintf, goal <= 1.0");
}

// The hook with the port seam free: no devices and no trace attached, so
// that what is timed is the formatting, the entry-line scan and the
// source-line record (the bank reads as enabled: a free port reads 0xFF).
void LogSite(benchmark::State &State, const Message &M) {
  sim::gActive = {};
  std::string Format = LibcFormat(M.Format);
  char Buffer[255];
  auto Subject = [&] { DriverLogSite(M.Site, M.Text, M.A, M.B, M.C); };
  auto Yardstick = [&] {
    LibcMessage(Buffer, Format, M);
    benchmark::DoNotOptimize(Buffer);
  };
  for (auto _ : State) Subject();
  bench::ReportRatio(State, bench::MeasureRatio(Subject, Yardstick), "log site / vsnprintf, goal <= 3");
}

// The source-line record alone, against the C library finding the same base
// name (strrchr) and copying it.
void SourceLine(benchmark::State &State) {
  sim::gActive = {};
  const char *File = TB_SOURCE_DIR "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp";
  char Name[16];
  auto Subject = [&] { RecordSourceLine(File, 237); };
  auto Yardstick = [&] {
    const char *Base = strrchr(File, '/');
    strncpy(Name, Base != nullptr ? Base + 1 : File, sizeof(Name) - 1);
    benchmark::DoNotOptimize(Name);
  };
  for (auto _ : State) Subject();
  bench::ReportRatio(State, bench::MeasureRatio(Subject, Yardstick), "source-line record / strrchr+strncpy, no goal");
}

int Register() {
  for (const Message &M : mMessages) {
    benchmark::RegisterBenchmark((std::string("Formatter/") + M.Name).c_str(), Formatter, M);
    benchmark::RegisterBenchmark((std::string("LogSite/") + M.Name).c_str(), LogSite, M);
  }
  benchmark::RegisterBenchmark("SourceLineRecord", SourceLine);
  return 0;
}
const int mRegistered = Register();

}  // namespace
