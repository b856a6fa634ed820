// Reading the GUID cross-reference and matching breadcrumbs against it.
#include "tools/tbcrumbs/GuidXref.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "tools/tbcrumbs/BankInput.h"

namespace crumbs {

namespace {

// Text of white space only comes back empty, because Begin then reaches End and the second loop
// does not run. The casts matter: std::isspace is undefined for a negative char.
std::string Trimmed(const std::string &Text) {
  std::size_t Begin = 0, End = Text.size();
  while (Begin < End && std::isspace(static_cast<unsigned char>(Text[Begin]))) Begin++;
  while (End > Begin && std::isspace(static_cast<unsigned char>(Text[End - 1]))) End--;
  return Text.substr(Begin, End - Begin);
}

}  // namespace

GuidXref GuidXref::Parse(const std::string &Content, const std::string &Name) {
  GuidXref Xref;
  std::istringstream Lines(Content);
  std::string Line;
  // Number advances on skipped lines too, so a message gives the line as an editor counts it.
  for (std::size_t Number = 1; std::getline(Lines, Line); Number++) {
    // Trimming also drops the '\r' that a file with CRLF line ends leaves behind.
    std::string Text = Trimmed(Line);
    if (Text.empty() || Text[0] == '#') continue;
    std::string Where = Name + ":" + std::to_string(Number) + ": ";
    std::size_t Space = 0;
    while (Space < Text.size() && !std::isspace(static_cast<unsigned char>(Text[Space]))) Space++;
    std::string Guid = Text.substr(0, Space);
    std::optional<GuidKey> Key = GuidKeyOf(Guid);
    if (!Key.has_value()) {
      throw InputError(Where + Quoted(Guid) + " is not a GUID in registry form (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
    }
    std::string EntryName = Trimmed(Text.substr(Space));
    if (EntryName.empty()) throw InputError(Where + "no name after the GUID " + Guid);
    // The index is taken before the entry is appended, so size() is the position the entry is
    // about to get; swapping these two lines would make each index one too high.
    Xref.ByKey_[KeyValue(*Key)].push_back(Xref.Entries_.size());
    Xref.Entries_.push_back({Guid, EntryName, *Key});
  }
  return Xref;
}

GuidXref GuidXref::Load(const std::string &Path) {
  std::error_code Ignored;
  if (std::filesystem::is_directory(Path, Ignored)) throw InputError(Path + ": is a folder, not a file");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw InputError(Path + ": cannot be opened");
  // A build's cross-reference lists a few thousand modules: some hundred KB.
  constexpr std::size_t kMaxXref = 64 * 1024 * 1024;
  return Parse(ReadLimited(In, Path, kMaxXref, "a GUID cross-reference is one line per module"), Path);
}

// Packs the key into 40 bits, the sum above the four prefix bytes: prefix A1 B2 C3 D4 with sum
// 0x5E gives 0x5EA1B2C3D4. No bits overlap, so different keys never share a value.
uint64_t GuidXref::KeyValue(const GuidKey &Key) {
  uint64_t Value = Key.Sum;
  for (uint8_t B : Key.Prefix) Value = Value << 8 | B;
  return Value;
}

// The pointers lead into Entries_, so they must not outlive the cross-reference. An unknown key
// gives an empty list.
std::vector<const XrefEntry *> GuidXref::Match(const GuidKey &Key) const {
  std::vector<const XrefEntry *> Found;
  auto Listed = ByKey_.find(KeyValue(Key));
  if (Listed == ByKey_.end()) return Found;
  std::unordered_set<std::string_view> Names;
  for (std::size_t Index : Listed->second) {
    const XrefEntry &Entry = Entries_[Index];
    if (Names.insert(Entry.Name).second) Found.push_back(&Entry);
  }
  return Found;
}

}  // namespace crumbs
