// The driver's entry point on modelled boards: its messages and calls in
// order, the root port programmed and restored around the probe, the probe's
// outcomes, the power GPIOs, the event registration and its failures, and
// the early ends (no service, no table, no usable root port).
#include "DriverScenario.h"
#include "support/LogSites.h"
#include "sim/PlatformTableLayout.h"
#include "sim/TextRules.h"
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "Protocol/KelVrtTable.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

namespace tbtest {
namespace {

// With an empty message this is the bare prefix that the entry point's messages share. The tests
// append the start of a message to it and pass the result to AfterLog, which matches by prefix, so
// the varying end of a message, such as a class code, need not be known.
const std::string kEntry = DriverLog(mEntryPointName, "");


// The entry point's own messages (not those of the prediction it runs).
std::vector<std::string> EntryLogs(const std::vector<std::string> &Texts) {
  // The prefix stops before the character that follows the routine name, so it accepts both the
  // "EntryPoint-" messages and the "EntryPoint(line)-End-Status" form of a failure. Messages of
  // the prediction start with "FEA-DXE-KelVrtThunderboltDxeMmio" and drop out. The order of the
  // log is kept, which lets callers compare whole sequences.
  std::vector<std::string> Own;
  for (const std::string &Text : Texts) {
    if (Text.rfind("FEA-DXE-KelVrtThunderboltDxeEntryPoint", 0) == 0) {
      Own.push_back(Text);
    }
  }
  return Own;
}

std::vector<std::string> EntryLogs(const sim::RunResult &Result) { return EntryLogs(LogTexts(Result)); }

std::vector<std::string> EntryLogs(std::initializer_list<const char *> Messages) {
  // Builds the expected side of a comparison from bare message texts, adding the prefix and the
  // line end, so callers must not write "\r\n" themselves. A braced list of literals selects this
  // overload, because it fits better than a conversion to a vector of strings.
  std::vector<std::string> Texts;
  for (const char *Message : Messages) {
    Texts.push_back(DriverLog(mEntryPointName, std::string(Message) + "\r\n"));
  }
  return Texts;
}

// Everything the entry point does once the prediction has ended.
std::vector<sim::TraceEvent> AfterPrediction(const sim::RunResult &Result) {
  // The prefix leaves out what follows "End", so it does not depend on which end the prediction
  // reached. AfterLog returns an empty list when the prediction did not run; a count of zero taken
  // from this slice therefore proves nothing unless the messages in it are checked as well.
  return AfterLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-End");
}

size_t CountOps(const std::vector<sim::TraceEvent> &Events, sim::TraceOp Op) {
  return EventsWithOp(Events, Op).size();
}

const std::string kReadyToBootGroup = textrules::GuidText(gEfiEventReadyToBootGuid);
const std::string kExitBootServicesGroup = textrules::GuidText(gEfiEventExitBootServicesGuid);

std::string CreateLate(const std::string &Event, const std::string &Status = "Success") {
  // Event is the event number shown in the trace, or "null" when the creation failed and produced
  // none. In a boot where both creations succeed, this event is number 1 and the one in CreateExit
  // number 2, as the ready-to-boot event is created first.
  return "CreateEventEx KelVrtThunderboltLate " + kReadyToBootGroup + " -> " + Event + " " + Status;
}

std::string CreateExit(const std::string &Event, const std::string &Status = "Success") {
  return "CreateEventEx KelVrtThunderboltExitBootServices " + kExitBootServicesGroup + " -> " + Event + " " +
         Status;
}

// Both messages about an event come before its CreateEventEx call, so this list alone cannot show
// that an event was made; the tests count or compare the calls separately. The entries are
// complete log texts, line end included, ready to be inserted into an expected list.
const std::vector<std::string> kRegistrationLogs = {
    DriverLog(mEntryPointName, "Thunderbolt is supported\r\n"),
    DriverLog(mEntryPointName, "CreateEventEx-gEfiEventReadyToBootGuid\r\n"),
    DriverLog(mEntryPointName, "For-KelVrtThunderboltLate\r\n"),
    DriverLog(mEntryPointName, "CreateEventEx-gEfiEventExitBootServicesGuid\r\n"),
    DriverLog(mEntryPointName, "For-KelVrtThunderboltExitBootServices\r\n"),
};

//  bus 0
//   +- 0:2.1 root port [18-1B: 11 22 33 44] --- 00.0 controller (bridge)
sim::Board ControllerBoard() {
  sim::Board B = ThunderboltBoard(2, 1);
  sim::PciFunction Root = RootPortWithController(2, 1);
  // Registers 0x18 to 0x1B read as the little-endian value 0x44332211. Four different non-zero
  // bytes make a restore visible that cleared, swapped or skipped one of them; a port that starts
  // with zeros could not show this.
  Root.Bus = {0x11, 0x22, 0x33};
  Root.Regs[0x1B] = 0x44;
  B.Pci[0] = {Root};
  return B;
}

TEST(EntryPoint, ControllerFoundRegistersHandlersAndRestoresRootPort) {
  sim::RunResult Result = sim::RunBoard(ControllerBoard());

  EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
  // The bridge count is 0 because this board describes no windows. The class code in the last
  // message is the register value 0x06040000 without its low byte, the revision: 0x06040000 >> 8 =
  // 0x60400.
  std::vector<std::string> Expected = EntryLogs({"Start", "VrtInitializeDriverLib", "MultiBridgeNum = 0",
                                                 "KelVrtThunderboltDxeMmio", "Get TB RootPortBus = 1",
                                                 "Thunderbolt RootBridge ClassCode = 0x60400 Retry 100 ms."});
  Expected.insert(Expected.end(), kRegistrationLogs.begin(), kRegistrationLogs.end());
  Expected.push_back(DriverLog(mEntryPointName, "End-2-Status = Success\r\n"));
  EXPECT_EQ(EntryLogs(Result), Expected);
  // The rule gets the table as the run left it. That works here because the probe kept RootPortBus
  // at 1; after a probe that sets the bus to 0, the final table no longer holds the value the
  // driver decided by.
  const THUNDERBOLT_TABLE Probed = sim::BuildThunderboltTable(*Result.Thunderbolt);
  EXPECT_TRUE(RootPortProbed(&Probed)) << "the rule disagrees with the driver, which probed";

  // The prediction runs between its announcement and the programming.
  std::vector<std::string> Texts = LogTexts(Result);
  // The assertions around these two searches guard the neighbours that are read next. Announce
  // must not be the end before the element after it is used, and GetBus must not be the beginning
  // before the element ahead of it is used. If the GetBus text were missing, the element ahead
  // would be the last message of the run and the comparison would fail.
  auto Announce = std::find(Texts.begin(), Texts.end(), DriverLog(mEntryPointName, "KelVrtThunderboltDxeMmio\r\n"));
  ASSERT_NE(Announce, Texts.end());
  EXPECT_EQ(*(Announce + 1), "FEA-DXE-KelVrtThunderboltDxeMmio-Start\r\n");
  auto GetBus = std::find(Texts.begin(), Texts.end(), DriverLog(mEntryPointName, "Get TB RootPortBus = 1\r\n"));
  ASSERT_NE(GetBus, Texts.begin());
  EXPECT_EQ(*(GetBus - 1), "FEA-DXE-KelVrtThunderboltDxeMmio-End-3-SUCCESS\r\n");

  // Before the prediction: the constructor's lookups, the service, 0xC56 and
  // the three tables in order.
  std::vector<std::string> Head = CallTexts(tbtest::EventList(Result.TraceLog), kPortAccessesAndLogs);
  // Keeps the first nine calls, up to the prediction's own table fetch. The minimum matters for a
  // shorter trace: a plain resize to nine would pad it with empty strings and blur the failure
  // output.
  Head.resize(std::min<size_t>(Head.size(), 9));
  EXPECT_EQ(Head, (std::vector<std::string>{
                      "ModuleEntry",
                      "LocateProtocol " + textrules::GuidText(gPcdProtocolGuid) + " Success",
                      "LocateProtocol " + textrules::GuidText(gEfiPcdProtocolGuid) + " Success",
                      "LocateProtocol " + textrules::GuidText(gKelVrtTableProtocolGuid) + " Success",
                      "PostCode C56",
                      "GetTablePtr $AD0 found",
                      "GetTablePtr $A07 missing",
                      "GetTablePtr $AD1 missing",
                      "GetTablePtr $AD0 found",  // the prediction's own fetch
                  }));

  // After it: program, probe, register, restore, 0xC57.
  EXPECT_EQ(CallTexts(AfterPrediction(Result), kPortAccessesAndLogs), (std::vector<std::string>{
                                                    "MmioRead32 0:2.1+18 = 44332211",
                                                    "MmioWrite32 0:2.1+18 = 6A0100",
                                                    "MmioRead32 1:0.0+8 = 6040000",
                                                    "Stall 100000",
                                                    "MmioRead32 1:0.0+0 = 15EA8086",
                                                    CreateLate("1"),
                                                    CreateExit("2"),
                                                    "MmioWrite32 0:2.1+18 = 44332211",
                                                    "PostCode C57",
                                                    "ModuleExit Success",
                                                }));
  // These are the UEFI values EVT_NOTIFY_SIGNAL (0x200) and TPL_NOTIFY (16) with a null context,
  // the same arguments HandlerBench::CreateEvent passes. A change in the driver's registration has
  // to be carried over there, or the handlers would be tested on events of another kind.
  for (const sim::TraceEvent &Create : EventsWithOp(Result, sim::TraceOp::CreateEventEx)) {
    EXPECT_EQ(Create.Type, 0x200);
    EXPECT_EQ(Create.Tpl, 16);
    EXPECT_EQ(Create.ContextNull, true);
  }
  // The size is asserted first because the next line indexes both records. On success both events
  // must stay open, since the handlers run later in the boot; the failure test below expects the
  // opposite.
  ASSERT_EQ(Result.Events.size(), 2u);
  EXPECT_TRUE(Result.Events[0].Open && Result.Events[1].Open);

  EXPECT_EQ(FinalRootPortBus(Result), 1);
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57}));
  EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).GpioCalls.empty());
  ExpectBusRegistersRestored(Result);
  // Reads the model's configuration space after the run rather than the trace, so it confirms the
  // value the port really ends with and not just that a restoring write was issued.
  EXPECT_EQ(Result.Pci.Read32({0, 2, 1}, 0x18), 0x44332211u);
}

