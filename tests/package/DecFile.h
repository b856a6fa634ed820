// Reading the package's DEC files and INFs in the tests: GUID entries by
// name and a module's FILE_GUID.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "KelVrtUefi/Guid.h"
#include "sim/TextRules.h"

// Name -> GUID of every "Name = { 0x..., 0x..., 0x..., { 8 bytes } }" entry.
inline std::map<std::string, EFI_GUID> ReadDecGuids(const std::string &Path) {
  std::ifstream In(Path);
  EXPECT_TRUE(In) << Path;
  const std::string Hex = "0[xX]([0-9A-Fa-f]+)";
  std::string Pattern = R"(^\s*([A-Za-z_]\w*)\s*=\s*\{\s*)" + Hex + R"(\s*,\s*)" + Hex + R"(\s*,\s*)" + Hex +
                        R"(\s*,\s*\{)";
  for (int I = 0; I < 8; I++) Pattern += R"(\s*)" + Hex + (I < 7 ? R"(\s*,)" : R"(\s*)");
  Pattern += R"(\}\s*\})";
  const std::regex Entry(Pattern);
  std::map<std::string, EFI_GUID> Guids;
  std::string Line;
  while (std::getline(In, Line)) {
    std::smatch M;
    if (!std::regex_search(Line, M, Entry)) continue;
    EFI_GUID Guid{};
    Guid.Data1 = static_cast<UINT32>(std::stoul(M[2], nullptr, 16));
    Guid.Data2 = static_cast<UINT16>(std::stoul(M[3], nullptr, 16));
    Guid.Data3 = static_cast<UINT16>(std::stoul(M[4], nullptr, 16));
    for (int I = 0; I < 8; I++) Guid.Data4[I] = static_cast<UINT8>(std::stoul(M[5 + I], nullptr, 16));
    EXPECT_TRUE(Guids.emplace(M[1], Guid).second) << Path << ": " << M[1] << " declared twice";
  }
  return Guids;
}

// FILE_GUID of an INF, as written.
inline std::string InfFileGuid(const std::string &Path) {
  std::ifstream In(Path);
  const std::regex Defined(R"(^\s*FILE_GUID\s*=\s*(\S+))");
  std::string Line;
  std::smatch M;
  while (std::getline(In, Line)) {
    if (std::regex_search(Line, M, Defined)) return M[1];
  }
  return "(no FILE_GUID in " + Path + ")";
}
