// The debug message hook on the model's clock and CMOS: what it logs, which
// lines are module entries, the GUID bytes, the time stamp and the port order.
#include <gtest/gtest.h>

#include <string>

#include "support/PortFixture.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/LogSite.h"

namespace {

// The 16 bytes all differ and add up to 0xC82, so the tests expect 0x82 after the first four bytes
// A1 B2 C3 D4. The text is 36 characters long, which puts the ']' 37 places after the '['.
constexpr const char *mGuid = "A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6";

// Cmos and Rtc are the state a test starts from, Activate puts them to use, and CmosNow and
// PortOps show what the hook then did. Changes to Cmos or Rtc therefore come before Activate.
class DebugHook : public PortFixture {
 protected:
  // Record 0's source location and the history filled with 0x55, so that
  // every write shows.
  void FillMarked() {
    Cmos.fill(0x55);
    // Set after the fill, which would leave 0x55 in both control cells.
    Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
    Cmos[CMOS_HISTORY_COUNT] = 1;
  }
  // The text goes in as the argument of "%a", so a '%' inside it is not taken for a format
  // directive.
  BOOLEAN Hook(const std::string &Text) { return DebugHookPrint(DEBUG_HOOK_LEVEL, "%a", Text.c_str()); }
  // 0xA0-0xA3 hold the GUID's first four bytes as printed, 0xA4 the low byte of the sum of all 16.
  std::array<uint8_t, 5> GuidBytes() const {
    return {CmosNow()[0xA0], CmosNow()[0xA1], CmosNow()[0xA2], CmosNow()[0xA3], CmosNow()[0xA4]};
  }
};

TEST_F(DebugHook, NullFormatAnswersTrueAndDoesNothing) {
  EXPECT_TRUE(DebugHookPrint(DEBUG_HOOK_LEVEL, nullptr));
  EXPECT_TRUE(Trace_.Events().empty());
}

TEST_F(DebugHook, OrdinaryMessageIsLoggedAndTouchesNoPort) {
  EXPECT_FALSE(DebugHookPrint(DEBUG_HOOK_LEVEL, "FEA-DXE-%a-Start\n", "KelVrtThunderboltDxeEntryPoint"));
  ASSERT_EQ(Trace_.Events().size(), 1u);
  // Level 64 is the 0x40 of DEBUG_HOOK_LEVEL, and the format's "\n" is logged as "\r\n".
  EXPECT_EQ(sim::ToJsonLine(tbtest::EventList(Trace_)[0]),
            R"({"op":"Log","level":64,"text":"FEA-DXE-KelVrtThunderboltDxeEntryPoint-Start\r\n"})");
}

TEST_F(DebugHook, EmptyTextAnswersFalse) {
  EXPECT_FALSE(DebugHookPrint(DEBUG_HOOK_LEVEL, ""));
  // Empty text still makes one Log event, with no port access after it.
  EXPECT_EQ(PortOps(), std::vector<std::string>{"Log"});
  EXPECT_EQ(tbtest::EventList(Trace_)[0].Text, "");
}

TEST_F(DebugHook, LogTextIsWhatFitsInTheBuffer) {
  EXPECT_FALSE(Hook(std::string(300, 'x')));
  EXPECT_EQ(tbtest::EventList(Trace_)[0].Text, std::string(254, 'x'));
}

struct EntryCase {
  const char *Name;
  std::string Text;
  // Also the hook's expected answer: TRUE for an entry line even when no GUID can be read from it.
  bool Entry;
  std::array<uint8_t, 5> Guid;  // 0xA0-0xA4 when Entry
};

TEST_F(DebugHook, ModuleEntryLines) {
  const std::string G = mGuid;
  const std::array<uint8_t, 5> Example = {0xA1, 0xB2, 0xC3, 0xD4, 0x82};
  // The cut at 254 characters decides the last three cases. With 250 spaces only ".ENT" is kept,
  // so there is no entry. With 215 the marker fits, but the ']' would stand at index 259, so the
  // line is an entry with a zero GUID.
  const EntryCase Cases[] = {
      {"lower-case .entry(", "Loading Foo.entry( [" + G + "]", true, Example},
      {"GUID in lower case", "Foo.ENTRY([a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6])", true, Example},
      {"GUID before the marker", "[" + G + "] Foo.Entry(", true, Example},
      {"short bracketed group passed over", "[ab] Foo.ENTRY([" + G + "])", true, Example},
      {"bad first digit of pair 1", "Foo.ENTRY([A1G2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6])", true,
       {0xA1, 0x22, 0xC3, 0xD4, 0xF2}},
      {"comma in place of the '.'", "Foo,ENTRY([" + G + "])", false, {}},
      {"'[' in place of the '('", "Foo.ENTRY[[" + G + "])", false, {}},
      {"no GUID field reads zeros", "Foo.ENTRY(", true, {0, 0, 0, 0, 0}},
      {"']' one short of 37 on", "Foo.ENTRY([" + G.substr(1) + "])", true, {0, 0, 0, 0, 0}},
      // Pairs run past the ']' and the text's end; what lies beyond reads 0.
      {"extra '-' in the field", "Foo.ENTRY([A1-B2-C3-D4-E5-F6-A7-B8-C9-D0-E1-F2A]", true,
       {0xA1, 0xB2, 0xC3, 0xD4, 0x3D}},
      {"marker beyond 254 characters", std::string(260, ' ') + "Foo.ENTRY([" + G + "])", false, {}},
      {"marker straddling the cut", std::string(250, ' ') + ".ENTRY([" + G + "])", false, {}},
      {"GUID field cut off", std::string(215, ' ') + ".ENTRY([" + G + "])", true, {0, 0, 0, 0, 0}},
  };
  for (const EntryCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Refilled for each case, so nothing written for one line can pass as the result of the next.
    FillMarked();
    Activate();
    EXPECT_EQ(Hook(Case.Text), Case.Entry ? TRUE : FALSE);
    // Starts from the image before the call. Only the cells an entry may write are changed below,
    // so a stray write anywhere in the 256 cells fails the comparison.
    std::array<uint8_t, 256> Expected = Cmos;
    if (Case.Entry) {
      for (unsigned I = 0; I < 5; I++) Expected[0xA0 + I] = Case.Guid[I];
      Expected[0xA5] = 0x0C;  // the fixture's clock: 12-22 10:30
      Expected[0xA6] = 0xB2;
      Expected[0xA7] = 0x9E;
      // Record 0's source location is cleared: 15 cells here and two at 0x90-0x91.
      for (unsigned R = 0xC0; R <= 0xCE; R++) Expected[R] = 0;
      Expected[0x90] = 0;
      Expected[0x91] = 0;
    } else {
      EXPECT_EQ(PortOps(), std::vector<std::string>{"Log"});
    }
    EXPECT_EQ(CmosDiff(CmosNow(), Expected), "") << "control bytes, Reserved and history untouched";
  }
}

struct ClockCase {
  sim::RtcRegisters Rtc;
  uint8_t Month, DayHour, HourMinute;
};

// The clock's BCD values are turned to binary and packed into three bytes: month, day * 8 + hour /
// 4, and (hour % 4) * 64 + minute. For 12-22 10:30 that is 0x0C, 22 * 8 + 2 = 0xB2 and 2 * 64 + 30
// = 0x9E.
TEST_F(DebugHook, TimeStampPacking) {
  const ClockCase Cases[] = {
      {{0x12, 0x31, 0x23, 0x59}, 0x0C, 0xFD, 0xFB},
      {{0x01, 0x01, 0x00, 0x00}, 0x01, 0x08, 0x00},
      {{0x12, 0x22, 0x10, 0x30}, 0x0C, 0xB2, 0x9E},
  };
  for (const ClockCase &Case : Cases) {
    // The unary + makes the uint8_t values print as numbers, and in hex BCD reads like the clock
    // itself.
    SCOPED_TRACE(testing::Message() << std::hex << +Case.Rtc.Month << "-" << +Case.Rtc.Day << " " << +Case.Rtc.Hour
                                    << ":" << +Case.Rtc.Minute);
    Rtc = Case.Rtc;
    Activate();
    EXPECT_TRUE(Hook(std::string("X.ENTRY([") + mGuid + "])"));
    EXPECT_EQ(CmosNow()[0xA5], Case.Month);
    EXPECT_EQ(CmosNow()[0xA6], Case.DayHour);
    EXPECT_EQ(CmosNow()[0xA7], Case.HourMinute);
  }
}

TEST_F(DebugHook, ModuleEntryPortOrder) {
  Activate();
  EXPECT_TRUE(Hook(std::string("DxeCore.ENTRY([") + mGuid + "])"));
  std::vector<std::string> Expected = {"Log"};
  const uint8_t Guid[] = {0xA1, 0xB2, 0xC3, 0xD4, 0x82};
  for (unsigned I = 0; I < 5; I++) Append(Expected, CmosWriteOps(0xA0 + I, Guid[I]));
  // Month, day, hour and minute, as RTC register and BCD value. All four are read before the first
  // stamp byte is written.
  const uint8_t Clock[][2] = {{8, 0x12}, {7, 0x22}, {4, 0x10}, {2, 0x30}};
  for (auto &[Register, Value] : Clock) {
    Expected.push_back(Hex('W', 0x70, Register));
    Expected.push_back(Hex('R', 0x71, Value));
  }
  Append(Expected, CmosWriteOps(0xA5, 0x0C));
  Append(Expected, CmosWriteOps(0xA6, 0xB2));
  Append(Expected, CmosWriteOps(0xA7, 0x9E));
  for (unsigned R = 0xC0; R <= 0xCE; R++) Append(Expected, CmosWriteOps(R, 0));
  Append(Expected, CmosWriteOps(0x90, 0));
  Append(Expected, CmosWriteOps(0x91, 0));
  EXPECT_EQ(PortOps(), Expected);
}

TEST_F(DebugHook, PeiCoreEntryRotatesBeforeTheStamp) {
  FillMarked();  // record 0 holds 0x55 throughout, HistoryCount 1
  Activate();
  EXPECT_TRUE(Hook(std::string("PeiCore.Entry([") + mGuid + "])"));
  const std::vector<std::string> Ops = PortOps();
  // Stops the test before Ops[1] is read from a list that is too short.
  ASSERT_GE(Ops.size(), 3u);
  // Ops[0] is the Log, so this is the first port access. The entry overwrites record 0's GUID
  // cells, so the rotation has to copy them before that.
  EXPECT_EQ(Ops[1], "W72=98") << "the history is read before any GUID byte is written";
  EXPECT_EQ(CmosNow()[CMOS_HISTORY_COUNT], 2);
  for (unsigned Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) {
    SCOPED_TRACE(Byte);
    EXPECT_EQ(CmosNow()[BreadcrumbRegister(2, Byte)], 0x55) << "record 2 receives the previous record 0";
  }
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(GuidBytes(), (std::array<uint8_t, 5>{0xA1, 0xB2, 0xC3, 0xD4, 0x82}));
}

TEST_F(DebugHook, PeiCoreEntryInitialisesABlankArea) {
  Activate();
  EXPECT_TRUE(Hook(std::string("PEICORE.ENTRY([") + mGuid + "])"));
  EXPECT_EQ(CmosNow()[CMOS_BREADCRUMB_ENABLE], 1);
  // Initialising counts no history record, unlike the rotation above, which takes the count from 1
  // to 2.
  EXPECT_EQ(CmosNow()[CMOS_HISTORY_COUNT], 0);
  EXPECT_EQ(GuidBytes(), (std::array<uint8_t, 5>{0xA1, 0xB2, 0xC3, 0xD4, 0x82}));
}

// The match ignores letter case and may start anywhere in the text, but needs the exact '.' and
// the closing '('.
TEST(DebugHookHelpers, IsPeiCoreEntry) {
  struct {
    const char *Text;
    bool Expected;
  } const Cases[] = {
      {"PEICORE.ENTRY(", true},  {"x peicore.entry(y", true}, {"PeiCore.Entry(", true},
      {"PEICORE,ENTRY(", false}, {"PEICORE.ENTRY", false},    {"DXECORE.ENTRY(", false},
      {"", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(IsPeiCoreEntry(Case.Text, std::string(Case.Text).size()), Case.Expected ? TRUE : FALSE);
  }
}

TEST(DebugHookHelpers, HexDigitValueLeavesTheCellForOtherCharacters) {
  for (unsigned C = 0; C < 256; C++) {
    SCOPED_TRACE(C);
    // 0xEE is no digit's value, so an untouched cell can be told from a written one.
    UINT8 Cell = 0xEE;
    // The GUID cases above depend on the cell being left alone: in "G2" the G keeps the 2 already
    // read, giving 0x22 for 0xB2, and the sum falls by 0x90 from 0x82 to 0xF2.
    HexDigitValue(static_cast<CHAR8>(C), &Cell);
    int Expected = C >= '0' && C <= '9'   ? int(C - '0')
                   : C >= 'A' && C <= 'F' ? int(C - 'A' + 10)
                   : C >= 'a' && C <= 'f' ? int(C - 'a' + 10)
                                          : 0xEE;
    EXPECT_EQ(Cell, Expected);
  }
}

}  // namespace

// A log site records its own file and line only when the hook answers FALSE:
// a module-entry line stamps the record and clears the location instead.
TEST_F(DebugHook, LogSiteRecordsItsLineOnlyForOrdinaryMessages) {
  FillMarked();
  Activate();
  const UINT8 LineLow = BreadcrumbRegister(0, BREADCRUMB_LINE_LOW);
  const UINT8 NameFirst = BreadcrumbRegister(0, BREADCRUMB_FILE_NAME);

  // The marker is in the format and the GUID comes from the argument, so the hook has to scan the
  // formatted text.
  KEL_LOG("Driver.Entry(0x1000) [%a]\n", mGuid);
  EXPECT_EQ(CmosNow()[LineLow], 0);
  EXPECT_EQ(CmosNow()[NameFirst], 0);
  EXPECT_EQ(GuidBytes()[0], 0xA1);

  // Must stay directly above the KEL_LOG it describes, since it names the next line.
  const unsigned Line = __LINE__ + 1;
  KEL_LOG("FEA-DXE-%a-Start\n", "Test");
  EXPECT_EQ(CmosNow()[LineLow], Line & 0xFF);
  EXPECT_EQ(CmosNow()[BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH)], Line >> 8);
  EXPECT_EQ(CmosNow()[NameFirst], 'D');  // DebugHookTest.cpp
  // A site hands its message to the hook at the convention's level, 0x40.
  unsigned Logs = 0;
  for (const sim::TraceEvent &E : Trace_.Events()) {
    if (E.Op != sim::TraceOp::Log) continue;
    Logs++;
    EXPECT_EQ(E.Level, 0x40u) << E.Text;
  }
  // Both messages are logged, the entry line too, although its location is not recorded.
  EXPECT_EQ(Logs, 2u);
}
