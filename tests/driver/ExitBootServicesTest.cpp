// The exit-boot-services handler on the model: the resource-assignment
// command and its 10 ms stall, the skip rules, what must answer on the root
// port's secondary bus, the once-only flag and the closing of the event.
#include <functional>

#include "DriverScenario.h"
#include "sim/PlatformTableLayout.h"
#include "sim/TextRules.h"

namespace tbtest {
namespace {

const std::string kTableGuid = textrules::GuidText(gKelVrtTableProtocolGuid);
const std::string kExit = "KelVrtThunderboltExitBootServices";
constexpr uint8_t kResourceCommand = 0x5A;


const std::vector<std::string> kOpening = {
    AsLogCall(DriverLog(mExitBootServicesName, "Start\r\n")), AsLogCall(DriverLog(mExitBootServicesName, "From-")),
    "Log KelVrtThunderboltDxeEntryPoint-CreateEventEx-gEfiEventExitBootServicesGuid\r\n"};

// Root port 0:2.1 with its secondary bus already numbered 1 (as enumeration
// left it), the controller there; only exit-boot-services is signalled.
sim::Board ExitBoard() {
  sim::Board B = ThunderboltBoard(2, 1);
  B.Pci[0] = {RootPortWithController(2, 1)};
  B.Pci[0][0].Bus = {0, 1, 1};
  B.Thunderbolt->ResourceCommand = kResourceCommand;
  B.Events = {sim::BoardEvent::ExitBootServices};
  return B;
}

// The calls of a run that gets past the lookup, from the table fetch on.
std::vector<std::string> WorkingRun(const std::vector<std::string> &Work, unsigned Event = 2) {
  std::vector<std::string> Calls = kOpening;
  Calls.insert(Calls.end(), {AsLogCall(DriverLog(mExitBootServicesName, "if (!TBExitBootInvoked)\r\n")), AsLogCall(DriverLog(mExitBootServicesName, "LocateProtocol-gKelVrtTableProtocolGuid\r\n")),
                             "LocateProtocol " + kTableGuid + " Success", "GetTablePtr $AD0 found"});
  Calls.insert(Calls.end(), Work.begin(), Work.end());
  Calls.insert(Calls.end(), {"CloseEvent " + std::to_string(Event) + " Success", AsLogCall(DriverLog(mExitBootServicesName, "End-2-Status=Success\r\n"))});
  return Calls;
}

const std::vector<std::string> kCommand = {AsLogCall(DriverLog(mExitBootServicesName, "Do TB resource assign\r\n")), "IoWrite8 B3 21", "IoWrite8 B2 5A",
                                           "Stall 10000"};

std::vector<std::string> ReadThenCommand(const std::string &Read) {
  std::vector<std::string> Calls = {Read};
  Calls.insert(Calls.end(), kCommand.begin(), kCommand.end());
  return Calls;
}

TEST(ExitBootServices, SendsTheCommandThenStallsAndClosesItsEvent) {
  sim::RunResult Result = sim::RunBoard(ExitBoard());
  ASSERT_EQ(Result.Thunderbolt->RootPortBus, 1);
  std::vector<sim::TraceEvent> Run = HandlerRun(Result, kExit);
  ASSERT_FALSE(Run.empty());
  EXPECT_EQ(CallText(Run[0]), "Notify " + kExit);
  Run.erase(Run.begin());
  EXPECT_EQ(CallTexts(Run), WorkingRun(ReadThenCommand("MmioRead32 1:0.0+8 = 6040000")));
  ASSERT_EQ(sim::ServiceCallsOf(Result.TraceLog).IoWrites.size(), 2u);
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).IoWrites[0].Port, 0xB3);
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).IoWrites[1].Value, kResourceCommand);
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).Stalls.back(), 10000u);
  ASSERT_EQ(Result.Events.size(), 2u);
  EXPECT_TRUE(Result.Events[0].Open) << "the ready-to-boot event is not this handler's";
  EXPECT_FALSE(Result.Events[1].Open);
}

