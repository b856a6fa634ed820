// tbsim: runs the driver on a board and prints an account of the boot;
// writes the trace, the SSDTs and the CMOS bank as asked.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Account.h"
#include "DefaultBoard.h"
#include "EnumerationAccount.h"
#include "sim/BoardLoader.h"
#include "sim/RunOutputs.h"
#include "sim/Simulator.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 1;
constexpr char kDefaultBoardName[] = "boards/default.json (built in)";

const char kUsage[] =
    "usage: tbsim [BOARD.json] [options]\n"
    "\n"
    "Runs the Thunderbolt driver on the board described by BOARD.json (without\n"
    "it, on the built-in default board, a copy of boards/default.json) and prints\n"
    "an account of the boot: the board, the PCI tree with the bus numbers the\n"
    "driver predicted, the probe, the GPIOs, the SSDTs and the names patched, the\n"
    "exit-boot-services command, the breadcrumbs and the boot time added.\n"
    "\n"
    "options:\n"
    "  --trace FILE     write the trace, one JSON object per line, to FILE;\n"
    "                   '-' writes it to standard output instead of the account\n"
    "                   (the other outputs take file or folder names only)\n"
    "  --ssdt-out DIR   write each installed SSDT, as patched and with a valid\n"
    "                   checksum, to DIR/<GUID>.aml (DIR is made if missing)\n"
    "  --cmos-in FILE   start the extended CMOS bank from FILE (256 bytes, as\n"
    "                   --cmos-out writes); overrides the board's \"cmos\"\n"
    "  --cmos-out FILE  write the extended CMOS bank after the run to FILE;\n"
    "                   give it as --cmos-in of the next run to build a history\n"
    "  --enumeration FILE\n"
    "                   write the bus numbers a depth-first PCI bus driver\n"
    "                   gives every bridge of the board, the RootPortBus the\n"
    "                   driver predicted and whether the prediction holds, as\n"
    "                   one JSON object, to FILE\n"
    "  -q, --quiet      print nothing but errors (a trace asked for with\n"
    "                   --trace - is still written)\n"
    "  -h, --help       print this text\n"
    "  --version        print the version and stop\n"
    "\n"
    "Exit status: 0 when the run completed (whatever the driver decided),\n"
    "1 when an output (a file, the SSDT folder or standard output) could not\n"
    "be written: a run writes all its outputs or none; 2 for a bad command\n"
    "line, board file or CMOS image (nothing is run and no file is written).\n";

struct Options {
  std::optional<std::string> BoardPath;
  std::optional<std::string> TracePath;
  std::optional<std::string> SsdtDir;
  std::optional<std::string> CmosOut;
  std::optional<std::string> CmosIn;
  std::optional<std::string> EnumerationOut;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
};

