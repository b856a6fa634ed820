// Where the account explains a decision of the driver (why no command was
// sent at exit boot services, what the probe found), boards that reach each
// reason are run and the explanation is checked against what the driver
// logged on the same run, so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "Account.h"
#include "RunFacts.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "sim/BoardLoader.h"
#include "sim/Simulator.h"
#include "sim/SsdtKinds.h"
#include "sim/TextRules.h"

namespace {

using Json = nlohmann::json;

const std::string kEntry = std::string("FEA-DXE-") + mEntryPointName + "-";
const std::string kExit = std::string("FEA-DXE-") + mExitBootServicesName + "-";
const std::string kMmio = std::string("FEA-DXE-") + mMmioName + "-";

Json DefaultBoardJson() {
  std::ifstream In(std::string(TB_SOURCE_DIR) + "/boards/default.json");
  return Json::parse(In);
}

struct BootRun {
  std::string Account;
  std::vector<std::string> Logs;

  bool Logged(const std::string &Prefix) const {
    for (const std::string &Text : Logs)
      if (Text.rfind(Prefix, 0) == 0) return true;
    return false;
  }
  // The text after "not sent: " on the account's command line; "" when a command was sent.
  std::string NoCommandReason() const {
    size_t At = Account.find("not sent: ");
    if (At == std::string::npos) return "";
    At += 10;
    return Account.substr(At, Account.find('\n', At) - At);
  }
};

// Adjust changes what a board file cannot say (a table's bytes).
BootRun RunJson(const Json &Board, const std::function<void(sim::Board &)> &Adjust = {}) {
  sim::Board B = sim::ParseBoard(Board.dump(), "case.json", std::string(TB_SOURCE_DIR) + "/boards");
  if (Adjust) Adjust(B);
  sim::RunResult Result = sim::RunBoard(B);
  BootRun R;
  R.Account = tbsim::BuildAccount(B, "case.json", Result, tbsim::ReadRecord(B, Result));
  for (const sim::TraceEvent &E : Result.TraceLog.Events())
    if (E.Op == sim::TraceOp::Log) R.Logs.push_back(E.Text);
  return R;
}

Json &RootPortChild(Json &Board) {
  for (Json &Device : Board["pci"]["0"])
    if (Device["dev"] == 2 && Device["fn"] == 1) return Device["behind"][0];
  throw std::runtime_error("the default board has no root port at 0:2.1");
}

// The controller behind the root port made a device of this id and class,
// with nothing behind it (only a bridge has devices behind it).
void ReplaceController(Json &Board, const char *Id, const char *Class) {
  Json &Controller = RootPortChild(Board);
  Controller["id"] = Id;
  Controller["class"] = Class;
  Controller.erase("behind");
}

struct ReasonCase {
  const char *Name;
  std::function<void(Json &)> Change;
  std::string Reason;  // "" when the command is sent
  // What the driver's own log must show on that run.
  std::function<bool(const BootRun &)> DriverAgrees;
};

TEST(AccountExplanation, NoCommandReasonsMatchTheDriversLog) {
  const std::string TableGuid = textrules::GuidText(gKelVrtTableProtocolGuid);
  auto NoCommandLogged = [](const BootRun &R) { return !R.Logged(kExit + "Do TB resource assign"); };
  auto RuleHeldBack = [&](const BootRun &R) { return R.Logged(kExit + "if (!TBExitBootInvoked)") && NoCommandLogged(R); };
  const ReasonCase Cases[] = {
      {"ready-to-boot only", [](Json &B) { B["events"] = {"ready_to_boot"}; },
       "exit-boot-services was not signalled",
       [](const BootRun &R) { return R.Logged(kEntry + "For-KelVrtThunderboltExitBootServices") && !R.Logged(kExit); }},
      {"second event not created",
       [](Json &B) { B["faults"] = {{{"call", "CreateEventEx"}, {"nth", 2}, {"status", "Out of Resources"}}}; },
       "the handler's event could not be created (Out of Resources)",
       [](const BootRun &R) { return R.Logged(kEntry.substr(0, kEntry.size() - 1) + "(") && !R.Logged(kExit); }},
      {"no table service at entry",
       [&](Json &B) { B["faults"] = {{{"call", "LocateProtocol"}, {"guid", TableGuid}, {"nth", 1}, {"status", "Not Found"}}}; },
       "the entry point failed (Not Found)",
       [](const BootRun &R) { return R.Logged(kEntry + "End-1-LocateProtocol-gKelVrtTableProtocolGuid-FAIL"); }},
      {"Thunderbolt off", [](Json &B) { B["thunderbolt"]["tb_enable"] = 0; },
       "the handler was not registered, as TbEnable is 0",
       [](const BootRun &R) { return R.Logged(kEntry + "Thunderbolt is NOT supported") && !R.Logged(kEntry + "CreateEventEx"); }},
      {"no table service at exit",
       [&](Json &B) { B["faults"] = {{{"call", "LocateProtocol"}, {"guid", TableGuid}, {"nth", 3}, {"status", "Not Found"}}}; },
       "the handler did not find the table service (Not Found)",
       [](const BootRun &R) { return R.Logged(kExit + "End-1-Status=Not Found"); }},
      // Ready-to-boot clears the root port of a table without RootPortBus.
      {"root port not on the base bus", [](Json &B) { B["thunderbolt"]["root_port_device"] = 9; },
       "the table has RootPortDevice 0 (0x9 on the board, cleared by the driver), and the handler needs it above 0",
       [&](const BootRun &R) { return R.Logged(kMmio + "End-2-FAIL FAIL FAIL") && RuleHeldBack(R); }},
      {"root port not on the base bus, exit only",
       [](Json &B) {
         B["thunderbolt"]["root_port_device"] = 9;
         B["events"] = {"exit_boot_services"};
       },
       "the table has RootPortBus 0, and the handler needs it above 0",
       [&](const BootRun &R) { return R.Logged(kMmio + "End-2-FAIL FAIL FAIL") && RuleHeldBack(R); }},
      {"root port device 0",
       [](Json &B) {
         B["thunderbolt"]["root_port_device"] = 0;
         B["thunderbolt"]["root_port_bus"] = 0x16;
       },
       "the table has RootPortDevice 0, and the handler needs it above 0",
       [&](const BootRun &R) { return R.Logged(kMmio + "End-1-FAIL FAIL FAIL") && RuleHeldBack(R); }},
      {"root port function 0",
       [](Json &B) {
         B["thunderbolt"]["root_port_function"] = 0;
         B["thunderbolt"]["root_port_bus"] = 0x16;
       },
       "the table has RootPortFunction 0, and the handler needs it above 0",
       [&](const BootRun &R) { return R.Logged(kMmio + "End-1-FAIL FAIL FAIL") && RuleHeldBack(R); }},
      {"controller silent", [](Json &B) { ReplaceController(B, "0xFFFFFFFF", "0xFFFFFFFF"); },
       "nothing answers at 16:00.0 (no bridge holds that bus once the probe has restored the root port)", RuleHeldBack},
      {"runtime D3", [](Json &) {},
       "Rtd3Level is 2, and any runtime-D3 level above 0 holds the command back (it needs Rtd3Level 0)", RuleHeldBack},
      {"exit skip", [](Json &B) { B["thunderbolt"]["rtd3_level"] = 0; B["thunderbolt"]["exit_skip"] = 1; },
       "ExitSkip is 1: the table asks the handler to skip the command (it needs ExitSkip 0)", RuleHeldBack},
      {"skip level below the threshold",
       [](Json &B) {
         B["thunderbolt"]["rtd3_level"] = 0;
         B["thunderbolt"]["exit_skip_level_enable"] = 1;
         B["thunderbolt"]["exit_skip_level"] = EXIT_SKIP_LEVEL_THRESHOLD - 1;
       },
       "ExitSkipLevel is 2 with ExitSkipLevelEnable 1: an enabled skip level below 3 holds the command back (it needs "
       "ExitSkipLevel 3 or more, or ExitSkipLevelEnable 0)",
       RuleHeldBack},
      {"skip level at the threshold: sent",
       [](Json &B) {
         B["thunderbolt"]["rtd3_level"] = 0;
         B["thunderbolt"]["exit_skip_level_enable"] = 1;
         B["thunderbolt"]["exit_skip_level"] = EXIT_SKIP_LEVEL_THRESHOLD;
       },
       "", [](const BootRun &R) { return R.Logged(kExit + "Do TB resource assign"); }},
  };
  for (const ReasonCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    BootRun R = RunJson(Board);
    EXPECT_EQ(R.NoCommandReason(), C.Reason);
    EXPECT_TRUE(C.DriverAgrees(R)) << R.Account;
    // Whatever the reason, the account says "not sent" exactly when the
    // driver did not log the command; a command sent is told with the
    // stall that follows it.
    EXPECT_EQ(R.NoCommandReason().empty(), R.Logged(kExit + "Do TB resource assign"));
    if (C.Reason.empty()) {
      EXPECT_NE(R.Account.find("port 0xB2 <- 0xC1, then a 10 ms stall after the command, for the controller\n"),
                std::string::npos) << R.Account;
    }
  }
}

struct ProbeCase {
  const char *Name;
  std::function<void(Json &)> Change;
  const char *Verdict;  // the account's words for what answered
};

TEST(AccountExplanation, ProbeVerdictsMatchTheDriversLog) {
  const ProbeCase Cases[] = {
      {"bridge behind the root port", [](Json &) {}, "a PCI-to-PCI bridge, the controller is there"},
      {"nothing answers", [](Json &B) { ReplaceController(B, "0xFFFFFFFF", "0xFFFFFFFF"); },
       "nothing answered"},
      {"an endpoint", [](Json &B) { ReplaceController(B, "0x15EA8086", "0x02000000"); }, "not a bridge, RootPortBus set to 0"},
  };
  const std::regex Timing(R"(\((\d+) tr(?:y|ies), (\d+) ms\))");
  const std::regex Retry(R"(ClassCode = 0x[0-9A-F]+ Retry (\d+) ms\.)");
  for (const ProbeCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    BootRun R = RunJson(Board);
    EXPECT_NE(R.Account.find(C.Verdict), std::string::npos) << R.Account;
    // The account's tries and time are the driver's.
    std::smatch Told, Logged;
    ASSERT_TRUE(std::regex_search(R.Account, Told, Timing)) << R.Account;
    std::string RetryLine;
    for (const std::string &Text : R.Logs)
      if (Text.rfind(kEntry + "Thunderbolt RootBridge ClassCode", 0) == 0) RetryLine = Text;
    ASSERT_TRUE(std::regex_search(RetryLine, Logged, Retry)) << RetryLine;
    EXPECT_EQ(Told[2].str(), Logged[1].str());
    // The account says the bus was cleared exactly when the driver did.
    EXPECT_EQ(R.Account.find("RootPortBus set to 0") != std::string::npos,
              R.Logged(kEntry + "Set TB RootPortBus to 0"));
  }
}

// When the probe does not run, the account says why, and the driver's
// prediction ended the way that reason says.
TEST(AccountExplanation, ProbeNotRunReasonsMatchTheDriversLog) {
  const std::string TableGuid = textrules::GuidText(gKelVrtTableProtocolGuid);
  struct Case {
    const char *Name;
    std::function<void(Json &)> Change;
    const char *Reason;
    std::string DriverLine;  // the log line that shows the same reason ("" for none)
  };
  const Case Cases[] = {
      {"root port function 0", [](Json &B) { B["thunderbolt"]["root_port_function"] = 0; },
       "not run: the root port's device or function is 0", kMmio + "End-1-FAIL FAIL FAIL"},
      {"root port not on the base bus", [](Json &B) { B["thunderbolt"]["root_port_device"] = 9; },
       "not run: the prediction left RootPortBus 0 (the root port was not met)", kMmio + "End-2-FAIL FAIL FAIL"},
      {"no table service",
       [&](Json &B) { B["faults"] = {{{"call", "LocateProtocol"}, {"guid", TableGuid}, {"nth", 1}, {"status", "Not Found"}}}; },
       "not run: the entry point found no table service", kEntry + "End-1-LocateProtocol-gKelVrtTableProtocolGuid-FAIL"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    BootRun R = RunJson(Board);
    EXPECT_NE(R.Account.find(std::string(16, ' ') + C.Reason + "\n"), std::string::npos)
        << R.Account;
    EXPECT_TRUE(R.Logged(C.DriverLine)) << C.DriverLine;
    EXPECT_FALSE(R.Logged(kEntry + "Thunderbolt RootBridge ClassCode"));
  }
}

// The prediction's verdict names how the driver's scan ended, and the
// driver logged that ending on the same run.
TEST(AccountExplanation, PredictionVerdictsMatchTheDriversLog) {
  struct Case {
    const char *Name;
    std::function<void(Json &)> Change;
    const char *Verdict;     // the start of the account's verdict
    std::string DriverLine;  // the log line that shows the same ending
  };
  const Case Cases[] = {
      {"root port met", [](Json &) {}, "the prediction holds: RootPortBus 0x16", tbsim::LogLine(mMmioName, LOG_ROOT_PORT_BUS_SET) + "16"},
      {"device 32", [](Json &B) { B["thunderbolt"]["root_port_device"] = 32; },
       "no prediction: the scan ran out (the driver logs End-2-FAIL) without meeting 00:20.1; a device above 31 or a function above 7 "
       "cannot exist",
       tbsim::LogLine(mMmioName, LOG_SCAN_RAN_OUT)},
      {"root port not on the base bus", [](Json &B) { B["thunderbolt"]["root_port_device"] = 9; },
       "no prediction: the scan ran out (the driver logs End-2-FAIL) without meeting 00:09.1; it is not a bridge on this board",
       tbsim::LogLine(mMmioName, LOG_SCAN_RAN_OUT)},
      {"function 8", [](Json &B) { B["thunderbolt"]["root_port_function"] = 8; },
       "no prediction: the scan ran out (the driver logs End-2-FAIL) without meeting 00:02.8", tbsim::LogLine(mMmioName, LOG_SCAN_RAN_OUT)},
      {"function 0", [](Json &B) { B["thunderbolt"]["root_port_function"] = 0; },
       "no prediction: the root port's device or function is 0", kMmio + "End-1-FAIL"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    BootRun R = RunJson(Board);
    EXPECT_NE(R.Account.find(std::string("  verdict       ") + C.Verdict), std::string::npos) << R.Account;
    EXPECT_TRUE(R.Logged(C.DriverLine)) << C.DriverLine;
  }
}

// The summary's ready-to-boot line says why the handler did not run when it
// did not, and the load lines say what became of a handler's event: the
// whole summary (up to its blank line) is compared, from the default board.
TEST(AccountSummary, HandlersThatDidNotRunSayWhy) {
  const struct {
    const char *Name;
    std::function<void(Json &)> Change;
    std::vector<std::string> Load;  // the load lines after the prediction and the probe
    std::string ReadyToBoot;
  } Cases[] = {
      {"second event not created: the first is closed again",
       [](Json &B) { B["faults"] = {{{"call", "CreateEventEx"}, {"nth", 2}, {"status", "Out of Resources"}}}; },
       {"handlers registered for ready-to-boot (closed again before it ran)",
        "the exit-boot-services handler's event not created (Out of Resources)",
        "the entry point returns Out of Resources", "post codes 0xC56 (entry point started)"},
       "the handler did not run: its event was closed before ready-to-boot"},
      {"first event not created",
       [](Json &B) { B["faults"] = {{{"call", "CreateEventEx"}, {"nth", 1}, {"status", "Out of Resources"}}}; },
       {"the ready-to-boot handler's event not created (Out of Resources)", "the entry point returns Out of Resources",
        "post codes 0xC56 (entry point started)"},
       "no handler registered, as its event was not created (Out of Resources)"},
      {"Thunderbolt off", [](Json &B) { B["thunderbolt"]["tb_enable"] = 0; },
       {"GPIOs: pin 0x55 (RTD3 power) set to 0, pin 0x54 (force power) set to 0",
        "post codes 0xC56 (entry point started), 0xC57 (entry point done)"},
       "no handler registered, as TbEnable is 0"},
      {"exit-boot-services only", [](Json &B) { B["events"] = {"exit_boot_services"}; },
       {"handlers registered for ready-to-boot and exit-boot-services",
        "post codes 0xC56 (entry point started), 0xC57 (entry point done)"},
       "the handler did not run: ready-to-boot was not signalled"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    std::string Account = RunJson(Board).Account;
    std::string Summary = Account.substr(0, Account.find("\n\n") + 1);
    std::string Expected =
        "Summary, by boot phase (the sections below give the detail)\n"
        "  load          the prediction holds: RootPortBus 0x16 is the enumerated secondary bus of 00:02.1\n"
        "                probe of 16:00.0: class 060400, revision 06: a PCI-to-PCI bridge, the controller is there "
        "(1 try, 100 ms)\n";
    for (const std::string &Line : C.Load) Expected += "                " + Line + "\n";
    Expected += "  ready-to-boot " + C.ReadyToBoot + "\n  exit-boot-services\n";
    EXPECT_EQ(Summary.substr(0, Expected.size()), Expected) << Summary;
  }
}

// The line of the account that starts with Label, without its label.
std::string AccountRow(const std::string &Account, const std::string &Label) {
  size_t At = Account.find("\n  " + Label + " ");
  if (At == std::string::npos) return "";
  At = Account.find_first_not_of(' ', At + 3 + Label.size());
  return Account.substr(At, Account.find('\n', At) - At);
}

// The bus driver's numbering is no trace line: the account says where among
// the events it came, and judges the registers' end state by its numbers.
TEST(AccountSummary, BusDriverNumberingIsToldWhereItCame) {
  const struct {
    const char *Name;
    std::function<void(Json &)> Change;
    std::string BusDriver;  // "" when there is no such row
  } Cases[] = {
      {"no bus driver", [](Json &) {}, ""},
      {"after the entry point",
       [](Json &B) { B["events"] = {"enumerate_buses", "ready_to_boot", "exit_boot_services"}; },
       "numbered the buses after the entry point returned, before ready_to_boot"},
      {"between the handlers",
       [](Json &B) { B["events"] = {"ready_to_boot", "enumerate_buses", "exit_boot_services"}; },
       "numbered the buses after the entry point returned, after ready_to_boot, before exit_boot_services"},
      {"before the entry point", [](Json &B) { B["enumerate_buses_before_entry"] = true; },
       "numbered the buses before the entry point"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    std::string Account = RunJson(Board).Account;
    std::string Row = AccountRow(Account, "bus driver");
    if (C.BusDriver.empty()) {
      EXPECT_EQ(Row, "");
      EXPECT_EQ(AccountRow(Account, "final"),
                "the prediction's 36 saved writes, 36 restored; every bus-number register is back at its starting value");
      continue;
    }
    EXPECT_EQ(Row, C.BusDriver + ": 26 bridges given the enumeration's numbers (no trace line: not the driver's call)");
    EXPECT_EQ(AccountRow(Account, "signalled"), "ready_to_boot, exit_boot_services");
    EXPECT_EQ(AccountRow(Account, "final"),
              "the prediction's 36 saved writes, 36 restored; every bus-number register holds the bus driver's number");
  }
}

// A bank that does not keep 0xB7 (record 2's HourMinute): when the boot
// copies record 0 into record 2, that record is named "not kept" rather
// than torn for the minute it reads there (63).
TEST(AccountSummary, UnkeptRegistersAreNamedWhereARecordHoldsThem) {
  Json Board = DefaultBoardJson();
  // One earlier boot; records 0 and 1 stamped 12-22 00:00.
  Board["cmos"] = {{"0x98", 1}, {"0x99", 1}, {"0xA0", "0x0E"}, {"0xA5", 12}, {"0xA6", "0xB0"},
                   {"0xA8", "0x0E"}, {"0xAD", 12}, {"0xAE", "0xB0"}};
  Board["cmos_unkept"] = {{"0xB7", "0xFF"}};
  std::string Account = RunJson(Board).Account;
  EXPECT_EQ(AccountRow(Account, "torn?"), "") << Account;
  EXPECT_EQ(AccountRow(Account, "not kept"),
            "record 2: HourMinute (0xB7) is not kept by this bank: it reads its own byte there, not what the recorder "
            "wrote");
}

// The default board with bridge 01.1 starting at [10-20], over the probed
// bus 16: the Probe section says the probe went there.
TEST(AccountExplanation, ProbeOnABusInTwoWindowsIsNamed) {
  Json Board = DefaultBoardJson();
  for (Json &Device : Board["pci"]["0"])
    if (Device["dev"] == 1 && Device["fn"] == 1) Device["bus"] = {0, "0x10", "0x20"};
  std::string Account = RunJson(Board).Account;
  EXPECT_EQ(AccountRow(Account, "overlap").rfind("bus 16 lies in more than one window: 00:01.1 [10-20] and "
                                                 "00:02.1 [16-7f]", 0),
            0u)
      << Account;
}

// A board's stop_after_calls: where the machine hung, or that the run did
// not get that far; a command the hang kept from going out says why.
TEST(AccountSummary, AStopSaysWhereTheMachineHung) {
  Json Board = DefaultBoardJson();
  Board["stop_after_calls"] = 1;
  std::string Hung = RunJson(Board).Account;
  EXPECT_EQ(AccountRow(Hung, "stopped").rfind("the machine hangs in the driver's call 1 (", 0), 0u) << Hung;
  EXPECT_EQ(AccountRow(Hung, "command"), "not sent: the machine hung in call 1 first (stop_after_calls)");
  Board["stop_after_calls"] = 1000000;
  std::string Whole = RunJson(Board).Account;
  EXPECT_EQ(AccountRow(Whole, "stopped").rfind("not: stop_after_calls is 1000000, and the run made ", 0), 0u) << Whole;
  EXPECT_EQ(AccountRow(Whole, "command").rfind("not sent: Rtd3Level is 2", 0), 0u);
}

// Each SSDT the handler did not ask for is named with the fields and
// values it needs, M334 with why it was or was not filled, and the event
// type with what it names; the driver logged a request for exactly the
// tables the account calls installed.
TEST(AccountExplanation, WhatWasNotInstalledSaysWhatItNeeds) {
  const std::string QEventMissing = "query event SSDT not installed: it needs ";
  const std::string Rtd3Missing = "runtime D3 SSDT not installed: it needs Rtd3Level 2 or more (the table has ";
  const struct {
    const char *Name;
    std::function<void(Json &)> Change;
    std::function<void(sim::Board &)> Adjust;
    std::vector<std::string> Lines;  // summary lines, each the whole text after its column
  } Cases[] = {
      {"all three", [](Json &) {}, {},
       {"3 SSDTs installed: Thunderbolt (6 names, and M334 as Rtd3Level 2 turns runtime D3 on), query event (7 names), "
        "runtime D3 (10 names)",
        "EventType 2: XQ51 and XQ52 become _Qxx for EventPin and EventPin + 1; the query event SSDT too, with "
        "QEventSelect 1"}},
      {"query events not selected", [](Json &B) { B["platform"]["qevent_select"] = 0; }, {},
       {QEventMissing + "QEventSelect 1 (the platform table has 0)"}},
      // Event type 1 names no event method at all.
      {"event type 1", [](Json &B) { B["thunderbolt"]["event_type"] = 1; }, {},
       {QEventMissing + "EventType 2 (the Thunderbolt table has 1)",
        "EventType 1: names no event method (only 0, 2, 5 and 6 do): XL11, XQ51 and XQ52 keep their names"}},
      {"neither", [](Json &B) { B["platform"]["qevent_select"] = 2; B["thunderbolt"]["event_type"] = 5; }, {},
       {QEventMissing + "QEventSelect 1 (the platform table has 2) and EventType 2 (the Thunderbolt table has 5)",
        "EventType 5: XQ51 and XQ52 become _Qxx for EventPin and EventPin + 1, without the query event SSDT"}},
      // Level 1 holds the exit command back, yet is no runtime D3.
      {"runtime-D3 level 1", [](Json &B) { B["thunderbolt"]["rtd3_level"] = 1; }, {},
       {"2 SSDTs installed: Thunderbolt (7 names), query event (7 names)",
        "M334 of the Thunderbolt SSDT not filled: Rtd3Level is 1, and only runtime D3 (Rtd3Level 2 or more) fills it",
        Rtd3Missing + "1)"}},
      // The patch record fills M334 once: a second declaration stays.
      {"M334 declared twice", [](Json &) {},
       [](sim::Board &B) { B.Ssdt[sim::SsdtKind::Rtd3].Aml = sim::BuiltinSsdtAml(sim::SsdtKind::Thunderbolt); },
       {"M334 of the runtime D3 SSDT not filled: the driver fills M334 once a boot, and filled it in the Thunderbolt "
        "SSDT"}},
      {"root port not met", [](Json &B) { B["thunderbolt"]["root_port_device"] = 9; }, {},
       {"no SSDT requested: RootPortBus is 0 (no bus for the controller), so the handler cleared RootPortDevice and "
        "RootPortFunction instead"}},
  };
  const struct {
    const char *Label;
    const char *Format;
  } Kinds[] = {{"Thunderbolt", LOG_ADD_THUNDERBOLT_SSDT}, {"query event", LOG_ADD_QEVENT_SSDT},
               {"runtime D3", LOG_ADD_RTD3_SSDT}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    BootRun R = RunJson(Board, C.Adjust);
    for (const std::string &Line : C.Lines) EXPECT_NE(R.Account.find(" " + Line + "\n"), std::string::npos) << Line;
    for (const auto &K : Kinds) {
      SCOPED_TRACE(K.Label);
      bool Requested = R.Logged(tbsim::LogLine(mLateName, K.Format));
      bool Missing = R.Account.find(std::string(K.Label) + " SSDT not installed") != std::string::npos ||
                     R.Account.find("no SSDT requested") != std::string::npos;
      EXPECT_NE(Requested, Missing) << R.Account;
    }
  }
}

// The bus window names where its base and span come from.
TEST(AccountExplanation, BusWindowSaysWhereItComesFrom) {
  const Json TwoBridges = Json::array({{{"bus_base", 0}, {"bus_limit", 0x3F}}, {{"bus_base", 0x40}, {"bus_limit", 0x7F}}});
  const struct {
    const char *Name;
    std::function<void(Json &)> Change;
    std::string Window;
  } Cases[] = {
      {"no root-bridge table", [](Json &) {}, "base bus 0x00, span 0x69: the default, as no root-bridge entry is chosen"},
      {"entry chosen",
       [&](Json &B) {
         B["multi_bridge"] = TwoBridges;
         B["thunderbolt"]["multi_bridge_index"] = 1;
       },
       "base bus 0x40, span 0x3B: from root bridge 1 (MultiBridgeIndex 1, buses 0x40-0x7F)"},
      {"index past the entries",
       [&](Json &B) {
         B["multi_bridge"] = TwoBridges;
         B["thunderbolt"]["multi_bridge_index"] = 2;
       },
       "base bus 0x00, span 0x69: the default, as no root-bridge entry is chosen"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Board = DefaultBoardJson();
    C.Change(Board);
    EXPECT_NE(RunJson(Board).Account.find("  bus window    " + C.Window + ";"), std::string::npos)
        << RunJson(Board).Account;
  }
}

}  // namespace
