// Breadcrumbs of whole boots on the model: the PEI core's entry line enables
// the area, every driver message then leaves the driver's file name and its
// own source line in extended CMOS, nothing is written while the area is not
// enabled, and the history rotates from boot to boot.
#include <cstdio>
#include <set>

#include "DriverScenario.h"
#include "support/LogSites.h"

namespace tbtest {
namespace {

constexpr uint8_t kEnable = 0x98;
constexpr uint8_t kHistoryCount = 0x99;
const std::string kDriverName = "KelVrtThunderbo";  // first 15 characters of the base name

const std::vector<std::string> kRoutines = {
    "KelVrtThunderboltDxeEntryPoint", "KelVrtThunderboltDxeMmio",      "KelVrtThunderboltLate",
    "KelVrtThunderboltExitBootServices", "KelVrtThunderboltSsdtCallBack",
};

std::string PeiCoreLine(const std::string &Guid) { return "PEICORE.ENTRY(PeiCore) [" + Guid + "]"; }

struct CmosWrite {
  uint8_t Register;
  uint8_t Value;
  bool operator==(const CmosWrite &) const = default;
};

std::ostream &operator<<(std::ostream &Out, const CmosWrite &W) {
  return Out << std::hex << "[" << unsigned{W.Register} << "]=" << unsigned{W.Value};
}

// The extended-CMOS register writes that follow each Log line, up to the
// next one (writes before the first Log line fall under an empty text).
struct LoggedSite {
  std::string Text;
  std::vector<CmosWrite> Writes;
};

std::vector<LoggedSite> CmosWritesByLog(const std::vector<sim::TraceEvent> &Events) {
  std::vector<LoggedSite> Sites(1);
  uint8_t Index = 0;
  for (const sim::TraceEvent &Event : Events) {
    if (Event.Op == sim::TraceOp::Log) {
      Sites.push_back({Event.Text, {}});
    } else if (Event.Op == sim::TraceOp::PortWrite && Event.Port == 0x72) {
      Index = static_cast<uint8_t>(Event.Value);
    } else if (Event.Op == sim::TraceOp::PortWrite && Event.Port == 0x73) {
      Sites.back().Writes.push_back({Index, static_cast<uint8_t>(Event.Value)});
    }
  }
  return Sites;
}

std::vector<sim::TraceEvent> FromModuleEntry(const sim::RunResult &Result) {
  std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
  int Entry = IndexOfOp(Result, sim::TraceOp::ModuleEntry);
  return std::vector<sim::TraceEvent>(Events.begin() + (Entry < 0 ? 0 : Entry), Events.end());
}

// What RecordSourceLine writes for the driver's file at Line.
std::vector<CmosWrite> SourceLineWrites(unsigned Line) {
  std::vector<CmosWrite> Writes;
  for (uint8_t I = 0; I < 15; I++) {
    Writes.push_back({static_cast<uint8_t>(0xC0 + I), static_cast<uint8_t>(kDriverName[I])});
  }
  Writes.push_back({0x90, static_cast<uint8_t>(Line >> 8)});
  Writes.push_back({0x91, static_cast<uint8_t>(Line & 0xFF)});
  return Writes;
}

// The recorded line of a site: the last two writes, when the site wrote the
// driver's name and a line.
unsigned RecordedLine(const LoggedSite &Site) {
  if (Site.Writes.size() != 17) {
    return 0;
  }
  return (unsigned{Site.Writes[15].Value} << 8) | Site.Writes[16].Value;
}

// The name of the message Text is (KelVrtThunderboltLogs.h), "" for none.
std::string MessageName(const std::string &Text) {
#define KEL_VRT_LOG_MATCH(Name, Format) \
  if (IsMessageOf(Text, Format)) return #Name;
  KEL_VRT_THUNDERBOLT_LOGS(KEL_VRT_LOG_MATCH)
#undef KEL_VRT_LOG_MATCH
  return "";
}

// Checks that each recorded line is one site's: every message recorded at
// a line is of one format, a listed one, and a "%a(%d)" message prints the
// line it records.
void ExpectEachLineIsOneSite(const std::vector<LoggedSite> &Sites) {
  std::map<unsigned, std::string> NameAt;
  for (const LoggedSite &Site : Sites) {
    if (Site.Text.empty()) continue;
    SCOPED_TRACE(Site.Text);
    unsigned Line = RecordedLine(Site);
    std::string Name = MessageName(Site.Text);
    EXPECT_NE(Name, "") << "not a listed message";
    auto [At, New] = NameAt.emplace(Line, Name);
    EXPECT_EQ(At->second, Name) << "line " << Line << " records two messages";
    if (unsigned Printed = PrintedLine(Site.Text)) {
      EXPECT_EQ(Printed, Line);
    }
  }
}

// Record n of the breadcrumb area, in record byte order.
std::array<uint8_t, 26> Record(const std::array<uint8_t, 256> &Cmos, unsigned N) {
  std::array<uint8_t, 26> Bytes{};
  for (unsigned B = 0; B < 5; B++) {
    Bytes[B] = Cmos[0xA0 + 8 * N + B];
  }
  Bytes[5] = Cmos[0xCF + 16 * N];
  for (unsigned B = 6; B < 9; B++) {
    Bytes[B] = Cmos[0xA0 + 8 * N + B - 1];
  }
  for (unsigned I = 0; I < 15; I++) {
    Bytes[9 + I] = Cmos[0xC0 + 16 * N + I];
  }
  Bytes[24] = Cmos[0x90 + 2 * N];
  Bytes[25] = Cmos[0x91 + 2 * N];
  return Bytes;
}

uint8_t FromBcd(uint8_t Value) { return static_cast<uint8_t>((Value >> 4) * 10 + (Value & 0xF)); }

// Record 0 after a module entry with Guid at the clock's time, followed by a
// driver message at Line (0: none).
std::array<uint8_t, 26> ExpectedRecord(const std::string &Guid, const sim::RtcRegisters &Rtc, unsigned Line) {
  std::array<uint8_t, 26> Bytes{};
  std::string Digits;
  for (char C : Guid) {
    if (C != '-') {
      Digits += C;
    }
  }
  uint8_t Sum = 0;
  for (unsigned K = 0; K < 16; K++) {
    uint8_t Byte = static_cast<uint8_t>(std::stoul(Digits.substr(2 * K, 2), nullptr, 16));
    Sum = static_cast<uint8_t>(Sum + Byte);
    if (K < 4) {
      Bytes[K] = Byte;
    }
  }
  Bytes[4] = Sum;
  uint8_t Hour = FromBcd(Rtc.Hour);
  Bytes[6] = FromBcd(Rtc.Month);
  Bytes[7] = static_cast<uint8_t>(FromBcd(Rtc.Day) * 8 + Hour / 4);
  Bytes[8] = static_cast<uint8_t>((Hour & 3) * 64 + FromBcd(Rtc.Minute));
  if (Line != 0) {
    for (unsigned I = 0; I < 15; I++) {
      Bytes[9 + I] = static_cast<uint8_t>(kDriverName[I]);
    }
    Bytes[24] = static_cast<uint8_t>(Line >> 8);
    Bytes[25] = static_cast<uint8_t>(Line & 0xFF);
  }
  return Bytes;
}

sim::Board ControllerBoard() {
  sim::Board B = ThunderboltBoard(2, 1);
  B.Pci[0] = {Bridge(1, 1, {0, 0, 0}, {Endpoint(0, 0)}), RootPortWithController(2, 1)};
  return B;
}

const std::string kGuid = "A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6";

TEST(BreadcrumbScenario, EntryPointMessagesRecordTheDriverFileAndTheirLines) {
  sim::Board B = ControllerBoard();
  B.HookMessages = {PeiCoreLine(kGuid)};
  sim::RunResult Result = sim::RunBoard(B);

  std::map<std::string, unsigned> LineOf;
  size_t DriverSites = 0;
  std::vector<LoggedSite> Sites = CmosWritesByLog(FromModuleEntry(Result));
  for (const LoggedSite &Site : Sites) {
    if (Site.Text.empty()) {
      EXPECT_TRUE(Site.Writes.empty());  // the constructor leaves no breadcrumb
      continue;
    }
    DriverSites++;
    SCOPED_TRACE(Site.Text);
    unsigned Line = RecordedLine(Site);
    EXPECT_NE(Line, 0u);
    EXPECT_EQ(Site.Writes, SourceLineWrites(Line));
    LineOf.emplace(Site.Text, Line);
  }
  ExpectEachLineIsOneSite(Sites);
  EXPECT_EQ(DriverSites, LogTexts(Result).size() - 1);  // all but the PEI core line

  // Messages of one site each, in boot order: each recorded a line of its
  // own.
  const std::string Entry = DriverLog(mEntryPointName, "");
  const std::string Mmio = DriverLog(mMmioName, "");
  const std::string Rows[] = {
      Entry + "VrtInitializeDriverLib\r\n",
      Entry + "KelVrtThunderboltDxeMmio\r\n",
      Mmio + "3-Bus = 0-[1:1]\r\n",
      Mmio + "5-Found Device (ChildBus + 1)\r\n",
      Mmio + "4-Bus = 0-[2:1]\r\n",
      Mmio + "9-Bus = 2-[2:1]\r\n",
      Mmio + "Restore the original Bus number\r\n",
      Entry + "Thunderbolt RootBridge ClassCode = 0x60400 Retry 100 ms.\r\n",
      Entry + "For-KelVrtThunderboltExitBootServices\r\n",
      Entry + "End-2-Status = Success\r\n",
  };
  std::set<unsigned> Distinct;
  for (const std::string &Text : Rows) {
    SCOPED_TRACE(Text);
    ASSERT_TRUE(LineOf.count(Text));
    EXPECT_TRUE(Distinct.insert(LineOf[Text]).second) << "line " << LineOf[Text] << " twice";
  }

  // The area as the boot leaves it: enabled, no history, record 0 with the
  // PEI core's GUID and time and the entry point's last message.
  EXPECT_EQ(Result.Cmos[kEnable], 1);
  EXPECT_EQ(Result.Cmos[kHistoryCount], 0);
  EXPECT_EQ(Record(Result.Cmos, 0), ExpectedRecord(kGuid, B.Rtc, LineOf[Rows[std::size(Rows) - 1]]));
  const std::array<uint8_t, 26> Empty{};
  for (unsigned N = 1; N <= 3; N++) {
    EXPECT_EQ(Record(Result.Cmos, N), Empty) << "record " << N;
  }
}

// Through the whole boot, handlers and SSDT callback included, each message
// writes exactly the driver's name and its own line, and nothing else.
TEST(BreadcrumbScenario, EveryDriverMessageOfABootRecordsItsSite) {
  sim::Board B = ControllerBoard();
  B.Thunderbolt->Rtd3Level = 2;
  B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices};
  B.HookMessages = {PeiCoreLine(kGuid)};
  sim::RunResult Result = sim::RunBoard(B);

