// The example boards of boards/: each is loaded from its file and run, and
// what it was written to show is checked on the run's outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/BoardLoader.h"
#include "sim/ServiceCalls.h"
#include "sim/BusEnumeration.h"
#include "support/BoardBuilders.h"

namespace tbtest {
namespace {

namespace fs = std::filesystem;
using sim::SsdtKind;

constexpr uint32_t kProbeStallUs = 100000;
constexpr uint32_t kResourceStallUs = 10000;

sim::RunResult RunBoardFile(const std::string &Name) {
  return sim::RunBoard(sim::LoadBoardFile(std::string(TB_SOURCE_DIR) + "/boards/" + Name));
}

std::vector<SsdtKind> TableKinds(const sim::RunResult &Result) {
  std::vector<SsdtKind> Kinds;
  for (const sim::PublishedSsdt &Table : Result.Ssdts) Kinds.push_back(Table.Kind);
  return Kinds;
}

std::vector<std::pair<uint32_t, unsigned>> Gpios(const sim::RunResult &Result) {
  std::vector<std::pair<uint32_t, unsigned>> Calls;
  for (const sim::GpioCall &Call : sim::ServiceCallsOf(Result.TraceLog).GpioCalls) Calls.emplace_back(Call.Pin, Call.Level);
  return Calls;
}

std::vector<std::pair<unsigned, unsigned>> PortWrites(const sim::RunResult &Result) {
  std::vector<std::pair<unsigned, unsigned>> Writes;
  for (const sim::IoWrite &Write : sim::ServiceCallsOf(Result.TraceLog).IoWrites) Writes.emplace_back(Write.Port, Write.Value);
  return Writes;
}

// Whether the published table holds the 4-character name anywhere.
bool HoldsName(const sim::PublishedSsdt &Table, std::string_view Name) {
  return std::search(Table.Bytes.begin(), Table.Bytes.end(), Name.begin(), Name.end()) != Table.Bytes.end();
}

// The class-code reads the entry point's probe made at Bus:0.0.
int ProbeReads(const sim::RunResult &Result, uint32_t MmioBase, uint32_t Bus) {
  int Count = 0;
  for (const sim::TraceEvent &Event : EventsWithOp(Result, sim::TraceOp::MmioRead32)) {
    if (Event.Address == MmioBase + Bus * 0x100000u + 0x08) Count++;
  }
  return Count;
}

struct BoardOutcome {
  const char *File;
  uint16_t RootPortBus;
  std::vector<uint32_t> PostCodes;
  std::vector<SsdtKind> Tables;
  std::vector<std::pair<uint32_t, unsigned>> Gpios;
  std::vector<std::pair<unsigned, unsigned>> PortWrites;
};

const std::vector<uint32_t> kAllPostCodes = {0xC56, 0xC57, 0xC5C, 0xC5D};

// What each example board ends with; the tests below check the point of each.
const BoardOutcome kOutcomes[] = {
    {"single-root-bridge.json", 3, kAllPostCodes, {SsdtKind::Thunderbolt}, {}, {{0xB3, 0x21}, {0xB2, 0xC1}}},
    {"multi-bridge.json", 0x88, kAllPostCodes, {SsdtKind::Thunderbolt, SsdtKind::QEvent}, {}, {}},
    {"tb-disabled-rtd3.json", 2, {0xC56, 0xC57}, {}, {{0x55, 0}, {0x54, 0}}, {}},
    {"controller-silent.json", 2, kAllPostCodes, {SsdtKind::Thunderbolt}, {}, {}},
    {"switch-ahead.json", 4, kAllPostCodes, {SsdtKind::Thunderbolt}, {}, {}},
    // The prediction counts past 0xFF; nothing answers beyond the window.
    {"bus-window-top.json", 0x107, kAllPostCodes, {SsdtKind::Thunderbolt}, {}, {}},
    {"ovmf-boot-order.json", 3, kAllPostCodes, {SsdtKind::Thunderbolt}, {}, {{0xB3, 0x21}, {0xB2, 0xC1}}},
};

TEST(ExampleBoards, EachEndsAsDescribed) {
  for (const BoardOutcome &Row : kOutcomes) {
    SCOPED_TRACE(Row.File);
    sim::RunResult Result = RunBoardFile(Row.File);
    EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
    ASSERT_TRUE(Result.Thunderbolt.has_value());
    EXPECT_EQ(Result.Thunderbolt->RootPortBus, Row.RootPortBus);
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, Row.PostCodes);
    EXPECT_EQ(TableKinds(Result), Row.Tables);
    EXPECT_EQ(Gpios(Result), Row.Gpios);
    EXPECT_EQ(PortWrites(Result), Row.PortWrites);
    EXPECT_TRUE(EventsWithOp(Result, sim::TraceOp::SsdtOverrun).empty());
    // The driver puts back what it met; a board whose bus driver numbers
    // the buses afterwards ends with that numbering.
    EXPECT_TRUE(Result.BusChangedAtEntryReturn.empty());
    if (!Result.BusesEnumeratedAt) ExpectBusRegistersRestored(Result);
    // Each board starts a boot with the PEI core's entry line, so the area
    // is enabled and the driver's last log site lands in record 0.
    EXPECT_EQ(Result.Cmos[0x98], 1);
    EXPECT_EQ(std::string(Result.Cmos.begin() + 0xC0, Result.Cmos.begin() + 0xCF), "KelVrtThunderbo");
    EXPECT_EQ((std::vector<uint8_t>(Result.Cmos.begin() + 0xA0, Result.Cmos.begin() + 0xA4)),
              (std::vector<uint8_t>{0x0E, 0x3B, 0x57, 0x5A}));  // the driver's FILE_GUID
  }
}

// The FILE_GUID of the driver's INF, the GUID the boards' module-entry
// lines must give the driver.
std::string DriverFileGuid() {
  std::ifstream In(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf");
  std::string Line;
  while (std::getline(In, Line)) {
    size_t At = Line.find("FILE_GUID");
    if (At != std::string::npos && Line.find('=') != std::string::npos)
      return Line.substr(Line.find_first_not_of(" =", Line.find('=')), 36);
  }
  return "";
}

// Every board file in boards/ loads, names itself, and (apart from the
// default, which tbsim's own tests run) has its row above.
TEST(ExampleBoards, EveryBoardFileIsCovered) {
  ASSERT_EQ(DriverFileGuid().size(), 36u);
  std::set<std::string> Listed;
  for (const BoardOutcome &Row : kOutcomes) Listed.insert(Row.File);
  for (const fs::directory_entry &Entry : fs::directory_iterator(fs::path(TB_SOURCE_DIR) / "boards")) {
    if (Entry.path().extension() != ".json") continue;
    std::string Name = Entry.path().filename().string();
    SCOPED_TRACE(Name);
    sim::Board B = sim::LoadBoardFile(Entry.path().string());
    EXPECT_FALSE(B.Name.empty());
    for (const std::string &Line : B.HookMessages) {
      if (Line.rfind("KelVrtThunderboltDxe.", 0) == 0) {
        EXPECT_NE(Line.find("[" + DriverFileGuid() + "]"), std::string::npos);
      }
    }
    if (Name != "default.json") {
      EXPECT_TRUE(Listed.count(Name)) << "add a row for the new board";
    }
  }
}

//  bus 0
//   +- 0:1.1 bridge [0,1,1] --- NVMe                 takes bus 1
//   +- 0:1.2 bridge [0,2,2] --- Wi-Fi                takes bus 2
//   +- 0:1.3 root port [0,3,4] --- controller        secondary 3
// The buses stand as the PCI bus driver leaves them, so at exit-boot-services
// the controller answers at 3:0.0 and the command goes out.
TEST(ExampleBoards, SingleRootBridgePredictsAndSendsTheCommand) {
  sim::RunResult Result = RunBoardFile("single-root-bridge.json");
  std::vector<sim::TraceEvent> Pins = EventsWithOp(Result, sim::TraceOp::EventPinToGpe);
  ASSERT_EQ(Pins.size(), 1u);
  EXPECT_EQ(Pins[0].Pin, 0x09);
  EXPECT_EQ(Pins[0].Value, 0x19);
  ASSERT_EQ(Result.Ssdts.size(), 1u);
  EXPECT_TRUE(HoldsName(Result.Ssdts[0], "GPP2"));
  EXPECT_FALSE(HoldsName(Result.Ssdts[0], "GPPX"));
  EXPECT_TRUE(HoldsName(Result.Ssdts[0], "PCI0"));  // one root bridge: its name stays
  // The command's 10 ms wait is the last stall, after the five-try probe
  // stopped at its first read.
  EXPECT_EQ(ProbeReads(Result, 0xE0000000, 3), 2);  // probe once, exit-boot-services once
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).Stalls, (std::vector<uint32_t>{kProbeStallUs, kResourceStallUs}));
}

