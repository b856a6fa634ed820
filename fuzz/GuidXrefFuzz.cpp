// The GUID cross-reference reader. Only InputError may be thrown; every
// entry read is a GUID whose key is its own and a trimmed, non-empty name;
// matching an entry's key gives that entry's name once, among names in file
// order; a name as shown holds no byte a terminal acts on.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "tools/tbcrumbs/BankInput.h"
#include "tools/tbcrumbs/GuidXref.h"

namespace {

bool Printable(const std::string &Text) {
  for (unsigned char C : Text) {
    if (C < 0x20 || C >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Input(reinterpret_cast<const char *>(Data), Size);
  std::optional<crumbs::GuidXref> Xref;
  try {
    Xref = crumbs::GuidXref::Parse(Input, "fuzz.xref");
  } catch (const crumbs::InputError &Error) {
    fuzzcheck::Check(Printable(Error.what()), "a message holds a byte of the input as it is");
    return 0;
  }
  // Every entry is found again through its own key.
  std::size_t Entries = 0;
  for (std::size_t At = 0; At < Input.size();) {
    std::size_t End = Input.find('\n', At);
    std::string Line = Input.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? Input.size() : End + 1;
    std::size_t Begin = Line.find_first_not_of(" \t\r\f\v");
    if (Begin == std::string::npos || Line[Begin] == '#') continue;
    Entries++;
    std::string Guid = Line.substr(Begin, 36);
    std::optional<crumbs::GuidKey> Key = crumbs::GuidKeyOf(Guid);
    fuzzcheck::Check(Key.has_value(), "a line was taken whose first word is not a GUID");
    std::vector<const crumbs::XrefEntry *> Found = Xref->Match(*Key);
    fuzzcheck::Check(!Found.empty(), "an entry is not found by its own key");
    std::set<std::string> Names;
    const crumbs::XrefEntry *Previous = nullptr;
    for (const crumbs::XrefEntry *Entry : Found) {
      fuzzcheck::Check(crumbs::GuidKeyOf(Entry->Guid) == Key, "an entry of another key was matched");
      fuzzcheck::Check(!Entry->Name.empty() && Entry->Name.find_first_of(" \t\r\n\f\v") != 0 &&
                           Entry->Name.find_last_not_of(" \t\r\n\f\v") == Entry->Name.size() - 1,
                       "a name that is empty or not trimmed");
      fuzzcheck::Check(Names.insert(Entry->Name).second, "a name given twice for one key");
      fuzzcheck::Check(Previous == nullptr || Previous < Entry, "names out of file order");
      Previous = Entry;
      std::string Shown = crumbs::ShownName(Entry->Name);
      fuzzcheck::Check(Printable(Shown), "a name shown with a byte a terminal acts on");
      fuzzcheck::Check(Shown.size() <= 64 * 4 + 32, "a name shown uncut");
    }
  }
  fuzzcheck::Check(Entries == Xref->Size(), "entries read differ from the lines that hold one");
  return 0;
}