  ASSERT_GE(IndexOfOp(Result, sim::TraceOp::Notify), 0);
  std::vector<LoggedSite> Sites = CmosWritesByLog(FromModuleEntry(Result));
  for (const LoggedSite &Site : Sites) {
    if (Site.Text.empty()) {
      continue;
    }
    SCOPED_TRACE(Site.Text);
    EXPECT_EQ(Site.Writes, SourceLineWrites(RecordedLine(Site)));
  }
  ExpectEachLineIsOneSite(Sites);
  // Both handlers logged, so their sites were among those checked.
  auto Logged = [&](const std::string &Routine) {
    return std::any_of(Sites.begin(), Sites.end(),
                       [&](const LoggedSite &Site) { return Site.Text.find(Routine + "-") != std::string::npos; });
  };
  EXPECT_TRUE(Logged("KelVrtThunderboltLate"));
  EXPECT_TRUE(Logged("KelVrtThunderboltExitBootServices"));
  ASSERT_FALSE(Sites.empty());
  EXPECT_EQ(Record(Result.Cmos, 0), ExpectedRecord(kGuid, B.Rtc, RecordedLine(Sites.back())));
}

// A "%a(%d)" message records the same line it prints.
TEST(BreadcrumbScenario, LineNumberMessageRecordsThePrintedLine) {
  sim::Board B = ControllerBoard();
  B.Faults = {{sim::FaultCall::CreateEventEx, std::nullopt, 2, EFI_OUT_OF_RESOURCES}};
  B.HookMessages = {PeiCoreLine(kGuid)};
  sim::RunResult Result = sim::RunBoard(B);

  // The failure's message, with the line it prints.
  std::vector<LoggedLine> Failures = MessagesOf(Result.TraceLog, LOG_END_STATUS_AT_LINE);
  ASSERT_EQ(Failures.size(), 1u);
  const unsigned Line = PrintedLine(Failures[0].Text);
  ASSERT_NE(Line, 0u);
  EXPECT_EQ(Failures[0].Text,
            "FEA-DXE-KelVrtThunderboltDxeEntryPoint(" + std::to_string(Line) + ")-End-Status = Out of Resources\r\n");
  bool Seen = false;
  for (const LoggedSite &Site : CmosWritesByLog(tbtest::EventList(Result.TraceLog))) {
    if (Site.Text == Failures[0].Text) {
      Seen = true;
      EXPECT_EQ(Site.Writes, SourceLineWrites(Line));
    }
  }
  EXPECT_TRUE(Seen);
  // The failure message is the boot's last breadcrumb.
  EXPECT_EQ(Record(Result.Cmos, 0), ExpectedRecord(kGuid, B.Rtc, Line));
}

// While the area is not enabled the driver writes no CMOS register, through
// the whole boot; a module entry that is not the PEI core's stamps record 0
// but does not enable the area.
TEST(BreadcrumbScenario, NotEnabledAreaGetsNoDriverWrites) {
  std::array<uint8_t, 256> Stray{};
  Stray[kHistoryCount] = 2;
  for (uint8_t R = 0xA0; R != 0; R++) {
    Stray[R] = static_cast<uint8_t>(R ^ 0x5A);
  }
  struct Row {
    const char *Name;
    std::array<uint8_t, 256> Cmos;
    std::vector<std::string> HookMessages;
    bool Stamped;
  } Rows[] = {
      {"blank", {}, {}, false},
      {"stray contents, enable 0", Stray, {}, false},
      {"DXE core entry on a blank area", {}, {"DXEMAIN.ENTRY(DxeCore) [" + kGuid + "]"}, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ControllerBoard();
    B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices};
    B.Cmos = R.Cmos;
    B.HookMessages = R.HookMessages;
    sim::RunResult Result = sim::RunBoard(B);

    ASSERT_GE(IndexOfOp(Result, sim::TraceOp::Notify), 0);
    for (const sim::TraceEvent &Event : FromModuleEntry(Result)) {
      EXPECT_FALSE(Event.Op == sim::TraceOp::PortWrite && Event.Port == 0x73) << sim::ToJsonLine(Event);
    }
    std::array<uint8_t, 256> Expected = R.Cmos;
    if (R.Stamped) {
      std::array<uint8_t, 26> Stamp = ExpectedRecord(kGuid, B.Rtc, 0);
      for (unsigned B0 = 0; B0 < 5; B0++) {
        Expected[0xA0 + B0] = Stamp[B0];
      }
      for (unsigned B0 = 6; B0 < 9; B0++) {
        Expected[0xA0 + B0 - 1] = Stamp[B0];
      }
    }
    EXPECT_EQ(Result.Cmos, Expected);
  }
}

// An area enabled in an earlier boot, with no module entry in this one: the
// driver's lines land in record 0 and nothing else changes.
TEST(BreadcrumbScenario, AreaEnabledEarlierTakesTheDriverLines) {
  sim::Board B = ControllerBoard();
  for (unsigned R = 0xA0; R < 0x100; R++) {
    B.Cmos[R] = static_cast<uint8_t>(R * 7);
  }
  B.Cmos[kEnable] = 1;
  B.Cmos[kHistoryCount] = 3;
  sim::RunResult Result = sim::RunBoard(B);

  std::array<uint8_t, 256> Expected = B.Cmos;
  unsigned Line = SiteLine(Result.TraceLog, LOG_ENTRY_END_STATUS);
  ASSERT_NE(Line, 0u);
  for (unsigned I = 0; I < 15; I++) {
    Expected[0xC0 + I] = static_cast<uint8_t>(kDriverName[I]);
  }
  Expected[0x90] = static_cast<uint8_t>(Line >> 8);
  Expected[0x91] = static_cast<uint8_t>(Line & 0xFF);
  EXPECT_EQ(Result.Cmos, Expected);
}

// Boot after boot on the same CMOS: each PEI core line moves the previous
// boot's record 0 into the history, which fills to three and then shifts.
// A later module entry in the same boot restamps record 0 without a rotation.
TEST(BreadcrumbScenario, HistoryRotatesAcrossBoots) {
  std::array<uint8_t, 256> Cmos{};
  std::vector<std::array<uint8_t, 26>> Earlier;  // record 0 at the end of each boot
  for (unsigned Boot = 1; Boot <= 6; Boot++) {
    SCOPED_TRACE(::testing::Message() << "boot " << Boot);
    char Guid[37];
    std::snprintf(Guid, sizeof(Guid), "%02X%02XC3D4-E5F6-A7B8-C9D0-E1F2A3B4C5%02X", Boot * 17, 0xF0 - Boot, Boot);
    std::string LastGuid = Guid;
    sim::Board B = ControllerBoard();
    B.Cmos = Cmos;
    B.Rtc = {0x07, 0x15, 0x23, static_cast<uint8_t>(0x40 + Boot)};
    B.HookMessages = {PeiCoreLine(Guid)};
    if (Boot == 3) {
      LastGuid = "0123abcd-4567-89ef-0123-456789ABCDEF";
      B.HookMessages.push_back("DXEMAIN.ENTRY(DxeCore) [" + LastGuid + "]");
    }
    sim::RunResult Result = sim::RunBoard(B);
    Cmos = Result.Cmos;

    size_t Kept = std::min<size_t>(Earlier.size(), 3);
    EXPECT_EQ(Cmos[kEnable], 1);
    EXPECT_EQ(Cmos[kHistoryCount], Kept);
    for (unsigned N = 1; N <= 3; N++) {
      std::array<uint8_t, 26> Expected{};
      if (N <= Kept) {
        Expected = Earlier[Earlier.size() - Kept + N - 1];  // oldest in record 1
      }
      EXPECT_EQ(Record(Cmos, N), Expected) << "record " << N;
    }
    const unsigned EndLine = SiteLine(Result.TraceLog, LOG_ENTRY_END_STATUS);
    ASSERT_NE(EndLine, 0u);
    EXPECT_EQ(Record(Cmos, 0), ExpectedRecord(LastGuid, B.Rtc, EndLine));
    Earlier.push_back(Record(Cmos, 0));
  }
}

}  // namespace
}  // namespace tbtest
