// tbcrumbs run as a program: banks written by tbsim over several boots,
// hand-made banks, the hex-dump forms it reads, the GUID cross-reference,
// and the message and exit status for each kind of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/PackageVersion.h"
#include "support/StartProgram.h"

namespace {

namespace fs = std::filesystem;
using Bank = std::array<uint8_t, 256>;

// The trailing slash matters here and in kBoards: program, board and cross-reference names are
// appended directly, as in kBin + "Guid.xref".
const std::string kBin = std::string(TB_BINARY_DIR) + "/bin/";
const std::string kBoards = std::string(TB_SOURCE_DIR) + "/boards/";

// Banks laid out by hand must carry the key of the GUID they stand for: its first four bytes and
// the sum of all sixteen, modulo 256. This GUID's bytes add up to 1690, which leaves 154 or 0x9A;
// kDriverGuid's add up to 1932, which leaves 140 or 0x8C. Changing a GUID here means changing the
// Prefix and Sum of the records that use it, and the literal GUIDs in the cross-reference tests.
constexpr const char *kPeiCoreGuid = "3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63";
constexpr const char *kDriverGuid = "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B";

// What one program run left behind. Run fills all three members; RunDirect fills Status and Err
// and leaves Out empty, since there standard output goes to a file or a pipe that the test picks.
struct ToolRun {
  // Stays -1 when no exit status was obtained, so a run that did not end normally cannot pass for
  // the 0, 1, 2 or 3 the tests expect.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Makes one shell word of Arg. Between single quotes the shell takes each character literally
// except the quote itself, so a quote is written as: close, escaped quote, reopen. The argument
// a'b becomes 'a'\''b', and an empty argument becomes '' and is still passed on.
std::string Quoted(const std::string &Arg) {
  std::string Text = "'";
  for (char C : Arg) Text += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Text + "'";
}

// A file that cannot be opened reads as "", the same as an empty one; a test for which the
// difference matters has to ask fs::exists as well. Binary mode keeps NUL and CR bytes as they
// are.
std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is a temporary that is closed at the end of the
// statement, so the contents are on file before the next program is started.
void WriteText(const fs::path &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

// The string is built from a pair of iterators, so zero bytes are copied like others and the file
// is 256 bytes long even for a blank bank.
void WriteBank(const fs::path &Path, const Bank &Bytes) {
  WriteText(Path, std::string(Bytes.begin(), Bytes.end()));
}

// One breadcrumb record placed by the register map: header bytes from
// 0xA0 + 8n, the name row from 0xC0 + 16n (Reserved last), the line at
// 0x90 + 2n.
struct Record {
  // The first four bytes of the GUID in the order in which it is written: 0E3B575A is {0x0E, 0x3B,
  // 0x57, 0x5A}.
  std::array<uint8_t, 4> Prefix;
  uint8_t Sum;
  // The hour is split over two bytes: DayHour is the day shifted left by 3 plus the upper three
  // bits of the hour, HourMinute the lower two bits of the hour shifted left by 6 plus the minute.
  // For 22 at 10:30 that gives 22 * 8 + 2 = 0xB2 and 2 * 64 + 30 = 0x9E. A bare "22 << 3, 30" is
  // therefore 00:30, not a time in the morning.
  uint8_t Month, DayHour, HourMinute;
  // PutRecord stores the first 15 characters and pads a shorter name with zeros.
  std::string Name;
  uint16_t Line;
};

// Writes record N of the four, 0 to 3, into B. There is no range check: an N of 4 would put its
// header at 0xC0, on top of record 0's name. The Reserved byte after the name, at 0xCF + 16n, is
// left as it was, so a test that needs a value there sets it itself. Enable and count, 0x98 and
// 0x99, are the caller's job too.
void PutRecord(Bank &B, unsigned N, const Record &R) {
  for (unsigned I = 0; I < 4; I++) B[0xA0 + 8 * N + I] = R.Prefix[I];
  B[0xA4 + 8 * N] = R.Sum;
  B[0xA5 + 8 * N] = R.Month;
  B[0xA6 + 8 * N] = R.DayHour;
  B[0xA7 + 8 * N] = R.HourMinute;
  // All 15 places are written, so putting a short name over a longer one leaves no tail of the old
  // name, which tbcrumbs would flag as a torn record.
  for (unsigned I = 0; I < 15; I++) B[0xC0 + 16 * N + I] = I < R.Name.size() ? R.Name[I] : 0;
  B[0x90 + 2 * N] = static_cast<uint8_t>(R.Line >> 8);
  B[0x91 + 2 * N] = static_cast<uint8_t>(R.Line);
}

// The indented lines under the record heading that starts with Title.
std::string Section(const std::string &Out, const std::string &Title) {
  // The result is "" both when the heading is missing and when nothing is indented under it.
  // Checks that text is present fail in either case, but a check that text is absent would pass on
  // a missing heading, so those search the whole output instead.
  std::istringstream Lines(Out);
  std::string Line, Found;
  bool Inside = false;
  while (std::getline(Lines, Line)) {
    // The first line without the two-space indent ends the section, so the next record's lines
    // cannot leak into this one.
    if (Inside && Line.rfind("  ", 0) != 0) break;
    if (Inside) Found += Line + "\n";
    // This comes after the collecting line so that the heading itself is not part of the result.
    // With " (record" appended, the title has to match whole and not just as the beginning of a
    // longer one.
    if (!Inside && Line.rfind(Title + " (record", 0) == 0) Inside = true;
  }
  return Found;
}

// Gives each test a folder of its own for banks, boards, cross-references and captured output, and
// the two ways of filling it: Run starts a program and collects what it printed, Boot uses Run to
// let tbsim write a bank. Tests that need a special standard output go through RunDirect instead.
class Tbcrumbs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, which is why the template is a modifiable string and is
    // read back after the call.
    std::string Template = (fs::temp_directory_path() / "tbcrumbs-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  // Removes the folder with all that the test left in it, symbolic links as links and not what
  // they point to.
  void TearDown() override { fs::remove_all(Dir); }

  // Runs a program of the build's bin folder through the shell and waits for it. Output goes to
  // the files "stdout" and "stderr" in Dir, which the next Run overwrites; the returned ToolRun
  // holds copies, so results of several runs can be compared.
  ToolRun Run(const std::string &Program, const std::vector<std::string> &Args) const {
    std::string Command = Quoted(kBin + Program);
    for (const std::string &Arg : Args) Command += " " + Quoted(Arg);
    // Standard input is /dev/null, so a program that reads it sees the end at once instead of
    // waiting on the terminal the tests run in.
    Command += " >" + Quoted((Dir / "stdout").string()) + " 2>" + Quoted((Dir / "stderr").string()) + " </dev/null";
    // The value is a wait status and not an exit status, so it has to be taken apart: an exit with
    // 3 comes back as 0x0300 on Linux.
    int Raw = std::system(Command.c_str());
    ToolRun Result;
    Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    Result.Out = ReadText(Dir / "stdout");
    Result.Err = ReadText(Dir / "stderr");
    return Result;
  }

  // tbsim on Board (a path, or "" for the default board), continuing the
  // bank In when given; the bank it ends with is written to Out.
  void Boot(const std::string &Board, const std::string &In, const std::string &Out) const {
    // In and Out are names within Dir, while Board is passed on as it stands. Chaining boots means
    // giving one call's Out as the next call's In.
    std::vector<std::string> Args;
    if (!Board.empty()) Args.push_back(Board);
    if (!In.empty()) Args.insert(Args.end(), {"--cmos-in", (Dir / In).string()});
    Args.insert(Args.end(), {"--cmos-out", (Dir / Out).string()});
    ToolRun Sim = Run("tbsim", Args);
    // A failed ASSERT returns from Boot only, and the calling test goes on; it is marked as failed
    // and then usually fails again where it reads the bank that was not written.
    ASSERT_EQ(Sim.Status, 0) << Sim.Err;
  }

  fs::path Dir;
};

// Two boots: the first on the single-root-bridge board (clock 03-14 08:05),
// the second on the default board (12-22 10:30) from the first one's bank.
TEST_F(Tbcrumbs, TwoBootsOfTbsimShowTheFirstInTheHistory) {
  // The empty In starts the chain without an earlier bank; the second call has an empty Board and
  // continues from the first one's file.
  Boot(kBoards + "single-root-bridge.json", "", "first.cmos");
  Boot("", "first.cmos", "second.cmos");
  ToolRun Crumbs = Run("tbcrumbs", {(Dir / "second.cmos").string()});
  ASSERT_EQ(Crumbs.Status, 0) << Crumbs.Err;
  EXPECT_NE(Crumbs.Out.find("(256-byte image)"), std::string::npos);
  EXPECT_NE(Crumbs.Out.find("1 earlier boot recorded"), std::string::npos) << Crumbs.Out;

  // The two boots are looked at section by section, because a time found somewhere in the whole
  // report would not show which boot it was listed under.
  std::string Current = Section(Crumbs.Out, "current boot");
  std::string Before = Section(Crumbs.Out, "1 boot before");
  EXPECT_NE(Current.find("entered      12-22 10:30"), std::string::npos) << Crumbs.Out;
  EXPECT_NE(Before.find("entered      03-14 08:05"), std::string::npos) << Crumbs.Out;
  for (const std::string &Block : {Current, Before}) {
    // Both boots end with the driver as the recorded module, so both sections show its key: the
    // first four bytes of kDriverGuid and its byte sum 0x8C.
    EXPECT_NE(Block.find("module       0E3B575A, byte sum 0x8C"), std::string::npos) << Block;
    // The name is what fits into the 15 bytes of the name row. The line number is left open, so
    // that moving code about in the driver does not break this test.
    EXPECT_NE(Block.find("last logged  KelVrtThunderbo, line "), std::string::npos) << Block;
  }
  // Section finds a heading wherever it stands, so the order of the two has to be checked
  // separately.
  EXPECT_LT(Crumbs.Out.find("current boot"), Crumbs.Out.find("1 boot before"));
}

// Five boots fill the history and shift it once: the three boots before the
// current one are listed newest first, whichever records now hold them.
TEST_F(Tbcrumbs, FullHistoryIsListedMostRecentFirst) {
  // The minute is the one thing that differs between the boots and so serves as the mark by which
  // each is recognised in the report.
  const char *Minutes[] = {"0x01", "0x02", "0x03", "0x04", "0x05"};
  std::string Previous;
  for (int Index = 0; Index < 5; Index++) {
    fs::path Board = Dir / "board.json";
    // The board is rewritten for each boot. In the raw strings \n stays a backslash and an n,
    // which the JSON parser turns into the line end of the hook message. The PEI core's message
    // comes first: a driver boot without it leaves the area uninitialised, as
    // UninitialisedAreaIsSaidPlainly shows.
    WriteText(Board, std::string(R"({"name": "clock only", "rtc": {"month": 6, "day": "0x09", "hour": "0x07", )") +
                         R"("minute": ")" + Minutes[Index] + R"("}, "hook_messages": ["PeiCore.Entry(0) [)" +
                         kPeiCoreGuid + R"(]\n", "KelVrtThunderboltDxe.Entry(0) [)" + kDriverGuid + R"(]\n"]})");
    // Each boot writes a file of its own and reads the one before it, so the five form a chain.
    // After the loop Previous names the bank of the fifth.
    std::string Out = "boot" + std::to_string(Index) + ".cmos";
    Boot(Board.string(), Previous, Out);
    Previous = Out;
  }
  ToolRun Crumbs = Run("tbcrumbs", {(Dir / Previous).string()});
  ASSERT_EQ(Crumbs.Status, 0) << Crumbs.Err;
  struct Row {
    const char *Title;
    const char *Entered;
  } Rows[] = {{"current boot", "06-09 07:05"},
              {"1 boot before", "06-09 07:04"},
              {"2 boots before", "06-09 07:03"},
              {"3 boots before", "06-09 07:02"}};
  // With minutes 1 to 5 booted in turn, the current record holds 5 and the three history records
  // hold 4, 3 and 2.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Title);
    EXPECT_NE(Section(Crumbs.Out, R.Title).find(std::string("entered      ") + R.Entered), std::string::npos)
        << Crumbs.Out;
  }
  // Searched for in the whole output, not in one section, so that the first boot may not turn up
  // under some other heading either.
  EXPECT_EQ(Crumbs.Out.find("07:01"), std::string::npos) << "the oldest boot is shifted out";
}

