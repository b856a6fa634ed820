// The two forms a CMOS bank arrives in. Hex dumps come from many tools (a
// plain list of bytes, "00: 12 34 ...", "0000  12 34 ...", hexdump -C with
// its character column and "*" for repeated lines, xxd); the addresses, when
// present, are checked so that a dump with a line missing is refused rather
// than decoded at the wrong registers.
#include "tools/tbcrumbs/BankInput.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "sim/TextRules.h"

namespace crumbs {

namespace {

constexpr std::size_t kBankSize = 256;
// A hex dump of 256 registers is a few KB; hexdump -C with comments around
// stays far below this. More is not a bank, and is not read to the end.
constexpr std::size_t kMaxBankInput = 64 * 1024;

std::string Hex(std::size_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%zX", Value);
  return Text;
}

std::string WithoutHexPrefix(const std::string &Text) {
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) return Text.substr(2);
  return Text;
}

// Text that no hex dump holds: NUL bytes, other control characters, or
// bytes outside ASCII.
bool LooksBinary(const std::string &Content) {
  for (unsigned char C : Content) {
    if (C >= 0x80 || (C < 0x20 && C != '\t' && C != '\n' && C != '\r' && C != '\f' && C != '\v')) return true;
  }
  return false;
}

struct Token {
  std::string Text;
  std::size_t Column;  // 1-based
};

std::vector<Token> Tokens(const std::string &Line) {
  std::vector<Token> Found;
  std::size_t I = 0;
  while (I < Line.size()) {
    while (I < Line.size() && std::isspace(static_cast<unsigned char>(Line[I]))) I++;
    std::size_t Start = I;
    while (I < Line.size() && !std::isspace(static_cast<unsigned char>(Line[I]))) I++;
    if (I > Start) Found.push_back({Line.substr(Start, I - Start), Start + 1});
  }
  return Found;
}

class HexDumpReader {
 public:
  explicit HexDumpReader(const std::string &Name) : Name_(Name) {}

  Bank Read(const std::string &Content) {
    std::istringstream Lines(Content);
    std::string Line;
    while (std::getline(Lines, Line)) {
      LineNumber_++;
      ReadLine(Line);
    }
    if (Squeezed_) Fail("the dump ends in \"*\" without the address line that closes it");
    SettleGroupOrder();
    if (Bytes_.empty()) throw InputError(Name_ + ": no hex bytes found (expected a 256-byte image or a hex dump)");
    if (Bytes_.size() != kBankSize) {
      throw InputError(Name_ + ": the hex dump holds " + std::to_string(Bytes_.size()) +
                       " bytes; a CMOS bank has 256 (register r at byte r)");
    }
    Bank Result{};
    std::copy(Bytes_.begin(), Bytes_.end(), Result.begin());
    return Result;
  }

 private:
  [[noreturn]] void Fail(const std::string &What, std::size_t Column = 0) const {
    std::string Where = Name_ + ":" + std::to_string(LineNumber_);
    if (Column != 0) Where += ":" + std::to_string(Column);
    throw InputError(Where + ": " + What);
  }

  void ReadLine(std::string Line) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    const std::string Raw = Line;
    // hexdump -C's character column, then comments.
    Line = Line.substr(0, Line.find('|'));
    Line = Line.substr(0, Line.find('#'));
    std::vector<Token> Parts = Tokens(Line);
    if (Parts.empty()) return;
    if (Parts.size() == 1 && Parts[0].Text.size() > 8 && Parts[0].Text.size() % 2 == 0 &&
        textrules::IsHexDigits(Parts[0].Text)) {
      Fail("a line of " + std::to_string(Parts[0].Text.size()) +
               " hex digits without spaces or an address: a plain dump (xxd -p) is not read, since nothing in it "
               "shows where a byte is left out; dump with hexdump -C or xxd -g1",
           Parts[0].Column);
    }
    if (Parts.size() == 1 && Parts[0].Text == "*") {
      if (LastLine_.empty()) Fail("\"*\" (repeat the line before) with no line before it", Parts[0].Column);
      Squeezed_ = true;
      return;
    }

    std::size_t First = 0;
    std::optional<std::size_t> Address = AddressOf(Parts, &First);
    bool ColonAddress = Address.has_value() && Parts[0].Text.back() == ':';
    if (Address.has_value()) {
      PlaceAt(*Address, Parts[0]);
      // After "address:" a double space ends the bytes and starts xxd's
      // character column.
      if (ColonAddress && First < Parts.size()) {
        std::size_t Gap = Line.find("  ", Parts[First].Column - 1);
        if (Gap != std::string::npos) {
          std::vector<Token> Kept(Parts.begin(), Parts.begin() + static_cast<std::ptrdiff_t>(First));
          for (std::size_t I = First; I < Parts.size() && Parts[I].Column - 1 < Gap; I++) Kept.push_back(Parts[I]);
          Parts = Kept;
        }
      }
    } else if (Squeezed_) {
      Fail("a line without an address after \"*\": the repeated lines cannot be counted "
           "(dump with addresses, or with -v so that no line is left out)",
           Parts[0].Column);
    }

