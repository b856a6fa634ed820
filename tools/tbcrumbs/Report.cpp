// What tbcrumbs prints for a decoded bank: the report for a person, and the
// same as one JSON document for scripts and bug trackers.
#include "tools/tbcrumbs/Report.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>

#include "sim/TextRules.h"

namespace crumbs {

namespace {

// Modules named on a record's line; a cross-reference that gives one key to
// more is listed whole in the JSON document.
constexpr std::size_t kNamesShown = 8;

// Builds the line in two stages: the key as the record stores it, which is printed even without a
// cross-reference, then whatever Match finds for that key. A null Xref ends the line after the
// key, while a cross-reference without a match is named in the text, so a reader can tell the two
// cases apart.
std::string ModuleText(const Breadcrumb &Record, const GuidXref *Xref, const std::string &XrefName) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%s, byte sum 0x%02X", Record.GuidPrefixText().c_str(), Record.GuidSum);
  std::string Line = Text;
  if (Xref == nullptr) return Line;
  // The key is a GUID prefix and a one-byte sum, not a whole GUID, so several modules can share
  // it. That is why the matches form a list joined with "or" instead of a single name.
  std::vector<const XrefEntry *> Found = Xref->Match({Record.GuidPrefix, Record.GuidSum});
  if (Found.empty()) return Line + "  (no GUID in " + XrefName + " matches)";
  Line += "  = ";
  for (std::size_t I = 0; I < Found.size() && I < kNamesShown; I++) {
    Line += (I == 0 ? "" : " or ") + ShownName(Found[I]->Name) + " {" + Found[I]->Guid + "}";
  }
  // With 10 matches the loop above prints 8 and this adds "or 2 more modules of this key"; with
  // exactly 8 nothing is added.
  if (Found.size() > kNamesShown) {
    Line += " or " + std::to_string(Found.size() - kNamesShown) + " more modules of this key (--json lists them)";
  }
  return Line;
}

std::string TimeText(const Breadcrumb &Record) {
  std::string Text = Record.TimeText();
  if (Record.TimeValid()) return Text;
  char Raw[96];
  // The raw bytes go after the decoded text because a stamp that is not valid cannot be worked
  // back to its stored form from the text alone.
  std::snprintf(Raw, sizeof Raw, "  (not a valid time stamp: stored bytes 0x%02X 0x%02X 0x%02X)", Record.Month,
                Record.DayHour, Record.HourMinute);
  return Text + Raw;
}

std::string SourceText(const Breadcrumb &Record) {
  if (Record.FileName.empty() && Record.Line == 0) return "none since the module entry";
  return (Record.FileName.empty() ? std::string("(no file name)") : Record.FileName) + ", line " +
         std::to_string(Record.Line);
}

// The flags of one record (or, with Record -1, of the area).
void PrintFlags(std::FILE *Out, const std::vector<TornFlag> &Flags, int Record) {
  for (const TornFlag &Flag : Flags) {
    // The flags of the area and of the records share one list, so each call filters it by number.
    // A flag whose number no caller asks for would not be printed.
    if (Flag.Record != Record) continue;
    // The labels are padded to 12 characters so that the texts line up. Unlisted is tested before
    // NotKept, the same order KindOf uses for the JSON document.
    const char *Label = Flag.Unlisted ? "not listed  " : Flag.NotKept ? "not kept    " : "torn?       ";
    std::fprintf(Out, "  %s %s\n", Label, Flag.Text.c_str());
  }
}

void PrintRecord(std::FILE *Out, const std::string &Title, const Breadcrumb &Record, const GuidXref *Xref,
                 const std::string &XrefName, const std::vector<TornFlag> &Flags) {
  std::fprintf(Out, "%s (record %u)\n", Title.c_str(), Record.Record);
  // Returns before the field lines and the flags, since 26 zero bytes would otherwise be printed
  // as a module key, a time and a source line.
  if (Record.Empty()) {
    std::fprintf(Out, "  nothing recorded (all 26 bytes are 0)\n");
    return;
  }
  std::fprintf(Out, "  module       %s\n", ModuleText(Record, Xref, XrefName).c_str());
  std::fprintf(Out, "  entered      %s\n", TimeText(Record).c_str());
  std::fprintf(Out, "  last logged  %s\n", SourceText(Record).c_str());
  PrintFlags(Out, Flags, static_cast<int>(Record.Record));
}

std::string FormName(BankForm Form) {
  switch (Form) {
    case BankForm::Image:
      return "256-byte image";
    case BankForm::HexDump:
      return "hex dump";
    case BankForm::Live:
      return "live bank, registers 0x80-0xFF, two reads that agree";
  }
  return "";
}

}  // namespace

