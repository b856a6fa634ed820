// tbsim as a user runs it: the built program on small board files, checked
// by its account, its output files, its exit status and its messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/BoardLoader.h"
#include "sim/ServiceDescription.h"
#include "sim/Simulator.h"
#include "support/BoardBuilders.h"
#include "support/PackageVersion.h"
#include "TbsimRun.h"

namespace fs = std::filesystem;

namespace {

using tbtest::Outcome;
using tbtest::ReadFile;
using tbtest::Tbsim;

// Everything but the lines that begin with Prefix.
std::string WithoutLines(const std::string &Text, const std::string &Prefix) {
  std::istringstream In(Text);
  std::string Line, Kept;
  while (std::getline(In, Line)) {
    if (Line.rfind(Prefix, 0) != 0) Kept += Line + "\n";
  }
  return Kept;
}

// A board with a controller at the root port's secondary bus that answers
// at exit-boot-services too: the root port starts out numbered [0, 1, 1],
// as the prediction will give it, so the command is sent. Two root buses,
// the Thunderbolt port on the second.
//
//   [00] 00.0 host bridge
//   [40] 00.0 host bridge
//        01.1 root port -[41]-+- 00.0 controller (bridge)
//                             \- 00.1 endpoint
const char kTwoRootBuses[] = R"({
  "name": "two root bridges",
  "thunderbolt": { "tb_enable": 1, "root_port_device": 1, "root_port_function": 1, "resource_command": "0xC1",
                   "event_type": 0, "event_pin": 5, "multi_bridge_index": 1, "port_tag": 7 },
  "multi_bridge": [ {"bus_base": 0, "bus_limit": "0x3F"}, {"bus_base": "0x40", "bus_limit": "0x7F"} ],
  "pcd": { "1296": "GP17", "1297": "PCI1" },
  "event_pin_to_gpe": { "5": "0x1A" },
  "pci": {
    "0": [ { "dev": 0, "fn": 0, "id": "0x14801022", "class": "0x06000000" } ],
    "0x40": [
      { "dev": 0, "fn": 0, "id": "0x14801022", "class": "0x06000000" },
      { "dev": 1, "fn": 1, "id": "0x14831022", "class": "0x06040000", "bus": [64, 65, 65],
        "behind": [ { "dev": 0, "fn": 0, "id": "0x15EA8086", "class": "0x06040000" },
                    { "dev": 0, "fn": 1, "id": "0x15EB8086", "class": "0x0C033000" } ] }
    ]
  }
})";

// Thunderbolt disabled with runtime D3 and a root port with nothing behind.
const char kDisabled[] = R"({
  "thunderbolt": { "tb_enable": 0, "root_port_device": 1, "root_port_function": 1, "rtd3_level": 2,
                   "force_power_gpio": "0x54", "rtd3_power_gpio": "0x55" },
  "pci": { "0": [ { "dev": 1, "fn": 1, "id": "0x14831022", "class": "0x06040000" } ] }
})";

void ExpectLines(const std::string &Account, const std::vector<std::string> &Lines) {
  for (const std::string &Line : Lines) {
    EXPECT_NE(Account.find(Line), std::string::npos) << "missing: " << Line << "\nin:\n" << Account;
  }
}

TEST_F(Tbsim, BuiltInBoardIsBoardsDefaultJson) {
  Outcome Builtin = Run({"--trace", At("builtin.jsonl")});
  Outcome File = Run({TB_SOURCE_DIR "/boards/default.json", "--trace", At("file.jsonl")});
  ASSERT_EQ(Builtin.Status, 0) << Builtin.Err;
  ASSERT_EQ(File.Status, 0) << File.Err;
  EXPECT_NE(Builtin.Out.find("  file          boards/default.json (built in)"), std::string::npos);
  // Only the line naming where the board came from differs.
  EXPECT_EQ(WithoutLines(Builtin.Out, "  file "), WithoutLines(File.Out, "  file "));
  EXPECT_EQ(ReadFile(At("builtin.jsonl")), ReadFile(At("file.jsonl")));
}

