// A decoded bank and its two printed forms.
#pragma once
#include <string>
#include <vector>

#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"
#include "tools/tbcrumbs/BankInput.h"
#include "tools/tbcrumbs/GuidXref.h"

namespace crumbs {

struct DecodedBank {
  std::string Name;  // the file, "standard input", or the live bank
  LoadedBank Loaded;
  BreadcrumbArea Area;
  std::vector<TornFlag> Flags;
  const GuidXref *Xref = nullptr;  // may be null
  std::string XrefName;
  std::vector<uint8_t> Unkept;  // registers the bank does not keep (--unkept)
  // Nothing flagged as torn (a key not listed and a field not kept are no
  // tears), and a history count of 0-3 (or an area not
  // initialised, which is a state the recorder leaves, not a fault).
  bool Sound() const;
};

// Unkept: registers the bank does not keep; a record holding one is noted
// "not kept" and its fields there are not taken for a tear.
DecodedBank Decode(const std::string &Name, const LoadedBank &Loaded, const GuidXref *Xref,
                   const std::string &XrefName, const std::vector<uint8_t> &Unkept = {});

// The report for a person, as printed on standard output.
std::string TextReport(const DecodedBank &Decoded);

// One JSON document, ending in a newline.
std::string JsonReport(const DecodedBank &Decoded);

}  // namespace crumbs