// The command goes out only with runtime D3 level 0 and no skip: ExitSkip,
// or ExitSkipLevelEnable with a level below 3. The class register is read
// in every case; the port sum is 16 bits wide and wraps there.
TEST(ExitBootServices, SkipRulesHoldTheCommandBack) {
  struct Case {
    uint8_t Rtd3Level, ExitSkipLevel, ExitSkipLevelEnable, ExitSkip;
    uint16_t CommandPort;
    bool Sent;
  } Cases[] = {
      {0, 0, 0, 0, 0xB2, true},    {1, 0, 0, 0, 0xB2, false},   {2, 0, 0, 0, 0xB2, false},
      {255, 0, 0, 0, 0xB2, false}, {0, 0, 1, 0, 0xB2, false},   {0, 1, 1, 0, 0xB2, false},
      {0, 2, 1, 0, 0xB2, false},   {0, 3, 1, 0, 0xB2, true},    {0, 0xFF, 1, 0, 0xB2, true},
      {0, 0, 0, 1, 0xB2, false},   {0, 5, 1, 0x80, 0xB2, false}, {0, 5, 0, 1, 0xB2, false},
      {0, 0, 0, 0, 0xFFFF, true},  {0, 0, 0, 0, 0x0000, true},   {0, 0, 0, 0, 0x1B2, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "Rtd3Level " << int(C.Rtd3Level) << ", ExitSkipLevel " << int(C.ExitSkipLevel)
                                      << ", ExitSkipLevelEnable " << int(C.ExitSkipLevelEnable) << ", ExitSkip "
                                      << int(C.ExitSkip) << ", CommandPort " << Hex(C.CommandPort));
    sim::Board B = ExitBoard();
    B.CommandPort = C.CommandPort;
    B.Thunderbolt->Rtd3Level = C.Rtd3Level;
    B.Thunderbolt->ExitSkipLevel = C.ExitSkipLevel;
    B.Thunderbolt->ExitSkipLevelEnable = C.ExitSkipLevelEnable;
    B.Thunderbolt->ExitSkip = C.ExitSkip;
    // The rule the account explains by says the same as the driver does.
    const THUNDERBOLT_TABLE Table = sim::BuildThunderboltTable(*B.Thunderbolt);
    EXPECT_EQ(ExitCommandHold(&Table) == ExitCommandSent, C.Sent);
    sim::RunResult Result = sim::RunBoard(B);
    std::vector<sim::TraceEvent> Run = HandlerRun(Result, kExit);
    ASSERT_FALSE(Run.empty());
    Run.erase(Run.begin());
    std::vector<std::string> Work = {"MmioRead32 1:0.0+8 = 6040000"};
    if (C.Sent) {
      Work.insert(Work.end(), {AsLogCall(DriverLog(mExitBootServicesName, "Do TB resource assign\r\n")),
                               "IoWrite8 " + Hex(static_cast<uint16_t>(C.CommandPort + 1), 2) + " 21",
                               "IoWrite8 " + Hex(C.CommandPort, 2) + " 5A", "Stall 10000"});
    }
    EXPECT_EQ(CallTexts(Run), WorkingRun(Work));
  }
}