TEST_F(Tbsim, AccountShowsWhatTheDriverDid) {
  struct Case {
    const char *What;
    std::string Board;  // empty: the built-in board
    std::vector<std::string> Lines;
  };
  const Case Cases[] = {
      {"default board",
       "",
       {// The tree with the predicted numbering of every kind of bridge.
        "-[0000:00]-+-00.0  1022:1480\n",
        "           +-01.1-[01]----00.0  144d:5013\n",
        "           +-01.2-[02-04]----00.0-[03-04]----00.0-[04]----00.0  10ec:8168\n",
        "           +-01.3-[05-0b]----00.0-[--]--+-00.0-[--]----00.0  1022:43eb\n",
        "           +-01.4-[0c-12]----00.0-[--]--+-00.0-[--]----00.0  1022:57e4\n",
        "           +-01.5-[13]-\n",
        "           +-01.6-[14-15]----00.0-[15]-\n",
        "           +-02.1-[16-7f]----00.0-[--]--+-00.0-[--]----00.0  8086:15eb  <- probed behind the root port\n",
        // The bus driver's numbers beside the prediction's, and the verdict.
        "  00:01.3       enumerated [05-0b], 7 buses; predicted [05-0b], 7 buses\n",
        "  00:02.1       root port: enumerated [16-3a]; predicted secondary 16\n",
        "  verdict       the prediction holds: RootPortBus 0x16 is the enumerated secondary bus of 00:02.1\n",
        "           \\-08.0  1022:1482\n",
        "  final         the prediction's 36 saved writes, 36 restored; every bus-number register is back at its "
        "starting value\n",
        "  root port     00:02.1 programmed primary 00, secondary 16, subordinate 7f\n",
        "  16:00.0       class 060400, revision 06: a PCI-to-PCI bridge, the controller is there (1 try, 100 ms)\n",
        "  RootPortBus   0x0 in the table, 0x16 at the end\n",
        "GPIOs\n  none switched\n",
        // Each table with the names it patched.
        "  2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB  Thunderbolt  374 bytes, 7 changes\n",
        "    0x0041  GPPX -> GPP5\n",
        "    0x0071  M042 -> ECM0\n",
        "    0x00A4  M334 filled 5A 02 01 16: PortTag 0x5A, root port 02.1, bus 0x16 (the root port's secondary-bus "
        "register at ready-to-boot)\n",
        "    0x007E  XQ51 -> _Q40\n",
        "    0x009A  XQ52 -> _Q41\n",
        "    0x00C3  XPR0 -> _PR0\n",
        "    0x0104  XDSD -> _DSD\n",
        "  command       not sent: Rtd3Level is 2",
        "  current       module 0E3B575A, byte sum 0x8C (KelVrtThunderboltDxe), entered 12-22 10:30, last logged at "
        "KelVrtThunderbo:",
        "  history       none\n",
        "  stalls          100.000 ms  (1 stall)\n",
        "    at load       100.000 ms  (1 stall of 100 ms, after the probe's class read)\n"}},
      {"two root buses, command sent",
       kTwoRootBuses,
       {"-+-[0000:00]---00.0  1022:1480\n",
        " \\-[0000:40]-+-00.0  1022:1480\n",
        "             \\-01.1-[41-7c]--+-00.0  8086:15ea  <- probed behind the root port\n",
        "                             \\-00.1  8086:15eb\n",
        "  $A07          the root-bridge table, 2 root bridges counted: 0: buses 0x00-0x3F, 1: buses 0x40-0x7F\n",
        "  bus window    base bus 0x40, span 0x3B: from root bridge 1 (MultiBridgeIndex 1, buses 0x40-0x7F); the "
        "prediction numbers from bus 0x40, and the root port's subordinate bus is its secondary bus + 0x3B\n",
        "    0x0041  GPPX -> GP17\n",
        "    0x002F  PCI0 -> PCI1\n",
        "    0x015C  XL11 -> _L1A\n",
        "    0x00B1  YS0W -> _S0W\n",
        "  command       sent: port 0xB3 <- 0x21, port 0xB2 <- 0xC1, then a 10 ms stall after the command, for the "
        "controller\n",
        "  stalls          110.000 ms  (2 stalls)\n",
        "    at load       100.000 ms  (1 stall of 100 ms, after the probe's class read)\n",
        "    at exit        10.000 ms  (a 10 ms stall after the command, for the controller)\n"}},
      {"root port started at numbers the bus driver would not give it",
       R"({"thunderbolt": { "tb_enable": 1, "root_port_device": 1, "root_port_function": 1 },
           "pci": { "0": [ { "dev": 1, "fn": 0, "id": "0x14821022", "class": "0x06000000" },
                           { "dev": 1, "fn": 1, "id": "0x14831022", "class": "0x06040000", "bus": [0, 1, 1],
                             "behind": [ { "dev": 0, "fn": 0, "id": "0x15EA8086", "class": "0x06040000" } ] } ] }})",
       {"  00:01.1       root port: enumerated [01-02]; predicted secondary 01\n",
        "  board         the board starts the root port at [00 01 01], the enumeration gives [00 01 02]: "
        "exit-boot-services sees the board's numbers\n",
        "  verdict       the prediction holds: RootPortBus 0x1 is the enumerated secondary bus of 00:01.1\n"}},
      {"a subtractive-decode bridge ahead: numbered by the bus driver, not by the rule",
       R"({"thunderbolt": { "tb_enable": 1, "root_port_device": 1, "root_port_function": 2 },
           "pci": { "0": [ { "dev": 1, "fn": 0, "id": "0x14821022", "class": "0x06000000" },
                           { "dev": 1, "fn": 1, "id": "0x14831022", "class": "0x06040100",
                             "behind": [ { "dev": 0, "fn": 0, "id": "0x816810EC", "class": "0x02000000" } ] },
                           { "dev": 1, "fn": 2, "id": "0x14831022", "class": "0x06040000" } ] }})",
       {"  00:01.1       enumerated [01], 1 bus; not numbered by the driver (class 060401)\n",
        "  verdict       the prediction does not hold: RootPortBus 0x1 predicted, the enumerated secondary bus of "
        "00:01.2 is 0x2; first difference at 00:01.1, which takes 1 bus in the enumeration where the prediction "
        "gives it 0 (1 too few, class 060401 being no bridge to the driver)\n"}},
      {"Thunderbolt disabled, controller silent",
       kDisabled,
       {"-[0000:00]---01.1-[01-6a]-  <- root port, nothing behind it\n",
        "  01:00.0       nothing answered (5 tries, 500 ms): taken as present but silent, RootPortBus kept\n",
        "  pin 0x55      set to 0 (RTD3 power)\n  pin 0x54      set to 0 (force power)\n",
        "SSDTs\n  none requested: the ready-to-boot handler did not run (see the summary)\n",
        "  command       not sent: the handler was not registered, as TbEnable is 0\n",
        "  status        breadcrumb area not initialised (register 0x98 is 0)\n",
        "  stalls          500.000 ms  (5 stalls)\n"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Args;
    if (!C.Board.empty()) Args.push_back(Write("board.json", C.Board));
    Outcome R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    ExpectLines(R.Out, C.Lines);
  }
}

