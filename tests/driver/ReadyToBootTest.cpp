// The ready-to-boot handler on the model: which SSDTs it installs and when,
// the patch record behind every placeholder, the M334 layout rule, the PCD
// names of boards with several root bridges, failures, and the once-only flag.
#include <functional>

#include "DriverScenario.h"
#include "Guid/KelVrtSsdtFiles.h"
#include "sim/PlatformTableLayout.h"
#include "sim/TextRules.h"
#include "support/AmlBuilders.h"
#include "support/LogSites.h"

namespace tbtest {
namespace {

using sim::SsdtKind;

const std::string kTableGuid = textrules::GuidText(gKelVrtTableProtocolGuid);
const std::string kPcdGuid = textrules::GuidText(gPcdProtocolGuid);
const std::string kLate = "KelVrtThunderboltLate";

constexpr uint8_t kPortTag = 3;
constexpr uint8_t kSecondary = 0x21;  // the root port's secondary-bus register after the entry point
const std::array<uint8_t, 4> kM334Bytes = {kPortTag, 2, 1, kSecondary};

// Root port 0:2.1 named GP17 by the platform, a bridge controller behind it.
sim::Board ReadyToBootBoard() {
  sim::Board B = ThunderboltBoard(2, 1);
  B.Pci[0] = {RootPortWithController(2, 1)};
  B.Pci[0][0].Bus = {0, kSecondary, kSecondary};
  B.RootPortAslName = AslName("GP17");
  B.Thunderbolt->PortTag = kPortTag;
  B.Thunderbolt->EventType = 4;  // no event method unless a case says so
  B.Events = {sim::BoardEvent::ReadyToBoot};
  return B;
}

std::string GuidOf(SsdtKind Kind) { return textrules::GuidText(sim::SsdtGuidOfKind(Kind)); }

const char *GuidName(SsdtKind Kind) {
  switch (Kind) {
    case SsdtKind::QEvent:
      return "THUNDERBOLTQEVENT_ACPI_DEVICE_GUID";
    case SsdtKind::Rtd3:
      return "THUNDERBOLTRTD3_ACPI_DEVICE_GUID";
    default:
      return "THUNDERBOLT_ACPI_DEVICE_GUID";
  }
}


const std::vector<std::string> kOpening = {
    DriverLog(mLateName, "Start\r\n"), DriverLog(mLateName, "From-"), "KelVrtThunderboltDxeEntryPoint-CreateEventEx-gEfiEventReadyToBootGuid\r\n"};

std::vector<std::string> OnlyLogs() {
  std::vector<std::string> Logs = kOpening;
  Logs.push_back(DriverLog(mLateName, "End-3-Status=Success\r\n"));
  return Logs;
}

// The line of the callback's one log site, as the build recorded it on a
// run that patches names with the breadcrumb area enabled.
unsigned NameUpdatedLine() {
  static const unsigned Line = [] {
    sim::Board B = ReadyToBootBoard();
    B.Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
    return SiteLine(sim::RunBoard(B).TraceLog, LOG_NAME_UPDATED);
  }();
  return Line;
}

// The callback's message for a placeholder: it prints the line its site
// records.
std::string Updated(const std::string &Label) {
  std::string What = Label + " is updated";
  return "\tKelVrtThunderboltSsdtCallBack(" + std::to_string(NameUpdatedLine()) + ") " + What + "\r\n";
}

// What a run that reaches the tables logs, with Body between the root-port
// line and the final one.
std::vector<std::string> FullRunLogs(unsigned BridgeCount, unsigned RootPortBus, const std::vector<std::string> &Body) {
  std::vector<std::string> Logs = kOpening;
  Logs.insert(Logs.end(), {DriverLog(mLateName, "if (!TBInitlateInvoked)\r\n"), DriverLog(mLateName, "LocateProtocol-gKelVrtTableProtocolGuid\r\n"),
                           DriverLog(mLateName, "MultiBridgeNum = " + std::to_string(BridgeCount) + "\r\n"),
                           DriverLog(mLateName, "Get TB RootPortBus = " + Hex(RootPortBus) + "\r\n")});
  Logs.insert(Logs.end(), Body.begin(), Body.end());
  Logs.push_back(DriverLog(mLateName, "End-3-Status=Success\r\n"));
  return Logs;
}

std::vector<sim::TraceEvent> LateRun(const sim::RunResult &Result, unsigned Nth = 0) {
  return HandlerRun(Result, kLate, Nth);
}

// A table with the M334 declaration first, then every placeholder and a few
// names that only look like one.
const std::vector<std::string> kNames = {"GPPX", "PCI0", "LPC0", "EC0_", "M042", "OKEC", "XL11",
                                         "XQ51", "XQ52", "XPR0", "XPR3", "XS0W", "YS0W", "XDSD",
                                         "XRMV", "XDSW", "XPRW", "XPR1", "_PR0", "GPP1"};

AmlTableBuilder PlaceholderTable() {
  AmlTableBuilder T;
  T.M334Declaration();
  for (const std::string &Name : kNames) {
    T.NameZero(Name);
  }
  return T;
}

void UsePlaceholderTables(sim::Board &B) {
  for (SsdtKind Kind : {SsdtKind::Thunderbolt, SsdtKind::QEvent, SsdtKind::Rtd3}) {
    B.Ssdt[Kind].Aml = PlaceholderTable().Build();
  }
}

std::string Label(const std::string &Name) { return Name == "EC0_" ? "EC0" : Name; }

const std::map<std::string, std::string> kRtd3Names = {{"XPR0", "_PR0"}, {"XPR3", "_PR3"}, {"XS0W", "_S0W"},
                                                       {"XDSD", "_DSD"}, {"XRMV", "_RMV"}, {"XDSW", "_DSW"},
                                                       {"XPRW", "_PRW"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> Names,
                                        const std::map<std::string, std::string> &More) {
  Names.insert(More.begin(), More.end());
  return Names;
}

struct PlaceholderRun {
  std::vector<SsdtKind> Tables;
  std::map<std::string, std::string> Renamed;  // placeholder -> final name; the rest stay
  bool M334Written = false;                    // into the first table
};

// The run's log lines, its AddSsdtTable calls and the published placeholder
// tables: each name as expected, one write per renamed name, M334 once.
void ExpectPlaceholderRun(const sim::RunResult &Result, unsigned BridgeCount, const PlaceholderRun &Expect,
                          unsigned Nth = 0) {
  const AmlTableBuilder Layout = PlaceholderTable();
  std::vector<std::string> Body;
  std::vector<std::string> Calls;
  for (size_t Index = 0; Index < Expect.Tables.size(); Index++) {
    Body.push_back(DriverLog(mLateName, "AddSsdtTable-" + std::string(GuidName(Expect.Tables[Index])) + "\r\n"));
    if (Index == 0 && Expect.M334Written) {
      Body.push_back(Updated("M334"));
    }
    for (const std::string &Name : kNames) {
      if (Expect.Renamed.count(Name)) {
        Body.push_back(Updated(Label(Name)));
      }
    }
    Calls.push_back("AddSsdtTable " + GuidOf(Expect.Tables[Index]) + " Success");
  }
  std::vector<sim::TraceEvent> Run = LateRun(Result, Nth);
  EXPECT_EQ(LogTexts(Run), FullRunLogs(BridgeCount, Result.Thunderbolt->RootPortBus, Body));
  EXPECT_EQ(CallTexts(EventsWithOp(Run, sim::TraceOp::AddSsdtTable)), Calls);

  ASSERT_EQ(Result.Ssdts.size(), Expect.Tables.size());
  for (size_t Index = 0; Index < Expect.Tables.size(); Index++) {
    const sim::PublishedSsdt &Table = Result.Ssdts[Index];
    SCOPED_TRACE(GuidName(Expect.Tables[Index]));
    EXPECT_EQ(Table.Kind, Expect.Tables[Index]);
    EXPECT_TRUE(Table.Overruns.empty());
    size_t Writes = 0;
    for (const std::string &Name : kNames) {
      auto Renamed = Expect.Renamed.find(Name);
      std::string Final = Renamed != Expect.Renamed.end() ? Renamed->second : Name;
      EXPECT_EQ(BytesAsText(Table.Bytes, Layout.OffsetOf(Name)), Final) << Name;
      Writes += Final != Name;
    }
    size_t M334 = Layout.OffsetOf("M334");
    EXPECT_EQ(BytesAsText(Table.Bytes, M334), "M334");
    std::array<uint8_t, 4> Data;
    std::copy_n(Table.Bytes.begin() + static_cast<std::ptrdiff_t>(M334 + 8), 4, Data.begin());
    bool Written = Index == 0 && Expect.M334Written;
    EXPECT_EQ(Data, Written ? kM334Bytes : (std::array<uint8_t, 4>{}));
    EXPECT_EQ(Table.Patches.size(), Writes + (Written ? 1 : 0));
  }
}

// Every placeholder against the record the handler builds: names from the
// service, the event digits by event type, the runtime-D3 level.
TEST(ReadyToBoot, PatchesEachPlaceholderByTheRecord) {
  const std::map<std::string, std::string> Base = {{"GPPX", "GP17"}, {"M042", "ECM0"}};
  struct Case {
    const char *What;
    std::function<void(sim::Board &)> Setup;
    unsigned BridgeCount;
    PlaceholderRun Expect;
  } Cases[] = {
      {"level event via EventPinToGpe, runtime D3 off",
       [](sim::Board &B) {
         B.Thunderbolt->EventType = 0;
         B.Thunderbolt->EventPin = 5;
         B.EventPinToGpe = {{5, 0x1A}};
       },
       0,
       {{SsdtKind::Thunderbolt}, With(Base, {{"XL11", "_L1A"}, {"YS0W", "_S0W"}})}},
      {"second event form, runtime D3 level 2",
       [](sim::Board &B) {
         B.Thunderbolt->EventType = 6;
         B.Thunderbolt->EventPin = 0x1A;
         B.Thunderbolt->Rtd3Level = 2;
       },
       0,
       {{SsdtKind::Thunderbolt, SsdtKind::Rtd3}, With(With(Base, {{"XL11", "SP1A"}}), kRtd3Names), true}},
      {"query events, runtime D3 level 255",
       [](sim::Board &B) {
         B.QEventSelect = 1;
         B.Thunderbolt->EventType = 2;
         B.Thunderbolt->EventPin = 0x40;
         B.Thunderbolt->Rtd3Level = 255;
       },
       0,
       {{SsdtKind::Thunderbolt, SsdtKind::QEvent, SsdtKind::Rtd3},
        With(With(Base, {{"XQ51", "_Q40"}, {"XQ52", "_Q41"}}), kRtd3Names),
        true}},
      {"query digits without the query table, pin FF wraps, level 1",
       [](sim::Board &B) {
         B.QEventSelect = 1;
         B.Thunderbolt->EventType = 5;
         B.Thunderbolt->EventPin = 0xFF;
         B.Thunderbolt->Rtd3Level = 1;
       },
       0,
       {{SsdtKind::Thunderbolt}, With(Base, {{"XQ51", "_QFF"}, {"XQ52", "_Q00"}, {"YS0W", "_S0W"}})}},
      {"no event method", [](sim::Board &) {}, 0, {{SsdtKind::Thunderbolt}, With(Base, {{"YS0W", "_S0W"}})}},
      {"two root bridges: both names from PCD tokens",
       [](sim::Board &B) {
         B.MultiBridge = {{{0, 0, 0x7F}, {1, 0x80, 0xFF}}};
         B.Pcd = {{1296, AslName("GPPB")}, {1297, AslName("PCI1")}};
       },
       2,
       {{SsdtKind::Thunderbolt}, {{"GPPX", "GPPB"}, {"PCI0", "PCI1"}, {"M042", "ECM0"}, {"YS0W", "_S0W"}}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ReadyToBootBoard();
    UsePlaceholderTables(B);
    C.Setup(B);
    sim::RunResult Result = sim::RunBoard(B);
    ExpectPlaceholderRun(Result, C.BridgeCount, C.Expect);
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57, 0xC5C, 0xC5D}));
  }
}

// The service calls of a run, in order, by event type: EventPinToGpe only
// for type 0, ByteToHexAscii once for 0 and 6, twice for 2 and 5.
TEST(ReadyToBoot, AsksTheServiceForTheEventDigitsByEventType) {
  const std::vector<std::string> None;
  struct Case {
    uint8_t EventType;
    uint8_t EventPin;
    std::vector<std::string> Digits;
  } Cases[] = {
      {0, 0x05, {"EventPinToGpe 05 = 1A", "ByteToHexAscii 1A"}},
      {6, 0x1A, {"ByteToHexAscii 1A"}},
      {2, 0x40, {"ByteToHexAscii 40", "ByteToHexAscii 41"}},
      {5, 0xFF, {"ByteToHexAscii FF", "ByteToHexAscii 00"}},
      {1, 0x40, None},
      {3, 0x40, None},
      {4, 0x40, None},
      {7, 0x40, None},
      {0xFF, 0x40, None},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "EventType " << int(C.EventType));
    sim::Board B = ReadyToBootBoard();
    B.Thunderbolt->EventType = C.EventType;
    B.Thunderbolt->EventPin = C.EventPin;
    B.EventPinToGpe = {{5, 0x1A}};
    sim::RunResult Result = sim::RunBoard(B);
    std::vector<std::string> Expected = {"Notify KelVrtThunderboltLate", "LocateProtocol " + kTableGuid + " Success",
                                         "GetTablePtr $AD0 found", "GetTablePtr $A07 missing", "PostCode C5C",
                                         "RootPortAslName 2.1"};
    Expected.insert(Expected.end(), C.Digits.begin(), C.Digits.end());
    Expected.insert(Expected.end(), {"PciRead8 0:2.1 19 = 21", "AddSsdtTable " + GuidOf(SsdtKind::Thunderbolt) + " Success",
                                     "PostCode C5D"});
    EXPECT_EQ(CallTexts(LateRun(Result), {sim::TraceOp::Log, sim::TraceOp::SsdtWrite, sim::TraceOp::PortRead, sim::TraceOp::PortWrite}), Expected);
  }
}

// The query-event table needs QEventSelect 1 and EventType 2; the
// runtime-D3 table a level above 1. Each call follows its own message.
TEST(ReadyToBoot, InstallsTheTablesTheConfigurationAsksFor) {
  const SsdtKind Tb = SsdtKind::Thunderbolt, QEvent = SsdtKind::QEvent, Rtd3 = SsdtKind::Rtd3;
  struct Case {
    uint8_t QEventSelect, EventType, Rtd3Level;
    std::vector<SsdtKind> Tables;
  } Cases[] = {
      {0, 2, 0, {Tb}},        {1, 2, 0, {Tb, QEvent}}, {1, 5, 0, {Tb}},          {2, 2, 0, {Tb}},
      {1, 0, 0, {Tb}},        {1, 6, 1, {Tb}},         {0, 0, 2, {Tb, Rtd3}},    {1, 2, 2, {Tb, QEvent, Rtd3}},
      {0, 6, 255, {Tb, Rtd3}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "QEventSelect " << int(C.QEventSelect) << ", EventType " << int(C.EventType)
                                      << ", Rtd3Level " << int(C.Rtd3Level));
    sim::Board B = ReadyToBootBoard();
    B.QEventSelect = C.QEventSelect;
    B.Thunderbolt->EventType = C.EventType;
    B.Thunderbolt->Rtd3Level = C.Rtd3Level;
    // The rules the account explains by pick the same tables.
    PLATFORM_MAIN_TABLE Main{};
    Main.QEventSelect = C.QEventSelect;
    const THUNDERBOLT_TABLE Table = sim::BuildThunderboltTable(*B.Thunderbolt);
    std::vector<SsdtKind> ByRules = {Tb};
    if (InstallsQueryEventSsdt(&Main, &Table)) ByRules.push_back(QEvent);
    if (RuntimeD3Enabled(Table.Rtd3Level)) ByRules.push_back(Rtd3);
    EXPECT_EQ(ByRules, C.Tables);
    sim::RunResult Result = sim::RunBoard(B);
    std::vector<std::string> Expected, Actual;
    for (SsdtKind Kind : C.Tables) {
      Expected.push_back("Log " + DriverLog(mLateName, "AddSsdtTable-") + GuidName(Kind) + "\r\n");
      Expected.push_back("AddSsdtTable " + GuidOf(Kind) + " Success");
    }
    for (const std::string &Text : CallTexts(LateRun(Result))) {
      if (Text.find("AddSsdtTable") != std::string::npos) {
        Actual.push_back(Text);
      }
    }
    EXPECT_EQ(Actual, Expected);
    ASSERT_EQ(Result.Ssdts.size(), C.Tables.size());
    for (size_t Index = 0; Index < C.Tables.size(); Index++) {
      EXPECT_EQ(Result.Ssdts[Index].Kind, C.Tables[Index]);
    }
  }
}

// With several root bridges the two names come from PCD tokens 1297 and 1296
// through a PCD protocol looked up once and cached. Without the protocol
// each read tries the lookup, keeps its word and logs nothing; a token the
// database does not have is not read and its word is kept.
TEST(ReadyToBoot, ReadsThePcdNamesOnlyWithSeveralRootBridges) {
  const std::vector<sim::MultiBridgeEntryDesc> Two = {{0, 0, 0x7F}, {1, 0x80, 0xFF}};
  const std::map<uint32_t, uint32_t> Tokens = {{1296, AslName("GPPB")}, {1297, AslName("PCI1")}};
  const std::string Found = "LocateProtocol " + kPcdGuid + " Success";
  struct Case {
    const char *What;
    std::function<void(sim::Board &)> Setup;
    unsigned BridgeCount;
    std::vector<std::string> PcdCalls;
    std::string Gppx, Pci0;
  } Cases[] = {
      {"one root bridge", [](sim::Board &B) { B.MultiBridge = {{{0, 0, 0xFF}}}; }, 1, {}, "GP17", "PCI0"},
      {"two root bridges",
       [&](sim::Board &B) {
         B.MultiBridge = Two;
         B.Pcd = Tokens;
       },
       2,
       {Found, "PcdGet32 1297", "PcdGet32 1296"},
       "GPPB",
       "PCI1"},
      {"token 1296 holds 0: the service's name is dropped",
       [&](sim::Board &B) {
         B.MultiBridge = Two;
         B.Pcd = {{1297, AslName("PCI1")}};
       },
       2,
       {Found, "PcdGet32 1297", "PcdGet32 1296"},
       "GPPX",
       "PCI1"},
      // A platform build numbers its PCDs itself: a database without a
      // token is never read for it, and the word keeps what it had.
      {"token 1296 is not in the database: the service's name stays",
       [&](sim::Board &B) {
         B.MultiBridge = Two;
         B.Pcd = {{1297, AslName("PCI1")}};
         B.PcdAbsent = {1296};
       },
       2,
       {Found, "PcdGet32 1297"},
       "GP17",
       "PCI1"},
      {"neither token is in the database: both names stay",
       [&](sim::Board &B) {
         B.MultiBridge = Two;
         B.PcdAbsent = {1296, 1297};
       },
       2,
       {Found},
       "GP17",
       "PCI0"},
      {"no PCD protocol",
       [&](sim::Board &B) {
         B.MultiBridge = Two;
         B.Pcd = Tokens;
         B.Installed.Pcd = false;
       },
       2,
       {"LocateProtocol " + kPcdGuid + " Not Found", "LocateProtocol " + kPcdGuid + " Not Found"},
       "GP17",
       "PCI0"},
      {"the first lookup fails, the second finds it",
       [&](sim::Board &B) {
         B.MultiBridge = Two;
         B.Pcd = Tokens;
         B.Faults = {{sim::FaultCall::LocateProtocol, gPcdProtocolGuid, 2, EFI_DEVICE_ERROR}};
       },
       2,
       {"LocateProtocol " + kPcdGuid + " Device Error", Found, "PcdGet32 1296"},
       "GPPB",
       "PCI0"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ReadyToBootBoard();
    UsePlaceholderTables(B);
    C.Setup(B);
    sim::RunResult Result = sim::RunBoard(B);
    std::vector<std::string> PcdCalls;
    for (const sim::TraceEvent &Event : LateRun(Result)) {
      if (Event.Op == sim::TraceOp::PcdGet32 || (Event.Op == sim::TraceOp::LocateProtocol && Event.HasGuid && textrules::GuidText(Event.Guid) == kPcdGuid)) {
        PcdCalls.push_back(CallText(Event));
      }
    }
    EXPECT_EQ(PcdCalls, C.PcdCalls);
    std::map<std::string, std::string> Renamed = {{"M042", "ECM0"}, {"YS0W", "_S0W"}};
    if (C.Gppx != "GPPX") Renamed["GPPX"] = C.Gppx;
    if (C.Pci0 != "PCI0") Renamed["PCI0"] = C.Pci0;
    ExpectPlaceholderRun(Result, C.BridgeCount, {{SsdtKind::Thunderbolt}, Renamed});
  }
}

// M334Bus is the root port's secondary-bus register, read on the root bus
// of the bus window: the BusBase of entry MultiBridgeIndex, or bus 0 when
// the index is out of range.
TEST(ReadyToBoot, ReadsTheSecondaryBusOnTheWindowsRootBus) {
  struct Case {
    uint8_t MultiBridgeIndex;
    uint8_t RootBus;
    std::string Read;
  } Cases[] = {
      {1, 0x80, "PciRead8 80:2.1 19 = 21"},
      {5, 0, "PciRead8 0:2.1 19 = 21"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "MultiBridgeIndex " << int(C.MultiBridgeIndex));
    sim::Board B = ReadyToBootBoard();
    B.Pci.clear();
    B.Pci[C.RootBus] = {RootPortWithController(2, 1)};
    B.Pci[C.RootBus][0].Bus = {C.RootBus, kSecondary, kSecondary};
    B.MultiBridge = {{{0, 0, 0x7F}, {1, 0x80, 0xFF}}};
    B.Thunderbolt->MultiBridgeIndex = C.MultiBridgeIndex;
    B.Thunderbolt->Rtd3Level = 2;
    B.Ssdt[SsdtKind::Thunderbolt].Aml = AmlTableBuilder().M334Declaration().Build();
    sim::RunResult Result = sim::RunBoard(B);
    EXPECT_EQ(CallTexts(EventsWithOp(LateRun(Result), sim::TraceOp::PciRead8)), (std::vector<std::string>{C.Read}));
    ASSERT_FALSE(Result.Ssdts.empty());
    EXPECT_EQ(Result.Ssdts[0].Bytes, AmlTableBuilder().M334Declaration(kM334Bytes).Build());
  }
}

// Only a declaration Name (M334, Buffer (4) {...}) receives the four bytes,
// and only the first one of a run: a use ahead of it, an empty buffer or a
// buffer of another size is left alone without a message, and the
// declaration still gets the bytes.
TEST(ReadyToBoot, WritesM334OnlyIntoTheFirstFourByteDeclaration) {
  struct Case {
    const char *What;
    uint8_t Rtd3Level;
    AmlTableBuilder Thunderbolt, Rtd3;
    AmlTableBuilder ExpectThunderbolt, ExpectRtd3;
  } Cases[] = {
      {"a use before the declaration", 2,
       AmlTableBuilder().MethodReturning("TBLC", "M334").M334Declaration().NameZero("TBEC"),
       AmlTableBuilder().M334Declaration(),
       AmlTableBuilder().MethodReturning("TBLC", "M334").M334Declaration(kM334Bytes).NameZero("TBEC"),
       AmlTableBuilder().M334Declaration()},
      {"an empty buffer, then the declaration in the next table", 2,
       AmlTableBuilder().M334EmptyBuffer().NameZero("TBEC").NameZero("TBLK"),
       AmlTableBuilder().MethodReturning("TBLC", "M334").M334Declaration(),
       AmlTableBuilder().M334EmptyBuffer().NameZero("TBEC").NameZero("TBLK"),
       AmlTableBuilder().MethodReturning("TBLC", "M334").M334Declaration(kM334Bytes)},
      {"a Buffer (8) with four bytes, then the declaration", 2,
       AmlTableBuilder().M334EightByteBuffer().M334Declaration(),
       AmlTableBuilder(),
       AmlTableBuilder().M334EightByteBuffer().M334Declaration(kM334Bytes),
       AmlTableBuilder()},
      {"a declaration in each table", 2,
       AmlTableBuilder().M334Declaration().M334Declaration(),
       AmlTableBuilder().M334Declaration(),
       AmlTableBuilder().M334Declaration(kM334Bytes).M334Declaration(),
       AmlTableBuilder().M334Declaration()},
      {"runtime D3 level 1: nothing written", 1,
       AmlTableBuilder().M334Declaration(),
       AmlTableBuilder(),
       AmlTableBuilder().M334Declaration(),
       AmlTableBuilder()},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ReadyToBootBoard();
    B.Thunderbolt->Rtd3Level = C.Rtd3Level;
    B.Ssdt[SsdtKind::Thunderbolt].Aml = C.Thunderbolt.Build();
    B.Ssdt[SsdtKind::Rtd3].Aml = C.Rtd3.Build();
    sim::RunResult Result = sim::RunBoard(B);
    std::vector<std::vector<uint8_t>> Expected = {C.ExpectThunderbolt.Build()};
    if (C.Rtd3Level > 1) {
      Expected.push_back(C.ExpectRtd3.Build());
    }
    std::vector<std::vector<uint8_t>> Given = {C.Thunderbolt.Build(), C.Rtd3.Build()};
    // Body offsets whose byte differs from the table as given.
    auto ChangedOffsets = [](const std::vector<uint8_t> &From, const std::vector<uint8_t> &To) {
      std::vector<size_t> Offsets;
      for (size_t Offset = kAcpiHeaderSize; Offset < std::min(From.size(), To.size()); Offset++) {
        if (From[Offset] != To[Offset]) Offsets.push_back(Offset);
      }
      return Offsets;
    };
    ASSERT_EQ(Result.Ssdts.size(), Expected.size());
    size_t Written = 0;
    for (size_t Index = 0; Index < Expected.size(); Index++) {
      EXPECT_EQ(ChangedOffsets(Given[Index], Result.Ssdts[Index].Bytes), ChangedOffsets(Given[Index], Expected[Index]))
          << "table " << Index << ": the M334 bytes went to other offsets";
      EXPECT_EQ(Result.Ssdts[Index].Bytes, Expected[Index]) << "table " << Index;
      EXPECT_TRUE(Result.Ssdts[Index].Overruns.empty());
      Written += Result.Ssdts[Index].Patches.size();
    }
    std::vector<std::string> Logs = LogTexts(LateRun(Result));
    size_t Messages = static_cast<size_t>(std::count(Logs.begin(), Logs.end(), Updated("M334")));
    EXPECT_EQ(Messages, C.Rtd3Level > 1 ? 1u : 0u);
    EXPECT_EQ(Written, Messages);
  }
}

// A second signal after a full run logs the opening and the final message
// and does nothing else; the event stays open.
TEST(ReadyToBoot, ASecondSignalOnlyLogs) {
  sim::Board B = ReadyToBootBoard();
  B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ReadyToBoot};
  sim::RunResult Result = sim::RunBoard(B);
  std::vector<sim::TraceEvent> Second = WithoutPortAccess(LateRun(Result, 1));
  ASSERT_FALSE(Second.empty());
  EXPECT_EQ(CallTexts(Second, {sim::TraceOp::Log}), (std::vector<std::string>{"Notify KelVrtThunderboltLate"}));
  EXPECT_EQ(LogTexts(Second), OnlyLogs());
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57, 0xC5C, 0xC5D}));
  EXPECT_EQ(Result.Ssdts.size(), 1u);
  EXPECT_TRUE(EventsWithOp(Result, sim::TraceOp::CloseEvent).empty());
  EXPECT_TRUE(Result.Events[0].Open);
}

