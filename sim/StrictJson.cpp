// Strict JSON reading: located errors, repeated keys refused, integer or
// "0x..." numbers, closest-field suggestions and file reading.
#include "sim/StrictJson.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/TextRules.h"

namespace sim::json {

namespace {

// How much of a long reason of the parser's a message keeps.
constexpr size_t kReasonExcerpt = 120;

bool IsUtf8Continuation(char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

// Small limits read best in decimal ("0 to 31"), register-sized ones in hex.
std::string FormatLimit(uint64_t Value) {
  if (Value < 0x100) {
    return std::to_string(Value);
  }
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

enum class TextNumber { Ok, NotANumber, Overflow };

// "0x..." with at least one hex digit.
TextNumber ParseHexText(const std::string &Text, uint64_t *Value) {
  if (Text.size() < 3 || Text[0] != '0' || (Text[1] != 'x' && Text[1] != 'X')) {
    return TextNumber::NotANumber;
  }
  uint64_t V = 0;
  bool Overflow = false;
  for (size_t I = 2; I < Text.size(); I++) {
    int D = textrules::HexDigitValue(Text[I]);
    if (D < 0) return TextNumber::NotANumber;
    if (V >> 60) Overflow = true;
    V = (V << 4) | static_cast<uint64_t>(D);
  }
  *Value = V;
  return Overflow ? TextNumber::Overflow : TextNumber::Ok;
}

// A numbered object key: decimal digits or "0x...".
TextNumber ParseKeyText(const std::string &Text, uint64_t *Value) {
  if (Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    return ParseHexText(Text, Value);
  }
  if (Text.empty()) return TextNumber::NotANumber;
  uint64_t V = 0;
  bool Overflow = false;
  for (char C : Text) {
    if (C < '0' || C > '9') return TextNumber::NotANumber;
    uint64_t D = static_cast<uint64_t>(C - '0');
    if (V > (std::numeric_limits<uint64_t>::max() - D) / 10) Overflow = true;
    V = V * 10 + D;
  }
  *Value = V;
  return Overflow ? TextNumber::Overflow : TextNumber::Ok;
}

// Builds the document from the parser's events (the parser and this
// builder keep their own stacks, so nesting depth costs no native stack),
// refuses a key given twice in one object (which a plain parse would
// silently collapse) with its path, and keeps where a parse error was.
class DocumentBuilder {
 public:
  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool Value) { return Put(Value) != nullptr; }
  bool number_integer(Json::number_integer_t Value) { return Put(Value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t Value) { return Put(Value) != nullptr; }
  bool number_float(Json::number_float_t Value, const Json::string_t &) { return Put(Value) != nullptr; }
  bool string(Json::string_t &Value) { return Put(std::move(Value)) != nullptr; }
  bool binary(Json::binary_t &Value) { return Put(Json::binary(std::move(Value))) != nullptr; }
  bool start_object(size_t) { return Open(Json::object()); }
  bool start_array(size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t &Key) {
    Frame &Top = Frames_.back();
    Top.Key = Key;
    if (Top.Container->contains(Key)) {
      Duplicate_ = CurrentPath();
      return false;
    }
    return true;
  }
  bool parse_error(size_t Byte, const std::string &Token, const Json::exception &Error) {
    ErrorByte_ = Byte;
    ErrorToken_ = Token;
    ErrorId_ = Error.id;
    ErrorText_ = Error.what();
    return false;
  }

  Json &Root() { return Root_; }
  const std::optional<std::string> &Duplicate() const { return Duplicate_; }
  size_t ErrorByte() const { return ErrorByte_; }
  const std::string &ErrorToken() const { return ErrorToken_; }
  int ErrorId() const { return ErrorId_; }
  const std::string &ErrorText() const { return ErrorText_; }

 private:
  struct Frame {
    Json *Container;
    std::string Key;  // objects: the key whose value comes next
  };

  // Where the next value goes: the root, the end of a list or the key of an
  // object. A container's address stays put while it is open, since its
  // parent gains nothing before it closes.
  Json *Put(Json &&Value) {
    if (Frames_.empty()) {
      Root_ = std::move(Value);
      return &Root_;
    }
    Frame &Top = Frames_.back();
    if (Top.Container->is_array()) {
      Top.Container->push_back(std::move(Value));
      return &Top.Container->back();
    }
    Json &Slot = (*Top.Container)[Top.Key];
    Slot = std::move(Value);
    return &Slot;
  }

  bool Open(Json &&Empty) {
    Frames_.push_back({Put(std::move(Empty)), {}});
    return true;
  }

  bool Close() {
    Frames_.pop_back();
    return true;
  }

  std::string CurrentPath() const {
    std::string Path;
    for (const Frame &F : Frames_) {
      Path = F.Container->is_array() ? Element(Path, F.Container->size() - 1) : Member(Path, F.Key);
    }
    return Path;
  }

  Json Root_;
  std::vector<Frame> Frames_;
  std::optional<std::string> Duplicate_;
  size_t ErrorByte_ = 0;
  std::string ErrorToken_;
  int ErrorId_ = 0;
  std::string ErrorText_;
};

// A JSON path in a message: one nested thousands deep is cut to its start
// and its end (never inside a character), so that the message stays short.
std::string CutPath(const std::string &Path) {
  constexpr size_t kHead = 120;
  constexpr size_t kTail = 60;
  if (Path.size() <= kHead + kTail) return Path;
  size_t Head = kHead;
  while (Head > 0 && IsUtf8Continuation(Path[Head])) Head--;
  size_t Tail = Path.size() - kTail;
  while (Tail < Path.size() && IsUtf8Continuation(Path[Tail])) Tail++;
  return Path.substr(0, Head) + "... (" + std::to_string(Path.size()) + " characters) ..." + Path.substr(Tail);
}

// ":line:column" of the character the parser stopped at; Byte counts the
// characters read, from 1.
std::string ParseErrorLocation(const std::string &Text, size_t Byte) {
  size_t Index = Byte == 0 ? 0 : Byte - 1;
  if (Index > Text.size()) Index = Text.size();
  size_t Line = 1;
  size_t LineStart = 0;
  for (size_t I = 0; I < Index; I++) {
    if (Text[I] == '\n') {
      Line++;
      LineStart = I + 1;
    }
  }
  return ":" + std::to_string(Line) + ":" + std::to_string(Index - LineStart + 1);
}

// The parser's own words without its exception tag and position.
std::string ParseErrorReason(const std::string &What) {
  size_t Column = What.find("column ");
  if (Column != std::string::npos) {
    size_t Colon = What.find(": ", Column);
    if (Colon != std::string::npos) return What.substr(Colon + 2);
  }
  size_t Tag = What.find("] ");
  return Tag == std::string::npos ? What : What.substr(Tag + 2);
}

// Edit distance, for suggesting the field a typo meant.
size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); J++) Row[J] = J;
  for (size_t I = 1; I <= A.size(); I++) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); J++) {
      size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] != B[J - 1] ? 1 : 0)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at Text[I] (2 to 4), or 0.