//  bus 0, every bus register 0 until the bus driver numbers it
//   +- 0:1.1 bridge --- NVMe                          enumerated [01]
//   +- 0:1.2 bridge --- Wi-Fi                         enumerated [02]
//   +- 0:1.3 root port --- controller (a bridge)      enumerated [03-04]
// The entry point predicts 3 on the unnumbered tree; the bus driver's
// numbering comes before ready-to-boot, so the M334 bytes carry the live
// secondary bus 3 and exit-boot-services finds the controller at 3:0.0.
// Without the bus driver the same board sends no command. The bank reads 0
// at 0xB2/0xB7, whatever this boot wrote into record 2 there.
TEST(ExampleBoards, OvmfBootOrderNumbersTheBusesBeforeReadyToBoot) {
  sim::Board B = sim::LoadBoardFile(std::string(TB_SOURCE_DIR) + "/boards/ovmf-boot-order.json");
  sim::RunResult Numbered = sim::RunBoard(B);
  std::vector<sim::TraceEvent> Live = EventsWithOp(Numbered, sim::TraceOp::PciRead8);
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Value, 3u);
  EXPECT_EQ(PortWrites(Numbered).size(), 2u);
  EXPECT_EQ(Numbered.Cmos[0xB2], 0x00);
  EXPECT_EQ(Numbered.Cmos[0xB7], 0x00);

  B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices};
  sim::RunResult Unnumbered = sim::RunBoard(B);
  EXPECT_EQ(EventsWithOp(Unnumbered, sim::TraceOp::PciRead8)[0].Value, 0u);
  EXPECT_TRUE(PortWrites(Unnumbered).empty());
}