// A bank laid out by hand: every field of a record read back from its own
// registers, and a time stamp that is not a date said to be one.
TEST_F(Tbcrumbs, HandMadeBankDecodesEveryField) {
  // Enable is 1 and the count 2, so the report covers three records: 0 as the current boot, 2 as
  // the latest earlier one and 1 as the oldest. Record 3 stays zero and is not counted.
  Bank B{};
  B[0x98] = 1;
  B[0x99] = 2;
  // 0xFD is 31 * 8 + 5 and 0xFB is 3 * 64 + 59, so the hour is 5 * 4 + 3 = 23. These are the
  // largest day, hour and minute, and a field that took in a neighbour's bit would show.
  PutRecord(B, 0, {{0xA1, 0xB2, 0xC3, 0xD4}, 0x82, 0x0C, 0xFD, 0xFB, "ABC", 300});  // 12-31 23:59
  // The other extreme: the first of January at 00:00, a name that fills all 15 places without a
  // closing zero, and the largest line number.
  PutRecord(B, 1, {{0x01, 0x02, 0x03, 0x04}, 0x10, 0x01, 0x08, 0x00, "KelVrtThunderbo", 0xFFFF});
  PutRecord(B, 2, {{0xDE, 0xAD, 0xBE, 0xEF}, 0x00, 0x0D, 0x00, 0x00, "", 0});  // month 13, day 0
  WriteBank(Dir / "bank.bin", B);
  ToolRun Crumbs = Run("tbcrumbs", {(Dir / "bank.bin").string()});
  // Exit status 3 means that the bank was decoded and printed but something in it was flagged. It
  // is neither 2, for bad input, nor 0.
  ASSERT_EQ(Crumbs.Status, 3) << "record 2 is flagged" << Crumbs.Err;
  // Whole sections are compared, so an extra line under a sound record would fail the test as well
  // as a wrong field.
  EXPECT_EQ(Section(Crumbs.Out, "current boot"),
            "  module       A1B2C3D4, byte sum 0x82\n"
            "  entered      12-31 23:59\n"
            "  last logged  ABC, line 300\n");
  // Record 2 is the latest of two earlier boots.
  EXPECT_EQ(Section(Crumbs.Out, "1 boot before"),
            "  module       DEADBEEF, byte sum 0x00\n"
            "  entered      ??" "-?? 00:00  (not a valid time stamp: stored bytes 0x0D 0x00 0x00)\n"
            "  last logged  none since the module entry\n"
            "  torn?        the time stamp is not a date and time (stored 0x0D 0x00 0x00): the machine may have "
            "reset while this record was being written\n");
  EXPECT_EQ(Section(Crumbs.Out, "2 boots before"),
            "  module       01020304, byte sum 0x10\n"
            "  entered      01-01 00:00\n"
            "  last logged  KelVrtThunderbo, line 65535\n");
  EXPECT_NE(Crumbs.Out.find("2 boots before (record 1)"), std::string::npos);
}

// Every "torn?" line of a report, with the record heading it stands under
// ("" for the area's lines above the first record).
std::vector<std::pair<std::string, std::string>> TornLines(const std::string &Out) {
  // Collects the notes in the order of the report, each paired with the title above it. Tears are
  // stored as they are, while the other two kinds keep a "not listed: " or "not kept: " in front;
  // the tests use that prefix to tell which notes must not change the exit status.
  std::vector<std::pair<std::string, std::string>> Found;
  std::istringstream Lines(Out);
  std::string Line, Title;
  const std::string Mark = "  torn?        ", Unlisted = "  not listed   ", NotKept = "  not kept     ";
  while (std::getline(Lines, Line)) {
    std::size_t Record = Line.find(" (record ");
    // A heading is a line without indent that contains " (record "; "2 boots before (record 1)"
    // gives the title "2 boots before". The title then holds for all notes up to the next heading.
    if (Line.rfind("  ", 0) != 0 && Record != std::string::npos) Title = Line.substr(0, Record);
    if (Line.rfind(Mark, 0) == 0) Found.emplace_back(Title, Line.substr(Mark.size()));
    if (Line.rfind(Unlisted, 0) == 0) Found.emplace_back(Title, "not listed: " + Line.substr(Unlisted.size()));
    if (Line.rfind(NotKept, 0) == 0) Found.emplace_back(Title, "not kept: " + Line.substr(NotKept.size()));
  }
  return Found;
}