// Every example board says whether the prediction holds; where it does not,
// the verdict names the first bridge that differs and gives both numbers.
TEST_F(Tbsim, EveryExampleBoardSaysWhetherThePredictionHolds) {
  const std::pair<const char *, const char *> Verdicts[] = {
      {"default.json", "the prediction holds: RootPortBus 0x16 is the enumerated secondary bus of 00:02.1"},
      {"single-root-bridge.json", "the prediction holds: RootPortBus 0x3 "},
      {"multi-bridge.json", "the prediction holds: RootPortBus 0x88 is the enumerated secondary bus of 80:03.1"},
      {"tb-disabled-rtd3.json", "the prediction holds: RootPortBus 0x2 "},
      {"controller-silent.json", "the prediction holds: RootPortBus 0x2 "},
      {"switch-ahead.json",
       "the prediction does not hold: RootPortBus 0x4 predicted, the enumerated secondary bus of 00:01.2 is 0x6; "
       "first difference at 00:01.1, which takes 5 buses in the enumeration where the prediction gives it 3 "
       "(2 too few)"},
      {"bus-window-top.json",
       "the prediction does not hold: RootPortBus 0x107 predicted, the enumerated secondary bus of f0:02.1 is 0xF5; "
       "first difference at f0:01.1, which takes 1 bus in the enumeration where the prediction gives it 7 "
       "(6 too many)"},
      {"ovmf-boot-order.json", "the prediction holds: RootPortBus 0x3 is the enumerated secondary bus of 00:01.3"},
  };
  for (const auto &[File, Verdict] : Verdicts) {
    SCOPED_TRACE(File);
    Outcome R = Run({std::string(TB_SOURCE_DIR) + "/boards/" + File});
    ASSERT_EQ(R.Status, 0) << R.Err;
    ExpectLines(R.Out, {std::string("  verdict       ") + Verdict});
  }
  size_t Boards = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(fs::path(TB_SOURCE_DIR) / "boards"))
    Boards += Entry.path().extension() == ".json";
  EXPECT_EQ(Boards, std::size(Verdicts)) << "give the new board its verdict above";
}

// Each example board's account and enumeration file, whole, against the
// expected ones kept beside this test: a line gained, lost or changed
// anywhere fails. A change meant to alter them rewrites them with
// `make expected-accounts` and commits them with it.
TEST_F(Tbsim, ExampleBoardsGiveTheirExpectedAccountsWhole) {
  const fs::path Expected = fs::path(TB_SOURCE_DIR) / "tests" / "tools" / "expected";
  size_t Boards = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(fs::path(TB_SOURCE_DIR) / "boards")) {
    if (Entry.path().extension() != ".json") continue;
    Boards++;
    std::string Name = Entry.path().stem().string();
    SCOPED_TRACE(Name);
    Outcome R = RunIn(TB_SOURCE_DIR, {"boards/" + Name + ".json", "--enumeration", At("e.json")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, ReadFile(Expected / (Name + ".account.txt"))) << "make expected-accounts rewrites it";
    EXPECT_EQ(ReadFile(At("e.json")), ReadFile(Expected / (Name + ".enumeration.json")));
  }
  size_t Kept = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Expected)) Kept += Entry.path().extension() == ".txt";
  EXPECT_EQ(Kept, Boards) << "an expected account without its board";
}