    std::vector<uint8_t> LineBytes;
    std::vector<std::size_t> Groups;  // bytes per token, when a token holds more than one
    for (std::size_t I = First; I < Parts.size(); I++) {
      const Token &Part = Parts[I];
      std::string Digits = WithoutHexPrefix(Part.Text);
      if (!textrules::IsHexDigits(Digits) || Digits.size() % 2 != 0) {
        Fail(Quoted(Part.Text) + " is not a hex byte (two hex digits, or groups of them)", Part.Column);
      }
      // hexdump and od without -C or -tx1 print 16-bit words in little-endian
      // order; only xxd's groups (after "address:") are bytes as written.
      if (Digits.size() > 2 && !ColonAddress) {
        Fail(Quoted(Part.Text) +
                 " is a group of digits: groups are read only after an \"address:\" as xxd prints them, "
                 "since hexdump and od print byte-swapped words (use hexdump -C or od -Ax -tx1)",
             Part.Column);
      }
      for (std::size_t D = 0; D < Digits.size(); D += 2) {
        LineBytes.push_back(static_cast<uint8_t>(textrules::HexDigitValue(Digits[D]) * 16 +
                                                 textrules::HexDigitValue(Digits[D + 1])));
      }
      Groups.push_back(Digits.size() / 2);
    }
    if (LineBytes.empty()) return;  // an address alone closes the dump
    if (Bytes_.size() + LineBytes.size() > kBankSize) {
      Fail("more than 256 bytes: a CMOS bank has 256 registers", Parts[First].Column);
    }
    bool Grouped = false;
    for (std::size_t Size : Groups) Grouped = Grouped || Size > 1;
    if (!Grouped) Groups.clear();
    if (Grouped) WeighGroupOrder(Raw, LineBytes, Groups);
    AddLine(LineBytes, Groups);
  }

  void AddLine(const std::vector<uint8_t> &LineBytes, const std::vector<std::size_t> &Groups) {
    if (!Groups.empty()) GroupedLines_.push_back({Bytes_.size(), Groups});
    Bytes_.insert(Bytes_.end(), LineBytes.begin(), LineBytes.end());
    LastLine_ = LineBytes;
    LastGroups_ = Groups;
  }

  // Groups of digits after "address:" are bytes as written in xxd's output
  // and little-endian words in xxd -e's, which look alike; the character
  // column, in memory order in both, tells them apart where it shows a
  // printable byte. Each grouped line is weighed here and the dump's order
  // settled at its end.
  static std::vector<uint8_t> Swapped(const std::vector<uint8_t> &Bytes, std::size_t At,
                                      const std::vector<std::size_t> &Groups) {
    std::vector<uint8_t> Out;
    for (std::size_t Size : Groups) {
      Out.insert(Out.end(), std::make_reverse_iterator(Bytes.begin() + static_cast<std::ptrdiff_t>(At + Size)),
                 std::make_reverse_iterator(Bytes.begin() + static_cast<std::ptrdiff_t>(At)));
      At += Size;
    }
    return Out;
  }

  static bool ColumnShows(const std::string &Column, const std::vector<uint8_t> &Bytes) {
    for (std::size_t I = 0; I < Bytes.size(); I++) {
      char Shown = Bytes[I] >= 0x20 && Bytes[I] < 0x7F ? static_cast<char>(Bytes[I]) : '.';
      if (Column[I] != Shown) return false;
    }
    return true;
  }

  void WeighGroupOrder(const std::string &Raw, const std::vector<uint8_t> &LineBytes,
                       const std::vector<std::size_t> &Groups) {
    std::vector<uint8_t> Reversed = Swapped(LineBytes, 0, Groups);
    if (Reversed == LineBytes) return;  // either order gives these bytes
    // xxd's column has one character a byte and ends the line.
    bool HasColumn = Raw.size() >= LineBytes.size() + 2 &&
                     Raw.compare(Raw.size() - LineBytes.size() - 2, 2, "  ") == 0;
    std::string Column = HasColumn ? Raw.substr(Raw.size() - LineBytes.size()) : "";
    bool AsWritten = HasColumn && ColumnShows(Column, LineBytes);
    bool AsSwapped = HasColumn && ColumnShows(Column, Reversed);
    if (HasColumn && !AsWritten && !AsSwapped) {
      Fail("the character column does not show the bytes of the line in either order of its groups");
    }
    if (AsWritten && !AsSwapped && !WrittenLine_) WrittenLine_ = LineNumber_;
    if (AsSwapped && !AsWritten && !SwappedLine_) SwappedLine_ = LineNumber_;
    if (AsWritten == AsSwapped && !UntoldLine_) UntoldLine_ = LineNumber_;
    if (WrittenLine_ && SwappedLine_) {
      Fail("the character column shows the groups as written on line " + std::to_string(*WrittenLine_) +
           " and byte-swapped (xxd -e) on line " + std::to_string(*SwappedLine_) + ": not one dump");
    }
  }

