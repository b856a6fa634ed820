// The driver's source file as lines, for tests that find a log site by its
// text (breadcrumbs and "%d" messages record the site's line).
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace tbtest {

// Every line of the driver source, line 1 at index 0 (read once).
inline const std::vector<std::string> &DriverSourceLines() {
  static const std::vector<std::string> Lines = [] {
    std::ifstream Source(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp");
    std::vector<std::string> Read;
    for (std::string Line; std::getline(Source, Line);) Read.push_back(Line);
    return Read;
  }();
  return Lines;
}

// The line number of the first line holding Needle after the first line
// holding After (from the start when After is empty); 0 when there is none.
inline unsigned DriverSourceLineAfter(const std::string &Needle, const std::string &After) {
  const std::vector<std::string> &Lines = DriverSourceLines();
  bool Passed = After.empty();
  for (size_t I = 0; I < Lines.size(); I++) {
    if (Passed && Lines[I].find(Needle) != std::string::npos) return static_cast<unsigned>(I + 1);
    Passed = Passed || Lines[I].find(After) != std::string::npos;
  }
  return 0;
}

// The line number of the first line holding Needle; 0 when there is none.
inline unsigned DriverSourceLine(const std::string &Needle) { return DriverSourceLineAfter(Needle, ""); }

// The text of line Number ("" beyond the end).
inline std::string DriverSourceText(unsigned Number) {
  const std::vector<std::string> &Lines = DriverSourceLines();
  return Number >= 1 && Number <= Lines.size() ? Lines[Number - 1] : "";
}

}  // namespace tbtest
