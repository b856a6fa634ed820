// The source-line record's base-name scan against the scan it replaced, which
// tested all four package names at every character: the same answer and the
// same name for every path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "PortFixture.h"
#include "breadcrumb/BreadcrumbStore.h"

namespace reference {

const char *const ExcludedPackages[] = {"MDEPKG", "MDEMODULEPKG", "INTELFRAMEWORKPKG", "INTELFRAMEWORKMODULEPKG"};

bool PackageMatchesAt(const char *Path, size_t Index, const char *Name) {
  for (size_t K = 0; Name[K] != 0; K++) {
    if ((((uint8_t)Path[Index + K] - (uint8_t)Name[K]) & 0xDF) != 0) return false;
  }
  return true;
}

bool ExcludedPackageAt(const char *Path, size_t Index) {
  for (const char *Name : ExcludedPackages) {
    if (PackageMatchesAt(Path, Index, Name)) return true;
  }
  return false;
}

size_t BaseNameStart(const char *Path, size_t End) {
  for (size_t Seen = 0; Seen < 255 && Seen < End; Seen++) {
    size_t Index = End - 1 - Seen;
    if (Path[Index] == '/' || Path[Index] == '\\') return Index + 1;
  }
  return 0;
}

// The name part of the previous GetSourceLocation, with the bank enabled.
bool SourceName(const char *Path, char Name[BREADCRUMB_FILE_NAME_SIZE]) {
  size_t BaseName = 0;
  if (Path[0] != 0) {
    BaseName = 253;
    for (size_t I = 1; I <= 252; I++) {
      if (ExcludedPackageAt(Path, I)) return false;
      if (Path[I] == 0) {
        BaseName = BaseNameStart(Path, I);
        break;
      }
    }
  }
  std::memset(Name, 0, BREADCRUMB_FILE_NAME_SIZE);
  for (size_t I = 0; I < BREADCRUMB_FILE_NAME_SIZE; I++) {
    char Character = Path[BaseName + I];
    if (Character == '.' || Character == 0) break;
    Name[I] = Character;
  }
  return true;
}

}  // namespace reference

namespace {

class SourceLocationReference : public PortFixture {
 protected:
  void SetUp() override {
    Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
    Activate();
  }
  void ExpectSame(const std::string &Path) {
    // Room behind the path for the long-path case, which reads up to index 267.
    std::string Padded = Path + std::string(300, '\0');
    char Want[BREADCRUMB_FILE_NAME_SIZE];
    bool WantRecorded = reference::SourceName(Padded.c_str(), Want);
    SOURCE_LOCATION Got;
    std::memset(&Got, 0x5A, sizeof(Got));
    bool GotRecorded = GetSourceLocation(Padded.c_str(), 77, &Got);
    ASSERT_EQ(GotRecorded, WantRecorded) << Path;
    if (WantRecorded) {
      ASSERT_EQ(std::string(Got.FileName, sizeof(Got.FileName)), std::string(Want, sizeof(Want))) << Path;
      ASSERT_EQ(Got.Line, 77);
    }
  }
};

TEST_F(SourceLocationReference, PackagePathsAndTheirNearMisses) {
  static const char *const Paths[] = {
      "", "/", "a", "/MdePkg/x.c", "MdePkg/x.c", "/ws/mdemodulepkg/Core/Dxe.c", "/ws/MDEPKGX/a.c", "/ws/MDEPK/a.c",
      "/ws/MdeModulePk/a.c", "/ws/IntelFrameworkPkg/a.c", "/ws/intelframeworkmodulepkg/b.c",
      "/ws/IntelFramework/a.c", "/ws/IntelFrameworkModule/a.c", "/ws/MDEMODULE/a.c", "/ws/mde/pkg.c",
      "C:\\ws\\MdePkg\\Library\\x.c", "/ws/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp",
      "/ws/ab.cd.ef", "/ws/averyveryverylongbasename.c", "/ws/dir.d/name", "/ws/M\xCD" "DEPKG/a.c", "/ws/\x6D" "DEPKG",
      "/ws/MdePkg", "/ws/x/MdeP", "/ws/INTELFRAMEWORKMODULEPKG", "/ws/IntelFrameworkModulePkg"};
  for (const char *Path : Paths) ExpectSame(Path);
  // Long paths: the package at the scan's last index and just beyond it, no end within the scan.
  for (size_t Length : {240, 246, 250, 251, 252, 253, 254, 260, 280}) {
    for (const char *Tail : {"MdePkg/a.c", "/name.c", "IntelFrameworkPkg", ""}) {
      std::string Path = "/" + std::string(Length, 'd') + Tail;
      ExpectSame(Path.substr(0, Length));
      ExpectSame(Path);
    }
  }
}

// Random paths of separators, dots and the stems, prefixes and endings of
// the four names in random case.
TEST_F(SourceLocationReference, RandomPathsAlike) {
  static const char *const Pieces[] = {"/", "\\", ".", "MDE", "PKG", "MODULE", "INTEL", "FRAMEWORK", "MdePkg",
                                       "IntelFrameworkModulePkg", "MdeModulePkg", "x", "Dxe", "Mde", "Intel", "M", "I"};
  std::mt19937 Random(7);
  for (int Round = 0; Round < 20000; Round++) {
    std::string Path;
    for (unsigned N = Random() % (Random() % 8 == 0 ? 80 : 12); N > 0; N--) {
      std::string Piece = Pieces[Random() % (sizeof(Pieces) / sizeof(Pieces[0]))];
      for (char &Character : Piece) {
        if (Random() % 2 == 0 && Character >= 'A' && Character <= 'Z') Character = (char)(Character + 32);
      }
      Path += Piece;
    }
    ExpectSame(Path);
  }
}

}  // namespace