// What answers at R:0.0 decides how often the probe reads and whether
// RootPortBus stays.
TEST(EntryPoint, ProbeOutcomes) {
  // The driver compares the class register without its low byte. 0x060400A5 gives 0x60400 and
  // still counts as a bridge, while 0x06040100 gives 0x60401 and does not. Silence reads as all
  // ones, giving 0xFFFFFF, and is the one outcome here that is read again, five times in all.
  // Silence keeps the bus number just as a bridge does; another device clears it.
  struct Row {
    const char *Name;
    std::vector<sim::PciFunction> Behind;
    size_t Reads;  // of R:0.0 register 8, one 100 ms stall each
    const char *Message;
    uint16_t RootPortBus;
  } Rows[] = {
      {"bridge answers", {Bridge(0, 0, {0, 0, 0}, {}, 0x15EA8086)}, 1,
       "Thunderbolt RootBridge ClassCode = 0x60400 Retry 100 ms.", 1},
      {"bridge with a revision byte", {Bridge(0, 0, {0, 0, 0}, {}, 0x15EA8086, 0x060400A5)}, 1,
       "Thunderbolt RootBridge ClassCode = 0x60400 Retry 100 ms.", 1},
      {"nothing answers", {}, 5, "Thunderbolt RootBridge ClassCode = 0xFFFFFF Retry 500 ms.", 1},
      {"endpoint", {Endpoint(0, 0)}, 1, "Thunderbolt RootBridge ClassCode = 0xC0330 Retry 100 ms.", 0},
      {"bridge class, interface 1", {Endpoint(0, 0, 0x15EA8086, 0x06040100)}, 1,
       "Thunderbolt RootBridge ClassCode = 0x60401 Retry 100 ms.", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ThunderboltBoard(2, 1);
    // At this level the RTD3 pin is switched off in disabled rows of PowerGpios. Setting it here
    // means the empty GPIO list checked below is due to Thunderbolt being enabled, not to a level
    // that would have left the pin alone anyway.
    B.Thunderbolt->Rtd3Level = 2;
    B.Pci[0] = {Bridge(2, 1, {0, 0, 0}, R.Behind, 0x14831022)};
    sim::RunResult Result = sim::RunBoard(B);

    std::vector<sim::TraceEvent> After = AfterPrediction(Result);
    size_t ClassReads = 0, IdReads = 0;
    uint32_t ClassCode = 0;  // the last class read, the one the driver decides by
    // The loop covers the whole run, not just the part after the prediction, so a 32-bit read of
    // 1:0.0 issued by the prediction would also be counted and break the expected numbers.
    for (const ConfigAccess &A : Accesses(Result, sim::TraceOp::MmioRead32)) {
      bool AtChild = A.Bus == 1 && A.Device == 0 && A.Function == 0;
      ClassReads += AtChild && A.Register == 8;
      IdReads += AtChild && A.Register == 0;
      if (AtChild && A.Register == 8) ClassCode = A.Value;
    }
    EXPECT_EQ(ClassReads, R.Reads);
    // A stall follows each class read, including one that gets an answer at once. That is why a
    // single read is logged as "Retry 100 ms." and five silent reads as 500 ms: 5 x 100000
    // microseconds.
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).Stalls, std::vector<uint32_t>(R.Reads, 100000));
    bool Kept = R.RootPortBus != 0;
    EXPECT_EQ(ProbeKeepsRootPortBus(ClassCode), Kept) << "the rule disagrees with the driver";
    EXPECT_EQ(IdReads, Kept ? 1u : 0u);  // the identifier only matters for a bridge or silence

    std::vector<std::string> Expected = {DriverLog(mEntryPointName, "Get TB RootPortBus = 1\r\n"), DriverLog(mEntryPointName, std::string(R.Message) + "\r\n")};
    // Clearing the bus number adds one message between the probe and the registration but does not
    // stop the boot: both events are still created and the entry point still ends with success.
    if (!Kept) {
      Expected.push_back(DriverLog(mEntryPointName, "Set TB RootPortBus to 0\r\n"));
    }
    Expected.insert(Expected.end(), kRegistrationLogs.begin(), kRegistrationLogs.end());
    Expected.push_back(DriverLog(mEntryPointName, "End-2-Status = Success\r\n"));
    EXPECT_EQ(EntryLogs(LogTexts(After)), Expected);
    EXPECT_EQ(FinalRootPortBus(Result), R.RootPortBus);
    EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).GpioCalls.empty());  // Thunderbolt is enabled
    EXPECT_EQ(CountOps(After, sim::TraceOp::CreateEventEx), 2u);
    ExpectBusRegistersRestored(Result);
  }
}