// A failed service lookup logs End-1 and leaves the flag clear: the next
// signal does the whole work, the one after only logs.
TEST(ReadyToBoot, AFailedServiceLookupLeavesTheWorkForTheNextSignal) {
  sim::Board B = ReadyToBootBoard();
  UsePlaceholderTables(B);
  // The entry point's lookup is the first of that protocol.
  B.Faults = {{sim::FaultCall::LocateProtocol, gKelVrtTableProtocolGuid, 2, EFI_DEVICE_ERROR}};
  B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ReadyToBoot};
  sim::RunResult Result = sim::RunBoard(B);

  std::vector<sim::TraceEvent> First = LateRun(Result, 0);
  std::vector<std::string> Expected = {"Notify KelVrtThunderboltLate"};
  for (const std::string &Text : kOpening) Expected.push_back("Log " + Text);
  Expected.insert(Expected.end(), {"Log " + DriverLog(mLateName, "if (!TBInitlateInvoked)\r\n"),
                                   "Log " + DriverLog(mLateName, "LocateProtocol-gKelVrtTableProtocolGuid\r\n"),
                                   "LocateProtocol " + kTableGuid + " Device Error",
                                   "Log " + DriverLog(mLateName, "End-1-Status=Device Error\r\n")});
  EXPECT_EQ(CallTexts(First), Expected);

  ExpectPlaceholderRun(Result, 0, {{SsdtKind::Thunderbolt}, {{"GPPX", "GP17"}, {"M042", "ECM0"}, {"YS0W", "_S0W"}}}, 1);
  EXPECT_EQ(LogTexts(WithoutPortAccess(LateRun(Result, 2))), OnlyLogs());
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57, 0xC5C, 0xC5D}));
  EXPECT_EQ(Result.Ssdts.size(), 1u);
}

