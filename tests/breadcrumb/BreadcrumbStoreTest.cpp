// The breadcrumb store on the model's CMOS: register access, history rotation
// and the source location of a log site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PortFixture.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"

namespace {

// Drives the breadcrumb store against a simulated register bank and checks both what the bank ends
// up holding and which port accesses led there. A test presets the start image in Cmos, calls
// Activate, then calls the store; CmosNow gives the resulting bank and PortOps the ordered
// accesses. The preset has to come before Activate, and Cmos itself keeps the start image, so it
// can serve as the reference afterwards. Path handling comes first, then the history rotation,
// where whole-bank comparisons expose stray writes and exact port lists pin the order.
class BreadcrumbStore : public PortFixture {
 protected:
  std::string FileNameBytes() const {
    // The explicit length keeps zero bytes in the string, so the padding after a short name is
    // compared too.
    return std::string(reinterpret_cast<const char *>(&CmosNow()[0xC0]), BREADCRUMB_FILE_NAME_SIZE);
  }
  // Every register a distinct value, so that any copy shows where it came from.
  void FillDistinct() {
    // XOR with a constant maps the 256 register numbers to 256 different values. The only zero
    // lands at 0x5A, below the breadcrumb area, so a cleared record byte also stands out.
    for (unsigned R = 0; R < 256; R++) Cmos[R] = static_cast<uint8_t>(R ^ 0x5A);
  }
};

// The second read of 0x91 must select the register again through port 0x72. An access that relied
// on the index left by the first read would drop the fifth entry of the list.
TEST_F(BreadcrumbStore, RegisterAccessWritesTheIndexEveryTime) {
  Cmos[0x91] = 0x77;
  Activate();
  CmosWrite(0xA3, 0x42);
  EXPECT_EQ(CmosRead(0x91), 0x77);
  EXPECT_EQ(CmosRead(0x91), 0x77);
  EXPECT_EQ(PortOps(), (std::vector<std::string>{"W72=A3", "W73=42", "W72=91", "R73=77", "W72=91", "R73=77"}));
  EXPECT_EQ(CmosNow()[0xA3], 0x42);
}

struct SourceCase {
  const char *Name;
  std::string Path;
  uint32_t Line;
  // False means the path is refused: the old name and line bytes must survive, and FileName is not
  // looked at.
  bool Recorded;
  std::string FileName;  // without the trailing zeros
};

TEST_F(BreadcrumbStore, RecordSourceLineCases) {
  // The leading slash and 251 letters fill indexes 0 to 251 and the second slash is 252, so the
  // name starts at 253, just past the last index the forward scan looks at.
  const std::string Long256 = "/" + std::string(251, 'd') + "/" + "abc";  // index 253 starts "abc"
  const std::string Long300 = "/" + std::string(251, 'd') + "/" + "Name.cpp" + std::string(39, 'e');
  // The terminator on the forward scan's last index, and one index beyond it.
  const std::string Long252 = "/" + std::string(247, 'd') + "/" + "abc";
  // The name starts at 250 here, but the terminator sits at 253, outside the scan. The fallback
  // start of 253 then points at the terminator itself, which gives an empty name.
  const std::string Long253 = "/" + std::string(248, 'd') + "/" + "abc";
  // The long rows depend on exact indexes, so a changed length would quietly test another
  // boundary.
  ASSERT_EQ(Long256.size(), 256u);
  ASSERT_EQ(Long252.size(), 252u);
  ASSERT_EQ(Long253.size(), 253u);
  const SourceCase Cases[] = {
      {"driver file, line 300", "/build/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp", 300, true,
       "KelVrtThunderbo"},
      {"short name", "/src/Foo/abc.c", 7, true, "abc"},
      {"no extension", "/src/NoExtension", 7, true, "NoExtension"},
      {"mixed separators, backslash last", "C:/src\\Dir/x\\Mixed.cpp", 7, true, "Mixed"},
      {"mixed separators, slash last", "C:\\src/Dir\\x/Mixed2.cpp", 7, true, "Mixed2"},
      {"ends in a separator", "/src/Dir/", 7, true, ""},
      {"base name begins with '.'", "/src/.hidden", 7, true, ""},
      {"line above 65535 keeps its low 16 bits", "/src/a.c", 0x12345, true, "a"},
      {"MdeModulePkg folder", "/ws/MdeModulePkg/Core/Dxe.c", 7, false, ""},
      {"package name in lower case", "/ws/mdemodulepkg/Core/Dxe.c", 7, false, ""},
      {"package name in mixed case", "/ws/MDEpkg/Library/x.c", 7, false, ""},
      {"IntelFrameworkPkg", "/ws/IntelFrameworkPkg/x.c", 7, false, ""},
      {"IntelFrameworkModulePkg", "/ws/INTELFRAMEWORKMODULEPKG/x.c", 7, false, ""},
      {"package name inside the file name", "/ws/src/xMdePkgY.c", 7, false, ""},
      {"package name at index 0 does not count", "MdePkg/Library/Foo.c", 7, true, "Foo"},
      {"252 characters: the end is seen, base name after the last separator", Long252, 7, true, "abc"},
      {"253 characters: the end is not seen, base name from index 253", Long253, 7, true, ""},
      {"256 characters: base name from index 253", Long256, 7, true, "abc"},
      {"300 characters: from index 253 to the '.'", Long300, 7, true, "Name"},
      {"empty path", "", 9, true, ""},
      {"no separator: the base name starts at 0", "Plain.c", 9, true, "Plain"},
  };
  for (const SourceCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Cmos = {};
    Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
    // A non-zero filler tells a register that was left alone from one written with zero, which
    // matters for refused paths and for the padding of short names.
    for (unsigned R = 0xC0; R <= 0xCE; R++) Cmos[R] = 0x55;
    Cmos[0x90] = 0x66;
    Cmos[0x91] = 0x77;
    Activate();
    // Exactly the path and its terminator, so that the sanitizer build
    // catches a read past the end.
    const std::vector<char> Path(Case.Path.c_str(), Case.Path.c_str() + Case.Path.size() + 1);
    RecordSourceLine(Path.data(), Case.Line);
    if (!Case.Recorded) {
      EXPECT_EQ(FileNameBytes(), std::string(15, '\x55'));
      EXPECT_EQ(CmosNow()[0x90], 0x66);
      EXPECT_EQ(CmosNow()[0x91], 0x77);
      // The enable byte is read even for a refused path, whereas a null path causes no port access
      // at all.
      EXPECT_EQ(PortOps(), (std::vector<std::string>{"W72=98", "R73=01"})) << "only the enable byte is read";
      continue;
    }
    std::string Expected = Case.FileName;
    // Short names are zero-filled to the full field: "abc" must be followed by 12 zeros, leaving
    // nothing of the 0x55 filler.
    Expected.resize(BREADCRUMB_FILE_NAME_SIZE, '\0');
    EXPECT_EQ(FileNameBytes(), Expected);
    EXPECT_EQ(CmosNow()[0x90], static_cast<uint8_t>(Case.Line >> 8));
    EXPECT_EQ(CmosNow()[0x91], static_cast<uint8_t>(Case.Line));
  }
}

TEST_F(BreadcrumbStore, RecordSourceLineWritesNameThenLineInOrder) {
  Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
  Activate();
  RecordSourceLine("/x/KelVrtThunderboltDxe.cpp", 300);
  std::vector<std::string> Expected = CmosReadOps(0x98, 0x01);
  const char *Name = "KelVrtThunderbo";
  for (unsigned I = 0; I < 15; I++) Append(Expected, CmosWriteOps(0xC0 + I, Name[I]));
  Append(Expected, CmosWriteOps(0x90, 0x01));
  Append(Expected, CmosWriteOps(0x91, 0x2C));
  EXPECT_EQ(PortOps(), Expected);
}

TEST_F(BreadcrumbStore, NothingRecordedWhileTheAreaIsNotInitialised) {
  Cmos[0xC0] = 0x55;
  Activate();
  RecordSourceLine("/x/KelVrtThunderboltDxe.cpp", 300);
  EXPECT_EQ(PortOps(), (std::vector<std::string>{"W72=98", "R73=00"}));
  EXPECT_EQ(CmosDiff(CmosNow(), Cmos), "");
}

TEST_F(BreadcrumbStore, NullPathTouchesNoPort) {
  // With the area enabled, the empty trace can only come from the null path, not from a disabled
  // store.
  Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
  Activate();
  SOURCE_LOCATION Location = {{'k'}, 0x1234};
  EXPECT_FALSE(GetSourceLocation(nullptr, 5, &Location));
  RecordSourceLine(nullptr, 5);
  EXPECT_TRUE(Trace_.Events().empty());
  EXPECT_EQ(Location.FileName[0], 'k');
  EXPECT_EQ(Location.Line, 0x1234);
}

TEST_F(BreadcrumbStore, GetSourceLocationLeavesLocationAloneWhenRefusing) {
  Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
  Activate();
  SOURCE_LOCATION Location = {{'k'}, 0x1234};
  EXPECT_FALSE(GetSourceLocation("/ws/MdePkg/a.c", 5, &Location));
  EXPECT_EQ(Location.FileName[0], 'k');
  EXPECT_EQ(Location.Line, 0x1234);
}

// Which former record each record holds after the rotation (-1: cleared).
struct RotateCase {
  const char *Name;
  uint8_t Enable;
  uint8_t Count;
  uint8_t EnableAfter;
  uint8_t CountAfter;
  // Indexed by the record after rotation. {0, 2, 3, 0} means record 0 is unchanged, records 1 and
  // 2 take over former 2 and 3, and record 3 receives a copy of record 0.
  int Source[4];
};

TEST_F(BreadcrumbStore, RotateBreadcrumbHistoryCases) {
  const RotateCase Cases[] = {
      {"blank area is initialised", 0, 5, 1, 0, {-1, 1, 2, 3}},
      {"count 0", 1, 0, 1, 1, {0, 0, 2, 3}},
      {"count 1", 1, 1, 1, 2, {0, 1, 0, 3}},
      {"count 2", 1, 2, 1, 3, {0, 1, 2, 0}},
      {"count 3 shifts", 1, 3, 1, 3, {0, 2, 3, 0}},
      {"count 0xFF acts as 3 and stays", 1, 0xFF, 1, 0xFF, {0, 2, 3, 0}},
      {"any enable value but 0 is initialised", 0x80, 0, 0x80, 1, {0, 0, 2, 3}},
  };
  for (const RotateCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Has to run before the two presets below, since it overwrites the enable and count registers
    // as well.
    FillDistinct();
    Cmos[CMOS_BREADCRUMB_ENABLE] = Case.Enable;
    Cmos[CMOS_HISTORY_COUNT] = Case.Count;
    const std::array<uint8_t, 256> Before = Cmos;
    Activate();
    RotateBreadcrumbHistory();

    // Starting from the full old image means a write to any register outside the expected changes
    // shows up as a difference.
    std::array<uint8_t, 256> Expected = Before;
    Expected[CMOS_BREADCRUMB_ENABLE] = Case.EnableAfter;
    Expected[CMOS_HISTORY_COUNT] = Case.CountAfter;
    for (unsigned Record = 0; Record < 4; Record++) {
      for (unsigned Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) {
        int From = Case.Source[Record];
        // Taking the bytes from Before keeps the expectation independent of the order in which
        // records are copied.
        Expected[BreadcrumbRegister(Record, Byte)] = From < 0 ? 0 : Before[BreadcrumbRegister(From, Byte)];
      }
    }
    EXPECT_EQ(CmosDiff(CmosNow(), Expected), "");
  }
}

// With a history count of 0, record 0 is copied to record 1, so its byte at 0xCF appears at 0xDF.
// The original stays, because rotation copies record 0 without clearing it.
TEST_F(BreadcrumbStore, ReservedByteMovesWithTheRecord) {
  Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
  Cmos[0xCF] = 0xC5;
  Activate();
  RotateBreadcrumbHistory();
  EXPECT_EQ(CmosNow()[0xDF], 0xC5);
  EXPECT_EQ(CmosNow()[0xCF], 0xC5);
}

TEST_F(BreadcrumbStore, ClearOnABlankAreaWritesInItsOrder) {
  Activate();
  RotateBreadcrumbHistory();
  std::vector<std::string> Expected = CmosReadOps(0x98, 0);
  // Enable is written as 0 first and as 1 only after the last cleared byte. A clear that stops
  // halfway thus leaves the area marked blank, and the next rotation starts it over.
  Append(Expected, CmosWriteOps(0x98, 0));
  Append(Expected, CmosWriteOps(0x99, 0));
  for (unsigned R = 0xA0; R <= 0xA7; R++) Append(Expected, CmosWriteOps(R, 0));
  Append(Expected, CmosWriteOps(0xCF, 0));
  for (unsigned R = 0xC0; R <= 0xCE; R++) Append(Expected, CmosWriteOps(R, 0));
  Append(Expected, CmosWriteOps(0x90, 0));
  Append(Expected, CmosWriteOps(0x91, 0));
  Append(Expected, CmosWriteOps(0x98, 1));
  EXPECT_EQ(PortOps(), Expected);
}

TEST_F(BreadcrumbStore, FullHistoryShiftsOldestFirstThenCopiesRecordZero) {
  FillDistinct();
  Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
  Cmos[CMOS_HISTORY_COUNT] = 3;
  const std::array<uint8_t, 256> Before = Cmos;
  Activate();
  RotateBreadcrumbHistory();
  std::vector<std::string> Expected = CmosReadOps(0x98, 1);
  Append(Expected, CmosReadOps(0x99, 3));
  std::array<uint8_t, 256> Now = Before;
  // Record 2 must move to 1 before 3 overwrites it, and 3 must move before record 0 replaces it.
  // The former record 1 is the one dropped.
  for (auto [From, To] : {std::pair{2, 1}, std::pair{3, 2}, std::pair{0, 3}}) {
    for (unsigned Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) {
      uint8_t Source = BreadcrumbRegister(From, Byte), Target = BreadcrumbRegister(To, Byte);
      Append(Expected, CmosReadOps(Source, Now[Source]));
      Append(Expected, CmosWriteOps(Target, Now[Source]));
      // Tracks the bank as it changes, so the values expected from later reads reflect the copies
      // already made.
      Now[Target] = Now[Source];
    }
  }
  EXPECT_EQ(PortOps(), Expected);
}

}  // namespace
