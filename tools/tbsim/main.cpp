// tbsim: runs the driver on a board and writes the trace, the SSDTs and the
// CMOS bank as asked.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "sim/BoardLoader.h"
#include "sim/RunOutputs.h"
#include "sim/Simulator.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 1;

const char kUsage[] =
    "usage: tbsim [BOARD.json] [--trace FILE|-] [--ssdt-out DIR] [--cmos-out FILE] [--cmos-in FILE]\n";

struct Options {
  std::optional<std::string> BoardPath;
  std::optional<std::string> TracePath;
  std::optional<std::string> SsdtDir;
  std::optional<std::string> CmosOut;
  std::optional<std::string> CmosIn;
  bool Help = false;
};

// False with a message in Error for a bad command line.
bool ParseOptions(int Argc, char **Argv, Options *Out, std::string *Error) {
  struct ValueOption {
    const char *Name;
    std::optional<std::string> Options::*Field;
  };
  const ValueOption kValueOptions[] = {{"--trace", &Options::TracePath},
                                       {"--ssdt-out", &Options::SsdtDir},
                                       {"--cmos-out", &Options::CmosOut},
                                       {"--cmos-in", &Options::CmosIn}};
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") {
      Out->Help = true;
      continue;
    }
    bool Matched = false;
    for (const ValueOption &Option : kValueOptions) {
      if (Arg != Option.Name) {
        continue;
      }
      Matched = true;
      if (I + 1 >= Argc) {
        *Error = Arg + " needs a value";
        return false;
      }
      if ((Out->*Option.Field).has_value()) {
        *Error = Arg + " is given twice";
        return false;
      }
      Out->*Option.Field = Argv[++I];
    }
    if (Matched) {
      continue;
    }
    if (Arg.size() > 1 && Arg[0] == '-') {
      *Error = "unknown option " + Arg;
      return false;
    }
    if (Out->BoardPath.has_value()) {
      *Error = "only one board file may be given (" + *Out->BoardPath + ", " + Arg + ")";
      return false;
    }
    Out->BoardPath = Arg;
  }
  return true;
}

// A brief account of the run on standard output.
void PrintSummary(const sim::Board &Board, const sim::RunResult &Result) {
  std::printf("board: %s\n", Board.Name.empty() ? "(unnamed)" : Board.Name.c_str());
  std::printf("module entry: %s\n", sim::StatusToString(Result.EntryStatus).c_str());
  if (Result.Thunderbolt.has_value()) {
    std::printf("RootPortBus: 0x%X\n", Result.Thunderbolt->RootPortBus);
  }
  std::printf("post codes:");
  for (uint32_t Code : Result.PostCodes) {
    std::printf(" 0x%X", Code);
  }
  std::printf("\n");
  for (const sim::PublishedSsdt &Table : Result.Ssdts) {
    std::printf("SSDT %s: %zu bytes, %zu patches\n", sim::GuidToString(Table.Guid).c_str(), Table.Bytes.size(),
                Table.Patches.size());
  }
  for (const sim::IoWrite &Write : Result.IoWrites) {
    std::printf("I/O write: port 0x%X value 0x%02X\n", Write.Port, Write.Value);
  }
  for (const sim::GpioCall &Call : Result.GpioCalls) {
    std::printf("GPIO: pin 0x%X level %u\n", Call.Pin, Call.Level);
  }
}

}  // namespace

int main(int Argc, char **Argv) {
  Options Opts;
  std::string Error;
  if (!ParseOptions(Argc, Argv, &Opts, &Error)) {
    std::fprintf(stderr, "tbsim: %s\n%s", Error.c_str(), kUsage);
    return kExitUsage;
  }
  if (Opts.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  sim::Board Board;
  try {
    Board = Opts.BoardPath.has_value() ? sim::LoadBoardFile(*Opts.BoardPath) : sim::DefaultBoardWithBuiltinTables();
    if (Opts.CmosIn.has_value()) {
      Board.Cmos = sim::ReadCmosFile(*Opts.CmosIn);
    }
  } catch (const std::exception &Failure) {
    std::fprintf(stderr, "tbsim: %s\n", Failure.what());
    return kExitUsage;
  }

  sim::RunResult Result = sim::RunBoard(Board);

  bool TraceToStdout = Opts.TracePath.has_value() && *Opts.TracePath == "-";
  try {
    if (TraceToStdout) {
      std::cout << Result.TraceLog.ToJsonLines() << std::flush;
    } else {
      if (Opts.TracePath.has_value()) {
        std::ofstream Out(*Opts.TracePath, std::ios::trunc);
        Out << Result.TraceLog.ToJsonLines();
        if (!Out) {
          throw std::runtime_error(*Opts.TracePath + ": cannot be written");
        }
      }
      PrintSummary(Board, Result);
    }
    if (Opts.SsdtDir.has_value()) {
      sim::WriteSsdtFiles(*Opts.SsdtDir, Result);
    }
    if (Opts.CmosOut.has_value()) {
      sim::WriteCmosFile(*Opts.CmosOut, Result.Cmos);
    }
  } catch (const std::exception &Failure) {
    std::fprintf(stderr, "tbsim: %s\n", Failure.what());
    return kExitOutputFailed;
  }
  return 0;
}