size_t Utf8SequenceLength(std::string_view Text, size_t I) {
  unsigned char Lead = static_cast<unsigned char>(Text[I]);
  size_t Length = Lead >= 0xC2 && Lead <= 0xDF ? 2 : Lead >= 0xE0 && Lead <= 0xEF ? 3 : Lead >= 0xF0 && Lead <= 0xF4 ? 4 : 0;
  if (Length == 0 || Text.size() - I < Length) return 0;
  for (size_t K = 1; K < Length; K++) {
    if (!IsUtf8Continuation(Text[I + K])) return 0;
  }
  // No overlong form, no surrogate, nothing past U+10FFFF.
  unsigned char Second = static_cast<unsigned char>(Text[I + 1]);
  if ((Lead == 0xE0 && Second < 0xA0) || (Lead == 0xED && Second > 0x9F) || (Lead == 0xF0 && Second < 0x90) ||
      (Lead == 0xF4 && Second > 0x8F)) {
    return 0;
  }
  return Length;
}

// Text for a terminal: C0 controls, DEL and bytes that are not UTF-8 as
// \xNN, C1 controls (U+0080 to U+009F) as \u00NN, everything else as it is.
std::string EscapeControls(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  char Escape[8];
  for (size_t I = 0; I < Text.size(); I++) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C >= 0x20 && C < 0x7F) {
      Out += Text[I];
      continue;
    }
    size_t Length = C < 0x80 ? 0 : Utf8SequenceLength(Text, I);
    if (Length == 2 && C == 0xC2 && static_cast<unsigned char>(Text[I + 1]) <= 0x9F) {
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", static_cast<unsigned char>(Text[I + 1]));
    } else if (Length == 0) {
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", C);
    } else {
      Out.append(Text.substr(I, Length));
      I += Length - 1;
      continue;
    }
    Out += Escape;
    I += Length == 0 ? 0 : Length - 1;
  }
  return Out;
}

}  // namespace

std::string Excerpt(const std::string &Text, size_t Max) {
  // Characters, not bytes: a cut never splits a UTF-8 sequence.
  size_t Characters = 0;
  size_t Cut = Text.size();
  for (size_t I = 0; I < Text.size(); I++) {
    if (IsUtf8Continuation(Text[I])) continue;
    if (Characters == Max) Cut = I;
    Characters++;
  }
  if (Characters <= Max) return EscapeControls(Text);
  return EscapeControls(std::string_view(Text).substr(0, Cut)) + "... (" + std::to_string(Characters) +
         " characters)";
}