// Computes the area and the flags once, so that both reports and Sound() work from the same
// result. The bank's bytes are copied in, but Xref is kept as a pointer: the cross-reference must
// outlive the returned DecodedBank.
DecodedBank Decode(const std::string &Name, const LoadedBank &Loaded, const GuidXref *Xref,
                   const std::string &XrefName, const std::vector<uint8_t> &Unkept) {
  DecodedBank D;
  D.Name = Name;
  D.Loaded = Loaded;
  D.Xref = Xref;
  D.XrefName = XrefName;
  D.Area = DecodeBank(Loaded.Bytes);
  // Stays empty without a cross-reference. That differs from a predicate that answers false for
  // each key, which would say that a list was given and the key is missing from it.
  std::function<bool(const GuidKey &)> Known;
  if (Xref != nullptr) Known = [Xref](const GuidKey &Key) { return !Xref->Match(Key).empty(); };
  D.Unkept = Unkept;
  D.Flags = TornStateFlags(D.Area, Known, D.Unkept);
  return D;
}

// A key the cross-reference does not list is named, but is no tear by itself.
bool DecodedBank::Sound() const {
  for (const TornFlag &Flag : Flags) {
    if (!Flag.Unlisted && !Flag.NotKept) return false;
  }
  // A bank without tears still fails here when its history count is out of range, while an area
  // that is not initialised passes. The program turns false into exit status 3.
  return Area.Status != AreaStatus::HistoryCountTooLarge;
}

namespace {

void PrintReport(std::FILE *Out, const DecodedBank &D) {
  const BreadcrumbArea &Area = D.Area;
  const std::vector<TornFlag> &Flags = D.Flags;
  const GuidXref *Xref = D.Xref;
  const std::string &XrefName = D.XrefName;
  std::fprintf(Out, "bank: %s (%s)\n", D.Name.c_str(), FormName(D.Loaded.Form).c_str());
  switch (Area.Status) {
    case AreaStatus::Ok:
      std::fprintf(Out, "breadcrumb area: initialised (0x98 = 0x%02X), %u earlier boot%s recorded (0x99)\n", Area.Enable,
                  Area.HistoryCount, Area.HistoryCount == 1 ? "" : "s");
      break;
    case AreaStatus::NotInitialised:
      std::fprintf(Out, "%s.\n", StatusText(Area).c_str());
      std::fprintf(Out, 
          "  The recorder writes no source lines and keeps no history until a PEI core\n"
          "  entry line initialises the area; whatever the records hold may be stale.\n");
      break;
    case AreaStatus::HistoryCountTooLarge:
      std::fprintf(Out, "breadcrumb area: initialised (0x98 = 0x%02X), but the %s.\n", Area.Enable,
                  StatusText(Area).c_str());
      std::fprintf(Out, "  The recorder shifts the history as for 3, so records 3, 2 and 1 are shown.\n");
      break;
  }
  if (!D.Unkept.empty()) {
    std::string Registers;
    char Register[8];
    for (std::size_t I = 0; I < D.Unkept.size(); I++) {
      std::snprintf(Register, sizeof Register, "0x%02X", D.Unkept[I]);
      // The register text is wrapped in a std::string because two char pointers cannot be added.
      // The comma goes in front of each register but the first, so 0xB2 and 0xB7 give "0xB2,
      // 0xB7".
      Registers += (I ? ", " : "") + std::string(Register);
    }
    std::fprintf(Out, "not kept by this bank: %s (each reads a byte of its own, whatever is written)\n",
                 Registers.c_str());
  }
  PrintFlags(Out, Flags, -1);
  std::fprintf(Out, "\n");
  PrintRecord(Out, "current boot", Area.Current, Xref, XrefName, Flags);
  if (Area.History.empty()) {
    std::fprintf(Out, "\nno earlier boots recorded\n");
    return;
  }
  std::fprintf(Out, "\nearlier boots, most recent first\n");
  for (std::size_t I = 0; I < Area.History.size(); I++) {
    // The title counts boots backwards from the current one, so index 0 is "1 boot before" and
    // index 2 is "3 boots before". The record number PrintRecord puts beside it is the record's
    // own and follows a separate count.
    std::string Title = I == 0 ? "1 boot before" : std::to_string(I + 1) + " boots before";
    PrintRecord(Out, Title, Area.History[I], Xref, XrefName, Flags);
  }
}

}  // namespace

