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
  // Nothing flagged as torn, and a history count of 0-3 (or an area not
  // initialised, which is a state the recorder leaves, not a fault).
  bool Sound() const;
};

DecodedBank Decode(const std::string &Name, const LoadedBank &Loaded, const GuidXref *Xref,
                   const std::string &XrefName);

// The report for a person, as printed on standard output.
std::string TextReport(const DecodedBank &Decoded);

// One JSON document, ending in a newline.
std::string JsonReport(const DecodedBank &Decoded);

}  // namespace crumbs
