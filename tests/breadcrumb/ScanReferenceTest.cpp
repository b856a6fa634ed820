// The recorder's two scans against the ones they replaced: the source-line
// record's base-name scan (which tested all four package names at every
// character) gives the same answer and name for every path, and the hook's
// entry-line scan finds ".ENTRY(" in the same messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "support/PortFixture.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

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

// The previous entry-line scan: every position tested against the whole pattern.
bool PatternFound(const char *Text, size_t Count, const char *Pattern) {
  for (size_t I = 0; I < Count; I++) {
    bool All = true;
    for (size_t K = 0; Pattern[K] != 0 && All; K++) {
      char Character = I + K < Count ? Text[I + K] : 0;
      bool Letter = (Pattern[K] >= 'A' && Pattern[K] <= 'Z') || (Pattern[K] >= 'a' && Pattern[K] <= 'z');
      All = Letter ? ((((uint8_t)Character - (uint8_t)Pattern[K]) & 0xDF) == 0) : Character == Pattern[K];
    }
    if (All) return true;
  }
  return false;
}

}  // namespace reference

namespace {

class ScanReference : public PortFixture {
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

TEST_F(ScanReference, PackagePathsAndTheirNearMisses) {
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
TEST_F(ScanReference, RandomPathsAlike) {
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

// The hook answers TRUE exactly for the texts the previous scan found
// ".ENTRY(" in, within the 254 characters it keeps.
TEST_F(ScanReference, EntryLineScanAlike) {
  static const char *const Pieces[] = {".", "ENTRY", "entry", "(", "Entry(", ".ENTR", "PeiCore", "x", " ", "[",
                                       ".Entry(", "\xC5", "NTRY("};
  sim::gActive.TraceLog = nullptr;  // twenty thousand messages: the ports, not the trace
  std::mt19937 Random(9);
  for (int Round = 0; Round < 20000; Round++) {
    std::string Text;
    for (unsigned N = Random() % (Random() % 16 == 0 ? 120 : 10); N > 0; N--) {
      Text += Pieces[Random() % (sizeof(Pieces) / sizeof(Pieces[0]))];
    }
    bool Want = !Text.empty() && reference::PatternFound(Text.c_str(), std::min<size_t>(Text.size(), 254), ".ENTRY(");
    ASSERT_EQ(DebugHookPrint(DEBUG_HOOK_LEVEL, "%a", Text.c_str()) != 0, Want) << Text;
  }
}

}  // namespace