// Renders through a memory stream, so that PrintReport can use fprintf and the caller still gets
// one string to write in a single step.
std::string TextReport(const DecodedBank &D) {
  char *Text = nullptr;
  std::size_t Size = 0;
  std::FILE *Out = ::open_memstream(&Text, &Size);
  if (Out == nullptr) throw std::bad_alloc();
  PrintReport(Out, D);
  // The stream must be closed before Text and Size are read, since open_memstream only settles
  // them on a flush or a close. The buffer is the caller's to free even when closing fails, so the
  // free comes before the throw.
  bool Failed = std::fclose(Out) != 0;
  std::string Report = Text != nullptr ? std::string(Text, Size) : std::string();
  std::free(Text);
  if (Failed) throw std::bad_alloc();
  return Report;
}

namespace {

using Json = nlohmann::ordered_json;

std::string HexBytes(const uint8_t *Bytes, std::size_t Size) {
  std::string Text;
  for (std::size_t I = 0; I < Size; I++) Text += textrules::HexByteText(Bytes[I]);
  return Text;
}

// Well-formed UTF-8 (RFC 3629): no overlong form, no surrogate, nothing
// past U+10FFFF; the same the JSON document's writer takes as it is.
bool IsUtf8(const std::string &Text) {
  std::size_t I = 0;
  while (I < Text.size()) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    // Bytes 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and F5
    // and above would pass the last code point. All of them get length 0 and are refused below.
    std::size_t Length = C < 0x80 ? 1 : C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3
                                      : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
    // Refuses a sequence cut short by the end of the text, which also keeps the reads below inside
    // the string.
    if (Length == 0 || I + Length > Text.size()) return false;
    unsigned char Second = Length > 1 ? static_cast<unsigned char>(Text[I + 1]) : 0x80;
    // Only the second byte has a range that depends on the first. E0 and F0 raise the lower bound
    // against overlong forms, ED lowers the upper bound to keep surrogates out, and F4 stops at 8F
    // because F4 90 80 80 would be U+110000.
    unsigned char Low = C == 0xE0 ? 0xA0 : C == 0xF0 ? 0x90 : 0x80;
    unsigned char High = C == 0xED ? 0x9F : C == 0xF4 ? 0x8F : 0xBF;
    if (Length > 1 && (Second < Low || Second > High)) return false;
    for (std::size_t K = 2; K < Length; K++) {
      if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) return false;
    }
    I += Length;
  }
  return true;
}

// A cross-reference name for scripts: whole, as the file gives it. A name
// that is not UTF-8 shows U+FFFD for each byte that is not, and carries its
// bytes as hex in name_bytes, from which a script gets it back exactly.
Json ModuleJson(const XrefEntry &Entry) {
  Json Module = {{"name", Entry.Name}, {"guid", Entry.Guid}};
  // The name is stored above with its bytes unchanged. The U+FFFD replacement happens later, when
  // JsonReport dumps the document, so the hex has to be taken from the original bytes here.
  if (!IsUtf8(Entry.Name)) {
    Module["name_bytes"] = HexBytes(reinterpret_cast<const uint8_t *>(Entry.Name.data()), Entry.Name.size());
  }
  return Module;
}

// Scripts compare these strings, so changing one changes the JSON format. The wording for people
// is in FormName and can be edited on its own.
const char *FormKey(BankForm Form) {
  switch (Form) {
    case BankForm::Image:
      return "image";
    case BankForm::HexDump:
      return "hex dump";
    case BankForm::Live:
      return "live";
  }
  return "";
}