// Thunderbolt disabled (and one enabled row): which power pins go off, by what
// answers behind the root port, the runtime-D3 level and the aux table.
TEST(EntryPoint, PowerGpios) {
  // The two pin numbers differ so that PinsOff can show which pin went off and in which order.
  // 0x1234 also does not fit in one byte, so a pin number cut to eight bits on its way to the GPIO
  // call would be noticed.
  constexpr uint32_t kForcePin = 0x1234;
  constexpr uint32_t kRtd3Pin = 0x56;
  // The low 16 bits of the identifier are the vendor. Of the devices that answer, the bridge with
  // 8086 makes the driver treat the controller as present; the bridge with 1022 and the endpoint
  // do not, even though the endpoint carries 8086 too.
  const sim::PciFunction IntelBridge = Bridge(0, 0, {0, 0, 0}, {}, 0x15EA8086);
  const sim::PciFunction OtherBridge = Bridge(0, 0, {0, 0, 0}, {}, 0x14831022);
  const sim::PciFunction IntelEndpoint = Endpoint(0, 0, 0x15EB8086);
  const std::vector<const char *> BothOff = {"Thunderbolt is NOT supported, but TB exist", "Disable RTD3 PWR GPIO",
                                             "Thunderbolt is NOT supported", "Disable ForcePWR GPIO"};
  const std::vector<const char *> ForceOff = {"Thunderbolt is NOT supported", "Disable ForcePWR GPIO"};
  struct Row {
    const char *Name;
    uint8_t TbEnable;
    // The RTD3 pin needs a level of at least 2: the rows with 2 and 3 switch it off when a
    // controller is taken to exist, the row with 1 does not. The force-power pin does not depend
    // on the level.
    uint8_t Rtd3Level;
    std::vector<sim::PciFunction> Behind;
    // Three states: no value means the board has no aux table, 0 a table that does not ask to keep
    // the pins, and 1 a table that does. The first two behave alike. With 1 the "NOT supported"
    // messages remain, but the "Disable" messages disappear together with the GPIO calls.
    std::optional<uint8_t> KeepGpios;
    std::vector<const char *> Messages;  // between the probe message and End-2
    std::vector<uint32_t> PinsOff;
  } Rows[] = {
      {"silent controller, runtime D3", 0, 2, {}, std::nullopt, BothOff, {kRtd3Pin, kForcePin}},
      {"silent controller, aux keeps GPIOs", 0, 2, {}, 1,
       {"Thunderbolt is NOT supported, but TB exist", "Thunderbolt is NOT supported"}, {}},
      {"silent controller, aux does not keep", 0, 2, {}, 0, BothOff, {kRtd3Pin, kForcePin}},
      {"Intel bridge, runtime D3", 0, 3, {IntelBridge}, std::nullopt, BothOff, {kRtd3Pin, kForcePin}},
      {"Intel bridge, runtime D3 level 1", 0, 1, {IntelBridge}, std::nullopt, ForceOff, {kForcePin}},
      {"other vendor's bridge", 0, 2, {OtherBridge}, std::nullopt, ForceOff, {kForcePin}},
      {"endpoint", 0, 2, {IntelEndpoint}, std::nullopt,
       {"Set TB RootPortBus to 0", "Thunderbolt is NOT supported", "Disable ForcePWR GPIO"}, {kForcePin}},
      {"aux keeps GPIOs, force pin only", 0, 1, {IntelBridge}, 1, {"Thunderbolt is NOT supported"}, {}},
      {"enabled, silent controller", 1, 2, {}, std::nullopt,
       {"Thunderbolt is supported", "CreateEventEx-gEfiEventReadyToBootGuid", "For-KelVrtThunderboltLate",
        "CreateEventEx-gEfiEventExitBootServicesGuid", "For-KelVrtThunderboltExitBootServices"},
       {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ThunderboltBoard(2, 1);
    B.Thunderbolt->TbEnable = R.TbEnable;
    B.Thunderbolt->Rtd3Level = R.Rtd3Level;
    B.Thunderbolt->ForcePowerGpio = kForcePin;
    B.Thunderbolt->Rtd3PowerGpio = kRtd3Pin;
    B.AuxKeepGpios = R.KeepGpios;
    B.Pci[0] = {Bridge(2, 1, {0, 0, 0}, R.Behind, 0x14831022)};
    sim::RunResult Result = sim::RunBoard(B);

    std::vector<std::string> Logs = EntryLogs(LogTexts(AfterLog(Result, kEntry + "Thunderbolt RootBridge")));
    ASSERT_FALSE(Logs.empty());
    // Drops the closing End-2 message, which the rows leave out. The assertion before it is needed
    // because pop_back on an empty vector is undefined behaviour.
    Logs.pop_back();
    std::vector<std::string> Expected;
    for (const char *Message : R.Messages) {
      Expected.push_back(DriverLog(mEntryPointName, std::string(Message) + "\r\n"));
    }
    EXPECT_EQ(Logs, Expected);

    std::vector<uint32_t> Pins;
    for (const sim::GpioCall &Call : sim::ServiceCallsOf(Result.TraceLog).GpioCalls) {
      Pins.push_back(Call.Pin);
      EXPECT_EQ(Call.Level, 0);
    }
    EXPECT_EQ(Pins, R.PinsOff);
    // Each pin goes off right after its message, before the root port's restore.
    std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
    // The scan does not stop at the first hit, so it ends on the last 32-bit write of the run, the
    // restore, and not on the earlier write that programs the port. If there were no such write,
    // the value would stay -1 and the order check below would fail for each pin.
    int Restore = -1;
    for (int I = 0; I < static_cast<int>(Events.size()); I++) {
      if (Events[I].Op == sim::TraceOp::MmioWrite32) {
        Restore = I;
      }
    }
    // Visits each GPIO call and looks at the call text directly ahead of it. CallTexts is used
    // without the filter here because that neighbour has to be a log line. Both pin messages
    // contain "-Disable ", so this checks the pairing, while the comparison of Pins above checks
    // which pin it was. Rows without GPIO calls skip the loop.
    for (int At = IndexOfOp(Result, sim::TraceOp::SetGpio); At >= 0; At = IndexOfOp(Result, sim::TraceOp::SetGpio, At + 1)) {
      std::vector<sim::TraceEvent> Before(Events.begin(), Events.begin() + At);
      std::string Previous = CallTexts(Before).back();
      EXPECT_TRUE(Previous.find("-Disable ") != std::string::npos) << Previous;
      EXPECT_LT(At, Restore);
    }
    EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
    EXPECT_EQ(CountOps(tbtest::EventList(Result.TraceLog), sim::TraceOp::CreateEventEx), R.TbEnable ? 2u : 0u);
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57}));
    ExpectBusRegistersRestored(Result);
  }
}