// What answers at RootPortBus:0.0 when the event fires: a PCI-to-PCI bridge
// with programming interface 0, whatever its revision. The hierarchy is
// read as it stands; the entry point would have refused most of these, so
// the handler runs by hand on a table that names bus 3.
TEST(ExitBootServices, OnlyAPciToPciBridgeGetsTheCommand) {
  struct Case {
    const char *What;
    std::optional<uint32_t> Class;  // nothing at 3:0.0 when empty
    bool Sent;
  } Cases[] = {
      {"bridge", 0x06040000, true},
      {"bridge with a revision", 0x060400A5, true},
      {"subtractive-decode bridge", 0x06040100, false},
      {"other bridge class", 0x06070000, false},
      {"endpoint", kEndpointClass, false},
      {"nothing answers", std::nullopt, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ExitBoard();
    B.Pci = {};
    if (C.Class) {
      B.Pci[3] = {Endpoint(0, 0, 0x15EA8086, *C.Class)};
    }
    B.Thunderbolt->RootPortBus = 3;
    HandlerBench Bench(B);
    EFI_EVENT Event = Bench.CreateEvent(KelVrtThunderboltExitBootServices, gEfiEventExitBootServicesGuid);
    // The class register's address from RootPortBus 3, as the handler works it out.
    std::string Read = "MmioRead32 E0300008 = " + Hex(C.Class.value_or(0xFFFFFFFF));
    EXPECT_EQ(CallTexts(Bench.Call(KelVrtThunderboltExitBootServices, Event), kPortAccesses, AddressForm::Raw),
              WorkingRun(C.Sent ? ReadThenCommand(Read) : std::vector<std::string>{Read}, 1));
  }
}

// No table, Thunderbolt off or a port field 0: nothing is read or written,
// but the flag is set and the event closed.
TEST(ExitBootServices, AnUnconfiguredPortIsNotTouched) {
  struct Case {
    const char *What;
    std::function<void(sim::Board &)> Setup;
    EXIT_TABLE_FIELD ZeroField;
  } Cases[] = {
      {"no $AD0", [](sim::Board &B) { B.Thunderbolt.reset(); }, ExitTableComplete},
      {"TbEnable 0", [](sim::Board &B) { B.Thunderbolt->TbEnable = 0; }, ExitTableTbEnableZero},
      {"RootPortDevice 0", [](sim::Board &B) { B.Thunderbolt->RootPortDevice = 0; }, ExitTableRootPortDeviceZero},
      {"RootPortFunction 0", [](sim::Board &B) { B.Thunderbolt->RootPortFunction = 0; },
       ExitTableRootPortFunctionZero},
      {"RootPortBus 0", [](sim::Board &B) { B.Thunderbolt->RootPortBus = 0; }, ExitTableRootPortBusZero},
      {"device and bus 0, device first", [](sim::Board &B) { B.Thunderbolt->RootPortDevice = B.Thunderbolt->RootPortBus = 0; },
       ExitTableRootPortDeviceZero},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B = ExitBoard();
    B.Thunderbolt->RootPortBus = 1;
    C.Setup(B);
    if (B.Thunderbolt) {
      const THUNDERBOLT_TABLE Table = sim::BuildThunderboltTable(*B.Thunderbolt);
      EXPECT_EQ(ExitTableZeroField(&Table), C.ZeroField);
    }
    HandlerBench Bench(B);
    EFI_EVENT Event = Bench.CreateEvent(KelVrtThunderboltExitBootServices, gEfiEventExitBootServicesGuid);
    std::vector<std::string> Expected = WorkingRun({}, 1);
    if (!B.Thunderbolt) {
      std::replace(Expected.begin(), Expected.end(), std::string("GetTablePtr $AD0 found"),
                   std::string("GetTablePtr $AD0 missing"));
    }
    EXPECT_EQ(CallTexts(Bench.Call(KelVrtThunderboltExitBootServices, Event)), Expected);
    // The flag is set: a second call only logs and closes.
    EXPECT_EQ(CallTexts(Bench.Call(KelVrtThunderboltExitBootServices, Event)),
              (std::vector<std::string>{kOpening[0], kOpening[1], kOpening[2], "CloseEvent 1 Invalid Parameter",
                                        AsLogCall(DriverLog(mExitBootServicesName, "End-2-Status=Success\r\n"))}));
  }
}

// Ready-to-boot found RootPortBus 0 and cleared the port's device and
// function: exit-boot-services then finds no port either.
TEST(ExitBootServices, APortClearedAtReadyToBootStaysAlone) {
  sim::Board B = ExitBoard();
  B.Pci[0] = {Bridge(2, 1, {0, 1, 1}, {Endpoint(0, 0)}, 0x14831022)};  // the probe refuses an endpoint
  B.Events = {sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices};
  sim::RunResult Result = sim::RunBoard(B);
  ASSERT_EQ(Result.Thunderbolt->RootPortBus, 0);
  EXPECT_EQ(Result.Thunderbolt->RootPortDevice, 0);
  std::vector<sim::TraceEvent> Run = HandlerRun(Result, kExit);
  ASSERT_FALSE(Run.empty());
  Run.erase(Run.begin());
  EXPECT_EQ(CallTexts(Run), WorkingRun({}));
  EXPECT_TRUE(sim::ServiceCallsOf(Result.TraceLog).IoWrites.empty());
}

// The closed event is not signalled again; called once more by hand, the
// handler finds its flag set, closes its event and does nothing else.
TEST(ExitBootServices, RunsOncePerBoot) {
  sim::Board B = ExitBoard();
  B.Events = {sim::BoardEvent::ExitBootServices, sim::BoardEvent::ExitBootServices};
  sim::RunResult Result = sim::RunBoard(B);
  EXPECT_EQ(EventsWithOp(Result, sim::TraceOp::Notify).size(), 1u);
  EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).IoWrites.size(), 2u);

  B.Thunderbolt->RootPortBus = 1;
  HandlerBench Bench(B);
  EFI_EVENT Event = Bench.CreateEvent(KelVrtThunderboltExitBootServices, gEfiEventExitBootServicesGuid);
  EFI_EVENT Other = Bench.CreateEvent(KelVrtThunderboltExitBootServices, gEfiEventExitBootServicesGuid);
  Bench.Call(KelVrtThunderboltExitBootServices, Event);
  EXPECT_EQ(CallTexts(Bench.Call(KelVrtThunderboltExitBootServices, Other)),
            (std::vector<std::string>{kOpening[0], kOpening[1], kOpening[2], "CloseEvent 2 Success",
                                      AsLogCall(DriverLog(mExitBootServicesName, "End-2-Status=Success\r\n"))}));
}