std::string Shown(const Json &Value) { return Excerpt(Value.dump()); }

std::string Member(const std::string &Path, const std::string &Key) {
  std::string Shown = Excerpt(Key);
  return Path.empty() ? Shown : Path + "." + Shown;
}

std::string Element(const std::string &Path, size_t Index) {
  return Path + "[" + std::to_string(Index) + "]";
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// How a value appears in a message after "found".
std::string Describe(const Json &Value) {
  switch (Value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return Value.get<bool>() ? "true" : "false";
    case Json::value_t::string:
      return "the string " + Shown(Value);
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    default:
      return "the number " + Shown(Value);
  }
}

// The whole file, or false with the system's reason.
FileRead ReadFileBytes(const std::string &Path, size_t Limit, std::vector<uint8_t> *Bytes, std::string *Reason) {
  std::FILE *File = std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    *Reason = std::strerror(errno);
    return FileRead::Failed;
  }
  Bytes->clear();
  uint8_t Chunk[65536];
  size_t Got;
  bool TooLarge = false;
  while (!TooLarge && (Got = std::fread(Chunk, 1, sizeof(Chunk), File)) > 0) {
    TooLarge = Got > Limit - Bytes->size();
    if (!TooLarge) Bytes->insert(Bytes->end(), Chunk, Chunk + Got);
  }
  bool Failed = !TooLarge && std::ferror(File) != 0;
  int Error = errno;
  std::fclose(File);
  if (TooLarge) {
    Bytes->clear();
    return FileRead::TooLarge;
  }
  if (Failed) {
    *Reason = std::strerror(Error);
    return FileRead::Failed;
  }
  return FileRead::Ok;
}

std::string_view ClosestName(std::string_view Key, const std::vector<std::string_view> &Known) {
  // A key of at least 4 characters that begins exactly one name is that
  // name cut short ("root_port_dev").
  constexpr size_t kShortestAbbreviation = 4;
  std::string_view Abbreviated;
  size_t Begun = 0;
  for (std::string_view Name : Known) {
    if (Key.size() >= kShortestAbbreviation && Key.size() < Name.size() && Name.substr(0, Key.size()) == Key) {
      Abbreviated = Name;
      Begun++;
    }
  }
  if (Begun == 1) return Abbreviated;
  std::string_view Closest;
  size_t Best = 3;
  for (std::string_view Name : Known) {
    // The distance is at least the difference in length: a long key is no
    // near miss of any name and costs no search.
    size_t Apart = Key.size() > Name.size() ? Key.size() - Name.size() : Name.size() - Key.size();
    if (Apart >= Best) continue;
    size_t Distance = EditDistance(Key, Name);
    if (Distance < Best) {
      Best = Distance;
      Closest = Name;
    }
  }
  return Closest;
}

Json ParseStrict(const std::string &Text, const std::string &FileName) {
  // The parser takes a NUL for the end of the input and would accept what
  // comes before it; JSON text holds none.
  size_t Nul = Text.find('\0');
  if (Nul != std::string::npos) {
    throw JsonInputError(FileName + ParseErrorLocation(Text, Nul + 1) + ": a NUL byte; a JSON file is text");
  }
  DocumentBuilder Builder;
  if (Json::sax_parse(Text, &Builder)) return std::move(Builder.Root());
  if (Builder.Duplicate()) throw JsonInputError(FileName + ": " + CutPath(*Builder.Duplicate()) + ": given twice");
  size_t TokenStart = Builder.ErrorByte() + 1 - std::min(Builder.ErrorByte(), Builder.ErrorToken().size());
  // An unquoted hex number ("port": 0x1B2) stops the parser at its 'x'.
  std::string_view Token = Builder.ErrorToken();
  if (!Token.empty() && Token[0] == '-') Token.remove_prefix(1);
  if (Token.substr(0, 2) == "0x" || Token.substr(0, 2) == "0X") {
    size_t End = TokenStart - 1;
    if (Text[End] == '-') End++;
    while (End < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '_')) End++;
    std::string Literal = Text.substr(TokenStart - 1, End - (TokenStart - 1));
    throw JsonInputError(FileName + ParseErrorLocation(Text, TokenStart) + ": " + Excerpt(Literal) +
                         " is a hex number outside quotes, which JSON does not have: write it as a string, \"" +
                         Excerpt(Literal) + "\"");
  }
  // A number beyond what a double holds is grammatical JSON the parser
  // cannot keep; it ends the parse like a syntax error, at the number's end.
  constexpr int kNumberOverflow = 406;
  if (Builder.ErrorId() == kNumberOverflow) {
    throw JsonInputError(FileName + ParseErrorLocation(Text, TokenStart) + ": the number " +
                         Excerpt(Builder.ErrorToken()) + " is out of range");
  }
  // Not "unexpected end of input", which a truncated document gets.
  if (std::string_view(Builder.ErrorText()).ends_with("; expected end of input")) {
    throw JsonInputError(FileName + ParseErrorLocation(Text, Builder.ErrorByte()) +
                         ": text after the end of the JSON document (a file holds one document)");
  }
  throw JsonInputError(FileName + ParseErrorLocation(Text, Builder.ErrorByte()) +
                       ": not valid JSON: " + Excerpt(ParseErrorReason(Builder.ErrorText()), kReasonExcerpt));
}

