// The firmware build's GUID cross-reference ("GUID name" a line), keyed the
// way a breadcrumb records a module: GUID prefix and byte sum.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"

namespace crumbs {

struct XrefEntry {
  std::string Guid;  // registry form, as the file gives it
  std::string Name;
  GuidKey Key;
};

class GuidXref {
 public:
  // Blank lines and lines starting with '#' are skipped; any other line must
  // be a GUID in registry form, white space, and a name. Throws
  // InputError (BankInput.h) naming the file and line otherwise.
  static GuidXref Load(const std::string &Path);
  static GuidXref Parse(const std::string &Content, const std::string &Name);

  // Every entry whose GUID gives this prefix and sum, in file order; one
  // name listed under several GUIDs of the same key is given once. Takes
  // time in the number of entries of that key only.
  std::vector<const XrefEntry *> Match(const GuidKey &Key) const;
  std::size_t Size() const { return Entries_.size(); }

 private:
  static uint64_t KeyValue(const GuidKey &Key);

  std::vector<XrefEntry> Entries_;
  std::unordered_map<uint64_t, std::vector<std::size_t>> ByKey_;  // entry indexes, in file order
};

}  // namespace crumbs