// A failed lookup logs End-1 with its status and returns: the flag stays
// clear and the event open, so the next signal does the whole work.
TEST(ExitBootServices, AFailedLookupLeavesTheEventOpen) {
  sim::Board B = ExitBoard();
  B.Faults = {{sim::FaultCall::LocateProtocol, gKelVrtTableProtocolGuid, 2, EFI_NOT_FOUND}};
  B.Events = {sim::BoardEvent::ExitBootServices, sim::BoardEvent::ExitBootServices};
  sim::RunResult Result = sim::RunBoard(B);

  std::vector<sim::TraceEvent> First = HandlerRun(Result, kExit, 0);
  ASSERT_FALSE(First.empty());
  First.erase(First.begin());
  std::vector<std::string> Expected = kOpening;
  Expected.insert(Expected.end(), {AsLogCall(DriverLog(mExitBootServicesName, "if (!TBExitBootInvoked)\r\n")), AsLogCall(DriverLog(mExitBootServicesName, "LocateProtocol-gKelVrtTableProtocolGuid\r\n")),
                                   "LocateProtocol " + kTableGuid + " Not Found", AsLogCall(DriverLog(mExitBootServicesName, "End-1-Status=Not Found\r\n"))});
  EXPECT_EQ(CallTexts(First), Expected);

  std::vector<sim::TraceEvent> Second = HandlerRun(Result, kExit, 1);
  ASSERT_FALSE(Second.empty());
  Second.erase(Second.begin());
  EXPECT_EQ(CallTexts(Second), WorkingRun(ReadThenCommand("MmioRead32 1:0.0+8 = 6040000")));
  EXPECT_FALSE(Result.Events[1].Open);
}

}  // namespace
}  // namespace tbtest
