// tbcrumbs: decodes the boot breadcrumbs of an extended CMOS bank taken from
// a machine (or written by tbsim) into the current boot and the boots before.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/common/BreadcrumbDecode.h"
#include "tools/tbcrumbs/BankInput.h"
#include "tools/tbcrumbs/GuidXref.h"
#include "tools/tbcrumbs/LiveBank.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 1;

// Standard output is the one output; a full disk or a closed pipe must not
// end in exit status 0.
int Finish() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tbcrumbs: standard output: cannot be written: %s\n", std::strerror(errno ? errno : EIO));
    return kExitOutputFailed;
  }
  return 0;
}

// Both name one file (also through a link); false when the second is absent.
bool SamePath(const std::string &A, const std::string &B) {
  std::error_code Ignored;
  return fs::equivalent(A, B, Ignored);
}

const char kUsage[] =
    "usage: tbcrumbs [--guid-xref FILE] [--save IMAGE] CMOS_FILE\n"
    "       tbcrumbs --read-port [--guid-xref FILE] [--save IMAGE]\n";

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
    "  --read-port        read the bank of this machine instead (Linux, root):\n"
    "                     registers 0x80-0xFF through /dev/port, each by its\n"
    "                     number written to index port 0x72 and one read of\n"
    "                     data port 0x73 (0x73 is never written; the index is\n"
    "                     left at 0xFF). The bank is read twice and the\n"
    "                     breadcrumb registers compared, up to three reads,\n"
    "                     so that a bank written meanwhile is not decoded.\n"
    "                     Image bytes 0x00-0x7F are 0\n"
    "  --save IMAGE       also write the 256-byte image that is decoded\n"
    "  -h, --help         print this text\n"
    "\n"
    "Exit status: 0 when the bank was decoded (also when its breadcrumb area\n"
    "is not initialised), 1 when standard output cannot be written, 2 for a\n"
    "bad command line or input file (a bank above 64 KiB is refused unread),\n"
    "or a live bank that cannot be read; 1 also when --save fails.\n";

struct Options {
  std::optional<std::string> BankPath;
  std::optional<std::string> XrefPath;
  std::optional<std::string> SavePath;
  bool ReadPort = false;
  bool Help = false;
};

// "--name VALUE" or "--name=VALUE" at Argv[*I]; false when Arg is not Name.
bool ValueOption(const std::string &Name, int Argc, char **Argv, int *I, std::optional<std::string> *Value,
                 std::string *Error) {
  std::string Arg = Argv[*I];
  std::string Text;
  if (Arg == Name) {
    if (*I + 1 >= Argc) {
      *Error = Name + " needs a file";
      return true;
    }
    Text = Argv[++*I];
  } else if (Arg.rfind(Name + "=", 0) == 0) {
    Text = Arg.substr(Name.size() + 1);
  } else {
    return false;
  }
  if (Value->has_value()) *Error = Name + " is given twice";
  *Value = Text;
  return true;
}

bool ParseOptions(int Argc, char **Argv, Options *Out, std::string *Error) {
  for (int I = 1; I < Argc && Error->empty(); I++) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") {
      Out->Help = true;
    } else if (Arg == "--read-port") {
      Out->ReadPort = true;
    } else if (ValueOption("--guid-xref", Argc, Argv, &I, &Out->XrefPath, Error) ||
               ValueOption("--save", Argc, Argv, &I, &Out->SavePath, Error)) {
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      *Error = "unknown option " + Arg;
    } else if (Out->BankPath.has_value()) {
      *Error = "only one CMOS file may be given (" + *Out->BankPath + ", " + Arg + ")";
    } else {
      Out->BankPath = Arg;
    }
  }
  if (!Error->empty()) return false;
  if (Out->Help) return true;
  if (Out->ReadPort && Out->BankPath.has_value()) {
    *Error = "--read-port reads the live bank; a CMOS file (" + *Out->BankPath + ") cannot be given with it";
  } else if (!Out->ReadPort && !Out->BankPath.has_value()) {
    *Error = "no CMOS file given";
  } else if (Out->SavePath.has_value() && Out->BankPath.has_value() && *Out->BankPath != "-" &&
             SamePath(*Out->SavePath, *Out->BankPath)) {
    *Error = "--save " + *Out->SavePath + " would overwrite the CMOS file it decodes";
  }
  return Error->empty();
}

std::string ModuleText(const crumbs::Breadcrumb &Record, const crumbs::GuidXref *Xref, const std::string &XrefName) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%s, byte sum 0x%02X", Record.GuidPrefixText().c_str(), Record.GuidSum);
  std::string Line = Text;
  if (Xref == nullptr) return Line;
  std::vector<const crumbs::XrefEntry *> Found = Xref->Match({Record.GuidPrefix, Record.GuidSum});
  if (Found.empty()) return Line + "  (no GUID in " + XrefName + " matches)";
  Line += "  = ";
  for (std::size_t I = 0; I < Found.size(); I++) {
    Line += (I == 0 ? "" : " or ") + Found[I]->Name + " {" + Found[I]->Guid + "}";
  }
  return Line;
}

std::string TimeText(const crumbs::Breadcrumb &Record) {
  std::string Text = Record.TimeText();
  if (Record.TimeValid()) return Text;
  char Raw[96];
  std::snprintf(Raw, sizeof Raw, "  (not a valid time stamp: stored bytes 0x%02X 0x%02X 0x%02X)", Record.Month,
                Record.DayHour, Record.HourMinute);
  return Text + Raw;
}