// With several root bridges the root port sits on the window's base bus and
// its primary field gets that base; the subordinate sum may carry into 0x1B.
TEST(EntryPoint, RootPortOnTheWindowBaseBus) {
  struct Row {
    const char *Name;
    std::vector<sim::MultiBridgeEntryDesc> Windows;
    uint8_t BaseBus;
    uint16_t RootPortBus;
    // The primary bus is in bits 0-7, the secondary in 8-15 and the subordinate from bit 16 up.
    // The first row gives 0x40 + (0x41 << 8) + (0x7C << 16) = 0x7C4140. In the second, 0x109 << 16
    // needs a ninth bit, so register 0x1B becomes 1 and the subordinate byte is left at 9.
    const char *Programmed;  // the 32-bit value written to register 0x18
    size_t ProbeReads;
  } Rows[] = {
      // base 0x40, span 0x7F - 0x40 - 4 = 59: 0x41 + 59 = 0x7C
      {"window 40-7F", {{0, 0x00, 0x3F}, {0, 0x40, 0x7F}}, 0x40, 0x41, "7C4140", 1},
      // base 0x9F, span 105: 0xA0 + 105 = 0x109 carries into register 0x1B,
      // and a subordinate of 9 below secondary 0xA0 forwards nothing.
      {"window 9F-1FF", {{0, 0x00, 0x9E}, {0, 0x9F, 0x1FF}}, 0x9F, 0xA0, "109A09F", 5},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ThunderboltBoard(2, 1);
    // Selects the second window of each row. The first window is there to make the index matter: a
    // driver that ignored it would work from base bus 0, where this board has no root port.
    B.Thunderbolt->MultiBridgeIndex = 1;
    B.MultiBridge = R.Windows;
    B.Pci[R.BaseBus] = {RootPortWithController(2, 1)};
    sim::RunResult Result = sim::RunBoard(B);

    EXPECT_TRUE(HasLog(Result, DriverLog(mEntryPointName, "MultiBridgeNum = 2\r\n")));
    std::ostringstream Bus;
    Bus << std::uppercase << std::hex << R.RootPortBus;
    std::ostringstream Base;
    // The conversion to unsigned is needed because a uint8_t would be streamed as a character. The
    // digits are upper case and without "0x", matching the addresses in the trace text.
    Base << std::uppercase << std::hex << unsigned{R.BaseBus};
    std::vector<std::string> Calls = CallTexts(AfterPrediction(Result), kPortAccessesAndLogs);
    ASSERT_GE(Calls.size(), 2u);
    std::string Port = Base.str() + ":2.1+18 = ";
    EXPECT_EQ(Calls[0], "MmioRead32 " + Port + "0");
    EXPECT_EQ(Calls[1], "MmioWrite32 " + Port + R.Programmed);
    EXPECT_NE(std::find(Calls.begin(), Calls.end(), "MmioRead32 " + Bus.str() + ":0.0+8 = " +
                                                         (R.ProbeReads == 1 ? "6040000" : "FFFFFFFF")),
              Calls.end());
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).Stalls.size(), R.ProbeReads);
    EXPECT_EQ(FinalRootPortBus(Result), R.RootPortBus);
    // This port starts with zeros in register 0x18, so the restoring write has the value 0. The
    // programmed value is never 0 in these rows, so exactly one match means one restore and no
    // confusion with the programming.
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "MmioWrite32 " + Port + "0"), 1);
    ExpectBusRegistersRestored(Result);
    EXPECT_EQ(Result.Pci.Read32({R.BaseBus, 2, 1}, 0x18), 0u);
  }
}

