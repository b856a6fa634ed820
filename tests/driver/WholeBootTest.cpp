// One whole boot of the driver on the model: entry point, ready-to-boot with
// its tables patched, a second ready-to-boot signal, exit-boot-services; and
// the published tables through the ACPI disassembler and interpreter.
#include "DriverScenario.h"
#include "Guid/KelVrtSsdtFiles.h"
#include "sim/RunOutputs.h"
#include "sim/TextRules.h"
#include "support/AcpiTableCheck.h"

namespace tbtest {
namespace {

const std::string kTb = textrules::GuidText(THUNDERBOLT_ACPI_DEVICE_GUID);
const std::string kQEvent = textrules::GuidText(THUNDERBOLTQEVENT_ACPI_DEVICE_GUID);
const std::string kRtd3 = textrules::GuidText(THUNDERBOLTRTD3_ACPI_DEVICE_GUID);
const std::string kReadyToBoot = textrules::GuidText(gEfiEventReadyToBootGuid);
const std::string kExitBootServices = textrules::GuidText(gEfiEventExitBootServicesGuid);

// Root port 0:2.1, named GP17, secondary bus 1 with the controller there;
// query events on pin 0x40; the firmware signals ready-to-boot twice.
sim::Board WholeBoard(uint8_t Rtd3Level) {
  sim::Board B = ThunderboltBoard(2, 1);
  B.Name = "whole boot";
  B.Pci[0] = {RootPortWithController(2, 1)};
  B.Pci[0][0].Bus = {0, 1, 1};
  B.RootPortAslName = AslName("GP17");
  B.QEventSelect = 1;
  B.Thunderbolt->PortTag = 1;
  B.Thunderbolt->EventType = 2;
  B.Thunderbolt->EventPin = 0x40;
  B.Thunderbolt->Rtd3Level = Rtd3Level;
  B.Thunderbolt->ResourceCommand = 0xA5;
  B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices};
  return B;
}

// The resource command needs runtime D3 level 0, the runtime-D3 table a
// level above 1, so one boot cannot show both: with runtime D3 all three
// tables are patched and the command is held back; without it the command
// goes out after the Thunderbolt and query-event tables.
TEST(WholeBoot, EntryReadyToBootTwiceThenExitBootServices) {
  struct Case {
    const char *What;
    uint8_t Rtd3Level;
    std::vector<std::string> Tables;
    bool Command;
  } Cases[] = {
      {"runtime D3 on: three tables, no command", 2, {kTb, kQEvent, kRtd3}, false},
      {"runtime D3 off: two tables, the command", 0, {kTb, kQEvent}, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::RunResult Result = sim::RunBoard(WholeBoard(C.Rtd3Level));
    EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
    ASSERT_EQ(Result.Thunderbolt->RootPortBus, 1);

    std::vector<std::string> Expected = {
        "ModuleEntry", "PostCode C56", "Stall 100000",
        "CreateEventEx KelVrtThunderboltLate " + kReadyToBoot + " -> 1 Success",
        "CreateEventEx KelVrtThunderboltExitBootServices " + kExitBootServices + " -> 2 Success", "PostCode C57",
        "ModuleExit Success", "Notify KelVrtThunderboltLate", "PostCode C5C"};
    for (const std::string &Guid : C.Tables) {
      Expected.push_back("AddSsdtTable " + Guid + " Success");
    }
    Expected.insert(Expected.end(), {"PostCode C5D", "Notify KelVrtThunderboltLate",
                                     "Notify KelVrtThunderboltExitBootServices", "MmioRead32 1:0.0+8 = 6040000"});
    if (C.Command) {
      Expected.insert(Expected.end(), {"IoWrite8 B3 21", "IoWrite8 B2 A5", "Stall 10000"});
    }
    Expected.push_back("CloseEvent 2 Success");
    std::vector<std::string> Milestones;
    using sim::TraceOp;
    const std::vector<TraceOp> Kept = {TraceOp::ModuleEntry, TraceOp::ModuleExit,   TraceOp::Notify,
                                       TraceOp::PostCode,    TraceOp::CreateEventEx, TraceOp::AddSsdtTable,
                                       TraceOp::IoWrite8,    TraceOp::Stall,         TraceOp::CloseEvent};
    for (const sim::TraceEvent &Event : Result.TraceLog.Events()) {
      if (std::find(Kept.begin(), Kept.end(), Event.Op) != Kept.end()) {
        Milestones.push_back(CallText(Event));
      }
    }
    // The exit handler's one configuration read goes in among the milestones.
    std::vector<sim::TraceEvent> ExitRun = HandlerRun(Result, "KelVrtThunderboltExitBootServices");
    std::vector<sim::TraceEvent> Reads = EventsWithOp(ExitRun, sim::TraceOp::MmioRead32);
    ASSERT_EQ(Reads.size(), 1u);
    auto At = std::find(Milestones.begin(), Milestones.end(), "Notify KelVrtThunderboltExitBootServices");
    ASSERT_NE(At, Milestones.end());
    Milestones.insert(At + 1, CallText(Reads[0]));
    EXPECT_EQ(Milestones, Expected);

    // The second signal only logs.
    EXPECT_EQ(LogTexts(WithoutPortAccess(HandlerRun(Result, "KelVrtThunderboltLate", 1))),
              (std::vector<std::string>{"FEA-DXE-KelVrtThunderboltLate-Start\r\n", "FEA-DXE-KelVrtThunderboltLate-From-",
                                        "KelVrtThunderboltDxeEntryPoint-CreateEventEx-gEfiEventReadyToBootGuid\r\n",
                                        "FEA-DXE-KelVrtThunderboltLate-End-3-Status=Success\r\n"}));
    EXPECT_TRUE(Result.Events[0].Open);
    EXPECT_FALSE(Result.Events[1].Open);

    // Every table got its names, none was written past its end.
    ASSERT_EQ(Result.Ssdts.size(), C.Tables.size());
    for (const sim::PublishedSsdt &Table : Result.Ssdts) {
      EXPECT_FALSE(Table.Patches.empty()) << textrules::GuidText(Table.Guid);
      EXPECT_TRUE(Table.Overruns.empty()) << textrules::GuidText(Table.Guid);
    }
  }
}

// The tables that boot published, as tbsim --ssdt-out writes them, load in
// the interpreter with the board's names.
TEST(WholeBoot, PublishedTablesPassTheAcpiCheck) {
  ASSERT_TRUE(AcpiToolsPresent());
  for (uint8_t Rtd3Level : {2, 0}) {
    SCOPED_TRACE(::testing::Message() << "Rtd3Level " << int(Rtd3Level));
    sim::RunResult Result = sim::RunBoard(WholeBoard(Rtd3Level));
    fs::path Dir = MakeTempDir("boot");
    for (const auto &[Name, Bytes] : sim::SsdtFiles(Result)) tbtest::WriteFileBytes(Dir / Name, Bytes);
    std::vector<fs::path> Tables = InstalledSsdtFiles(Dir);
    EXPECT_EQ(Tables.size(), Rtd3Level > 1 ? 3u : 2u);

    ThunderboltExpectations Expect;
    Expect.RootPort = "GP17";
    Expect.QueryMethods[0] = "_Q40";
    Expect.QueryMethods[1] = "_Q41";
    Expect.Rtd3 = Rtd3Level > 1;
    if (Expect.Rtd3) {
      Expect.M334 = {1, 2, 1, 1};  // port tag, device, function, secondary bus
    }
    EXPECT_TRUE(ThunderboltTablesCheck(Tables, Expect));
    fs::remove_all(Dir);
  }
}

// The PCI bus driver numbering the buses at the board's enumerate_buses:
//
//   bus 0 -+- 01.0 bridge [--] --- 00.0 endpoint        enumerated [01]
//          +- 02.0 endpoint
//          \- 02.1 root port [--] --- 00.0 controller   enumerated [02-03]
//
// Every register starts at 0. What the handlers read is what the bus driver
// left, at the moment they read it; the numbering itself is no trace line.
TEST(WholeBoot, BusDriverNumbersTheBusesWhereTheBoardPutsIt) {
  using sim::BoardEvent;
  sim::Board B = ThunderboltBoard(2, 1);
  B.Pci[0] = {Bridge(1, 0, {0, 0, 0}, {Endpoint(0, 0)}), Endpoint(2, 0), RootPortWithController(2, 1)};
  B.Thunderbolt->ResourceCommand = 0xA5;
  struct Case {
    const char *What;
    std::vector<BoardEvent> Events;
    bool BeforeEntry;
    uint32_t ReadyToBootSecondary;  // the root port's register 0x19 as ready-to-boot reads it
    bool CommandSent;               // the exit handler found the controller at RootPortBus
  } Cases[] = {
      {"no bus driver", {BoardEvent::ReadyToBoot, BoardEvent::ExitBootServices}, false, 0, false},
      {"between the entry and ready-to-boot",
       {BoardEvent::EnumerateBuses, BoardEvent::ReadyToBoot, BoardEvent::ExitBootServices}, false, 2, true},
      {"between ready-to-boot and exit-boot-services",
       {BoardEvent::ReadyToBoot, BoardEvent::EnumerateBuses, BoardEvent::ExitBootServices}, false, 0, true},
      {"before the entry", {BoardEvent::ReadyToBoot, BoardEvent::ExitBootServices}, true, 2, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    B.Events = C.Events;
    B.EnumerateBusesBeforeEntry = C.BeforeEntry;
    sim::RunResult Result = sim::RunBoard(B);
    EXPECT_EQ(Result.Thunderbolt->RootPortBus, 2);
    EXPECT_TRUE(Result.BusChangedAtEntryReturn.empty()) << "the driver restores what it met at its entry";
    std::vector<sim::TraceEvent> Reads = EventsWithOp(HandlerRun(Result, "KelVrtThunderboltLate"), sim::TraceOp::PciRead8);
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Reads[0].Value, C.ReadyToBootSecondary);
    EXPECT_EQ(EventsWithOp(Result, sim::TraceOp::IoWrite8).size(), C.CommandSent ? 2u : 0u);
    bool Numbered = C.BeforeEntry || C.Events.size() == 3;
    EXPECT_EQ(Result.BusesEnumeratedAt.has_value(), Numbered);
    const sim::PciNode &RootPort = Result.Pci.Roots().at(0)[2];
    EXPECT_EQ(RootPort.CurrentBus(), Numbered ? (std::array<uint8_t, 3>{0, 2, 3}) : (std::array<uint8_t, 3>{0, 0, 0}));
  }

  // Last of all, the numbering changes the end state and not one trace line.
  B.EnumerateBusesBeforeEntry = false;
  B.Events = {BoardEvent::ReadyToBoot, BoardEvent::ExitBootServices};
  std::string Without = JsonLines(sim::RunBoard(B).TraceLog);
  B.Events.push_back(BoardEvent::EnumerateBuses);
  sim::RunResult Last = sim::RunBoard(B);
  EXPECT_EQ(JsonLines(Last.TraceLog), Without);
  EXPECT_EQ(Last.Pci.Roots().at(0)[0].CurrentBus(), (std::array<uint8_t, 3>{0, 1, 1}));
}

}  // namespace
}  // namespace tbtest