// False with a message in Error for a bad command line. Value options take
// their value as the next argument or after '='.
bool ParseOptions(int Argc, char **Argv, Options *Out, std::string *Error) {
  struct ValueOption {
    const char *Name;
    std::optional<std::string> Options::*Field;
  };
  const ValueOption kValueOptions[] = {{"--trace", &Options::TracePath},
                                       {"--ssdt-out", &Options::SsdtDir},
                                       {"--cmos-out", &Options::CmosOut},
                                       {"--cmos-in", &Options::CmosIn},
                                       {"--enumeration", &Options::EnumerationOut}};
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") {
      Out->Help = true;
      continue;
    }
    if (Arg == "--version") {
      Out->Version = true;
      continue;
    }
    if (Arg == "--quiet" || Arg == "-q") {
      Out->Quiet = true;
      continue;
    }
    bool Matched = false;
    for (const ValueOption &Option : kValueOptions) {
      std::string Name = Option.Name;
      std::optional<std::string> Value;
      if (Arg == Name) {
        if (I + 1 >= Argc) {
          *Error = Name + " needs a value";
          return false;
        }
        Value = Argv[++I];
        // A forgotten value would otherwise swallow the next option.
        if (Value->size() > 1 && (*Value)[0] == '-') {
          *Error = Name + " needs a value, found the option " + *Value;
          return false;
        }
      } else if (Arg.rfind(Name + "=", 0) == 0) {
        Value = Arg.substr(Name.size() + 1);
      } else {
        continue;
      }
      Matched = true;
      if (Value->empty()) {
        *Error = Name + " needs a value";
        return false;
      }
      if ((Out->*Option.Field).has_value()) {
        *Error = Name + " is given twice";
        return false;
      }
      Out->*Option.Field = *Value;
      break;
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

// Checked before the run, so that a run never ends with some outputs written
// and others not: each output's folder must exist, and no output may land on
// an input.
bool CheckOutputs(const Options &Opts, std::string *Error) {
  namespace fs = std::filesystem;
  auto SameFile = [](const std::string &A, const std::optional<std::string> &B) {
    std::error_code Ignored;
    return B.has_value() && fs::equivalent(A, *B, Ignored);
  };
  auto CheckFile = [&](const char *Option, const std::optional<std::string> &Path) {
    if (!Path.has_value()) return true;
    if (*Path == "-") {
      if (std::strcmp(Option, "--trace") == 0) return true;
      *Error = std::string(Option) + " -: only --trace writes to standard output; give a file name";
      return false;
    }
    std::error_code Ignored;
    fs::path Parent = fs::path(*Path).parent_path();
    if (!Parent.empty() && !fs::is_directory(Parent, Ignored)) {
      *Error = std::string(Option) + " " + *Path + ": the folder " + Parent.string() + " does not exist";
      return false;
    }
    if (fs::is_directory(*Path, Ignored)) {
      *Error = std::string(Option) + " " + *Path + ": is a folder";
      return false;
    }
    if (SameFile(*Path, Opts.BoardPath)) {
      *Error = std::string(Option) + " " + *Path + ": would overwrite the board file";
      return false;
    }
    return true;
  };
  if (!CheckFile("--trace", Opts.TracePath) || !CheckFile("--cmos-out", Opts.CmosOut) ||
      !CheckFile("--enumeration", Opts.EnumerationOut))
    return false;
  if (Opts.TracePath && Opts.CmosOut && *Opts.TracePath != "-" && SameFile(*Opts.TracePath, Opts.CmosOut)) {
    *Error = "--trace and --cmos-out name the same file";
    return false;
  }
  if (Opts.TracePath && Opts.CmosIn && SameFile(*Opts.TracePath, Opts.CmosIn)) {
    *Error = "--trace " + *Opts.TracePath + ": would overwrite the --cmos-in file";
    return false;
  }
  if (Opts.SsdtDir.has_value()) {
    std::error_code Ignored;
    if (*Opts.SsdtDir == "-") {
      *Error = "--ssdt-out -: only --trace writes to standard output; give a folder name";
      return false;
    }
    if (fs::exists(*Opts.SsdtDir, Ignored) && !fs::is_directory(*Opts.SsdtDir, Ignored)) {
      *Error = "--ssdt-out " + *Opts.SsdtDir + ": exists and is not a folder";
      return false;
    }
  }
  return true;
}

// Outputs that would fail only once written are found before the run: a
// folder on the way that is not one, or one that cannot be written to.
// Exit status 1, as for any output that cannot be written.
bool CheckOutputPlaces(const Options &Opts, std::string *Error) {
  struct Place {
    const char *Option;
    const std::optional<std::string> &Path;
    bool Folder;
  };
  for (const Place &P : {Place{"--trace", Opts.TracePath, false}, Place{"--cmos-out", Opts.CmosOut, false},
                         Place{"--enumeration", Opts.EnumerationOut, false}, Place{"--ssdt-out", Opts.SsdtDir, true}}) {
    if (!P.Path.has_value() || (!P.Folder && *P.Path == "-")) continue;
    std::string Problem = sim::OutputPlaceProblem(*P.Path, P.Folder);
    if (!Problem.empty()) {
      *Error = std::string(P.Option) + " " + *P.Path + ": " + Problem;
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

}  // namespace

int main(int Argc, char **Argv) {
  Options Opts;
  std::string Error;
  if (!ParseOptions(Argc, Argv, &Opts, &Error)) {
    std::fprintf(stderr, "tbsim: %s\n(tbsim --help explains the options)\n", Error.c_str());
    return kExitUsage;
  }
  if (Opts.Help || Opts.Version) {
    if (Opts.Help) {
      std::fputs(kUsage, stdout);
    } else {
      std::printf("tbsim %s\n", KELVRT_VERSION);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "tbsim: standard output: cannot be written\n");
      return kExitOutputFailed;
    }
    return 0;
  }
  if (!CheckOutputs(Opts, &Error)) {
    std::fprintf(stderr, "tbsim: %s\n", Error.c_str());
    return kExitUsage;
  }
  if (!CheckOutputPlaces(Opts, &Error)) {
    std::fprintf(stderr, "tbsim: %s\n", Error.c_str());
    return kExitOutputFailed;
  }

  sim::Board Board;
  std::string Source = Opts.BoardPath.value_or(kDefaultBoardName);
  try {
    Board = Opts.BoardPath.has_value()
                ? sim::LoadBoardFile(*Opts.BoardPath)
                : sim::ParseBoard(std::string(tbsim::kDefaultBoardJson), kDefaultBoardName, ".");
    if (Opts.CmosIn.has_value()) {
      try {
        Board.Cmos = sim::ReadCmosFile(*Opts.CmosIn);
      } catch (const std::exception &Failure) {
        throw std::runtime_error(std::string("--cmos-in ") + Failure.what());
      }
    }
  } catch (const std::exception &Failure) {
    std::fprintf(stderr, "tbsim: %s\n", Failure.what());
    return kExitUsage;
  }

  sim::RunResult Result = sim::RunBoard(Board);
  bool TraceToStdout = Opts.TracePath.has_value() && *Opts.TracePath == "-";
  bool AccountToStdout = !TraceToStdout && !Opts.Quiet;
  // The account and the enumeration file read the run once, together.
  std::optional<tbsim::RunRecord> Record;
  if (AccountToStdout || Opts.EnumerationOut.has_value()) Record = tbsim::ReadRecord(Board, Result);

  // Every output is written, or none (sim::OutputBatch).
  sim::OutputBatch Outputs;
  if (Opts.TracePath.has_value() && !TraceToStdout) {
    Outputs.AddFile("--trace " + *Opts.TracePath, *Opts.TracePath, Bytes(Result.TraceLog.ToJsonLines()));
  }
  if (Opts.SsdtDir.has_value()) {
    Outputs.AddFolder("--ssdt-out " + *Opts.SsdtDir, *Opts.SsdtDir, sim::SsdtFiles(Result));
  }
  if (Opts.CmosOut.has_value()) {
    Outputs.AddFile("--cmos-out " + *Opts.CmosOut, *Opts.CmosOut,
                    std::vector<uint8_t>(Result.Cmos.begin(), Result.Cmos.end()));
  }
  if (Opts.EnumerationOut.has_value()) {
    Outputs.AddFile("--enumeration " + *Opts.EnumerationOut, *Opts.EnumerationOut,
                    Bytes(tbsim::EnumerationJson(Record->Prediction)));
  }
  if (TraceToStdout) {
    Outputs.SetStandardOutput(Result.TraceLog.ToJsonLines());
  } else if (AccountToStdout) {
    Outputs.SetStandardOutput(tbsim::BuildAccount(Board, Source, Result, *Record));
  }
  try {
    Outputs.Commit();
  } catch (const sim::OutputError &Failure) {
    std::fprintf(stderr, "tbsim: %s\n", Failure.what());
    return kExitOutputFailed;
  }
  return 0;
}