//  bus 0x00-0x7F: 0:1.1 bridge --- GPU               (not walked)
//  bus 0x80-0xFF
//   +- 0x80:1.1 bridge --- chipset switch (KV),      takes 0x81-0x87
//                          five downstream ports
//   +- 0x80:3.1 root port --- controller             secondary 0x88
TEST(ExampleBoards, MultiBridgeWalksTheSecondRootBusAndRenamesIt) {
  sim::RunResult Result = RunBoardFile("multi-bridge.json");
  for (const sim::TraceEvent &Event : Result.TraceLog.Events()) {
    if (Event.Op == sim::TraceOp::MmioRead32 || Event.Op == sim::TraceOp::MmioWrite8) {
      uint32_t Bus = (Event.Address - 0xE0000000u) >> 20;
      EXPECT_GE(Bus, 0x80u) << sim::ToJsonLine(Event);
    }
  }
  std::vector<uint32_t> Tokens;
  for (const sim::TraceEvent &Event : EventsWithOp(Result, sim::TraceOp::PcdGet32)) Tokens.push_back(Event.Token);
  EXPECT_EQ(Tokens, (std::vector<uint32_t>{1297, 1296}));
  for (const sim::PublishedSsdt &Table : Result.Ssdts) {
    SCOPED_TRACE(sim::SsdtKindName(Table.Kind));
    EXPECT_TRUE(HoldsName(Table, "PCI1"));
    EXPECT_FALSE(HoldsName(Table, "PCI0"));
    EXPECT_TRUE(HoldsName(Table, "GPP7"));  // the PCD's name, not RootPortAslName
    EXPECT_FALSE(HoldsName(Table, "GPPX"));
    EXPECT_FALSE(HoldsName(Table, "GPP0"));
  }
}