// The JSON file has every bridge the bus driver numbers, below the root
// port too, and the verdict the account gives.
TEST_F(Tbsim, EnumerationFileListsEveryBridge) {
  Outcome R = Run({std::string(TB_SOURCE_DIR) + "/boards/switch-ahead.json", "--enumeration", At("e.json")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  nlohmann::json E = nlohmann::json::parse(ReadFile(At("e.json")));
  std::vector<std::string> Bridges;
  for (const nlohmann::json &B : E["bridges"])
    Bridges.push_back(B["bdf"].get<std::string>() + " " + std::to_string(B["primary"].get<int>()) + " " +
                      std::to_string(B["secondary"].get<int>()) + " " + std::to_string(B["subordinate"].get<int>()));
  EXPECT_EQ(Bridges, (std::vector<std::string>{"00:01.1 0 1 5", "01:00.0 1 2 5", "02:00.0 2 3 3", "02:01.0 2 4 4",
                                               "02:02.0 2 5 5", "00:01.2 0 6 7", "06:00.0 6 7 7"}));
  EXPECT_EQ(E["root_port_secondary"], 6);
  EXPECT_EQ(E["predicted_root_port_bus"], 4);
  EXPECT_EQ(E["prediction_holds"], false);
  EXPECT_NE(R.Out.find(E["verdict"].get<std::string>()), std::string::npos);
  // Without the account the file is the same.
  ASSERT_EQ(Run({std::string(TB_SOURCE_DIR) + "/boards/switch-ahead.json", "--quiet", "--enumeration", At("q.json")})
                .Status,
            0);
  EXPECT_EQ(ReadFile(At("q.json")), ReadFile(At("e.json")));
}

// A missed prediction says where the exit handler's read lands once the bus
// driver has numbered the board, and which bridge takes more buses than the
// rule gives it: behind the switch's second port of boards/switch-ahead.json
// a bridge now answers at the predicted bus 04.
TEST_F(Tbsim, MissedPredictionSaysWhatFollowsAndWhatToChange) {
  nlohmann::json Board = nlohmann::json::parse(ReadFile(TB_SOURCE_DIR "/boards/switch-ahead.json"));
  nlohmann::json &SecondPort = Board["pci"]["0"][2]["behind"][0]["behind"][1];
  ASSERT_EQ(SecondPort["dev"], 1);
  SecondPort["behind"][0]["class"] = "0x06040000";
  Outcome R = Run({Write("board.json", Board.dump())});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ExpectLines(R.Out, {"RootPortBus 0x4 predicted, the enumerated secondary bus of 00:01.2 is 0x7;",
                      "  what follows  the exit-boot-services handler looks for the controller at RootPortBus 0x4, "
                      "but the bus driver gives 00:01.2 secondary bus 07: 04:00.0 is behind 02:01.0, where a bridge "
                      "answers: the handler takes it for the controller and may send the command there\n",
                      "  to hold       00:01.1 takes 6 buses where the rule gives it 3: 3 more than the rule; 3 fewer "
                      "buses below it, or the root port ahead of it in scan order\n"});
}

// Where more than one bridge ahead of the root port misses the rule, the
// account adds up what they take in all, more or fewer: a second bridge is
// put ahead of the switch of boards/switch-ahead.json (two more buses than
// the rule): a switch of two ports (one more), or a SATA controller's port
// (the rule's 7 for it, where it takes one bus).
TEST_F(Tbsim, BridgesThatMissTogetherAreAddedUp) {
  const nlohmann::json Disk = {{"dev", 0}, {"fn", 0}, {"id", "0xA808144D"}, {"class", "0x01080200"}};
  auto Bridge = [](int Fn, nlohmann::json Behind) {
    return nlohmann::json{{"dev", 0}, {"fn", Fn}, {"id", "0xC01010B5"}, {"class", "0x06040000"}, {"behind", Behind}};
  };
  // An upstream port with two downstream ports, each with a disk.
  nlohmann::json Downstream = Bridge(0, nlohmann::json::array({Bridge(0, nlohmann::json::array({Disk}))}));
  Downstream["behind"].push_back(Bridge(0, nlohmann::json::array({Disk})));
  Downstream["behind"][1]["dev"] = 1;
  const struct {
    const char *What;
    nlohmann::json Ahead;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"a switch of two ports: more", Bridge(1, nlohmann::json::array({Downstream})),
       {"  to hold       00:00.1 takes 4 buses where the rule gives it 3: 1 more than the rule;",
        "                in all the bridges ahead of 00:01.2 take 3 buses more than the rule gives them\n"}},
      {"a SATA port: fewer",
       {{"dev", 0}, {"fn", 1}, {"id", "0x14831022"}, {"class", "0x06040000"},
        {"behind", nlohmann::json::array({{{"dev", 0}, {"fn", 0}, {"id", "0x43EB1022"}, {"class", "0x01060100"}}})}},
       {"  to hold       00:00.1 takes 1 bus where the rule gives it 7: 6 fewer than the rule;",
        "                in all the bridges ahead of 00:01.2 take 4 buses fewer than the rule gives them\n"}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    nlohmann::json Board = nlohmann::json::parse(ReadFile(TB_SOURCE_DIR "/boards/switch-ahead.json"));
    Board["pci"]["0"].insert(Board["pci"]["0"].begin() + 1, C.Ahead);
    Outcome R = Run({Write("board.json", Board.dump())});
    ASSERT_EQ(R.Status, 0) << R.Err;
    ExpectLines(R.Out, C.Lines);
    ExpectLines(R.Out, {"                00:01.1 takes 5 buses where the rule gives it 3: 2 more than the rule;"});
  }
}

// The file's two buses where the run has no number for one of them: a scan
// that runs out predicts nothing, whatever bus it walked (the driver clears
// RootPortBus: 0, not the window's base), and a root port the bus driver
// does not number has no enumerated secondary bus (null, not 0).
TEST_F(Tbsim, EnumerationFileWhereABusIsMissing) {
  const struct {
    const char *What;
    std::function<void(nlohmann::json &)> Change;  // to boards/multi-bridge.json, root port 80:03.1
    nlohmann::json Predicted;
    const char *Verdict;
  } Cases[] = {
      {"the scan runs out on bus 0x80", [](nlohmann::json &B) { B["thunderbolt"]["root_port_function"] = 7; }, 0,
       "no prediction: the scan ran out"},
      {"the root port's device has no function 0",
       [](nlohmann::json &B) {
         nlohmann::json &Bus = B["pci"]["0x80"];
         for (size_t I = 0; I < Bus.size(); I++)
           if (Bus[I]["dev"] == 3 && Bus[I]["fn"] == 0) Bus.erase(I);
       },
       0x88, "the prediction does not hold: the bus driver gives 80:03.1 no secondary bus"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    nlohmann::json Board = nlohmann::json::parse(ReadFile(TB_SOURCE_DIR "/boards/multi-bridge.json"));
    C.Change(Board);
    Outcome R = Run({Write("board.json", Board.dump()), "--enumeration", At("e.json"), "--quiet"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    nlohmann::json E = nlohmann::json::parse(ReadFile(At("e.json")));
    EXPECT_EQ(E["predicted_root_port_bus"], C.Predicted);
    EXPECT_TRUE(E["root_port_secondary"].is_null()) << E["root_port_secondary"];
    EXPECT_EQ(E["prediction_holds"], false);
    EXPECT_EQ(E["verdict"].get<std::string>().rfind(C.Verdict, 0), 0u) << E["verdict"];
  }
}

TEST_F(Tbsim, TraceIsTheModelsTrace) {
  std::string Board = Write("board.json", kTwoRootBuses);
  std::string Expected = tbtest::JsonLines(sim::RunBoard(sim::LoadBoardFile(Board)).TraceLog);
  ASSERT_FALSE(Expected.empty());

  Outcome ToFile = Run({Board, "--trace", At("t.jsonl")});
  ASSERT_EQ(ToFile.Status, 0) << ToFile.Err;
  EXPECT_EQ(ReadFile(At("t.jsonl")), Expected);
  EXPECT_NE(ToFile.Out.find("Exit boot services"), std::string::npos);

  // To standard output the trace comes alone, without the account.
  Outcome ToStdout = Run({Board, "--trace", "-"});
  ASSERT_EQ(ToStdout.Status, 0) << ToStdout.Err;
  EXPECT_EQ(ToStdout.Out, Expected);
}

// The QEMU service's description is the board as the loader read it; a
// board the loader refuses gets none, and it goes to a file only.
TEST_F(Tbsim, ServiceDescriptionIsTheLoadedBoards) {
  std::string Board = std::string(TB_SOURCE_DIR) + "/boards/multi-bridge.json";
  Outcome R = Run({Board, "--quiet", "--service-description", At("d.txt")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(At("d.txt")), sim::ServiceDescriptionText(sim::LoadBoardFile(Board), Board));

  std::string Bad = Write("bad.json", R"({"thunderbolt": {"tb_enabled": 1}})");
  Outcome Refused = Run({Bad, "--service-description", At("bad.txt")});
  EXPECT_EQ(Refused.Status, 2);
  EXPECT_EQ(Refused.Err.rfind("tbsim: " + Bad + ": thunderbolt.tb_enabled: ", 0), 0u) << Refused.Err;
  EXPECT_FALSE(fs::exists(At("bad.txt")));

  Outcome ToStdout = Run({"--service-description", "-"});
  EXPECT_EQ(ToStdout.Status, 2);
  EXPECT_NE(ToStdout.Err.find("--service-description -: only --trace writes to standard output"), std::string::npos)
      << ToStdout.Err;
}

TEST_F(Tbsim, QuietPrintsNothingAndStillWritesTheFiles) {
  Outcome R = Run({"--quiet", "--cmos-out", At("cmos.bin"), "--ssdt-out", At("ssdt"), "--trace", At("t.jsonl")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(fs::file_size(At("cmos.bin")), 256u);
  EXPECT_TRUE(fs::exists(At("ssdt/2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB.aml")));
  EXPECT_TRUE(fs::exists(At("ssdt/F5693339-C6EA-438A-8B61-BBD4E6139B2B.aml")));
  EXPECT_TRUE(fs::exists(At("ssdt/4680339A-509A-4241-B3D3-E611D05098BB.aml")));
  EXPECT_GT(fs::file_size(At("t.jsonl")), 0u);
}

TEST_F(Tbsim, HelpExplainsEveryOption) {
  Outcome R = Run({"--help"});
  ASSERT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out.rfind("usage: tbsim [BOARD.json]", 0), 0u) << R.Out;
  for (const char *Option : {"--trace FILE", "--ssdt-out DIR", "--cmos-in FILE", "--cmos-out FILE", "--enumeration FILE",
                             "--service-description FILE", "--quiet",
                             "--help", "--version", "Exit status"}) {
    EXPECT_NE(R.Out.find(Option), std::string::npos) << Option;
  }
  EXPECT_EQ(Run({"-h"}).Out, R.Out);
}

TEST_F(Tbsim, VersionIsThePackages) {
  Outcome R = Run({"--version"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "tbsim " + PackageVersion() + "\n");
  EXPECT_EQ(R.Err, "");
}

TEST_F(Tbsim, TwoRunsMakeABootHistory) {
  ASSERT_EQ(Run({"--cmos-out", At("first.bin")}).Status, 0);
  Outcome Second = Run({"--cmos-in", At("first.bin"), "--cmos-out", At("second.bin")});
  ASSERT_EQ(Second.Status, 0) << Second.Err;
  ExpectLines(Second.Out, {"  current       module 0E3B575A, byte sum 0x8C (KelVrtThunderboltDxe), entered 12-22 10:30",
                           "  history       1 (record 1) module 0E3B575A, byte sum 0x8C (KelVrtThunderboltDxe), "
                           "entered 12-22 10:30, last logged at KelVrtThunderbo:"});
}

TEST_F(Tbsim, BadInputIsRefusedBeforeAnythingRuns) {
  struct Case {
    const char *What;
    std::string Board;  // written as board.json and given first, unless empty
    std::vector<std::string> Args;
    std::string Message;  // a part of the one line on standard error
  };
  const std::string BoardPath = At("board.json");
  const Case Cases[] = {
      {"not JSON", "{\n  \"name\": \"x\"\n  \"pci\": {}\n}", {}, BoardPath + ":3:7: not valid JSON: "},
      {"unknown field", R"({"nmae": "x"})", {}, BoardPath + ": nmae: unknown field (did you mean \"name\"?)"},
      {"device above 31", R"({"pci": {"0": [{"dev": 32, "fn": 0, "id": 1, "class": 2}]}})", {},
       BoardPath + ": pci.0[0].dev: 32 is out of range (0 to 31)"},
      {"bus register above 255",
       R"({"pci": {"0": [{"dev": 1, "fn": 0, "id": 1, "class": "0x06040000", "bus": [0, 256, 0]}]}})", {},
       BoardPath + ": pci.0[0].bus[1]: 256 is out of range (0 to 255)"},
      {"root bus above 255", R"({"pci": {"256": []}})", {},
       BoardPath + ": pci.256: key 256 is out of range (0 to 255)"},
      {"5-character ACPI name", R"({"root_port_asl_name": "GPP05"})", {},
       BoardPath + ": root_port_asl_name: \"GPP05\" is not 4 characters"},
      {"missing SSDT file", R"({"ssdt": {"rtd3": "missing.aml"}})", {},
       BoardPath + ": ssdt.rtd3: cannot read \"missing.aml\": No such file or directory"},
      {"missing board file", "", {At("nothere.json")}, At("nothere.json") + ": cannot read: No such file or directory"},
      {"unknown option", "", {"--colour"}, "tbsim: unknown option --colour"},
      {"option without value", "", {"--cmos-in"}, "tbsim: --cmos-in needs a value"},
      {"option twice", "", {"--trace", At("x"), "--trace", At("y")}, "tbsim: --trace is given twice"},
      {"two board files", "{}", {At("other.json")}, "tbsim: only one board file may be given"},
      {"CMOS image too short", "", {"--cmos-in", At("short.bin")},
       At("short.bin") + ": a CMOS image is exactly 256 bytes, this one has 10"},
      {"output folder missing", "", {"--ssdt-out", At("nodir/deeper/x"), "--cmos-in", At("nodir/c.bin")},
       At("nodir/c.bin") + ": cannot be read"},
      // Only the trace may go to standard output; "-" is no file name elsewhere.
      {"enumeration to standard output", "", {"--enumeration", "-"},
       "tbsim: --enumeration -: only --trace writes to standard output"},
      {"SSDTs to standard output", "", {"--ssdt-out", "-"}, "tbsim: --ssdt-out -: only --trace writes to standard output"},
  };
  Write("short.bin", std::string(10, '\0'));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Args;
    if (!C.Board.empty()) Args.push_back(Write("board.json", C.Board));
    // Outputs first, so that a case's own arguments may end the line.
    for (const char *Output : {"--trace", "--cmos-out"}) {
      Args.push_back(Output);
      Args.push_back(At(std::string(Output + 2) + ".out"));
    }
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    if (C.Args.empty() || C.Args[0] != "--ssdt-out") {
      Args.push_back("--ssdt-out");
      Args.push_back(At("ssdt"));
    }
    Outcome R = Run(Args);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(At("trace.out")));
    EXPECT_FALSE(fs::exists(At("cmos-out.out")));
    EXPECT_FALSE(fs::exists(At("ssdt")));
    EXPECT_FALSE(fs::exists(At("nodir")));
  }

  // Outputs that cannot be placed are refused before the run, too.
  Outcome NoFolder = Run({"--cmos-out", At("nodir/c.bin"), "--ssdt-out", At("ssdt")});
  EXPECT_EQ(NoFolder.Status, 2);
  EXPECT_NE(NoFolder.Err.find("the folder " + At("nodir") + " does not exist"), std::string::npos) << NoFolder.Err;
  EXPECT_FALSE(fs::exists(At("ssdt")));
  std::string Board = Write("board.json", "{}");
  Outcome OverBoard = Run({Board, "--trace", Board});
  EXPECT_EQ(OverBoard.Status, 2);
  EXPECT_NE(OverBoard.Err.find("would overwrite the board file"), std::string::npos) << OverBoard.Err;
  EXPECT_EQ(ReadFile(Board), "{}");
}

// A table may hold any byte in RootPortDevice and RootPortFunction; past the
// PCI limits (31, 7) the scan never meets the root port and runs out, and 0
// means the board has no usable root port.
TEST_F(Tbsim, RootPortOutsidePciLimitsLetsTheScanRunOut) {
  struct Case {
    unsigned Device, Function;
    const char *Log;  // the scan's last line
  };
  const Case Cases[] = {
      {32, 1, "End-2-FAIL FAIL FAIL"}, {255, 1, "End-2-FAIL FAIL FAIL"}, {1, 8, "End-2-FAIL FAIL FAIL"},
      {1, 15, "End-2-FAIL FAIL FAIL"}, {255, 15, "End-2-FAIL FAIL FAIL"}, {0, 1, "End-1-FAIL FAIL FAIL"},
      {1, 0, "End-1-FAIL FAIL FAIL"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Device) + "." + std::to_string(C.Function));
    std::string Board = Write("edge.json", R"({"thunderbolt": {"tb_enable": 1, "root_port_bus": 7, "root_port_device": )" +
                                               std::to_string(C.Device) + R"(, "root_port_function": )" +
                                               std::to_string(C.Function) + R"(},
      "pci": {"0": [{"dev": 1, "fn": 1, "id": "0x14831022", "class": "0x06040000"}]}})");
    Outcome R = Run({Board, "--trace", At("edge.jsonl")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    std::string Trace = ReadFile(At("edge.jsonl"));
    EXPECT_NE(Trace.find(std::string("KelVrtThunderboltDxeMmio-") + C.Log), std::string::npos) << Trace;
    EXPECT_EQ(Trace.find("KelVrtThunderboltDxeMmio-End-3-SUCCESS"), std::string::npos);
    // The run-out scan clears RootPortBus; the no-root-port path leaves it.
    bool NoRootPort = C.Device == 0 || C.Function == 0;
    ExpectLines(R.Out, {std::string("  RootPortBus   0x7 in the table, ") + (NoRootPort ? "0x7" : "0x0") + " at the end"});
    // The verdict says the driver predicted nothing, and why.
    char Port[16];
    std::snprintf(Port, sizeof Port, "00:%02x.%x", C.Device, C.Function);
    ExpectLines(R.Out, {NoRootPort ? std::string("  verdict       no prediction: the root port's device or function is 0")
                                   : std::string("  verdict       no prediction: the scan ran out (the driver logs End-2-FAIL) without "
                                                 "meeting ") +
                                         Port + "; a device above 31 or a function above 7 cannot exist"});
  }
}

// Inputs no real board has: refused with exit 2 and a located message,
// not a crash (a deep tree overflowed the loader's stack), an endless read
// or a raw library error.
TEST_F(Tbsim, InputsBeyondAnyRealBoardGiveExit2) {
  std::string Deep = R"({"dev": 0, "fn": 0, "id": 1, "class": "0x06040000"})";
  for (int I = 0; I < 12000; I++) Deep = R"({"dev": 0, "fn": 0, "id": 1, "class": "0x06040000", "behind": [)" + Deep + "]}";
  struct Case {
    const char *What;
    std::string Board;
    std::string Message;
  };
  const std::string BoardPath = At("board.json");
  const Case Cases[] = {
      {"bridges 12000 deep", R"({"pci": {"0": [)" + Deep + "]}}",
       BoardPath + ": pci.0[0]: bridges nest more than 255 deep behind this device"},
      {"an endless SSDT", R"({"ssdt": {"thunderbolt": "/dev/zero"}})",
       BoardPath + ": ssdt.thunderbolt: \"/dev/zero\" has more than 1048576 bytes"},
      {"a number beyond a double", "{\n \"cmos\": {\"1\": 1e999}}", BoardPath + ":2:16: the number 1e999 is out of range"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Outcome R = Run({Write("board.json", C.Board), "--trace", At("trace.out")});
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(At("trace.out")));
  }
}

// A run writes all its outputs or none; an output that cannot be written is
// exit status 1 with its name, whether it fails before the run (a folder
// that cannot be made) or only when written (a full device, a full standard
// output).
TEST_F(Tbsim, OutputsAreWrittenAllOrNone) {
  std::string AFile = Write("afile", "x");
  struct Case {
    const char *What;
    std::vector<std::string> Args;
    std::string StandardOutput;
    std::string Message;
  };
  const Case Cases[] = {
      {"CMOS bank to a full device", {"--cmos-out", "/dev/full"}, "",
       "tbsim: --cmos-out /dev/full: cannot be written: No space left on device"},
      {"the account to a full standard output", {}, "/dev/full",
       "tbsim: standard output: cannot be written: No space left on device"},
      {"the trace to a full standard output", {"--trace", "-"}, "/dev/full",
       "tbsim: standard output: cannot be written: No space left on device"},
      {"the trace, written as the run goes, to a full device", {"--trace", "/dev/full"}, "",
       "tbsim: --trace /dev/full: cannot be written: No space left on device"},
      {"the enumeration to a full device through a link", {"--enumeration", At("full-link")}, "",
       "tbsim: --enumeration " + At("full-link") + ": cannot be written: No space left on device"},
      {"an SSDT folder that cannot be made", {"--ssdt-out", AFile + "/ssdt"}, "",
       "tbsim: --ssdt-out " + AFile + "/ssdt: cannot be made: " + AFile + " is not a folder"},
      // The account is longer than a stdio buffer, --help shorter: the
      // write fails inside the buffer's write or at the final flush.
      {"the help text to a full standard output", {"--help"}, "/dev/full",
       "tbsim: standard output: cannot be written"},
  };
  fs::create_symlink("/dev/full", Dir_ / "full-link");
  struct stat Full;
  ASSERT_EQ(::stat("/dev/full", &Full), 0);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Args = {"--trace", At("trace.jsonl"), "--cmos-out", At("cmos.bin"), "--ssdt-out",
                                     At("ssdt")};
    // The case's output takes the place of the same option's.
    for (size_t I = 0; I + 1 < C.Args.size(); I += 2) {
      auto Same = std::find(Args.begin(), Args.end(), C.Args[I]);
      if (Same != Args.end()) Args.erase(Same, Same + 2);
    }
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Outcome R = Run(Args, C.StandardOutput);
    EXPECT_EQ(R.Status, 1);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    // Written as the device, never replaced by a file renamed over it (as
    // root nothing else would stop that).
    struct stat After;
    ASSERT_EQ(::stat("/dev/full", &After), 0);
    ASSERT_TRUE(S_ISCHR(After.st_mode) && After.st_rdev == Full.st_rdev) << "/dev/full was replaced";
    EXPECT_FALSE(fs::exists(At("trace.jsonl")));
    EXPECT_FALSE(fs::exists(At("cmos.bin")));
    EXPECT_FALSE(fs::exists(At("ssdt")));
    // No temporary file is left beside a target.
    for (const auto &Entry : fs::directory_iterator(Dir_)) {
      EXPECT_NE(Entry.path().filename().string()[0], '.') << Entry.path();
    }
  }
}

TEST_F(Tbsim, CmosImageThatIsNoFileIsNamed) {
  for (std::string In : {Dir_.string(), std::string("/dev/zero")}) {
    Outcome R = Run({"--cmos-in", In});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err.rfind("tbsim: --cmos-in " + In + ": ", 0), 0u) << R.Err;
  }
}

// A prediction that counts past bus 0xFF is named in the account, with the
// registers that held a wrapped or carried value while the probe ran; a
// board within the bus numbers has no such note.
TEST_F(Tbsim, PredictionPastBusFFIsExplained) {
  Outcome Top = Run({TB_SOURCE_DIR "/boards/bus-window-top.json"});
  ASSERT_EQ(Top.Status, 0) << Top.Err;
  ExpectLines(Top.Out, {
      "  RootPortBus   0x0 in the table, 0x107 at the end\n"
      "  past 0xFF     the prediction counted to bus 0x107, beyond the last bus number 0xFF: bus registers take its "
      "low 8 bits, RootPortBus keeps all 16\n",
      "                0x19 secondary   07 (bus 0x107 wrapped)\n",
      "                0x1A subordinate 13 (bus 0x112 wrapped, plus 1 carried out of the secondary number)\n",
      "                0x1B             01 (the carry out of the subordinate number, in the secondary latency timer)\n",
      "                buses 07-13 held for the probe start in root bridge 0 (00-EF), not in the root port's root "
      "bridge 1 (F0-FF)\n",
  });
  Outcome Default = Run({});
  ASSERT_EQ(Default.Status, 0) << Default.Err;
  EXPECT_EQ(Default.Out.find("past 0xFF"), std::string::npos);
}

// A root bus at 0xF0 with one bridge ahead of the root port at 02.1 for
// each device given (a KV device takes 7 buses, an NVMe drive 1), so that
// the prediction lands where the case wants it.
std::string BoardAtF0(const std::vector<const char *> &AheadIds) {
  std::string Ahead;
  for (size_t I = 0; I < AheadIds.size(); I++) {
    Ahead += R"({ "dev": 1, "fn": )" + std::to_string(I + 1) + R"(, "id": "0x14831022", "class": "0x06040000",
                 "behind": [ { "dev": 0, "fn": 0, "id": ")" + AheadIds[I] + R"(", "class": "0x01060100" } ] },)";
  }
  return R"({ "thunderbolt": { "tb_enable": 1, "root_port_device": 2, "root_port_function": 1, "multi_bridge_index": 1 },
              "multi_bridge": [ { "bus_base": 0, "bus_limit": "0xEF" }, { "bus_base": "0xF0", "bus_limit": "0xFF" } ],
              "pci": { "0": [ { "dev": 0, "fn": 0, "id": "0x14801022", "class": "0x06000000" } ],
                       "0xF0": [ )" + Ahead + R"(
                         { "dev": 2, "fn": 1, "id": "0x14831022", "class": "0x06040000",
                           "behind": [ { "dev": 0, "fn": 0, "id": "0x15EA8086", "class": "0x06040000" } ] } ] } })";
}

// The edges of the past-0xFF rows: bus 0xFF is the last bus and needs no
// word; 0x100 is past it and past the configuration window's 256 buses.
TEST_F(Tbsim, PredictionPastBusFFStartsAtBus100) {
  const char *KV = "0x43EB1022", *Nvme = "0x5013144D";
  const struct {
    const char *What;
    std::vector<const char *> Ahead;
    const char *RootPortBus;
    bool PastFF;
  } Cases[] = {
      {"the last bus", {KV, KV}, "0xFF", false},
      {"one past it", {KV, KV, Nvme}, "0x100", true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    Outcome R = Run({Write("board.json", BoardAtF0(C.Ahead))});
    ASSERT_EQ(R.Status, 0) << R.Err;
    ExpectLines(R.Out, {std::string("  RootPortBus   0x0 in the table, ") + C.RootPortBus + " at the end\n"});
    EXPECT_EQ(R.Out.find("past 0xFF") != std::string::npos, C.PastFF) << R.Out;
    bool Beyond = R.Out.find("beyond the 256 buses of the configuration window") != std::string::npos;
    EXPECT_EQ(Beyond, C.PastFF) << R.Out;
  }
}

}  // namespace