// No usable root port (R 0, device 0 or function 0): the bus is logged, but
// nothing is programmed, probed or restored; registration or the force-power
// pin follow as usual.
TEST(EntryPoint, NoUsableRootPortSkipsProgrammingAndProbe) {
  struct Row {
    const char *Name;
    uint8_t Device, Function;
    uint16_t TableBus;
    uint8_t TbEnable;
    // With device 0 or function 0 in the table, the prediction leaves the stored 5 as it is, so a
    // non-zero bus alone does not make the port usable. With 2:1 in the table but only 3:1 on the
    // board, the walk does not meet the port and the stored 7 becomes 0.
    uint16_t R;  // RootPortBus once the prediction has run
  } Rows[] = {
      {"device 0", 0, 1, 5, 1, 5},
      {"function 0", 2, 0, 5, 1, 5},
      {"host bridge 0:0.0", 0, 0, 0, 1, 0},
      {"root port not met", 2, 1, 7, 1, 0},
      {"root port not met, disabled", 2, 1, 7, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ThunderboltBoard(R.Device, R.Function);
    B.Thunderbolt->TbEnable = R.TbEnable;
    B.Thunderbolt->RootPortBus = R.TableBus;
    B.Thunderbolt->ForcePowerGpio = 9;
    B.Pci[0] = {Endpoint(0, 0, 0x14501022, 0x06000000), Endpoint(1, 0), RootPortWithController(3, 1)};
    sim::RunResult Result = sim::RunBoard(B);
    // The decision to probe is taken after the prediction, so the rule must see the row's fields
    // with the predicted bus in place of the table's. With the original 7 in the last two rows,
    // the port would look usable.
    sim::ThunderboltFields Predicted = *B.Thunderbolt;
    Predicted.RootPortBus = R.R;
    const THUNDERBOLT_TABLE Table = sim::BuildThunderboltTable(Predicted);
    EXPECT_FALSE(RootPortProbed(&Table)) << "the rule disagrees with the driver, which did not probe";

    std::ostringstream Bus;
    Bus << std::uppercase << std::hex << R.R;
    std::vector<std::string> Expected = {DriverLog(mEntryPointName, "Get TB RootPortBus = " + Bus.str() + "\r\n")};
    if (R.TbEnable) {
      Expected.insert(Expected.end(), kRegistrationLogs.begin(), kRegistrationLogs.end());
    } else {
      Expected.push_back(DriverLog(mEntryPointName, "Thunderbolt is NOT supported\r\n"));
      Expected.push_back(DriverLog(mEntryPointName, "Disable ForcePWR GPIO\r\n"));
    }
    Expected.push_back(DriverLog(mEntryPointName, "End-2-Status = Success\r\n"));
    std::vector<sim::TraceEvent> After = AfterPrediction(Result);
    EXPECT_EQ(EntryLogs(LogTexts(After)), Expected);

    // The write count covers the whole run, so the prediction may not issue 32-bit writes either.
    // Reads are counted only from the end of the prediction, which keeps its own accesses out of
    // the check on the probe.
    EXPECT_EQ(CountOps(tbtest::EventList(Result.TraceLog), sim::TraceOp::MmioWrite32), 0u);
    EXPECT_EQ(CountOps(After, sim::TraceOp::MmioRead32), 0u);
    EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).Stalls.empty());
    EXPECT_EQ(FinalRootPortBus(Result), R.R);
    EXPECT_EQ(CountOps(After, sim::TraceOp::CreateEventEx), R.TbEnable ? 2u : 0u);
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).GpioCalls.size(), R.TbEnable ? 0u : 1u);
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57}));
    EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
    ExpectBusRegistersRestored(Result);
  }
}