//  bus 0
//   +- 0:1.1 bridge --- NVMe
//   +- 0:2.1 root port --- controller (Intel)        Thunderbolt off, runtime D3 level 2
TEST(ExampleBoards, DisabledThunderboltSwitchesPowerOffAndRegistersNothing) {
  sim::RunResult Result = RunBoardFile("tb-disabled-rtd3.json");
  EXPECT_TRUE(EventsWithOp(Result, sim::TraceOp::CreateEventEx).empty());
  EXPECT_TRUE(EventsWithOp(Result, sim::TraceOp::Notify).empty());
  // The runtime-D3 pin goes first, from the probe's finding, then the
  // forced-power pin.
  int Rtd3 = -1, Force = -1;
  std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
  for (int I = 0; I < static_cast<int>(Events.size()); I++) {
    if (Events[I].Op == sim::TraceOp::SetGpio) (Events[I].Pin == 0x55 ? Rtd3 : Force) = I;
  }
  ASSERT_GE(Rtd3, 0);
  ASSERT_GE(Force, 0);
  EXPECT_LT(IndexOfOp(Result, sim::TraceOp::MmioRead32), Rtd3);
  EXPECT_LT(Rtd3, Force);
}

//  bus 0
//   +- 0:1.1 bridge --- NVMe
//   +- 0:2.1 root port --- (nothing answers)
TEST(ExampleBoards, SilentControllerRunsTheProbeOut) {
  sim::RunResult Result = RunBoardFile("controller-silent.json");
  EXPECT_EQ(ProbeReads(Result, 0xE0000000, 2), 5 + 1);  // five tries, then exit-boot-services looks once
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).Stalls, std::vector<uint32_t>(5, kProbeStallUs));
  std::vector<std::string> Texts = LogTexts(Result);
  EXPECT_NE(std::find(Texts.begin(), Texts.end(),
                      "FEA-DXE-KelVrtThunderboltDxeEntryPoint-Thunderbolt RootBridge ClassCode = 0xFFFFFF Retry 500 ms.\r\n"),
            Texts.end());
  // Nothing answering is not a wrong device: the bus is kept and the tables
  // still describe the port, but no command is sent for an absent bridge.
  EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).IoWrites.empty());
}

}  // namespace
}  // namespace tbtest

namespace tbtest {
namespace {

//  bus 0
//   +- 0:1.1 bridge --- switch upstream port --+- port --- NVMe
//   |                                          +- port --- NVMe
//   |                                          \- port --- NIC
//   +- 0:1.2 root port [0,6,7] --- controller
// The rule gives the bridge three buses (a bridge with another behind it),
// the switch takes five, so the driver predicts bus 4 for a root port the
// bus driver numbers 6. At load nothing else claims bus 4, so the probe
// finds the controller there; at exit-boot-services the root port is back
// at bus 6 and nothing answers at 4:0.0: no command.
TEST(ExampleBoards, SwitchAheadOfTheRootPortMisleadsThePrediction) {
  sim::Board B = sim::LoadBoardFile(std::string(TB_SOURCE_DIR) + "/boards/switch-ahead.json");
  sim::RunResult Result = sim::RunBoard(B);
  sim::BusEnumeration E = sim::EnumerateBuses(B);
  const sim::EnumeratedBridge *Bridge = E.OnRootBus(0, 1, 1);
  const sim::EnumeratedBridge *RootPort = E.OnRootBus(0, 1, 2);
  ASSERT_NE(Bridge, nullptr);
  ASSERT_NE(RootPort, nullptr);
  EXPECT_EQ(Bridge->BusCount(), 5u);
  EXPECT_EQ(RootPort->Secondary, 6);
  EXPECT_EQ(Result.Thunderbolt->RootPortBus, 4);
  EXPECT_EQ(ProbeReads(Result, 0xE0000000, 4), 2);
  EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).IoWrites.empty());
}

}  // namespace
}  // namespace tbtest
