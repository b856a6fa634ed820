// tbsim: runs the driver on a board and prints an account of the boot;
// writes the trace, the SSDTs and the CMOS bank as asked.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Account.h"
#include "DefaultBoard.h"
#include "EnumerationAccount.h"
#include "sim/BoardLoader.h"
#include "sim/RunOutputs.h"
#include "sim/ServiceDescription.h"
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
    "                   checksum, to DIR/<GUID>.aml (DIR is made if missing);\n"
    "                   a table of an earlier run that this one does not\n"
    "                   install is removed, files of other names are kept\n"
    "  --cmos-in FILE   start the extended CMOS bank from FILE (256 bytes, as\n"
    "                   --cmos-out writes); overrides the board's \"cmos\"\n"
    "  --cmos-out FILE  write the extended CMOS bank after the run to FILE;\n"
    "                   give it as --cmos-in of the next run to build a history\n"
    "                   (one file may be both: runs on it take turns)\n"
    "  --enumeration FILE\n"
    "                   write the bus numbers a depth-first PCI bus driver\n"
    "                   gives every bridge of the board, the RootPortBus the\n"
    "                   driver predicted and whether the prediction holds, as\n"
    "                   one JSON object, to FILE\n"
    "  --service-description FILE\n"
    "                   write the board description the QEMU reference table\n"
    "                   service reads (QEMU's fw_cfg file opt/kelvrt/board) to\n"
    "                   FILE: one \"field=value\" line a field, in the board\n"
    "                   file's names (platform.command_port=0xB2,\n"
    "                   thunderbolt.tb_enable=0x1, multi_bridge.0.bus_base=0x0,\n"
    "                   aux.keep_gpios=0x1, root_port_asl_name=GPP0,\n"
    "                   event_pin_to_gpe.0x40=0x41), every field the service\n"
    "                   serves, defaults included; a table the board lacks is\n"
    "                   \"null\"\n"
    "  -q, --quiet      print nothing but errors (a trace asked for with\n"
    "                   --trace - is still written)\n"
    "  -h, --help       print this text\n"
    "  --version        print the version and stop\n"
    "\n"
    "An output never replaces another output, an input (the board, its SSDT\n"
    "files, the --cmos-in image, which --cmos-out alone may update) or a\n"
    "symbolic link: a link's target is written, a device as the device.\n"
    "\n"
    "Exit status: 0 when the run completed (whatever the driver decided),\n"
    "1 when an output (a file, the SSDT folder or standard output) could not\n"
    "be written or the run ran out of memory: a run writes all its outputs or\n"
    "none, and a failed one removes only what it made; 2 for a bad command\n"
    "line, board file or CMOS image, or outputs that would clobber a file\n"
    "(nothing is run and no file is written).\n";