// What a reset half-way through recording can leave, as far as the layout
// shows it: each flagged where it is seen, with what it means, and nothing
// else; states the recorder leaves in order are not flagged.
TEST_F(Tbcrumbs, TornRecordsAreFlagged) {
  const std::string kMayReset = "the machine may have reset while this record was being written";
  const std::string kNotPrintable = "the file name has bytes that are not printable: " + kMayReset;
  // Named apart from the tears: the key of a module the file does not list.
  const std::string kUnknownKey = "not listed: the module's GUID key matches no entry of the cross-reference: a "
                                  "module it does not list (give a Guid.xref that lists it), or " + kMayReset;
  // Builds the area's message for a history count that includes an empty record. Such a line
  // stands above the first record, so the cases pair it with an empty title.
  auto CountsNothing = [](unsigned Count, unsigned Record) {
    return "the history count (0x99 = " + std::to_string(Count) + ") counts record " + std::to_string(Record) +
           ", which holds nothing: the count may have been raised before the copy it counts, and the machine "
           "reset in between";
  };
  // The starting point is a bank with two earlier boots and nothing to flag: valid dates, names
  // that are printable and zero-padded, and keys that the cross-reference written below lists.
  // Each case then spoils one thing, so what is reported can be put down to that.
  Bank Good{};
  Good[0x98] = 1;
  Good[0x99] = 2;
  PutRecord(Good, 0, {{0x0E, 0x3B, 0x57, 0x5A}, 0x8C, 12, 22 << 3, 30, "KelVrtThunderbo", 625});
  PutRecord(Good, 1, {{0x3B, 0x7E, 0x1C, 0x52}, 0x9A, 3, 14 << 3, 5, "PeiMain", 12});
  // Kept as a variable because some cases put the same record into slot 1 as well, whole or with
  // one field changed, to try the check for identical neighbours.
  const Record Latest = {{0x0E, 0x3B, 0x57, 0x5A}, 0x8C, 3, 15 << 3, 5, "KelVrtThunderbo", 625};
  PutRecord(Good, 2, Latest);
  // Both keys used in the good bank must be listed here, or each case would carry a "not listed"
  // note besides its own.
  WriteText(Dir / "xref", std::string(kPeiCoreGuid) + " PeiCore\n" + kDriverGuid + " KelVrtThunderboltDxe\n");
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // Tear changes a copy of the good bank; Expected holds all notes the report may contain, in
  // order, so an empty list claims that nothing is flagged.
  struct Case {
    const char *What;
    std::function<void(Bank &)> Tear;
    Lines Expected;
  } Cases[] = {
      {"a completed boot", [](Bank &) {}, {}},
      {"a time stamp that is no date", [](Bank &B) { B[0xA5] = 0; B[0xA6] = 0; B[0xA7] = 0; },
       {{"current boot", "the time stamp is not a date and time (stored 0x00 0x00 0x00): " + kMayReset}}},
      {"a GUID key of zeros under a time stamp", [](Bank &B) { std::fill(&B[0xA0], &B[0xA5], 0); },
       {{"current boot", kUnknownKey}}},
      // An area enabled by hand before any module entry: source lines, no stamp.
      {"source lines before the first entry stamp", [](Bank &B) { std::fill(&B[0xA0], &B[0xA8], 0); }, {}},
      {"a history record copied from an unstamped one", [](Bank &B) { std::fill(&B[0xA8], &B[0xB0], 0); }, {}},
      {"an unstamped record's line half written", [](Bank &B) { std::fill(&B[0xA0], &B[0xA8], 0); B[0x90] = 0; B[0x91] = 0; },
       {{"current boot", "a file name with line 0: " + kMayReset}}},
      {"a name with line 0", [](Bank &B) { B[0x90] = 0; B[0x91] = 0; },
       {{"current boot", "a file name with line 0: " + kMayReset}}},
      {"a shorter name over a longer one, last byte", [](Bank &B) { B[0xDE] = 'x'; },
       {{"2 boots before", "the file name has bytes after the name's end are not NUL (a shorter name written over a "
                           "longer one): " + kMayReset}}},
      {"a control byte", [](Bank &B) { B[0xC2] = 0x01; }, {{"current boot", kNotPrintable}}},
      {"DEL", [](Bank &B) { B[0xC3] = 0x7F; }, {{"current boot", kNotPrintable}}},
      {"a byte above ASCII in the last place", [](Bank &B) { B[0xCE] = 0x80; }, {{"current boot", kNotPrintable}}},
      {"space and tilde are printable", [](Bank &B) { B[0xC0] = ' '; B[0xCE] = '~'; }, {}},
      {"a count raised before its copy", [](Bank &B) { B[0x99] = 3; }, {{"", CountsNothing(3, 3)}}},
      // Empty records are alike, but that is what the count flags say.
      {"a count over empty records", [](Bank &B) { B[0x99] = 3; std::fill(&B[0xA8], &B[0xB8], 0);
         // 0xD0 to 0xEF are the name rows of records 1 and 2 with their Reserved bytes, and 0x92
         // to 0x95 their line numbers. Together with the headers cleared above, both records are
         // all zeros and record 3 was never filled, so a count of 3 is wrong about each of them.
         for (unsigned R = 0xD0; R < 0xF0; R++) B[R] = 0;
         std::fill(&B[0x92], &B[0x96], 0); },
       {{"", CountsNothing(3, 3)}, {"", CountsNothing(3, 2)}, {"", CountsNothing(3, 1)}}},
      // The full history's shift copies record 2 onto 1, then 3 onto 2.
      {"a shift stopped half-way", [&](Bank &B) { PutRecord(B, 1, Latest); },
       {{"", "records 2 and 1 are identical: two boots alike, or the machine may have reset while the history was "
             "being shifted"}}},
      {"history records alike but for the line", [&](Bank &B) { Record R = Latest; R.Line = 626; PutRecord(B, 1, R); }, {}},
      {"history records alike but for Reserved", [&](Bank &B) { PutRecord(B, 1, Latest); B[0xDF] = 1; }, {}},
      {"a GUID key that mixes two GUIDs", [](Bank &B) { B[0xA0] = 0x3B; }, {{"current boot", kUnknownKey}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // A fresh copy for each case, so that no damage carries over to the next.
    Bank B = Good;
    C.Tear(B);
    WriteBank(Dir / "bank.bin", B);
    ToolRun Crumbs = Run("tbcrumbs", {"--guid-xref", (Dir / "xref").string(), (Dir / "bank.bin").string()});
    // A key missing from the cross-reference may simply belong to a module the file does not list,
    // so that note by itself leaves the exit status at 0; each other note expected here makes it
    // 3.
    bool Torn = std::any_of(C.Expected.begin(), C.Expected.end(),
                            [](const auto &Line) { return Line.second.rfind("not listed: ", 0) != 0; });
    EXPECT_EQ(Crumbs.Status, Torn ? 3 : 0) << Crumbs.Err;
    EXPECT_EQ(TornLines(Crumbs.Out), C.Expected) << Crumbs.Out;
  }
}

// A bank whose registers 0xB2 and 0xB7 read a byte of their own (QEMU's
// second clock chip): record 2's GuidPrefix byte 2 and HourMinute, and in a
// full history record 1's copies of them, are named as not kept, and what
// those bytes hold is no tear; the other checks still stand.
TEST_F(Tbcrumbs, UnkeptRegistersAreNamedRatherThanTorn) {
  const std::string kMayReset = "the machine may have reset while this record was being written";
  const std::string kRecord2 = "not kept: GuidPrefix byte 2 (0xB2) and HourMinute (0xB7) are not kept by this bank: "
                               "it reads its own byte there, not what the recorder wrote";
  const std::string kRecord1 = "not kept: GuidPrefix byte 2 and HourMinute may be what record 2's registers 0xB2 and "
                               "0xB7, which this bank does not keep, read: a full history moves that record here at "
                               "each boot";
  // A clock chip's century byte where the recorder wrote record 2's.
  Bank Shifted{};
  // A count of 3 is a full history: record 3 is the boot before, record 2 the one before that, and
  // record 1 the oldest, moved there from record 2 by the shift.
  Shifted[0x98] = 1;
  Shifted[0x99] = 3;
  const Record Stamp = {{0x0E, 0x3B, 0x57, 0x5A}, 0x8C, 12, 22 << 3, 30, "KelVrtThunderbo", 625};
  for (unsigned N = 0; N < 3; N++) {
    Record Boot = Stamp;
    // The three records differ in their line number, 625 to 627. Records 1 and 2 would otherwise
    // be reported as identical, which is not what is tried here.
    Boot.Line = static_cast<uint16_t>(Stamp.Line + N);
    PutRecord(Shifted, N, Boot);
  }
  // Record 3 holds neither of the two registers nor a copy of them, and so has to stay free of
  // notes in each case.
  PutRecord(Shifted, 3, {{0x3B, 0x7E, 0x1C, 0x52}, 0x9A, 3, 14 << 3, 5, "PeiMain", 12});
  // 0xB2 is byte 2 of record 2's GUID prefix and 0xAA the same byte of record 1. With 0x20 in
  // place of 0x57 the key no longer matches the driver's.
  for (uint8_t Register : {0xAA, 0xB2}) Shifted[Register] = 0x20;
  // 0xB7 and 0xAF are the HourMinute bytes of records 2 and 1. 0xFF gives the minute 63, so the
  // stamp is no valid time as long as the byte is believed.
  for (uint8_t Register : {0xAF, 0xB7}) Shifted[Register] = 0xFF;  // minute 63
  WriteText(Dir / "xref", std::string(kPeiCoreGuid) + " PeiCore\n" + kDriverGuid + " KelVrtThunderboltDxe\n");
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // The stored bytes are the same in both spoiled records: month 0x0C, the DayHour 22 << 3 = 0xB0
  // and the overwritten 0xFF.
  auto NoDate = [&](const char *Boot) {
    return std::pair<std::string, std::string>{Boot, "the time stamp is not a date and time (stored 0x0C 0xB0 0xFF): " +
                                                         kMayReset};
  };
  auto Unlisted = [](const char *Boot) {
    return std::pair<std::string, std::string>{
        Boot, "not listed: the module's GUID key matches no entry of the cross-reference: a module it does not list "
              "(give a Guid.xref that lists it), or the machine may have reset while this record was being written"};
  };
  // All cases decode the same damaged bytes; what differs is whether the registers are declared
  // unkept, and how many earlier boots the count admits. With a count of 2 the titles move up by
  // one, since record 3 is no longer listed.
  struct Case {
    const char *What;
    std::vector<std::string> Unkept;
    uint8_t HistoryCount;
    Lines Expected;
  } Cases[] = {
      {"a bank that keeps them: tears", {}, 3,
       {NoDate("2 boots before"), Unlisted("2 boots before"), NoDate("3 boots before"), Unlisted("3 boots before")}},
      {"full history: record 2 and its copy in record 1", {"--unkept", "0xB2,0xB7"}, 3,
       {{"2 boots before", kRecord2}, {"3 boots before", kRecord1}}},
      // Two earlier boots: record 1 is no copy, its own bytes are checked.
      {"no shift yet: record 1 is checked", {"--unkept=178,0xb7"}, 2,
       {{"1 boot before", kRecord2}, NoDate("2 boots before"), Unlisted("2 boots before")}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Bank B = Shifted;
    B[0x99] = C.HistoryCount;
    WriteBank(Dir / "bank.bin", B);
    // The options come first and the bank last. The list is given once as a separate argument and
    // once after "=", in hex and in decimal, where 178 is 0xB2.
    std::vector<std::string> Args = C.Unkept;
    Args.insert(Args.end(), {"--guid-xref", (Dir / "xref").string(), (Dir / "bank.bin").string()});
    ToolRun Crumbs = Run("tbcrumbs", Args);
    // Both "not listed" and "not kept" begin with "not ", and neither of them raises the exit
    // status.
    bool Torn = std::any_of(C.Expected.begin(), C.Expected.end(),
                            [](const auto &Line) { return Line.second.rfind("not ", 0) != 0; });
    EXPECT_EQ(Crumbs.Status, Torn ? 3 : 0) << Crumbs.Err;
    EXPECT_EQ(TornLines(Crumbs.Out), C.Expected) << Crumbs.Out;
  }
  // The JSON document carries the notes apart from the tears.
  WriteBank(Dir / "bank.bin", Shifted);
  // Without a cross-reference there are no "not listed" notes, so what remains for the damaged
  // records is "not_kept".
  ToolRun Json = Run("tbcrumbs", {"--json", "--unkept", "0xB2,0xB7", (Dir / "bank.bin").string()});
  nlohmann::json Doc = nlohmann::json::parse(Json.Out);
  // The label was put in front by TornLines and is no part of the message in the JSON, so it is
  // cut off before comparing.
  const size_t kLabel = std::string("not kept: ").size();
  EXPECT_EQ(Doc["bank"]["unkept"], nlohmann::json({0xB2, 0xB7}));
  // The array is ordered by age and not by record number. With a full history, index 2 is record
  // 2, but index 3 is record 1 and index 1 is record 3.
  EXPECT_EQ(Doc["records"][2]["not_kept"], nlohmann::json({kRecord2.substr(kLabel)}));
  EXPECT_EQ(Doc["records"][3]["not_kept"], nlohmann::json({kRecord1.substr(kLabel)}));
  // Compared with an empty array, not with null: the member has to be there even when nothing is
  // flagged.
  EXPECT_EQ(Doc["records"][2]["flags"], nlohmann::json::array());
  EXPECT_TRUE(Doc["sound"].get<bool>());
}

// --json: the same decode as the report, as one document a script reads:
// every field of each record, its flags, the area's flags and the verdict
// the exit status gives.
TEST_F(Tbcrumbs, JsonHoldsTheDecodedBank) {
  // One bank with a sound current record, a sound history record and one with two faults, so that
  // filled and empty lists both occur in the same document.
  Bank B{};
  B[0x98] = 1;
  B[0x99] = 2;
  // 0xB2 and 0x9E are day 22 and 10:30: 0xB2 is 22 * 8 + 2, 0x9E is 2 * 64 + 30, and the hour is 2
  // * 4 + 2.
  PutRecord(B, 0, {{0x0E, 0x3B, 0x57, 0x5A}, 0x8C, 12, 0xB2, 0x9E, "KelVrtThunderbo", 625});
  PutRecord(B, 1, {{0x3B, 0x7E, 0x1C, 0x52}, 0x9A, 3, 14 << 3, 5, "PeiMain", 12});
  PutRecord(B, 2, {{0x0E, 0x3B, 0x57, 0x5A}, 0x8C, 13, 0, 0, "Ab\x7F", 7});  // month 13, DEL in the name
  B[0xEF] = 0x5A;  // record 2's Reserved
  WriteBank(Dir / "bank.bin", B);
  WriteText(Dir / "xref", std::string(kPeiCoreGuid) + " PeiCore\n" + kDriverGuid + " KelVrtThunderboltDxe\n");
  // The plain report of the same bank is the yardstick for the flags in the JSON further down.
  ToolRun Text = Run("tbcrumbs", {"--guid-xref", (Dir / "xref").string(), (Dir / "bank.bin").string()});
  ToolRun Crumbs = Run("tbcrumbs", {"--json", "--guid-xref", (Dir / "xref").string(), (Dir / "bank.bin").string()});
  EXPECT_EQ(Crumbs.Status, 3) << Crumbs.Err;
  EXPECT_EQ(Text.Status, 3);
  nlohmann::json J = nlohmann::json::parse(Crumbs.Out);
  EXPECT_EQ(J["bank"]["form"], "image");
  // Two hex digits for each register, 512 in all, with register r at digit 2r. The length is
  // asserted first, since substr throws when it starts past the end.
  std::string Registers = J["bank"]["registers"];
  ASSERT_EQ(Registers.size(), 512u);
  for (unsigned R = 0; R < 256; R++) ASSERT_EQ(std::stoi(Registers.substr(2 * R, 2), nullptr, 16), B[R]) << R;
  EXPECT_EQ(J["area"], nlohmann::json::parse(R"({"enable": 1, "history_count": 2, "status": "initialised",
                                                 "message": "", "flags": []})"));
  ASSERT_EQ(J["records"].size(), 3u);
  // The whole object is compared, so a member added to or dropped from the document fails here.
  // The sum is a number in JSON, 140 for 0x8C, and file_name_bytes holds the 15 stored bytes as 30
  // hex digits.
  EXPECT_EQ(J["records"][0], nlohmann::json::parse(std::string(R"({"record": 0, "boots_before": 0, "empty": false,
      "entry_stamped": true, "guid_prefix": "0E3B575A", "guid_sum": 140,
      "modules": [{"name": "KelVrtThunderboltDxe", "guid": ")") + kDriverGuid + R"("}],
      "reserved": 0, "time": {"month": 12, "day": 22, "hour": 10, "minute": 30, "valid": true, "text": "12-22 10:30"},
      "file_name": "KelVrtThunderbo", "file_name_bytes": "4b656c5672745468756e646572626f", "line": 625,
      "flags": [], "not_listed": [], "not_kept": []})"));
  // Index 1 is the boot before the current one. With a count of 2 that is record 2, so index and
  // record number differ.
  const nlohmann::json &Torn = J["records"][1];
  EXPECT_EQ(Torn["record"], 2);
  EXPECT_EQ(Torn["boots_before"], 1);
  EXPECT_EQ(Torn["reserved"], 0x5A);
  EXPECT_EQ(Torn["time"]["valid"], false);
  // The unprintable DEL is shown as "?", which by itself could also be a question mark in the
  // name. The bytes in the next check settle it: 7f, then twelve zeros of padding.
  EXPECT_EQ(Torn["file_name"], "Ab?");
  EXPECT_EQ(Torn["file_name_bytes"], "41627f000000000000000000000000");
  EXPECT_EQ(J["records"][2]["record"], 1);
  EXPECT_EQ(J["records"][2]["modules"][0]["name"], "PeiCore");
  // The flags are the report's, under the same records.
  std::vector<std::pair<std::string, std::string>> FromJson;
  // Indexed like the records array, by boots before, to give each flag the title it has in the
  // report.
  const char *Titles[] = {"current boot", "1 boot before", "2 boots before"};
  for (unsigned I = 0; I < 3; I++) {
    for (const std::string Flag : J["records"][I]["flags"]) FromJson.emplace_back(Titles[I], Flag);
  }
  // Works because this bank has no area flags, which the loop does not collect, and no "not
  // listed" notes, as both keys are in the cross-reference.
  EXPECT_EQ(FromJson, TornLines(Text.Out));
  // Guards against two empty lists being equal. The two flags are month 13 and the DEL in the
  // name, both of record 2.
  EXPECT_EQ(FromJson.size(), 2u);
  EXPECT_EQ(J["sound"], false);

  // A blank bank: not initialised is a state, not a fault.
  WriteBank(Dir / "blank.bin", Bank{});
  ToolRun Blank = Run("tbcrumbs", {"--json", (Dir / "blank.bin").string()});
  EXPECT_EQ(Blank.Status, 0);
  nlohmann::json K = nlohmann::json::parse(Blank.Out);
  EXPECT_EQ(K["area"]["status"], "not initialised");
  // The current record is listed even when it is empty; history records are listed as far as the
  // count goes, here none.
  EXPECT_EQ(K["records"].size(), 1u);
  EXPECT_EQ(K["records"][0]["empty"], true);
  // A missing member means that no names were asked for, which a script can tell from an empty
  // list.
  EXPECT_FALSE(K["records"][0].contains("modules")) << "no cross-reference given";
  EXPECT_EQ(K["sound"], true);
}

// A hex dump of a bank in each common form decodes exactly as the image.
TEST_F(Tbcrumbs, HexDumpFormsDecodeAsTheImage) {
  // Two boots on different boards, so that the image has a filled history record besides the
  // current one and the dumps have more than one record to get wrong.
  Boot(kBoards + "multi-bridge.json", "", "first.cmos");
  Boot("", "first.cmos", "bank.cmos");
  std::string Image = ReadText(Dir / "bank.cmos");
  // Dump reads 256 bytes through a bare pointer, so the test must stop here if the image is
  // shorter.
  ASSERT_EQ(Image.size(), 256u);
  ToolRun Expected = Run("tbcrumbs", {(Dir / "bank.cmos").string()});
  ASSERT_EQ(Expected.Status, 0) << Expected.Err;
  // Drops the first line, which tells an image from a hex dump and so differs by design; from
  // there on the reports have to be the same.
  auto Body = [](const std::string &Out) { return Out.substr(Out.find('\n') + 1); };

  using Line = std::function<std::string(unsigned Address, const uint8_t *Bytes)>;
  // Value must be within 0 to 255. The buffer has room for two digits and the closing zero.
  auto HexByte = [](unsigned Value, bool Upper = false) {
    char Text[4];
    std::snprintf(Text, sizeof Text, Upper ? "%02X" : "%02x", Value);
    return std::string(Text);
  };
  // The character column as the dump tools print it: printable ASCII as it is, a dot for other
  // bytes. It shows the bytes in memory order, also beside byte-swapped groups.
  auto Ascii = [](const uint8_t *Bytes) {
    std::string Text;
    for (int I = 0; I < 16; I++) Text += (Bytes[I] >= 0x20 && Bytes[I] < 0x7F) ? char(Bytes[I]) : '.';
    return Text;
  };
  // Calls Render for each 16-byte row and adds the line end. With Squeeze, rows equal to the one
  // before them are left out as hexdump and xxd do it, and Tail is the closing address line of
  // such a dump.
  auto Dump = [&](const Line &Render, bool Squeeze, const std::string &Tail) {
    const uint8_t *Data = reinterpret_cast<const uint8_t *>(Image.data());
    std::string Text;
    bool Starred = false;
    for (unsigned Address = 0; Address < 256; Address += 16) {
      // The test for Address > 0 comes first, since the first row has no row before it to compare
      // with. A run of equal rows gives one "*" however long it is.
      if (Squeeze && Address > 0 && std::equal(Data + Address, Data + Address + 16, Data + Address - 16)) {
        if (!Starred) Text += "*\n";
        Starred = true;
        continue;
      }
      Starred = false;
      Text += Render(Address, Data + Address) + "\n";
    }
    return Text + Tail;
  };
  struct Form {
    const char *Name;
    std::string Text;
  } Forms[] = {
      {"plain bytes, one line each",
       [&] {
         // The loop takes unsigned char: a plain char may be negative, and 0xFF would then be
         // formatted as FFFFFFFF.
         std::string Text;
         for (unsigned char C : Image) Text += HexByte(C, true) + "\n";
         return Text;
       }()},
      {"\"00: 12 34\" with a comment and CRLF",
       "# taken with the setup shell\r\n" + Dump([&](unsigned A, const uint8_t *B) {
         // The lambda ends its line with \r and Dump adds the \n, which makes the CRLF.
         std::string Text = HexByte(A, true) + ":";
         for (int I = 0; I < 16; I++) Text += " " + HexByte(B[I], true);
         return Text + "\r";
       }, false, "")},
      {"\"0000  12 34\"", Dump([&](unsigned A, const uint8_t *B) {
         // Nothing but white space separates address and bytes here. The space after the address
         // and the one in front of each byte make two.
         std::string Text = "00" + HexByte(A) + " ";
         for (int I = 0; I < 16; I++) Text += " " + HexByte(B[I]);
         return Text;
       }, false, "")},
      {"hexdump -C, squeezed", Dump([&](unsigned A, const uint8_t *B) {
         // The eighth byte gets a second space before it, the gap hexdump -C puts in the middle of
         // a row.
         std::string Text = "000000" + HexByte(A) + " ";
         for (int I = 0; I < 16; I++) Text += (I == 8 ? "  " : " ") + HexByte(B[I]);
         return Text + "  |" + Ascii(B) + "|";
       }, true, "00000100\n")},
      {"xxd", Dump([&](unsigned A, const uint8_t *B) {
         std::string Text = "000000" + HexByte(A) + ":";
         for (int I = 0; I < 16; I += 2) Text += " " + HexByte(B[I]) + HexByte(B[I + 1]);
         return Text + "  " + Ascii(B);
       }, false, "")},
      // Groups of four bytes, as written or little-endian: the character
      // column (the driver's file name) shows which.
      {"xxd -g4", Dump([&](unsigned A, const uint8_t *B) {
         std::string Text = "000000" + HexByte(A) + ":";
         for (int I = 0; I < 16; I += 4) Text += " " + HexByte(B[I]) + HexByte(B[I + 1]) + HexByte(B[I + 2]) + HexByte(B[I + 3]);
         return Text + "  " + Ascii(B);
       }, false, "")},
      {"xxd -e", Dump([&](unsigned A, const uint8_t *B) {
         // Each group is written from its last byte to its first: the bytes 41 42 43 44 appear as
         // 44434241, beside the unchanged characters ABCD. That contrast is what the reader has to
         // go by.
         std::string Text = "000000" + HexByte(A) + ":";
         for (int I = 0; I < 16; I += 4) Text += " " + HexByte(B[I + 3]) + HexByte(B[I + 2]) + HexByte(B[I + 1]) + HexByte(B[I]);
         return Text + "  " + Ascii(B);
       }, false, "")},
      {"xxd -e -g2, squeezed", Dump([&](unsigned A, const uint8_t *B) {
         std::string Text = "000000" + HexByte(A) + ":";
         for (int I = 0; I < 16; I += 2) Text += " " + HexByte(B[I + 1]) + HexByte(B[I]);
         return Text + "  " + Ascii(B);
       }, true, "00000100:\n")},
  };
  for (const Form &F : Forms) {
    SCOPED_TRACE(F.Name);
    WriteText(Dir / "dump.txt", F.Text);
    // Removed before each form, or the image saved for the form before would pass the last check
    // even if this run wrote nothing.
    fs::remove(Dir / "saved.cmos");
    ToolRun Crumbs = Run("tbcrumbs", {(Dir / "dump.txt").string(), "--save", (Dir / "saved.cmos").string()});
    ASSERT_EQ(Crumbs.Status, 0) << Crumbs.Err << F.Text;
    EXPECT_NE(Crumbs.Out.find("(hex dump)"), std::string::npos);
    // Comparing the reports covers the decoding; the saved image below also covers registers that
    // the report does not show.
    EXPECT_EQ(Body(Crumbs.Out), Body(Expected.Out));
    EXPECT_EQ(ReadText(Dir / "saved.cmos"), Image) << "--save writes the image decoded";
  }
}

// The build's own Guid.xref (written from the driver's INF) names the
// driver in a bank from a boot of an example board.
TEST_F(Tbcrumbs, BuildsOwnGuidXrefNamesTheDriver) {
  // This boot and the build's files have to agree on the GUID: it is recorded by the simulated
  // boot, listed in Guid.xref and written in the INF, and the test checks it against kDriverGuid
  // in the report and in the INF.
  Boot(kBoards + "switch-ahead.json", "", "bank.cmos");
  ToolRun Named = Run("tbcrumbs", {"--guid-xref", kBin + "Guid.xref", (Dir / "bank.cmos").string()});
  ASSERT_EQ(Named.Status, 0) << Named.Err;
  EXPECT_NE(Section(Named.Out, "current boot").find(std::string("= KelVrtThunderboltDxe {") + kDriverGuid + "}"),
            std::string::npos)
      << Named.Out;
  std::string Inf = ReadText(kBin + "KelVrtThunderboltDxe.inf");
  // The spacing is part of what is searched for, so a change in the layout of the generated INF
  // also shows up here.
  EXPECT_NE(Inf.find(std::string("FILE_GUID                      = ") + kDriverGuid), std::string::npos) << Inf;
}

// The cross-reference names a record's module when prefix and sum both
// match; a GUID with the same first four bytes but another sum does not.
TEST_F(Tbcrumbs, GuidXrefNamesTheModule) {
  Boot("", "", "bank.cmos");
  // Besides the entries the file has a comment, a blank line, several spaces before a name and
  // some after it. The last GUID is in lower case and must match all the same. The first differs
  // from it in the last byte alone, 5C for 5B, so its sum is 0x8D and not 0x8C.
  WriteText(Dir / "Guid.xref",
            "# module GUIDs of the build\n"
            "0E3B575A-EC34-4CD8-BB81-EE98EA291E5C NotThisModule\n"  // same prefix, sum one higher
            "3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63 PeiCore\n"
            "\n"
            "0e3b575a-ec34-4cd8-bb81-ee98ea291e5b   KelVrtThunderboltDxe  \n");
  ToolRun Named = Run("tbcrumbs", {"--guid-xref", (Dir / "Guid.xref").string(), (Dir / "bank.cmos").string()});
  ASSERT_EQ(Named.Status, 0) << Named.Err;
  std::string Current = Section(Named.Out, "current boot");
  // The GUID is shown as the file spells it, here in lower case, and the trailing spaces are not
  // part of the name.
  EXPECT_NE(Current.find("= KelVrtThunderboltDxe {0e3b575a-ec34-4cd8-bb81-ee98ea291e5b}"), std::string::npos)
      << Current;
  EXPECT_EQ(Named.Out.find("NotThisModule"), std::string::npos);

  // A valid file that lists another module only: the prefix 3B7E1C52 does not match the driver's
  // 0E3B575A.
  WriteText(Dir / "Other.xref", std::string(kPeiCoreGuid) + " PeiCore\n");
  ToolRun Unmatched =
      Run("tbcrumbs", {"--guid-xref=" + (Dir / "Other.xref").string(), (Dir / "bank.cmos").string()});
  // A key no entry gives is named as such, and is no tear by itself.
  ASSERT_EQ(Unmatched.Status, 0) << Unmatched.Err;
  EXPECT_NE(Section(Unmatched.Out, "current boot").find("  not listed   the module's GUID key matches no entry"),
            std::string::npos)
      << Unmatched.Out;
  // The note about the key must not be worded as a tear, in agreement with the exit status of 0
  // above.
  EXPECT_EQ(Unmatched.Out.find("torn?"), std::string::npos) << Unmatched.Out;
  EXPECT_NE(Section(Unmatched.Out, "current boot").find("(no GUID in " + (Dir / "Other.xref").string() + " matches)"),
            std::string::npos)
      << Unmatched.Out;
}

// Names from the cross-reference reach the text report escaped and cut; a
// key with more names than a line holds lists the rest in the JSON only,
// which carries every name whole for scripts: valid UTF-8 (control
// characters, a backslash, a long name) as it is, JSON's own escapes aside;
// a name that is not UTF-8 with U+FFFD in its "name" and its bytes as hex.
TEST_F(Tbcrumbs, CrossReferenceNamesAreShownEscapedAndCutAndGivenWholeInJson) {
  Boot("", "", "bank.cmos");
  // The literal is split after \x07 because a hex escape takes in all hex digits that follow, and
  // the D of Dxe is one. Utf8 ends in a real backslash followed by x41, text that looks like an
  // escape and has to survive unchanged in the JSON.
  const std::string Control = "Kel\x1b]0;owned\x07" "Dxe", Long(100, 'N'), Utf8 = "Dxe \xC3\xA9\\x41",
                    NotUtf8 = "Dxe\xFF\xC3(";
  std::string Xref = std::string(kDriverGuid) + " " + Control + "\n" + kDriverGuid + " " + Long + "\n";
  // Eight more names of the same key, which with the two before and the two after them makes
  // twelve.
  for (int I = 0; I < 8; I++) Xref += std::string(kDriverGuid) + " Twin" + std::to_string(I) + "\n";
  Xref += std::string(kDriverGuid) + " " + Utf8 + "\n" + kDriverGuid + " " + NotUtf8 + "\n";
  WriteText(Dir / "Guid.xref", Xref);
  ToolRun Text = Run("tbcrumbs", {"--guid-xref", (Dir / "Guid.xref").string(), (Dir / "bank.cmos").string()});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  std::string Guid = std::string(" {") + kDriverGuid + "}";
  // The report writes the control characters as \x1B and \x07, and cuts the name of 100 characters
  // after 64, followed by its full length.
  EXPECT_NE(Section(Text.Out, "current boot")
                .find("  = Kel\\x1B]0;owned\\x07Dxe" + Guid + " or " + std::string(64, 'N') + "... (100 characters)" +
                      Guid + " or Twin0" + Guid),
            std::string::npos)
      << Text.Out;
  // Eight names fit into the line: Control, Long and Twin0 to Twin5. The four left over are Twin6,
  // Twin7, Utf8 and NotUtf8.
  EXPECT_NE(Text.Out.find("or Twin5" + Guid + " or 4 more modules of this key (--json lists them)\n"), std::string::npos)
      << Text.Out;
  // Goes through the whole report, not just the line with the names, and allows nothing but line
  // ends and printable ASCII.
  for (char C : Text.Out) ASSERT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << "a byte of the input reached the terminal";

  ToolRun Json = Run("tbcrumbs", {"--json", "--guid-xref", (Dir / "Guid.xref").string(), (Dir / "bank.cmos").string()});
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  // Looked for in the raw text, because parsing would turn the escapes back into the characters
  // they stand for.
  EXPECT_NE(Json.Out.find(R"("name": "Kel\u001b]0;owned\u0007Dxe")"), std::string::npos) << "JSON's own escapes";
  nlohmann::json Modules = nlohmann::json::parse(Json.Out)["records"][0]["modules"];
  ASSERT_EQ(Modules.size(), 12u);
  EXPECT_EQ(Modules[0], nlohmann::json({{"name", Control}, {"guid", kDriverGuid}}));
  EXPECT_EQ(Modules[1]["name"], Long);
  // The order is that of the file: indexes 2 to 9 are Twin0 to Twin7, then come the two names
  // added last.
  EXPECT_EQ(Modules[9]["name"], "Twin7");
  EXPECT_EQ(Modules[10], nlohmann::json({{"name", Utf8}, {"guid", kDriverGuid}}));
  // 0xFF cannot occur in UTF-8, and 0xC3 would need a continuation byte where "(" follows. Each of
  // the two becomes one U+FFFD, and the "(" is kept. EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(Modules[11]["name"], "Dxe\xEF\xBF\xBD\xEF\xBF\xBD(");
  // The replacement loses what the bytes were, so they are given in hex as well: 44 78 65 for Dxe,
  // then ff, c3 and 28.
  EXPECT_EQ(Modules[11]["name_bytes"], "447865ffc328");
}

// A bank whose area was never initialised says so, and still shows what the
// records hold, marked as possibly stale.
TEST_F(Tbcrumbs, UninitialisedAreaIsSaidPlainly) {
  Bank Blank{};
  WriteBank(Dir / "blank.bin", Blank);
  ToolRun Crumbs = Run("tbcrumbs", {(Dir / "blank.bin").string()});
  // A blank bank is a proper state of a machine that has not recorded anything, so it is reported
  // with exit status 0.
  ASSERT_EQ(Crumbs.Status, 0) << Crumbs.Err;
  EXPECT_NE(Crumbs.Out.find("not initialised (register 0x98 is 0)"), std::string::npos) << Crumbs.Out;
  EXPECT_NE(Crumbs.Out.find("current boot (record 0)\n  nothing recorded"), std::string::npos) << Crumbs.Out;
  EXPECT_NE(Crumbs.Out.find("no earlier boots recorded"), std::string::npos);

  // A driver boot without the PEI core's line leaves the area as it found it.
  WriteText(Dir / "no-pei.json", R"({"name": "no PEI core line", "hook_messages": []})");
  Boot((Dir / "no-pei.json").string(), "", "no-pei.cmos");
  Crumbs = Run("tbcrumbs", {(Dir / "no-pei.cmos").string()});
  EXPECT_NE(Crumbs.Out.find("not initialised"), std::string::npos) << Crumbs.Out;

  // Enable is left at 0 while the count says 1 and record 1 is filled. The report has to warn
  // about the contents and still show them.
  Bank Stale{};
  Stale[0x99] = 1;
  PutRecord(Stale, 1, {{0x11, 0x22, 0x33, 0x44}, 0x55, 0x02, 0x10, 0x00, "OldBoot", 7});
  WriteBank(Dir / "stale.bin", Stale);
  Crumbs = Run("tbcrumbs", {(Dir / "stale.bin").string()});
  EXPECT_NE(Crumbs.Out.find("may be stale"), std::string::npos) << Crumbs.Out;
  EXPECT_NE(Section(Crumbs.Out, "1 boot before").find("OldBoot, line 7"), std::string::npos) << Crumbs.Out;
}

// A history count above 3 is reported and read as 3, as the recorder does.
TEST_F(Tbcrumbs, HistoryCountOutOfRangeIsReportedAndReadAsThree) {
  // 4 is the first value out of range and 0xFF the last, so both ends are tried.
  for (uint8_t Count : {4, 0xFF}) {
    SCOPED_TRACE(Count);
    Bank B{};
    B[0x98] = 1;
    B[0x99] = Count;
    // Each history record has a name of its own, so that the sections show which record was taken
    // for which boot.
    PutRecord(B, 1, {{1, 1, 1, 1}, 4, 1, 0x08, 0x01, "One", 1});
    PutRecord(B, 2, {{2, 2, 2, 2}, 8, 1, 0x08, 0x02, "Two", 2});
    PutRecord(B, 3, {{3, 3, 3, 3}, 12, 1, 0x08, 0x03, "Three", 3});
    WriteBank(Dir / "bank.bin", B);
    ToolRun Crumbs = Run("tbcrumbs", {(Dir / "bank.bin").string()});
    ASSERT_EQ(Crumbs.Status, 3) << "a count above 3 is stray" << Crumbs.Err;
    char Expected[64];
    // The pattern stops before the closing bracket, so the report may go on to say how it reads
    // the count.
    std::snprintf(Expected, sizeof Expected, "history count out of range (register 0x99 is 0x%02X", Count);
    EXPECT_NE(Crumbs.Out.find(Expected), std::string::npos) << Crumbs.Out;
    // Read as 3, the count makes record 3 the latest earlier boot and record 1 the oldest.
    EXPECT_NE(Section(Crumbs.Out, "1 boot before").find("Three, line 3"), std::string::npos) << Crumbs.Out;
    EXPECT_NE(Section(Crumbs.Out, "3 boots before").find("One, line 1"), std::string::npos) << Crumbs.Out;
  }
}

// Runs tbcrumbs once for each kind of bad command line, bank or cross-reference. Besides the
// message, each case has to give exit status 2, an empty standard output and a short, printable
// standard error.
TEST_F(Tbcrumbs, BadInputExitsTwoWithAClearMessage) {
  // 255 bytes as text, three characters each. The first 255 characters are thus 85 whole bytes;
  // with a line end they make a file of exactly 256 bytes that is still a dump and must not be
  // taken for an image.
  std::string Zeros;
  for (int I = 0; I < 255; I++) Zeros += "00 ";
  std::string Rows;
  // A row is 48 characters long with its line end, so Rows.substr(0, 48) is one complete line of
  // 16 bytes and all of Rows a complete bank.
  for (int I = 0; I < 16; I++) Rows += "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
  struct Case {
    const char *Name;
    // Without a value there is no in.txt at all, which is not the same as an empty string, the
    // case of an empty file.
    std::optional<std::string> Content;  // written to in.txt
    // DIR and BANK stand for the test's folder and a good bank in it, which are not known until
    // the test runs.
    std::vector<std::string> Args;
    // A part of the expected message, which may go on after it. The same placeholders are replaced
    // here.
    std::string Message;
  } Cases[] = {
      // Command line.
      {"no file", std::nullopt, {}, "tbcrumbs: no CMOS file given"},
      {"unknown option", std::nullopt, {"--cmos", "x"}, "tbcrumbs: unknown option --cmos"},
      {"two files", std::nullopt, {"a", "b"}, "only one CMOS file may be given (a, b)"},
      {"xref without a file", std::nullopt, {"BANK", "--guid-xref"}, "tbcrumbs: --guid-xref needs a file"},
      {"missing file", std::nullopt, {"DIR/none.bin"}, "DIR/none.bin: cannot be opened"},
      {"a folder", std::nullopt, {"DIR"}, "DIR: is a folder, not a file"},
      // The bank.
      {"empty file", "", {"DIR/in.txt"}, "DIR/in.txt: the file is empty"},
      {"only a comment", "# nothing yet\n\n", {"DIR/in.txt"}, "DIR/in.txt: no hex bytes found"},
      {"binary, not 256 bytes", std::string(100, '\0'), {"DIR/in.txt"},
       "DIR/in.txt: 100 bytes of binary data; a CMOS bank image is exactly 256 bytes"},
      {"255 bytes", Zeros, {"DIR/in.txt"}, "DIR/in.txt: the hex dump holds 255 bytes; a CMOS bank has 256"},
      {"257 bytes", Rows + "00\n", {"DIR/in.txt"}, "DIR/in.txt:17:1: more than 256 bytes"},
      {"not a hex byte", "00 11 zz 33\n", {"DIR/in.txt"}, "DIR/in.txt:1:7: \"zz\" is not a hex byte"},
      {"odd digits", "00 123\n", {"DIR/in.txt"}, "DIR/in.txt:1:4: \"123\" is not a hex byte"},
      {"address skips a line", "00: " + Rows.substr(0, 48) + "20: " + Rows.substr(0, 48), {"DIR/in.txt"},
       "DIR/in.txt:2:1: address 0x20 does not follow on from the bytes before it (0x10 read so far)"},
      {"byte-swapped words (hexdump without -C)", "0000000 0201 0403\n", {"DIR/in.txt"},
       "DIR/in.txt:1:9: \"0201\" is a group of digits"},
      {"octal addresses (od without -Ax)", "0000000 " + Rows.substr(0, 48) + "0000020 " + Rows.substr(0, 48),
       {"DIR/in.txt"}, "(0x10 read so far); addresses are read as hex, and these look octal"},
      {"bad address", "0g: 00\n", {"DIR/in.txt"}, "DIR/in.txt:1:1: \"0g:\" is not an address"},
      {"star first", "*\n", {"DIR/in.txt"}, "DIR/in.txt:1:1: \"*\" (repeat the line before) with no line before it"},
      // Dumps whose layout is not understood, named for what they are.
      {"xxd -e groups and nothing printable", "00000000: 04030201 08070605 0c0b0a09 100f0e0d  ................\n",
       {"DIR/in.txt"}, "DIR/in.txt:1: groups of digits after \"address:\" are bytes as written in xxd's dump and "
                       "byte-swapped words in xxd -e's, and no character column here shows which"},
      {"groups without a character column", "00: 0102 0304\n", {"DIR/in.txt"},
       "DIR/in.txt:1: groups of digits after \"address:\" are bytes as written"},
      {"a character column showing neither order", "00000000: 4142 4344  ABDC\n", {"DIR/in.txt"},
       "DIR/in.txt:1: the character column does not show the bytes of the line in either order of its groups"},
      {"xxd and xxd -e lines in one dump", "00000000: 4142  AB\n00000002: 4443  CD\n", {"DIR/in.txt"},
       "DIR/in.txt:2: the character column shows the groups as written on line 1 and byte-swapped (xxd -e) on line "
       "2: not one dump"},
      {"xxd -p", std::string(60, 'a') + "\n" + std::string(60, 'b') + "\n", {"DIR/in.txt"},
       "DIR/in.txt:1:1: a line of 60 hex digits without spaces or an address: a plain dump (xxd -p) is not read"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + Rows, {"DIR/in.txt"},
       "DIR/in.txt: starts with the byte-order mark of UTF-8 (EF BB BF): the dump was saved as Unicode text"},
      {"UTF-16 byte-order mark", std::string("\xFF\xFE" "0\0" "0\0" "\n\0", 8), {"DIR/in.txt"},
       "DIR/in.txt: starts with the byte-order mark of UTF-16 little-endian (FF FE)"},
      {"256 bytes of text with a byte-order mark", "\xEF\xBB\xBF" + Rows.substr(0, 253), {"DIR/in.txt"},
       "DIR/in.txt: starts with the byte-order mark of UTF-8"},
      {"256 bytes of UTF-16 text", "\xFF\xFE" + [] { std::string T; for (int I = 0; I < 127; I++) T += std::string(I % 3 == 2 ? " " : "0") + '\0'; return T; }(),
       {"DIR/in.txt"}, "DIR/in.txt: starts with the byte-order mark of UTF-16 little-endian"},
      {"256 bytes of hex text", Zeros.substr(0, 255) + "\n", {"DIR/in.txt"},
       "DIR/in.txt: the hex dump holds 85 bytes; a CMOS bank has 256"},
      {"256 bytes of prose", ("Bank of the hung board, taken after the reset." + std::string(256, ' ')).substr(0, 255) + "\n",
       {"DIR/in.txt"}, "DIR/in.txt:1:1: \"Bank\" is not a hex byte"},
      // The cross-reference.
      {"xref GUID with control bytes", "0E3B575A\x1b[2J\x07-EC34 Dxe\n", {"--guid-xref", "DIR/in.txt", "BANK"},
       "DIR/in.txt:1: \"0E3B575A\\x1B[2J\\x07-EC34\" is not a GUID in registry form"},
      {"xref GUID with a tail", "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B0 Dxe\n", {"--guid-xref", "DIR/in.txt", "BANK"},
       "DIR/in.txt:1: \"0E3B575A-EC34-4CD8-BB81-EE98EA291E5B0\" is not a GUID in registry form"},
      {"xref not a GUID", "{0E3B575A-EC34-4CD8-BB81-EE98EA291E5B} Dxe\n", {"--guid-xref", "DIR/in.txt", "BANK"},
       "DIR/in.txt:1: \"{0E3B575A-EC34-4CD8-BB81-EE98EA291E5B}\" is not a GUID in registry form"},
      {"xref without a name", "# header\n0E3B575A-EC34-4CD8-BB81-EE98EA291E5B\n", {"--guid-xref", "DIR/in.txt", "BANK"},
       "DIR/in.txt:2: no name after the GUID 0E3B575A-EC34-4CD8-BB81-EE98EA291E5B"},
      {"a file with --read-port", std::nullopt, {"--read-port", "BANK"},
       "tbcrumbs: --read-port reads the live bank; a CMOS file (BANK) cannot be given with it"},
      {"save without a file", std::nullopt, {"BANK", "--save"}, "tbcrumbs: --save needs a file"},
      {"unkept without a list", std::nullopt, {"BANK", "--unkept"}, "tbcrumbs: --unkept needs a list of registers"},
      {"unkept not a register", std::nullopt, {"--unkept", "0xB2,zz", "BANK"},
       "tbcrumbs: --unkept 0xB2,zz: \"zz\" is not a register (0x00 to 0xFF, as 0xB2 or 178)"},
      {"unkept above 0xFF", std::nullopt, {"--unkept=0x100", "BANK"},
       "tbcrumbs: --unkept 0x100: \"0x100\" is not a register (0x00 to 0xFF, as 0xB2 or 178)"},
      {"unkept with an empty item", std::nullopt, {"--unkept", "0xB2,", "BANK"},
       "tbcrumbs: --unkept 0xB2,: \"\" is not a register"},
      {"unkept register twice", std::nullopt, {"--unkept", "0xB2,178", "BANK"},
       "tbcrumbs: --unkept 0xB2,178: register \"178\" is given twice"},
      {"save over its input", std::nullopt, {"--save", "DIR/./bank.bin", "BANK"},
       "tbcrumbs: --save DIR/./bank.bin would overwrite the CMOS file it decodes"},
      {"save over the cross-reference", "# none\n", {"--save", "DIR/in.txt", "--guid-xref", "DIR/in.txt", "BANK"},
       "tbcrumbs: --save DIR/in.txt would overwrite the cross-reference"},
      {"xref twice", std::nullopt, {"--guid-xref", "a", "--guid-xref", "b", "BANK"}, "--guid-xref is given twice"},
      // Endless or oversized input is refused unread, and quoted short.
      {"endless input", std::nullopt, {"/dev/zero"}, "/dev/zero: more than 64 KiB; a CMOS bank is"},
      {"a line above the limit", "00 " + std::string(1 << 20, 'a') + "\n", {"DIR/in.txt"},
       "DIR/in.txt: more than 64 KiB"},
      {"a long token", "00 " + std::string(60000, 'z') + "\n", {"DIR/in.txt"},
       "DIR/in.txt:1:4: \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...\" (60000 characters) is not a hex byte"},
  };
  // A valid bank, so that in the cases about options and cross-references the bank gives no reason
  // for refusal.
  WriteBank(Dir / "bank.bin", Bank{});
  for (Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The file of the case before must not be left for one that brings no content.
    fs::remove(Dir / "in.txt");
    if (C.Content.has_value()) WriteText(Dir / "in.txt", *C.Content);
    // Takes its text by value and returns it changed, so the table keeps its placeholders. Upper
    // case matters: "Bank" in the case with prose is left alone.
    auto Expand = [&](std::string Text) {
      for (auto [Key, Value] : {std::pair<std::string, std::string>{"DIR", Dir.string()},
                                {"BANK", (Dir / "bank.bin").string()}}) {
        // The search starts from the beginning after each replacement, so the path put in must not
        // itself contain the word that is being replaced.
        for (size_t At; (At = Text.find(Key)) != std::string::npos;) Text.replace(At, Key.size(), Value);
      }
      return Text;
    };
    std::vector<std::string> Args;
    for (const std::string &Arg : C.Args) Args.push_back(Expand(Arg));
    ToolRun Crumbs = Run("tbcrumbs", Args);
    EXPECT_EQ(Crumbs.Status, 2);
    EXPECT_NE(Crumbs.Err.find(Expand(C.Message)), std::string::npos) << Crumbs.Err;
    EXPECT_EQ(Crumbs.Out, "") << "nothing is decoded from bad input";
    // The limit counts most for the cases with very long lines or tokens, whose text would
    // otherwise be repeated in full in the message.
    EXPECT_LT(Crumbs.Err.size(), 400u) << "the message quotes a short excerpt";
    for (char C : Crumbs.Err) EXPECT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << "a byte of the input reached the terminal";
  }
}

// tbcrumbs with Args run directly: standard input from In ("" for
// /dev/null), standard output to Out or, when Out is empty, a pipe whose
// reading end is already closed; a file-size limit in bytes when given.
struct Direct {
  // The way RunDirect connects the program. An empty In means /dev/null, but an empty Out means
  // the closed pipe, so a test that has no interest in standard output still has to name a file
  // for it.
  std::string In;
  std::string Out;
  rlim_t FileSizeLimit = RLIM_INFINITY;
};

// Starts tbcrumbs through StartProgram and not through a shell command line, which gives the test
// its own say over the descriptors and the file-size limit. Standard error goes to ErrPath and is
// read back after the program has ended.
ToolRun RunDirect(const std::vector<std::string> &Args, const Direct &How, const fs::path &ErrPath) {
  int Pipe[2] = {-1, -1};
  // If no pipe can be made, the default result with Status -1 is returned, which no case expects.
  if (How.Out.empty() && ::pipe(Pipe) != 0) return {};
  tbtest::ChildIo Io;
  Io.In = How.In.empty() ? "/dev/null" : How.In;
  Io.Out = How.Out;
  Io.OutFd = How.Out.empty() ? Pipe[1] : -1;
  // The child is given the reading end as one to close. If it kept that end, the pipe would still
  // have a reader, and writing to it would not fail with "Broken pipe".
  Io.CloseFd = How.Out.empty() ? Pipe[0] : -1;
  Io.Err = ErrPath.string();
  Io.FileSizeLimit = How.FileSizeLimit;
  pid_t Child = tbtest::StartProgram("tbcrumbs", Args, Io);
  // The same holds for this process: its reading end has to go as well before the pipe counts as
  // closed, and the writing end is of no use here once the child is running.
  if (How.Out.empty()) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  ToolRun Result;
  // Death by a signal is given as 128 plus its number, as shells do it. On Linux SIGPIPE, 13,
  // would show as 141 and SIGXFSZ, 25, as 153, and neither can be mistaken for the expected 1.
  Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
  Result.Err = ReadText(ErrPath);
  return Result;
}

// Standard output that cannot take the report, short or longer than a stdio
// buffer, is exit status 1 and a message on standard error: a full device,
// a closed pipe (not death by SIGPIPE), a file-size limit (not SIGXFSZ).
TEST_F(Tbcrumbs, StandardOutputThatCannotBeWrittenIsExitOne) {
  WriteBank(Dir / "bank.bin", Bank{});
  std::string Xref;
  // 200 names for one key make the JSON long: the GUIDs alone are 7200 characters. The output is
  // then written in several pieces, and a failure comes up while writing and not just at the final
  // flush.
  for (int I = 0; I < 200; I++) Xref += std::string(kDriverGuid) + " Module" + std::to_string(I) + "\n";
  WriteText(Dir / "Guid.xref", Xref);
  Bank Named{};
  // The current record carries the driver's key, so all 200 names belong to it and appear in the
  // document. The blank bank above gives the short report.
  Named[0x98] = 1;
  PutRecord(Named, 0, {{0x0E, 0x3B, 0x57, 0x5A}, 0x8C, 12, 0xB2, 0x9E, "KelVrtThunderbo", 625});
  WriteBank(Dir / "named.bin", Named);
  const std::vector<std::string> Long = {"--json", "--guid-xref", (Dir / "Guid.xref").string(),
                                         (Dir / "named.bin").string()};
  const struct {
    const char *What;
    std::vector<std::string> Args;
    Direct How;
    std::string Message;
  } Cases[] = {
      {"the report, short, to a full device", {(Dir / "bank.bin").string()}, {"", "/dev/full"},
       "No space left on device"},
      {"the JSON, longer than a buffer, to a full device", Long, {"", "/dev/full"}, "No space left on device"},
      {"the help to a full device", {"--help"}, {"", "/dev/full"}, "No space left on device"},
      {"the report to a closed pipe", {(Dir / "bank.bin").string()}, {"", ""}, "Broken pipe"},
      {"the JSON to a closed pipe", Long, {"", ""}, "Broken pipe"},
      {"the JSON past a file-size limit", Long, {"", (Dir / "out.json").string(), 1000}, "File too large"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    ToolRun R = RunDirect(C.Args, C.How, Dir / "stderr");
    // A program ended by a signal would show here as a status above 128.
    EXPECT_EQ(R.Status, 1) << R.Err;
    // The whole of standard error is compared: one line with the system's reason and nothing
    // besides.
    EXPECT_EQ(R.Err, "tbcrumbs: standard output: cannot be written: " + C.Message + "\n");
  }
  // Some of the JSON did reach the file before the limit of 1000 bytes, so that case failed while
  // writing and not when the file was opened.
  ASSERT_GT(ReadText(Dir / "out.json").size(), 0u);
}

// --save writes the image whole or not at all: over a longer file nothing
// of the old one is left, a file keeps its mode and a link stays a link; a
// write that fails (a full device, a file-size limit) is exit status 1
// and leaves the old image, or no file, and no temporary file; a device is
// written as the device, never replaced.
TEST_F(Tbcrumbs, SaveWritesTheImageWholeOrNotAtAll) {
  // The bytes below 0x80 are filled so that a saved image can be told from a blank one. The
  // breadcrumb registers stay zero, which keeps the decode free of flags and the exit status at 0
  // where saving succeeds.
  Bank B{};
  for (unsigned R = 1; R < 0x80; R++) B[R] = static_cast<uint8_t>(R * 7);  // outside the breadcrumb area
  WriteBank(Dir / "bank.bin", B);
  const std::string Image(B.begin(), B.end());
  // Longer than an image, so that writing over it without cutting the file would leave 744 old
  // bytes behind.
  const std::string Old(1000, 'o');
  // From here on the name hides the type Bank in this function, so banks have to be built before
  // this line.
  const std::string Bank = (Dir / "bank.bin").string();
  // Taken before the first run, to compare the device with what stands at /dev/full after each
  // case.
  struct stat Full;
  ASSERT_EQ(::stat("/dev/full", &Full), 0);
  const struct {
    const char *What;
    // Without a value there is no file before the run, and after a failed save there must be none
    // either.
    std::optional<std::string> Before;  // the file at saved.cmos first
    bool Link;                          // --save names a link to saved.cmos
    // 255 is one byte less than an image needs, so the write fails at the very end, with nearly
    // all of the image written.
    rlim_t FileSizeLimit;
    std::string Save;                   // a path in place of saved.cmos
    int Status;
    std::string Message;
  } Cases[] = {
      {"over a longer file", Old, false, RLIM_INFINITY, "", 0, ""},
      {"a new file", std::nullopt, false, RLIM_INFINITY, "", 0, ""},
      {"through a link", Old, true, RLIM_INFINITY, "", 0, ""},
      {"past a file-size limit, over a file", Old, false, 255, "", 1, "saved.cmos: cannot be written: File too large"},
      {"past a file-size limit, a new file", std::nullopt, false, 255, "", 1, "cannot be written: File too large"},
      {"to a full device", std::nullopt, false, RLIM_INFINITY, "/dev/full", 1,
       "tbcrumbs: /dev/full: cannot be written: No space left on device"},
      {"to a folder that does not exist", std::nullopt, false, RLIM_INFINITY, (Dir / "none/saved.cmos").string(), 1,
       "tbcrumbs: " + (Dir / "none/saved.cmos").string() + ": the folder " + (Dir / "none").string() +
           " does not exist"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    // Both names are cleared for each case. Removing a symbolic link removes the link and not its
    // target.
    fs::remove(Dir / "saved.cmos");
    fs::remove(Dir / "link.cmos");
    if (C.Before.has_value()) {
      WriteText(Dir / "saved.cmos", *C.Before);
      // Mode 0640 is set after the file is written. It differs from the usual 0644 of a new file,
      // so a replacement that did not carry the mode over would be noticed.
      fs::permissions(Dir / "saved.cmos", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    // The target is relative, so it is looked up in the folder of the link, which is Dir.
    if (C.Link) fs::create_symlink("saved.cmos", Dir / "link.cmos");
    std::string Save = !C.Save.empty() ? C.Save : (Dir / (C.Link ? "link.cmos" : "saved.cmos")).string();
    ToolRun R = RunDirect({"--save", Save, Bank}, {"", (Dir / "stdout").string(), C.FileSizeLimit}, Dir / "stderr");
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    if (C.Save.empty()) {
      // A successful save leaves the image; a failed one leaves what was there before, the old
      // contents or no file.
      std::optional<std::string> Expected = C.Status == 0 ? std::optional<std::string>(Image) : C.Before;
      // Existence is checked apart from the contents, because ReadText gives "" for a missing
      // file.
      EXPECT_EQ(fs::exists(Dir / "saved.cmos"), Expected.has_value());
      if (Expected.has_value()) {
        EXPECT_EQ(ReadText(Dir / "saved.cmos"), *Expected);
      }
      if (C.Before.has_value()) {
        EXPECT_EQ(fs::status(Dir / "saved.cmos").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      }
    }
    // After saving through a link it must still be a link; in the other cases none may have
    // appeared.
    EXPECT_EQ(C.Link, fs::is_symlink(Dir / "link.cmos"));
    // A temporary file is recognised by a leading dot in its name, so this check goes with that
    // way of naming it.
    for (const fs::directory_entry &Entry : fs::directory_iterator(Dir)) {
      EXPECT_NE(Entry.path().filename().string()[0], '.') << "a temporary file is left: " << Entry.path();
    }
    // Checks for a character device with the same device number as before. A save that renamed a
    // finished file onto the path would have left a regular file there.
    struct stat After;
    ASSERT_EQ(::stat("/dev/full", &After), 0);
    ASSERT_TRUE(S_ISCHR(After.st_mode) && After.st_rdev == Full.st_rdev) << "/dev/full was replaced";
  }
}

// --save never replaces an input, by the file itself: the bank read from
// standard input, or named through a hard or a symbolic link, or the
// cross-reference; and "-" is refused, standard output carrying the report.
TEST_F(Tbcrumbs, SaveNeverLandsOnAnInput) {
  // Enable is 1 and the rest zero, so the bank is not blank and the check that its bytes are
  // unchanged has something to compare.
  Bank B{};
  B[0x98] = 1;
  WriteBank(Dir / "bank.bin", B);
  WriteText(Dir / "Guid.xref", std::string(kDriverGuid) + " Dxe\n");
  // Two more names for the same file, one sharing its inode and one pointing to it by path.
  // Comparing path names would miss both.
  fs::create_hard_link(Dir / "bank.bin", Dir / "hard.bin");
  fs::create_symlink("bank.bin", Dir / "soft.bin");
  const std::string Bank = (Dir / "bank.bin").string();
  const struct {
    const char *What;
    std::vector<std::string> Args;
    // The file connected to standard input, for the cases in which "-" is given as the bank. The
    // program gets no path for it and has to recognise the file from the open descriptor.
    std::string In;
    std::string Message;
  } Cases[] = {
      {"the bank read from standard input", {"--save", Bank, "-"}, Bank,
       "tbcrumbs: --save " + Bank + " would overwrite the CMOS file it decodes"},
      {"a hard link to the bank on standard input", {"--save", (Dir / "hard.bin").string(), "-"}, Bank,
       "would overwrite the CMOS file it decodes"},
      {"a hard link to the bank", {"--save", (Dir / "hard.bin").string(), Bank}, "",
       "would overwrite the CMOS file it decodes"},
      {"a symbolic link to the bank", {"--save", (Dir / "soft.bin").string(), Bank}, "",
       "would overwrite the CMOS file it decodes"},
      {"the cross-reference through a link", {"--save", (Dir / "./Guid.xref").string(), "--guid-xref",
                                               (Dir / "Guid.xref").string(), Bank},
       "", "would overwrite the cross-reference"},
      {"standard output", {"--save", "-", Bank}, "",
       "tbcrumbs: --save -: the image is written to a file; standard output carries the report"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    ToolRun R = RunDirect(C.Args, {C.In, (Dir / "stdout").string()}, Dir / "stderr");
    // Refused as bad usage with status 2, not as a failed write with status 1.
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    // The bank has to be unchanged byte for byte, and the empty report below shows that the
    // refusal comes before any output.
    EXPECT_EQ(ReadText(Dir / "bank.bin"), std::string(B.begin(), B.end()));
    EXPECT_EQ(ReadText(Dir / "stdout"), "");
    EXPECT_FALSE(fs::exists(Dir / "-"));
  }
  // Standard input from another file with the same contents is no input of the save.
  fs::copy_file(Dir / "bank.bin", Dir / "copy.bin");
  // The counterpart to the refusals: reading standard input and saving to a new file is allowed,
  // and equal contents do not make two files the same.
  ToolRun Other = RunDirect({"--save", (Dir / "saved.bin").string(), "-"}, {(Dir / "copy.bin").string(),
                            (Dir / "stdout").string()}, Dir / "stderr");
  EXPECT_EQ(Other.Status, 0) << Other.Err;
  EXPECT_EQ(ReadText(Dir / "saved.bin"), std::string(B.begin(), B.end()));
}

TEST_F(Tbcrumbs, HelpPrintsUsage) {
  ToolRun Help = Run("tbcrumbs", {"--help"});
  EXPECT_EQ(Help.Status, 0);
  // rfind with position 0 can match only at the very beginning, so the usage line has to be the
  // first thing printed.
  EXPECT_EQ(Help.Out.rfind("usage: tbcrumbs [--guid-xref FILE] [--unkept LIST] [--save IMAGE] [--json] CMOS_FILE\n", 0), 0u);
  EXPECT_NE(Help.Out.find("       tbcrumbs --read-port"), std::string::npos);
  EXPECT_NE(Help.Out.find("hex dump"), std::string::npos);
  EXPECT_NE(Help.Out.find("--version"), std::string::npos);
  // Help that was asked for is a result and goes to standard output; nothing may appear on
  // standard error.
  EXPECT_EQ(Help.Err, "");
}

TEST_F(Tbcrumbs, VersionIsThePackages) {
  ToolRun Version = Run("tbcrumbs", {"--version"});
  EXPECT_EQ(Version.Status, 0);
  // The expected text comes from PackageVersion(), so a new version needs no change here.
  // Comparing the whole output also rules out extra lines.
  EXPECT_EQ(Version.Out, "tbcrumbs " + PackageVersion() + "\n");
  EXPECT_EQ(Version.Err, "");
}

}  // namespace