const char *StatusKey(AreaStatus Status) {
  switch (Status) {
    case AreaStatus::Ok:
      return "initialised";
    case AreaStatus::NotInitialised:
      return "not initialised";
    case AreaStatus::HistoryCountTooLarge:
      return "history count out of range";
  }
  return "";
}

// Which of a record's flags a list holds: its tears, the note that the
// cross-reference does not list its key, or the note on fields not kept.
enum class FlagKind { Torn, Unlisted, NotKept };

// Gives each flag exactly one kind, so that it lands in one JSON list and not in two. Unlisted
// wins if both marks are set.
FlagKind KindOf(const TornFlag &Flag) {
  return Flag.Unlisted ? FlagKind::Unlisted : Flag.NotKept ? FlagKind::NotKept : FlagKind::Torn;
}

// The texts of one record's flags of a kind (Record -1: the area's).
Json FlagTexts(const std::vector<TornFlag> &Flags, int Record, FlagKind Kind = FlagKind::Torn) {
  // Made an array explicitly, because a default-constructed Json is null and a record without
  // flags should give [].
  Json Texts = Json::array();
  for (const TornFlag &Flag : Flags) {
    if (Flag.Record == Record && KindOf(Flag) == Kind) Texts.push_back(Flag.Text);
  }
  return Texts;
}

Json RecordJson(const DecodedBank &D, const Breadcrumb &R, unsigned BootsBefore) {
  Json J;
  // ordered_json keeps keys in the order they are first set, so the order of these assignments is
  // the order of the fields in the document.
  J["record"] = R.Record;
  J["boots_before"] = BootsBefore;
  J["empty"] = R.Empty();
  J["entry_stamped"] = R.EntryStamped();
  J["guid_prefix"] = R.GuidPrefixText();
  J["guid_sum"] = R.GuidSum;
  // The modules key is absent without a cross-reference and [] when one was given but lists no
  // match, so a script can tell the two apart.
  if (D.Xref != nullptr) {
    Json Modules = Json::array();
    for (const XrefEntry *Entry : D.Xref->Match({R.GuidPrefix, R.GuidSum})) {
      Modules.push_back(ModuleJson(*Entry));
    }
    J["modules"] = Modules;
  }
  J["reserved"] = R.Reserved;
  J["time"] = {{"month", R.Month}, {"day", R.Day},         {"hour", R.Hour},
               {"minute", R.Minute}, {"valid", R.TimeValid()}, {"text", R.TimeText()}};
  J["file_name"] = R.FileName;
  // The hex keeps the stored bytes exactly, whatever the dump has to replace in file_name.
  J["file_name_bytes"] = HexBytes(R.FileNameBytes.data(), R.FileNameBytes.size());
  J["line"] = R.Line;
  J["flags"] = FlagTexts(D.Flags, static_cast<int>(R.Record));
  J["not_listed"] = FlagTexts(D.Flags, static_cast<int>(R.Record), FlagKind::Unlisted);
  J["not_kept"] = FlagTexts(D.Flags, static_cast<int>(R.Record), FlagKind::NotKept);
  return J;
}

}  // namespace

std::string JsonReport(const DecodedBank &D) {
  Json J;
  // Each inner pair begins with a string, so the library reads the braces as an object and not as
  // an array. The registers become one hex string, the unkept ones an array of numbers.
  J["bank"] = {{"name", D.Name}, {"form", FormKey(D.Loaded.Form)},
               {"registers", HexBytes(D.Loaded.Bytes.data(), D.Loaded.Bytes.size())},
               {"unkept", D.Unkept}};
  J["area"] = {{"enable", D.Area.Enable},
               {"history_count", D.Area.HistoryCount},
               {"status", StatusKey(D.Area.Status)},
               {"message", StatusText(D.Area)},
               {"flags", FlagTexts(D.Flags, -1)}};
  Json Records = Json::array();
  Records.push_back(RecordJson(D, D.Area.Current, 0));
  for (std::size_t I = 0; I < D.Area.History.size(); I++) {
    Records.push_back(RecordJson(D, D.Area.History[I], static_cast<unsigned>(I + 1)));
  }
  J["records"] = Records;
  J["sound"] = D.Sound();
  // Names come from the input; whatever bytes they hold, the document stays
  // valid UTF-8.
  return J.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace crumbs