  void SettleGroupOrder() {
    if (GroupedLines_.empty()) return;
    if (SwappedLine_) {
      for (const GroupedLine &Line : GroupedLines_) {
        std::vector<uint8_t> Right = Swapped(Bytes_, Line.Offset, Line.Groups);
        std::copy(Right.begin(), Right.end(), Bytes_.begin() + static_cast<std::ptrdiff_t>(Line.Offset));
      }
      return;
    }
    if (WrittenLine_ || !UntoldLine_) return;
    LineNumber_ = *UntoldLine_;
    Fail("groups of digits after \"address:\" are bytes as written in xxd's dump and byte-swapped words in "
         "xxd -e's, and no character column here shows which (no printable byte tells them apart); dump with "
         "xxd -g1 or hexdump -C");
  }

  // The line's address when its first token is one: "a0:", "0x00a0:", or a
  // number of other than two digits ("0000", "000000a0") followed by data
  // or standing alone. First is set to the index of the first data token.
  std::optional<std::size_t> AddressOf(const std::vector<Token> &Parts, std::size_t *First) const {
    const std::string &Text = Parts[0].Text;
    std::string Digits = WithoutHexPrefix(Text.back() == ':' ? Text.substr(0, Text.size() - 1) : Text);
    bool Marked = Text.back() == ':';
    if (!Marked && !(textrules::IsHexDigits(Digits) && Digits.size() != 2)) {
      *First = 0;
      return std::nullopt;
    }
    uint64_t Address = 0;
    if (Digits.size() > 8 || !textrules::ParseHexDigits(Digits, &Address))
      Fail(Quoted(Text) + " is not an address", Parts[0].Column);
    *First = 1;
    return static_cast<std::size_t>(Address);
  }

  // od prints octal addresses unless told otherwise; an address that does
  // not fit as hex but would as octal is most likely that.
  static std::optional<std::size_t> OctalValue(const Token &Where) {
    std::string Digits = WithoutHexPrefix(Where.Text);
    if (!Digits.empty() && Digits.back() == ':') Digits.pop_back();
    if (Digits.size() < 3 || Digits.size() > 8 || Digits.find_first_not_of("01234567") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoul(Digits, nullptr, 8));
  }

  bool FitsAfterSqueeze(std::size_t Address) const {
    return Address > Bytes_.size() && Address <= kBankSize && (Address - Bytes_.size()) % LastLine_.size() == 0;
  }

  static std::string OctalHint(bool LooksOctal) {
    return LooksOctal ? "; addresses are read as hex, and these look octal (od -Ax -tx1 prints hex ones)" : "";
  }

  // Checks the address against the bytes read so far; after "*" the line
  // before is repeated up to it.
  void PlaceAt(std::size_t Address, const Token &Where) {
    std::size_t Column = Where.Column;
    if (Squeezed_) {
      Squeezed_ = false;
      std::optional<std::size_t> Octal = OctalValue(Where);
      bool LooksOctal = Octal.has_value() && FitsAfterSqueeze(*Octal);
      if (Address > kBankSize) {
        Fail("address " + Hex(Address) + " is beyond the 256-register bank" + OctalHint(LooksOctal), Column);
      }
      if (!FitsAfterSqueeze(Address)) {
        Fail("address " + Hex(Address) + " after \"*\" is not a whole number of repeated lines on from " +
                 Hex(Bytes_.size()) + OctalHint(LooksOctal),
             Column);
      }
      while (Bytes_.size() < Address) AddLine(LastLine_, LastGroups_);
      return;
    }
    if (Address != Bytes_.size()) {
      Fail("address " + Hex(Address) + " does not follow on from the bytes before it (" + Hex(Bytes_.size()) +
               " read so far)" + OctalHint(OctalValue(Where) == Bytes_.size()),
           Column);
    }
  }

  std::string Name_;
  std::size_t LineNumber_ = 0;
  std::vector<uint8_t> Bytes_;
  std::vector<uint8_t> LastLine_;
  std::vector<std::size_t> LastGroups_;
  bool Squeezed_ = false;
  struct GroupedLine {
    std::size_t Offset;
    std::vector<std::size_t> Groups;
  };
  std::vector<GroupedLine> GroupedLines_;
  // The first line whose character column shows the groups as written, as
  // byte-swapped, or does not tell.
  std::optional<std::size_t> WrittenLine_, SwappedLine_, UntoldLine_;
};

}  // namespace