// A failing AddSsdtTable is not looked at: the other tables are still
// requested and the run ends with success.
TEST(ReadyToBoot, AFailingAddSsdtTableDoesNotStopTheOthers) {
  sim::Board B = ReadyToBootBoard();
  B.QEventSelect = 1;
  B.Thunderbolt->EventType = 2;
  B.Thunderbolt->Rtd3Level = 2;
  B.Faults = {{sim::FaultCall::AddSsdtTable, std::nullopt, 1, EFI_OUT_OF_RESOURCES}};
  sim::RunResult Result = sim::RunBoard(B);
  std::vector<sim::TraceEvent> Run = LateRun(Result);
  EXPECT_EQ(CallTexts(EventsWithOp(Run, sim::TraceOp::AddSsdtTable)),
            (std::vector<std::string>{"AddSsdtTable " + GuidOf(SsdtKind::Thunderbolt) + " Out of Resources",
                                      "AddSsdtTable " + GuidOf(SsdtKind::QEvent) + " Success",
                                      "AddSsdtTable " + GuidOf(SsdtKind::Rtd3) + " Success"}));
  ASSERT_EQ(Result.Ssdts.size(), 2u);
  EXPECT_EQ(Result.Ssdts[0].Kind, SsdtKind::QEvent);
  EXPECT_EQ(Result.Ssdts[1].Kind, SsdtKind::Rtd3);
  // The runtime-D3 table only refers to M334; without the Thunderbolt
  // table's declaration nothing receives the bytes.
  for (const sim::PublishedSsdt &Table : Result.Ssdts) {
    EXPECT_TRUE(Table.Overruns.empty());
  }
  EXPECT_FALSE(HasLog(Result, Updated("M334")));
  EXPECT_EQ(LogTexts(Run).back(), DriverLog(mLateName, "End-3-Status=Success\r\n"));
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes.back(), 0xC5Du);
}