struct Options {
  std::optional<std::string> BoardPath;
  std::optional<std::string> TracePath;
  std::optional<std::string> SsdtDir;
  std::optional<std::string> CmosOut;
  std::optional<std::string> CmosIn;
  std::optional<std::string> EnumerationOut;
  std::optional<std::string> ServiceDescriptionOut;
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
                                       {"--enumeration", &Options::EnumerationOut},
                                       {"--service-description", &Options::ServiceDescriptionOut}};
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
// and others not: each output's folder must exist, and only the trace may
// go to standard output.
bool CheckOutputs(const Options &Opts, std::string *Error) {
  namespace fs = std::filesystem;
  auto CheckFile = [&](const char *Option, const std::optional<std::string> &Path) {
    if (!Path.has_value()) return true;
    if (*Path == "-") {
      if (std::strcmp(Option, "--trace") == 0) return true;
      *Error = std::string(Option) + " -: only --trace writes to standard output; give a file name";
      return false;
    }
    std::string Problem;
    if (!sim::ResolveOutput(*Path, &Problem).has_value()) {
      *Error = std::string(Option) + " " + *Path + ": " + Problem;
      return false;
    }
    return true;
  };
  if (!CheckFile("--trace", Opts.TracePath) || !CheckFile("--cmos-out", Opts.CmosOut) ||
      !CheckFile("--enumeration", Opts.EnumerationOut) ||
      !CheckFile("--service-description", Opts.ServiceDescriptionOut))
    return false;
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

// Where a standard output carries the account, or --trace - the trace.
const char *StandardOutputCarries(const Options &Opts) {
  if (Opts.TracePath.has_value() && *Opts.TracePath == "-") return "the trace";
  return Opts.Quiet ? nullptr : "the account";
}

struct NamedTarget {
  std::string Label;
  sim::OutputTarget Target;
  bool CmosOut = false;
};

// Every file the run will write, by the label its messages use. The SSDT
// folder counts with each file it may get.
std::vector<NamedTarget> PlannedOutputs(const Options &Opts) {
  namespace fs = std::filesystem;
  std::vector<NamedTarget> Targets;
  auto Add = [&](const std::string &Label, const std::string &Path, bool CmosOut = false) {
    std::string Ignored;
    if (std::optional<sim::OutputTarget> Target = sim::ResolveOutput(Path, &Ignored)) {
      Targets.push_back({Label, *Target, CmosOut});
    }
  };
  if (Opts.TracePath.has_value() && *Opts.TracePath != "-") Add("--trace " + *Opts.TracePath, *Opts.TracePath);
  if (Opts.CmosOut.has_value()) Add("--cmos-out " + *Opts.CmosOut, *Opts.CmosOut, true);
  if (Opts.EnumerationOut.has_value()) Add("--enumeration " + *Opts.EnumerationOut, *Opts.EnumerationOut);
  if (Opts.ServiceDescriptionOut.has_value())
    Add("--service-description " + *Opts.ServiceDescriptionOut, *Opts.ServiceDescriptionOut);
  if (Opts.SsdtDir.has_value()) {
    std::error_code Ignored;
    bool Made = fs::is_directory(*Opts.SsdtDir, Ignored);
    for (const std::string &Name : sim::SsdtFileNames()) {
      std::string Path = (fs::path(*Opts.SsdtDir) / Name).string();
      std::string Label = "--ssdt-out " + *Opts.SsdtDir + " (" + Name + ")";
      if (Made) {
        Add(Label, Path);
      } else {
        // A folder still to be made: its files are new, known by their path.
        sim::OutputTarget New;
        New.Path = fs::weakly_canonical(fs::absolute(Path), Ignored).string();
        Targets.push_back({Label, New, false});
      }
    }
  }
  return Targets;
}

// No output may land on another output, on the standard output that
// carries the account or the trace, or on an input (the board file, an SSDT
// file the board names, the --cmos-in image), however the paths are spelled
// and through whatever links. The one exception is --cmos-out on the
// --cmos-in image: the bank is read whole before the run and replaced in
// one step, so a history can be kept in one file.
bool CheckNothingClobbered(const Options &Opts, const sim::Board &Board, std::string *Error) {
  std::vector<NamedTarget> Outputs = PlannedOutputs(Opts);
  for (size_t I = 0; I < Outputs.size(); I++) {
    for (size_t J = I + 1; J < Outputs.size(); J++) {
      if (Outputs[I].Target.SameFileAs(Outputs[J].Target)) {
        *Error = Outputs[I].Label + " and " + Outputs[J].Label + " name the same file";
        return false;
      }
    }
  }
  if (const char *Carried = StandardOutputCarries(Opts)) {
    std::optional<sim::OutputTarget> Standard = sim::StandardOutputIdentity();
    for (const NamedTarget &Output : Outputs) {
      if (Standard.has_value() && Output.Target.SameFileAs(*Standard)) {
        *Error = Output.Label + ": is standard output, which carries " + Carried;
        return false;
      }
    }
  }
  struct Input {
    std::string What;
    std::string Path;
    bool CmosIn = false;
  };
  std::vector<Input> Inputs;
  if (Opts.BoardPath.has_value()) Inputs.push_back({"the board file", *Opts.BoardPath});
  for (const auto &[Kind, File] : Board.Ssdt) {
    if (File.Source != "built-in") {
      Inputs.push_back({std::string("the ") + sim::SsdtKindName(Kind) + " SSDT file the board names", File.Source});
    }
  }
  if (Opts.CmosIn.has_value()) Inputs.push_back({"the --cmos-in file", *Opts.CmosIn, true});
  for (const Input &In : Inputs) {
    std::optional<sim::OutputTarget> Read = sim::InputIdentity(In.Path);
    if (!Read.has_value()) continue;
    for (const NamedTarget &Output : Outputs) {
      if (Output.Target.SameFileAs(*Read) && !(In.CmosIn && Output.CmosOut)) {
        *Error = Output.Label + ": would overwrite " + In.What;
        return false;
      }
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
                         Place{"--enumeration", Opts.EnumerationOut, false},
                         Place{"--service-description", Opts.ServiceDescriptionOut, false},
                         Place{"--ssdt-out", Opts.SsdtDir, true}}) {
    if (!P.Path.has_value() || (!P.Folder && *P.Path == "-")) continue;
    std::string Problem = sim::OutputPlaceProblem(*P.Path, P.Folder);
    if (!Problem.empty()) {
      *Error = std::string(P.Option) + " " + *P.Path + ": " + Problem;
      return false;
    }
  }
  // A table's name in the folder that is a folder could be neither written
  // nor removed as an earlier run's table.
  if (Opts.SsdtDir.has_value()) {
    for (const std::string &Name : sim::SsdtFileNames()) {
      std::filesystem::path Path = std::filesystem::path(*Opts.SsdtDir) / Name;
      std::error_code Ignored;
      if (std::filesystem::is_directory(std::filesystem::symlink_status(Path, Ignored))) {
        *Error = "--ssdt-out " + *Opts.SsdtDir + ": " + Path.string() + " is a folder, not a table";
        return false;
      }
    }
  }
  return true;
}

// --cmos-out on the --cmos-in image: one history file, read and replaced.
bool UpdatesHistoryInPlace(const Options &Opts) {
  if (!Opts.CmosIn.has_value() || !Opts.CmosOut.has_value()) return false;
  std::string Ignored;
  std::optional<sim::OutputTarget> Out = sim::ResolveOutput(*Opts.CmosOut, &Ignored);
  std::optional<sim::OutputTarget> In = sim::InputIdentity(*Opts.CmosIn);
  return Out.has_value() && In.has_value() && Out->How == sim::OutputTarget::Kind::Replaced && Out->SameFileAs(*In);
}

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// What running out of memory prints and exits with, made before each phase
// so that saying it needs no memory. The new-handler ends the process: an
// allocation that fails anywhere, in the driver's seams too, is this
// message, never an exception through firmware code or an abort.
char mOutOfMemoryMessage[640] = "tbsim: out of memory\n";
int mOutOfMemoryStatus = kExitUsage;

[[noreturn]] void OutOfMemory() {
  sim::RemoveTemporaries();
  ssize_t Ignored = ::write(STDERR_FILENO, mOutOfMemoryMessage, std::strlen(mOutOfMemoryMessage));
  (void)Ignored;
  ::_exit(mOutOfMemoryStatus);
}

void WhenOutOfMemory(const std::string &Source, const char *While, int Status) {
  std::snprintf(mOutOfMemoryMessage, sizeof mOutOfMemoryMessage, "tbsim: %.500s: out of memory while %s\n",
                Source.c_str(), While);
  mOutOfMemoryStatus = Status;
}

// Loads the board and runs it, then writes every output or none
// (sim::OutputBatch). Returns the exit status.
int LoadRunAndWrite(const Options &Opts) {
  sim::Board Board;
  std::string Source = Opts.BoardPath.value_or(kDefaultBoardName);
  std::string Error;
  WhenOutOfMemory(Source, "loading the board; nothing was run", kExitUsage);
  // Held from the read of the bank until its replacement is in place.
  std::optional<sim::FileLock> History;
  if (UpdatesHistoryInPlace(Opts)) History.emplace(*Opts.CmosIn);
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
  if (!CheckNothingClobbered(Opts, Board, &Error)) {
    std::fprintf(stderr, "tbsim: %s\n", Error.c_str());
    return kExitUsage;
  }
  WhenOutOfMemory(Source, "running the board; no output was written", kExitOutputFailed);

  try {
    bool TraceToStdout = Opts.TracePath.has_value() && *Opts.TracePath == "-";
    bool Account = !Opts.Quiet && !TraceToStdout;
    sim::OutputBatch Outputs;
    // The trace is written as the run goes; its events are kept only for
    // what reads them after the run.
    sim::TraceOptions Trace;
    Trace.KeepEvents = Account || Opts.EnumerationOut.has_value();
    if (Opts.TracePath.has_value()) {
      Trace.Stream = &Outputs.OpenStream(TraceToStdout ? "standard output" : "--trace " + *Opts.TracePath,
                                         *Opts.TracePath);
    }
    sim::RunResult Result = sim::RunBoard(Board, Trace);
    // The account and the enumeration file read the run once, together.
    std::optional<tbsim::RunRecord> Record;
    if (Trace.KeepEvents) Record = tbsim::ReadRecord(Board, Result);

    if (Opts.SsdtDir.has_value()) {
      Outputs.AddFolder("--ssdt-out " + *Opts.SsdtDir, *Opts.SsdtDir, sim::SsdtFiles(Result), sim::SsdtFileNames());
    }
    if (Opts.CmosOut.has_value()) {
      Outputs.AddFile("--cmos-out " + *Opts.CmosOut, *Opts.CmosOut,
                      std::vector<uint8_t>(Result.Cmos.begin(), Result.Cmos.end()));
    }
    if (Opts.EnumerationOut.has_value()) {
      Outputs.AddFile("--enumeration " + *Opts.EnumerationOut, *Opts.EnumerationOut,
                      Bytes(tbsim::EnumerationJson(Record->Prediction)));
    }
    if (Opts.ServiceDescriptionOut.has_value()) {
      Outputs.AddFile("--service-description " + *Opts.ServiceDescriptionOut, *Opts.ServiceDescriptionOut,
                      Bytes(sim::ServiceDescriptionText(Board, Source)));
    }
    if (Account) Outputs.SetStandardOutput(tbsim::BuildAccount(Board, Source, Result, *Record));
    Outputs.Commit();
  } catch (const sim::OutputError &Failure) {
    std::fprintf(stderr, "tbsim: %s\n", Failure.what());
    return kExitOutputFailed;
  }
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::set_new_handler(OutOfMemory);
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
  sim::HandleSignalsForOutputs();
  return LoadRunAndWrite(Opts);
}