namespace {

// The Unicode encoding a byte-order mark at the start names, if any.
const char *ByteOrderMark(const std::string &Content) {
  if (Content.rfind("\xEF\xBB\xBF", 0) == 0) return "UTF-8 (EF BB BF)";
  if (Content.rfind("\xFF\xFE", 0) == 0) return "UTF-16 little-endian (FF FE)";
  if (Content.rfind("\xFE\xFF", 0) == 0) return "UTF-16 big-endian (FE FF)";
  return nullptr;
}

// Text after its byte-order mark: UTF-8 text that is ASCII, or UTF-16 text
// whose every other byte is 0.
bool TextAfterMark(const std::string &Content) {
  if (Content[0] == '\xEF') return !LooksBinary(Content.substr(3));
  std::string Narrow;
  std::size_t Low = Content[0] == '\xFF' ? 0 : 1;
  for (std::size_t I = 2; I + 1 < Content.size(); I += 2) {
    if (Content[I + 1 - Low] != 0) return false;
    Narrow += Content[I + Low];
  }
  return !LooksBinary(Narrow);
}

}  // namespace

LoadedBank ParseBank(const std::string &Content, const std::string &Name) {
  LoadedBank Loaded;
  if (Content.empty()) throw InputError(Name + ": the file is empty (expected a 256-byte image or a hex dump)");
  // 256 bytes are an image unless they are text: a short hex dump, or a
  // note, of that size is read as the text it is.
  const char *Mark = ByteOrderMark(Content);
  bool Text = Mark != nullptr ? TextAfterMark(Content) : !LooksBinary(Content);
  if (Content.size() == kBankSize && !Text) {
    std::copy(Content.begin(), Content.end(), Loaded.Bytes.begin());
    Loaded.Form = BankForm::Image;
    return Loaded;
  }
  if (Mark != nullptr) {
    throw InputError(Name + ": starts with the byte-order mark of " + Mark +
                     ": the dump was saved as Unicode text; save it as plain ASCII text");
  }
  if (!Text) {
    throw InputError(Name + ": " + std::to_string(Content.size()) +
                     " bytes of binary data; a CMOS bank image is exactly 256 bytes");
  }
  Loaded.Bytes = HexDumpReader(Name).Read(Content);
  Loaded.Form = BankForm::HexDump;
  return Loaded;
}

std::string ReadLimited(std::istream &In, const std::string &Name, std::size_t Limit, const std::string &Expected) {
  std::string Content;
  char Chunk[64 * 1024];
  while (Content.size() <= Limit && In.read(Chunk, sizeof Chunk).gcount() > 0) {
    Content.append(Chunk, static_cast<std::size_t>(In.gcount()));
  }
  if (In.bad()) throw InputError(Name + ": cannot be read");
  if (Content.size() > Limit) {
    const std::string Size = Limit % (1024 * 1024) == 0 ? std::to_string(Limit / (1024 * 1024)) + " MiB"
                                                        : std::to_string(Limit / 1024) + " KiB";
    throw InputError(Name + ": more than " + Size + "; " + Expected + " (the rest was not read)");
  }
  return Content;
}

std::string Escaped(const std::string &Text) {
  std::string Shown;
  for (unsigned char C : Text) {
    if (C == '\\') {
      Shown += "\\\\";
    } else if (C >= 0x20 && C < 0x7F) {
      Shown += static_cast<char>(C);
    } else {
      char Code[8];
      std::snprintf(Code, sizeof Code, "\\x%02X", C);
      Shown += Code;
    }
  }
  return Shown;
}

namespace {

// Text escaped, cut to its first Limit bytes when longer.
std::string Excerpt(const std::string &Text, std::size_t Limit, const char *Quote) {
  if (Text.size() <= Limit) return Quote + Escaped(Text) + Quote;
  return Quote + Escaped(Text.substr(0, Limit)) + "..." + Quote + " (" + std::to_string(Text.size()) +
         " characters)";
}

}  // namespace

std::string Quoted(const std::string &Text) { return Excerpt(Text, 40, "\""); }

std::string ShownName(const std::string &Name) { return Excerpt(Name, 64, ""); }

LoadedBank LoadBank(const std::string &Path) {
  const std::string Expected = "a CMOS bank is a 256-byte image or a hex dump of a few KB";
  if (Path == "-") return ParseBank(ReadLimited(std::cin, "standard input", kMaxBankInput, Expected), "standard input");
  std::error_code Ignored;
  if (std::filesystem::is_directory(Path, Ignored)) throw InputError(Path + ": is a folder, not a file");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw InputError(Path + ": cannot be opened");
  return ParseBank(ReadLimited(In, Path, kMaxBankInput, Expected), Path);
}

}  // namespace crumbs