auto AllFields(const sim::ThunderboltFields &F) {
  return std::make_tuple(F.TbEnable, F.PortTag, F.MultiBridgeIndex, F.RootPortDevice, F.RootPortFunction,
                         F.ForcePowerGpio, F.EventType, F.EventPin, F.Rtd3Level, F.Rtd3PowerGpio, F.RootPortBus,
                         F.ResourceCommand, F.ExitSkipLevel, F.ExitSkipLevelEnable, F.ExitSkip);
}

// No usable root port: the progress codes but no table; with RootPortBus 0
// the handler clears device and function in the table, nothing else.
TEST(ReadyToBoot, WithoutAUsableRootPortInstallsNothing) {
  struct Case {
    const char *What;
    uint8_t Function;
    bool EndpointBehind;   // the entry point's probe then sets RootPortBus 0
    uint16_t RootPortBus;  // as the board gives it; the prediction skips function 0
    uint8_t DeviceAfter, FunctionAfter;
    READY_TO_BOOT_ACTION Action;  // the rule's word for what the handler did
  } Cases[] = {
      {"RootPortBus 0", 1, true, 0, 0, 0, ReadyToBootClearRootPort},
      {"root port at function 0", 0, false, 5, 2, 0, ReadyToBootLeaveRootPort},
      // No bus outranks the unusable port: device and function are cleared.
      {"RootPortBus 0 and function 0", 0, false, 0, 0, 0, ReadyToBootClearRootPort},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ReadyToBootBoard();
    B.Thunderbolt->RootPortFunction = C.Function;
    B.Thunderbolt->RootPortBus = C.RootPortBus;
    B.Pci[0] = {C.EndpointBehind ? Bridge(2, C.Function, {0, 0, 0}, {Endpoint(0, 0)}, 0x14831022)
                                 : RootPortWithController(2, C.Function)};
    sim::RunResult Result = sim::RunBoard(B);
    ASSERT_TRUE(Result.Thunderbolt.has_value());
    EXPECT_EQ(C.EndpointBehind || C.RootPortBus == 0, Result.Thunderbolt->RootPortBus == 0);
    sim::ThunderboltFields AtReadyToBoot = *B.Thunderbolt;
    AtReadyToBoot.RootPortBus = Result.Thunderbolt->RootPortBus;
    const THUNDERBOLT_TABLE Table = sim::BuildThunderboltTable(AtReadyToBoot);
    EXPECT_EQ(ReadyToBootAction(&Table), C.Action);
    EXPECT_EQ(LogTexts(LateRun(Result)), FullRunLogs(0, Result.Thunderbolt->RootPortBus, {}));
    EXPECT_EQ(CallTexts(LateRun(Result), {sim::TraceOp::Log, sim::TraceOp::PortRead, sim::TraceOp::PortWrite}),
              (std::vector<std::string>{"Notify KelVrtThunderboltLate", "LocateProtocol " + kTableGuid + " Success",
                                        "GetTablePtr $AD0 found", "GetTablePtr $A07 missing", "PostCode C5C",
                                        "PostCode C5D"}));
    EXPECT_TRUE(Result.Ssdts.empty());
    sim::ThunderboltFields Expected = *B.Thunderbolt;
    Expected.RootPortDevice = C.DeviceAfter;
    Expected.RootPortFunction = C.FunctionAfter;
    Expected.RootPortBus = Result.Thunderbolt->RootPortBus;  // the entry point's result
    EXPECT_EQ(AllFields(*Result.Thunderbolt), AllFields(Expected));
  }
}

