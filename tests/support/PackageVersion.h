// The version the package's INFs state (VERSION_STRING of the driver's INF),
// which the build holds equal to the project's version: what the tools'
// --version must print.
#pragma once
#include <fstream>
#include <regex>
#include <string>

inline std::string PackageVersion() {
  std::ifstream In(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf");
  const std::regex Defined(R"(^\s*VERSION_STRING\s*=\s*(\S+))");
  std::string Line;
  std::smatch M;
  while (std::getline(In, Line)) {
    if (std::regex_search(Line, M, Defined)) return M[1];
  }
  return "(no VERSION_STRING)";
}