std::string SourceText(const crumbs::Breadcrumb &Record) {
  if (Record.FileName.empty() && Record.Line == 0) return "none since the module entry";
  return (Record.FileName.empty() ? std::string("(no file name)") : Record.FileName) + ", line " +
         std::to_string(Record.Line);
}

// The flags of one record (or, with Record -1, of the area).
void PrintFlags(const std::vector<crumbs::TornFlag> &Flags, int Record) {
  for (const crumbs::TornFlag &Flag : Flags) {
    if (Flag.Record == Record) std::printf("  torn?        %s\n", Flag.Text.c_str());
  }
}

void PrintRecord(const std::string &Title, const crumbs::Breadcrumb &Record, const crumbs::GuidXref *Xref,
                 const std::string &XrefName, const std::vector<crumbs::TornFlag> &Flags) {
  std::printf("%s (record %u)\n", Title.c_str(), Record.Record);
  if (Record.Empty()) {
    std::printf("  nothing recorded (all 26 bytes are 0)\n");
    return;
  }
  std::printf("  module       %s\n", ModuleText(Record, Xref, XrefName).c_str());
  std::printf("  entered      %s\n", TimeText(Record).c_str());
  std::printf("  last logged  %s\n", SourceText(Record).c_str());
  PrintFlags(Flags, static_cast<int>(Record.Record));
}

std::string FormName(crumbs::BankForm Form) {
  switch (Form) {
    case crumbs::BankForm::Image:
      return "256-byte image";
    case crumbs::BankForm::HexDump:
      return "hex dump";
    case crumbs::BankForm::Live:
      return "read twice from the live bank, registers 0x80-0xFF";
  }
  return "";
}

void PrintArea(const std::string &BankName, const crumbs::LoadedBank &Loaded, const crumbs::GuidXref *Xref,
               const std::string &XrefName) {
  crumbs::BreadcrumbArea Area = crumbs::DecodeBank(Loaded.Bytes);
  std::function<bool(const crumbs::GuidKey &)> Known;
  if (Xref != nullptr) Known = [&](const crumbs::GuidKey &Key) { return !Xref->Match(Key).empty(); };
  std::vector<crumbs::TornFlag> Flags = crumbs::TornStateFlags(Area, Known);
  std::printf("bank: %s (%s)\n", BankName.c_str(), FormName(Loaded.Form).c_str());
  switch (Area.Status) {
    case crumbs::AreaStatus::Ok:
      std::printf("breadcrumb area: initialised (0x98 = 0x%02X), %u earlier boot%s recorded (0x99)\n", Area.Enable,
                  Area.HistoryCount, Area.HistoryCount == 1 ? "" : "s");
      break;
    case crumbs::AreaStatus::NotInitialised:
      std::printf("%s.\n", crumbs::StatusText(Area).c_str());
      std::printf(
          "  The recorder writes no source lines and keeps no history until a PEI core\n"
          "  entry line initialises the area; whatever the records hold may be stale.\n");
      break;
    case crumbs::AreaStatus::HistoryCountTooLarge:
      std::printf("breadcrumb area: initialised (0x98 = 0x%02X), but the %s.\n", Area.Enable,
                  crumbs::StatusText(Area).c_str());
      std::printf("  The recorder shifts the history as for 3, so records 3, 2 and 1 are shown.\n");
      break;
  }
  PrintFlags(Flags, -1);
  std::printf("\n");
  PrintRecord("current boot", Area.Current, Xref, XrefName, Flags);
  if (Area.History.empty()) {
    std::printf("\nno earlier boots recorded\n");
    return;
  }
  std::printf("\nearlier boots, most recent first\n");
  for (std::size_t I = 0; I < Area.History.size(); I++) {
    std::string Title = I == 0 ? "1 boot before" : std::to_string(I + 1) + " boots before";
    PrintRecord(Title, Area.History[I], Xref, XrefName, Flags);
  }
}

constexpr char kPortDevice[] = "/dev/port";

crumbs::LoadedBank ReadPort() {
  std::unique_ptr<crumbs::PortIo> Ports = crumbs::OpenPortDevice(kPortDevice, geteuid() == 0);
  crumbs::LoadedBank Loaded;
  Loaded.Bytes = crumbs::ReadLiveBank(*Ports).Bytes;
  Loaded.Form = crumbs::BankForm::Live;
  return Loaded;
}

}  // namespace

int main(int Argc, char **Argv) {
  Options Opts;
  std::string Error;
  if (!ParseOptions(Argc, Argv, &Opts, &Error)) {
    std::fprintf(stderr, "tbcrumbs: %s\n%sTry 'tbcrumbs --help'.\n", Error.c_str(), kUsage);
    return kExitUsage;
  }
  if (Opts.Help) {
    std::printf("%s%s", kUsage, kHelp);
    return Finish();
  }

  crumbs::LoadedBank Loaded;
  std::optional<crumbs::GuidXref> Xref;
  std::string BankName;
  try {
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
  if (Opts.SavePath.has_value()) {
    std::string Failure = crumbs::SaveBankImage(Loaded.Bytes, *Opts.SavePath);
    if (!Failure.empty()) {
      std::fprintf(stderr, "tbcrumbs: %s\n", Failure.c_str());
      return kExitOutputFailed;
    }
  }
  PrintArea(BankName, Loaded, Xref ? &*Xref : nullptr, Opts.XrefPath.value_or(""));
  return Finish();
}