// A failing CreateEventEx: its message with its own line, the ready-to-boot
// event closed if it was made, the root port restored if it was programmed,
// and the status returned without 0xC57.
TEST(EntryPoint, EventCreationFailureUndoesAndReturnsStatus) {
  // The line each registration's failure site records, from a run with the
  // breadcrumb area enabled: the message must print that same line.
  auto FailureSiteLine = [](unsigned Nth) {
    // Runs a separate boot with the breadcrumb area enabled, since the driver records no source
    // line otherwise. Nth 1 makes the ready-to-boot creation fail and Nth 2 the exit-boot-services
    // one. Taking the lines from a run keeps the expected texts valid when lines move in the
    // driver's source.
    sim::Board B = ControllerBoard();
    B.Cmos[CMOS_BREADCRUMB_ENABLE] = 1;
    B.Faults = {{sim::FaultCall::CreateEventEx, std::nullopt, Nth, EFI_OUT_OF_RESOURCES}};
    return SiteLine(sim::RunBoard(B).TraceLog, LOG_END_STATUS_AT_LINE);
  };
  const unsigned LateLine = FailureSiteLine(1);
  const unsigned ExitLine = FailureSiteLine(2);
  ASSERT_NE(LateLine, 0u);
  ASSERT_NE(ExitLine, 0u);
  // The two failure sites must have different lines; otherwise the printed number could not tell
  // which of the two registrations had failed.
  EXPECT_NE(LateLine, ExitLine);
  auto Failure = [](unsigned Line, const std::string &Status) {
    return "Log FEA-DXE-KelVrtThunderboltDxeEntryPoint(" + std::to_string(Line) + ")-End-Status = " + Status +
           "\r\n";
  };
  const std::string Restore = "MmioWrite32 0:2.1+18 = 44332211";
  struct Row {
    const char *Name;
    unsigned Nth;
    EFI_STATUS Status;
    uint8_t RootPortDevice;
    // Complete sequences, so an additional call fails the row too. They fix the order of the
    // cleanup: the failure message, then closing the first event if it exists, then the root
    // port's restore if it was programmed, then the exit with the failing status.
    std::vector<std::string> Calls;  // from the first registration message on
  } Rows[] = {
      {"first fails",
       1,
       EFI_OUT_OF_RESOURCES,
       2,
       {AsLogCall(DriverLog(mEntryPointName, "For-KelVrtThunderboltLate\r\n")), CreateLate("null", "Out of Resources"),
        Failure(LateLine, "Out of Resources"), Restore, "ModuleExit Out of Resources"}},
      {"second fails",
       2,
       EFI_DEVICE_ERROR,
       2,
       {AsLogCall(DriverLog(mEntryPointName, "For-KelVrtThunderboltLate\r\n")), CreateLate("1"), AsLogCall(DriverLog(mEntryPointName, "CreateEventEx-gEfiEventExitBootServicesGuid\r\n")),
        AsLogCall(DriverLog(mEntryPointName, "For-KelVrtThunderboltExitBootServices\r\n")), CreateExit("null", "Device Error"),
        Failure(ExitLine, "Device Error"), "CloseEvent 1 Success", Restore, "ModuleExit Device Error"}},
      {"second fails, root port not programmed",
       2,
       EFI_INVALID_PARAMETER,
       0,
       {AsLogCall(DriverLog(mEntryPointName, "For-KelVrtThunderboltLate\r\n")), CreateLate("1"), AsLogCall(DriverLog(mEntryPointName, "CreateEventEx-gEfiEventExitBootServicesGuid\r\n")),
        AsLogCall(DriverLog(mEntryPointName, "For-KelVrtThunderboltExitBootServices\r\n")), CreateExit("null", "Invalid Parameter"),
        Failure(ExitLine, "Invalid Parameter"), "CloseEvent 1 Success", "ModuleExit Invalid Parameter"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ControllerBoard();
    // Device 0 in the table makes the port unusable for the driver, although the board still has
    // it at 2:1. The final check of register 0x18 then shows that the port was left untouched,
    // whereas in the other rows it shows the restore.
    B.Thunderbolt->RootPortDevice = R.RootPortDevice;
    B.Faults = {{sim::FaultCall::CreateEventEx, std::nullopt, R.Nth, R.Status}};
    // Signalled after the failure: no notify function may run.
    B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices};
    sim::RunResult Result = sim::RunBoard(B);

    EXPECT_EQ(Result.EntryStatus, R.Status);
    EXPECT_EQ(CallTexts(AfterLog(Result, kEntry + "CreateEventEx-gEfiEventReadyToBootGuid")), R.Calls);
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56}));
    EXPECT_EQ(IndexOfOp(Result, sim::TraceOp::Notify), -1);
    // When the first creation fails there is no event to close; when the second fails, the
    // ready-to-boot event must have been closed before the driver returned, because its notify
    // function belongs to a module whose entry point failed.
    for (const sim::EventRecord &Event : Result.Events) {
      EXPECT_FALSE(Event.Open) << "event " << Event.Number;
    }
    ExpectBusRegistersRestored(Result);
    EXPECT_EQ(Result.Pci.Read32({0, 2, 1}, 0x18), 0x44332211u);
  }
}