// Without a "$AD0" table, or with Thunderbolt off, there is no event to
// signal after a boot; called by hand, the handler logs the bridge count,
// gives no progress code and sets its flag.
TEST(ReadyToBoot, WithoutThunderboltTheHandlerOnlyCountsBridges) {
  struct Case {
    const char *What;
    std::function<void(sim::Board &)> Setup;
    unsigned BridgeCount;
  } Cases[] = {
      {"no $AD0, three root bridges",
       [](sim::Board &B) {
         B.Thunderbolt.reset();
         B.MultiBridge = {{{0, 0, 0x3F}, {1, 0x40, 0x7F}, {2, 0x80, 0xFF}}};
       },
       3},
      {"Thunderbolt off", [](sim::Board &B) { B.Thunderbolt->TbEnable = 0; }, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ReadyToBootBoard();
    C.Setup(B);
    HandlerBench Bench(B);
    EFI_EVENT Event = Bench.CreateEvent(KelVrtThunderboltLate, gEfiEventReadyToBootGuid);
    std::vector<sim::TraceEvent> First = Bench.Call(KelVrtThunderboltLate, Event);
    std::vector<std::string> Logs = kOpening;
    Logs.insert(Logs.end(), {DriverLog(mLateName, "if (!TBInitlateInvoked)\r\n"), DriverLog(mLateName, "LocateProtocol-gKelVrtTableProtocolGuid\r\n"),
                             DriverLog(mLateName, "MultiBridgeNum = " + std::to_string(C.BridgeCount) + "\r\n"),
                             DriverLog(mLateName, "End-3-Status=Success\r\n")});
    EXPECT_EQ(LogTexts(First), Logs);
    EXPECT_TRUE(sim::ServiceCallsOf(Bench.Platform().TraceLog()).PostCodes.empty());
    EXPECT_TRUE(Bench.Platform().Service().Published().empty());
    EXPECT_TRUE(EventsWithOp(First, sim::TraceOp::AddSsdtTable).empty());
    EXPECT_EQ(LogTexts(Bench.Call(KelVrtThunderboltLate, Event)), OnlyLogs());
  }
}

}  // namespace
}  // namespace tbtest
