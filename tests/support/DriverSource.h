// The driver's source file as lines, for tests that find a log site by its
// message's name (breadcrumbs and "%d" messages record the site's line).
#pragma once
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"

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

// Whether a source line is a log site of the message named Name.
inline bool LogsMessage(const std::string &Line, const std::string &Name) {
  return Line.find("KEL_LOG(" + Name + ",") != std::string::npos || Line.find("KEL_LOG(" + Name + ")") != std::string::npos;
}

// The line number of the first log site of message Name after the first
// site of message After (from the start when After is empty); 0 when there
// is none.
inline unsigned DriverSourceLineAfter(const std::string &Name, const std::string &After) {
  const std::vector<std::string> &Lines = DriverSourceLines();
  bool Passed = After.empty();
  for (size_t I = 0; I < Lines.size(); I++) {
    if (Passed && LogsMessage(Lines[I], Name)) return static_cast<unsigned>(I + 1);
    Passed = Passed || LogsMessage(Lines[I], After);
  }
  return 0;
}

// The line number of the first log site of message Name; 0 when there is none.
inline unsigned DriverSourceLine(const std::string &Name) { return DriverSourceLineAfter(Name, ""); }

// The format the log site at line Number logs ("" for a line that is none).
inline std::string DriverLogFormatAt(unsigned Number) {
  static const std::map<std::string, std::string> Formats = {
#define KEL_VRT_LOG_ENTRY(Name, Format) {#Name, Format},
      KEL_VRT_THUNDERBOLT_LOGS(KEL_VRT_LOG_ENTRY)
#undef KEL_VRT_LOG_ENTRY
  };
  const std::vector<std::string> &Lines = DriverSourceLines();
  if (Number < 1 || Number > Lines.size()) return "";
  const std::string &Line = Lines[Number - 1];
  std::size_t At = Line.find("KEL_LOG(");
  if (At == std::string::npos) return "";
  At += 8;
  auto Found = Formats.find(Line.substr(At, Line.find_first_of(",)", At) - At));
  return Found == Formats.end() ? "" : Found->second;
}

// The text of line Number ("" beyond the end).
inline std::string DriverSourceText(unsigned Number) {
  const std::vector<std::string> &Lines = DriverSourceLines();
  return Number >= 1 && Number <= Lines.size() ? Lines[Number - 1] : "";
}

}  // namespace tbtest