// The platform table service cannot be located: the entry point's first two
// messages and the failure, the status returned, nothing else.
TEST(EntryPoint, TableServiceNotFound) {
  const std::string TableGuid = textrules::GuidText(gKelVrtTableProtocolGuid);
  // The two rows return different statuses, which shows that the entry point passes on what the
  // lookup gave it and does not replace it with a fixed EFI_NOT_FOUND.
  struct Row {
    const char *Name;
    bool Installed;
    std::vector<sim::Fault> Faults;
    EFI_STATUS Status;
  } Rows[] = {
      {"not installed", false, {}, EFI_NOT_FOUND},
      {"lookup fails", true, {{sim::FaultCall::LocateProtocol, gKelVrtTableProtocolGuid, 1, EFI_DEVICE_ERROR}},
       EFI_DEVICE_ERROR},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ControllerBoard();
    B.Installed.Table = R.Installed;
    B.Faults = R.Faults;
    sim::RunResult Result = sim::RunBoard(B);

    std::string Status = textrules::StatusText(R.Status);
    EXPECT_EQ(Result.EntryStatus, R.Status);
    EXPECT_EQ(LogTexts(Result), EntryLogs({"Start", "VrtInitializeDriverLib",
                                           "End-1-LocateProtocol-gKelVrtTableProtocolGuid-FAIL"}));
    EXPECT_EQ(CallTexts(AfterLog(Result, kEntry + "VrtInitializeDriverLib")),
              (std::vector<std::string>{"LocateProtocol " + TableGuid + " " + Status,
                                        AsLogCall(DriverLog(mEntryPointName, "End-1-LocateProtocol-gKelVrtTableProtocolGuid-FAIL\r\n")),
                                        "ModuleExit " + Status}));
    // Not even 0xC56 appears, because that code is posted only after the service has been located.
    // The assertion that follows must come before FinalRootPortBus, which dereferences the
    // optional without checking it.
    EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).PostCodes.empty());
    ASSERT_TRUE(Result.Thunderbolt.has_value());
    EXPECT_EQ(FinalRootPortBus(Result), 0);
  }
}

