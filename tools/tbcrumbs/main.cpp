// tbcrumbs: decodes the boot breadcrumbs of an extended CMOS bank taken from
// a machine (or written by tbsim) into the current boot and the boots before.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "sim/OutputTargets.h"
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"
#include "tools/tbcrumbs/BankInput.h"
#include "tools/tbcrumbs/GuidXref.h"
#include "tools/tbcrumbs/LiveBank.h"
#include "tools/tbcrumbs/Report.h"

namespace {

// Not only for the command line: Run returns it for input that cannot be loaded, and main for
// running out of memory.
constexpr int kExitUsage = 2;
// Shared by a failed write to standard output and a failed --save.
constexpr int kExitOutputFailed = 1;
// Decoded, but a record or the control bytes look torn or stray.
constexpr int kExitFlagged = 3;

// Standard output gets the whole text in one go, past stdio, so that a
// full disk, a closed pipe (SIGPIPE is ignored) or a file-size limit
// (SIGXFSZ too) is the write's own error: exit status 1 and a message on
// standard error, never 0 or death by the signal.
int WriteStandardOutput(const std::string &Text) {
  if (!sim::WriteAll(STDOUT_FILENO, Text.data(), Text.size())) {
    std::fprintf(stderr, "tbcrumbs: standard output: cannot be written: %s\n", std::strerror(errno));
    return kExitOutputFailed;
  }
  return 0;
}

// Whether writing Output would clobber the file Input names ("-" is
// standard input), however either is spelled: by the file itself.
bool Overwrites(const sim::OutputTarget &Output, const std::string &Input) {
  std::optional<sim::OutputTarget> Read;
  if (Input == "-") {
    struct stat Info;
    if (::fstat(STDIN_FILENO, &Info) != 0) return false;
    // Standard input has no path here, so its identity is taken from the open descriptor. With
    // "--save b.bin - < b.bin" the clash is found by device and inode although b.bin is not named
    // as an input.
    Read.emplace();
    Read->Exists = true;
    Read->CharacterDevice = S_ISCHR(Info.st_mode);
    Read->DeviceId = Info.st_dev;
    Read->Inode = Info.st_ino;
  } else {
    Read = sim::InputIdentity(Input);
  }
  // An input whose identity cannot be found counts as no clash; opening it is left to the load in
  // Run.
  return Read.has_value() && Output.SameFileAs(*Read);
}

// Printed alone after a command line error and in front of kHelp for --help, so kHelp itself
// starts with an empty line and does not repeat the synopsis.
const char kUsage[] =
    "usage: tbcrumbs [--guid-xref FILE] [--unkept LIST] [--save IMAGE] [--json] CMOS_FILE\n"
    "       tbcrumbs --read-port [--guid-xref FILE] [--unkept LIST] [--save IMAGE] [--json]\n";

const char kHelp[] =
    "\n"
    "Decodes the boot breadcrumbs kept in an extended CMOS bank: the current\n"
    "boot's record and up to three earlier boots, most recent first. Each\n"
    "record names the last module entered (the first four bytes and the byte\n"
    "sum of its GUID), when it was entered (month, day, hour, minute) and the\n"
    "last source file and line that logged after that.\n"
    "\n"
    "  CMOS_FILE          the bank: a 256-byte image (register r at byte r, as\n"
    "                     tbsim --cmos-out writes it) or a text hex dump of the\n"
    "                     256 registers (plain bytes, \"00: 12 34 ...\",\n"
    "                     \"0000  12 34 ...\", hexdump -C or xxd output);\n"
    "                     \"-\" reads standard input\n"
    "  --guid-xref FILE   the firmware build's GUID cross-reference (lines of\n"
    "                     \"GUID name\"): names the module of each record\n"
    "  --unkept LIST      registers the bank does not keep, each reading a byte\n"
    "                     of its own whatever is written (QEMU's second clock\n"
    "                     chip: --unkept 0xB2,0xB7): a record holding one is\n"
    "                     noted \"not kept\" with the fields there, and those\n"
    "                     fields are not taken for a tear (registers 0x00-0xFF,\n"
    "                     hex with 0x or decimal, comma-separated)\n"
    "  --read-port        read the bank of this machine instead (Linux, root):\n"
    "                     registers 0x80-0xFF through /dev/port, each by its\n"
    "                     number written to index port 0x72 and one read of\n"
    "                     data port 0x73 (0x73 is never written; the index is\n"
    "                     left at 0xFF). The bank is read twice and the\n"
    "                     breadcrumb registers compared, up to three reads,\n"
    "                     so that a bank written meanwhile is not decoded.\n"
    "                     Image bytes 0x00-0x7F are 0\n"
    "  --save IMAGE       also write the 256-byte image that is decoded to the\n"
    "                     file IMAGE, whole or not at all (through a temporary\n"
    "                     file beside it; a device or a pipe is written as it\n"
    "                     is); never an input, never \"-\": standard output\n"
    "                     carries the report\n"
    "  --json             print the decoded bank as one JSON document\n"
    "  -h, --help         print this text\n"
    "  --version          print the version and stop\n"
    "\n"
    "Exit status: 0 when the bank was decoded and looks sound (also when its\n"
    "breadcrumb area is not initialised), 3 when it was decoded but a record\n"
    "or the history is flagged \"torn?\" or the history count is above 3,\n"
    "1 when standard output or --save IMAGE cannot be written, 2 for a bad\n"
    "command line or input file (a bank above 64 KiB is refused unread) or a\n"
    "live bank that cannot be read.\n";

// The optionals tell an option that was not given from one given an empty value, and let
// ValueOption notice a second use. Unkept is derived: ParseOptions fills it from UnkeptList once
// the whole command line has been read.
struct Options {
  std::optional<std::string> UnkeptList;
  std::vector<uint8_t> Unkept;
  std::optional<std::string> BankPath;
  std::optional<std::string> XrefPath;
  std::optional<std::string> SavePath;
  bool ReadPort = false;
  bool Json = false;
  bool Help = false;
  bool Version = false;
};

// "--name VALUE" or "--name=VALUE" at Argv[*I]; false when Arg is not Name.
bool ValueOption(const std::string &Name, int Argc, char **Argv, int *I, std::optional<std::string> *Value,
                 std::string *Error, const char *Needs = "a file") {
  std::string Arg = Argv[*I];
  std::string Text;
  if (Arg == Name) {
    if (*I + 1 >= Argc) {
      *Error = Name + " needs " + Needs;
      // True means that the argument was this option, not that it was good, so the caller has to
      // look at Error. Returning false would send the argument on to the later tests, where it
      // would be reported as an unknown option.
      return true;
    }
    // Moves the caller's index onto the value, so that its loop does not take the value for an
    // argument of its own.
    Text = Argv[++*I];
  } else if (Arg.rfind(Name + "=", 0) == 0) {
    // Cuts after the first "=" only, so "--save=a=b" gives the value "a=b".
    Text = Arg.substr(Name.size() + 1);
  } else {
    return false;
  }
  // The later value is still stored, but ParseOptions stops at the first error, so it does not get
  // used.
  if (Value->has_value()) *Error = Name + " is given twice";
  *Value = Text;
  return true;
}

// "0xB2,0xB7" (or decimal) into registers; false with the reason in Error.
bool ParseUnkept(const std::string &List, std::vector<uint8_t> *Registers, std::string *Error) {
  std::size_t Start = 0;
  while (true) {
    std::size_t End = List.find(',', Start);
    // For "0xB2,0xB7" the first round finds the comma at 4 and takes "0xB2"; the next starts at 5,
    // finds no comma and takes the rest. An empty list or a trailing comma gives an empty item,
    // which is refused below.
    std::string Item = List.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    // Needs more than two characters, so a bare "0x" is treated as decimal and then refused for
    // its "x".
    bool Hex = Item.size() > 2 && Item[0] == '0' && (Item[1] == 'x' || Item[1] == 'X');
    std::string Digits = Hex ? Item.substr(2) : Item;
    // These tests have to come before std::stoul, which throws on text without digits and accepts
    // signs and leading spaces. Three digits are at most 0xFFF or 999, so the value cannot
    // overflow before the range test.
    bool Ok = !Digits.empty() && Digits.size() <= 3 &&
              Digits.find_first_not_of(Hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
    unsigned long Value = Ok ? std::stoul(Digits, nullptr, Hex ? 16 : 10) : 0;
    if (!Ok || Value > 0xFF) {
      *Error = "--unkept " + List + ": \"" + Item + "\" is not a register (0x00 to 0xFF, as 0xB2 or 178)";
      return false;
    }
    uint8_t Register = static_cast<uint8_t>(Value);
    // Compared by value and not by spelling: "0xB2,178" names one register twice and is refused.
    if (std::find(Registers->begin(), Registers->end(), Register) != Registers->end()) {
      *Error = "--unkept " + List + ": register \"" + Item + "\" is given twice";
      return false;
    }
    Registers->push_back(Register);
    if (End == std::string::npos) return true;
    Start = End + 1;
  }
}

// Reads the arguments from left to right up to the first error, then checks how the options fit
// together. Nothing is loaded or written here, so a bad combination is refused before Run touches
// a bank or a file.
bool ParseOptions(int Argc, char **Argv, Options *Out, std::string *Error) {
  for (int I = 1; I < Argc && Error->empty(); I++) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") {
      Out->Help = true;
    } else if (Arg == "--version") {
      Out->Version = true;
    } else if (Arg == "--json") {
      Out->Json = true;
    } else if (Arg == "--read-port") {
      Out->ReadPort = true;
    } else if (ValueOption("--guid-xref", Argc, Argv, &I, &Out->XrefPath, Error) ||
               ValueOption("--save", Argc, Argv, &I, &Out->SavePath, Error) ||
               ValueOption("--unkept", Argc, Argv, &I, &Out->UnkeptList, Error, "a list of registers")) {
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      *Error = "unknown option " + Arg;
    } else if (Out->BankPath.has_value()) {
      *Error = "only one CMOS file may be given (" + *Out->BankPath + ", " + Arg + ")";
    } else {
      // A lone "-" arrives here too, because the option test above needs more than one character.
      // It stands for standard input.
      Out->BankPath = Arg;
    }
  }
  // Tested before Help and Version, so "--help --bogus" is still an error. Those two then skip the
  // checks below, as they need no bank.
  if (!Error->empty()) return false;
  if (Out->Help || Out->Version) return true;
  if (Out->UnkeptList.has_value() && !ParseUnkept(*Out->UnkeptList, &Out->Unkept, Error)) return false;
  if (Out->ReadPort && Out->BankPath.has_value()) {
    *Error = "--read-port reads the live bank; a CMOS file (" + *Out->BankPath + ") cannot be given with it";
  } else if (!Out->ReadPort && !Out->BankPath.has_value()) {
    *Error = "no CMOS file given";
  } else if (Out->SavePath.has_value() && *Out->SavePath == "-") {
    *Error = "--save -: the image is written to a file; standard output carries the report";
  } else if (Out->SavePath.has_value()) {
    std::string Ignored;
    // The reason for a failure is dropped on purpose: a path that does not resolve cannot be
    // compared with the inputs, and it is left to SaveBankImage in Run.
    std::optional<sim::OutputTarget> Save = sim::ResolveOutput(*Out->SavePath, &Ignored);
    if (Save.has_value() && Out->BankPath.has_value() && Overwrites(*Save, *Out->BankPath)) {
      *Error = "--save " + *Out->SavePath + " would overwrite the CMOS file it decodes";
    } else if (Save.has_value() && Out->XrefPath.has_value() && Overwrites(*Save, *Out->XrefPath)) {
      *Error = "--save " + *Out->SavePath + " would overwrite the cross-reference";
    }
  }
  return Error->empty();
}