void Reader::Fail(const std::string &Path, const std::string &What) const {
  throw JsonInputError(FileName_ + ": " + (Path.empty() ? "" : CutPath(Path) + ": ") + What);
}

void Reader::FailRange(const std::string &Path, const std::string &Shown, uint64_t Min,
                            uint64_t Max) const {
  Fail(Path, Shown + " is out of range (" + FormatLimit(Min) + " to " + FormatLimit(Max) + ")");
}

const Json *Reader::Find(const Json &Object, const char *Key) {
  auto It = Object.find(Key);
  return It == Object.end() ? nullptr : &*It;
}

const Json &Reader::Require(const Json &Object, const std::string &Path, const char *Key) const {
  const Json *V = Find(Object, Key);
  if (V == nullptr) Fail(Member(Path, Key), "required field missing");
  return *V;
}

void Reader::ExpectObject(const Json &Value, const std::string &Path,
                  const std::vector<std::string_view> &Allowed) const {
  if (!Value.is_object()) {
    Fail(Path, (Path.empty() ? "the " + Document_ + " must be a JSON object" : std::string("expected an object")) +
                   ", found " + Describe(Value));
  }
  for (auto It = Value.begin(); It != Value.end(); ++It) {
    bool Known = false;
    for (std::string_view Name : Allowed) Known = Known || It.key() == Name;
    if (Known) continue;
    // A near miss of one known name is most likely a typo of it.
    std::string_view Closest = ClosestName(It.key(), Allowed);
    Fail(Member(Path, It.key()),
         Closest.empty() ? "unknown field" : "unknown field (did you mean \"" + std::string(Closest) + "\"?)");
  }
}

void Reader::ExpectArray(const Json &Value, const std::string &Path) const {
  if (!Value.is_array()) Fail(Path, "expected a list, found " + Describe(Value));
}

std::string Reader::ReadString(const Json &Value, const std::string &Path) const {
  if (!Value.is_string()) Fail(Path, "expected a string, found " + Describe(Value));
  return Value.get<std::string>();
}

bool Reader::ReadBool(const Json &Value, const std::string &Path) const {
  if (!Value.is_boolean()) Fail(Path, "expected true or false, found " + Describe(Value));
  return Value.get<bool>();
}

uint64_t Reader::ReadNumber(const Json &Value, const std::string &Path, uint64_t Max, uint64_t Min) const {
  uint64_t Number = 0;
  if (Value.is_number_unsigned()) {
    Number = Value.get<uint64_t>();
  } else if (Value.is_number_integer()) {
    FailRange(Path, Shown(Value), Min, Max);  // negative
  } else if (Value.is_number_float()) {
    double D = Value.get<double>();
    // The parser hands integers beyond 64 bits over as floats.
    if (D >= 18446744073709551616.0) FailRange(Path, Shown(Value), Min, Max);
    Fail(Path, Shown(Value) + " is not an integer");
  } else if (Value.is_string()) {
    switch (ParseHexText(Value.get<std::string>(), &Number)) {
      case TextNumber::Ok:
        break;
      case TextNumber::Overflow:
        FailRange(Path, Shown(Value), Min, Max);
      case TextNumber::NotANumber:
        Fail(Path, Shown(Value) + " is not a number (a JSON integer or a \"0x...\" hex string)");
    }
  } else {
    Fail(Path, "expected a number, found " + Describe(Value));
  }
  if (Number < Min || Number > Max) FailRange(Path, Shown(Value), Min, Max);
  return Number;
}

uint64_t Reader::ReadNumberedKey(const std::string &Key, const std::string &Path, uint64_t Max) const {
  uint64_t Number = 0;
  switch (ParseKeyText(Key, &Number)) {
    case TextNumber::Ok:
      break;
    case TextNumber::Overflow:
      FailRange(Path, "key " + Excerpt(Key), 0, Max);
    case TextNumber::NotANumber:
      Fail(Path, "key \"" + Excerpt(Key) + "\" is not a number (a decimal or \"0x...\" string)");
  }
  if (Number > Max) FailRange(Path, "key " + Excerpt(Key), 0, Max);
  return Number;
}

}  // namespace sim::json