// No "$AD0" table: the tables are fetched and counted, then straight to
// 0xC57 and success, with no prediction, probe or event.
TEST(EntryPoint, NoThunderboltTableEndsWithSuccess) {
  sim::Board B = ControllerBoard();
  B.Thunderbolt.reset();
  // Three windows and an aux table are present, so the fetches can be seen to go on after "$AD0"
  // is missing: the count in the log is 3 and both other tables are reported as found.
  B.MultiBridge = std::vector<sim::MultiBridgeEntryDesc>{{0, 0, 0x3F}, {0, 0x40, 0x7F}, {0, 0x80, 0xFF}};
  // The value 0 still creates the aux table; only an unset optional leaves it out. It does not ask
  // to keep the pins, yet the calls expected below contain no GPIO call, so a missing "$AD0" table
  // is not handled like disabled Thunderbolt.
  B.AuxKeepGpios = 0;
  sim::RunResult Result = sim::RunBoard(B);

  EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(LogTexts(Result),
            EntryLogs({"Start", "VrtInitializeDriverLib", "MultiBridgeNum = 3", "End-2-Status = Success"}));
  EXPECT_EQ(CallTexts(AfterLog(Result, kEntry + "VrtInitializeDriverLib"), kPortAccessesAndLogs),
            (std::vector<std::string>{"LocateProtocol " + textrules::GuidText(gKelVrtTableProtocolGuid) + " Success",
                                      "PostCode C56", "GetTablePtr $AD0 missing", "GetTablePtr $A07 found",
                                      "GetTablePtr $AD1 found", "PostCode C57", "ModuleExit Success"}));
  EXPECT_TRUE(Result.Events.empty());
}

}  // namespace
}  // namespace tbtest