constexpr char kPortDevice[] = "/dev/port";

// Fills a LoadedBank by hand and marks it Live, so that saving, decoding and both reports treat it
// like a bank read from a file.
crumbs::LoadedBank ReadPort() {
  std::unique_ptr<crumbs::PortIo> Ports = crumbs::OpenPortDevice(kPortDevice, geteuid() == 0);
  crumbs::LoadedBank Loaded;
  Loaded.Bytes = crumbs::ReadLiveBank(*Ports).Bytes;
  Loaded.Form = crumbs::BankForm::Live;
  return Loaded;
}

int Run(const Options &Opts) {
  crumbs::LoadedBank Loaded;
  std::optional<crumbs::GuidXref> Xref;
  std::string BankName;
  try {
    // Loaded before the bank, so a bad cross-reference ends the run before the ports are opened or
    // standard input is read.
    if (Opts.XrefPath.has_value()) Xref = crumbs::GuidXref::Load(*Opts.XrefPath);
    if (Opts.ReadPort) {
      Loaded = ReadPort();
      BankName = std::string(kPortDevice) + ", ports 0x72/0x73";
    } else {
      Loaded = crumbs::LoadBank(*Opts.BankPath);
      BankName = *Opts.BankPath == "-" ? "standard input" : *Opts.BankPath;
    }
  } catch (const crumbs::InputError &Failure) {
    std::fprintf(stderr, "tbcrumbs: %s\n", Failure.what());
    return kExitUsage;
  }
  // Saving comes before decoding and printing. A failed save therefore leaves standard output
  // empty, and a bank that turns out to be torn has still been saved.
  if (Opts.SavePath.has_value()) {
    std::string Failure = crumbs::SaveBankImage(Loaded.Bytes, *Opts.SavePath);
    if (!Failure.empty()) {
      std::fprintf(stderr, "tbcrumbs: %s\n", Failure.c_str());
      return kExitOutputFailed;
    }
  }
  // Decoded keeps a pointer into Xref, which is declared earlier in this function and so lives
  // longer.
  crumbs::DecodedBank Decoded =
      crumbs::Decode(BankName, Loaded, Xref ? &*Xref : nullptr, Opts.XrefPath.value_or(""), Opts.Unkept);
  int Status = WriteStandardOutput(Opts.Json ? crumbs::JsonReport(Decoded) : crumbs::TextReport(Decoded));
  // A failed write outranks a flagged bank: the status is then 1 and not 3, since 3 tells a script
  // that the report was printed.
  return Status != 0 ? Status : Decoded.Sound() ? 0 : kExitFlagged;
}

}  // namespace

int main(int Argc, char **Argv) {
  Options Opts;
  std::string Error;
  if (!ParseOptions(Argc, Argv, &Opts, &Error)) {
    std::fprintf(stderr, "tbcrumbs: %s\n%sTry 'tbcrumbs --help'.\n", Error.c_str(), kUsage);
    return kExitUsage;
  }
  // Has to run before the first write to standard output, because WriteStandardOutput counts on a
  // closed pipe showing up as a write error and not as a signal.
  sim::HandleSignalsForOutputs();
  if (Opts.Help) return WriteStandardOutput(std::string(kUsage) + kHelp);
  if (Opts.Version) return WriteStandardOutput(std::string("tbcrumbs ") + KELVRT_VERSION + "\n");
  // Covers the whole run, including the std::bad_alloc that TextReport throws itself when its
  // memory stream cannot be opened or closed.
  try {
    return Run(Opts);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "tbcrumbs: out of memory\n");
    return kExitUsage;
  }
}
