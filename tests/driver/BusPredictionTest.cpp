// The root-port bus prediction on modelled topologies: the buses each kind of
// bridge takes, the saved writes and their restore, and the failure ends.
#include "DriverScenario.h"

namespace tbtest {
namespace {

using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// Every saved write is a read of the register right before its write; the
// restore writes the saved bytes back in reverse order.
void ExpectRestoredInReverse(const sim::RunResult &Result, size_t SavedWrites) {
  // A saved write first reads the byte it is about to replace, so the 8-bit reads in trace order
  // are the save list itself: register and old value of each entry. The count must match exactly,
  // so one stray byte read anywhere in the boot ends this helper here.
  std::vector<ConfigAccess> Reads = Accesses(Result, sim::TraceOp::MmioRead8);
  ASSERT_EQ(Reads.size(), SavedWrites);
  // The restore's own writes are the byte writes between its message and the one that shows the
  // root port's bus. With nothing saved, both this list and the expected one must be empty.
  std::vector<ConfigAccess> Restore;
  for (const sim::TraceEvent &Event : Between(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-Restore",
                                              "FEA-DXE-KelVrtThunderboltDxeMmio-Set TB RootPortBus")) {
    if (Event.Op == sim::TraceOp::MmioWrite8) {
      Restore.push_back(Decode(Event));
    }
  }
  // The reverse order matters once a register has been saved more than once. A subordinate that
  // held 0x33, 1 and 2 before its three writes must get 2, 1 and then 0x33; oldest first would
  // leave it at 2.
  std::vector<ConfigAccess> Expected(Reads.rbegin(), Reads.rend());
  EXPECT_EQ(Restore, Expected);
  ExpectBusRegistersRestored(Result);
}

//  bus 0
//   +- 0:1.1 bridge --- 00.0 endpoint                       takes 1 (bus 1)
//   +- 0:1.2 bridge --- 00.0 bridge --- 00.0 bridge         takes 3 (buses 2-4)
//   +- 0:1.3 bridge --- 00.0 KV device                      takes 7 (buses 5-11)
//   +- 0:2.1 root port --- 00.0 controller                  secondary 12
TEST(BusPrediction, MultiBridgeExampleGivesBusTwelve) {
  sim::Board B = ThunderboltBoard(2, 1);
  // Bridges take buses in device and function order, starting at 1: bus 1, then 2 to 4, then 5 to
  // 11. The first free number, 12, goes to the root port, so moving or adding a bridge ahead of it
  // shifts every later row of the table.
  B.Pci[0] = {
      Bridge(1, 1, {0, 0, 0}, {Endpoint(0, 0)}),
      Bridge(1, 2, {0, 0, 0}, {Bridge(0, 0, {0, 0, 0}, {Bridge(0, 0, {0, 0, 0})})}),
      Bridge(1, 3, {0, 0, 0}, {Endpoint(0, 0, kKvDeviceId)}),
      RootPortWithController(2, 1),
  };
  sim::RunResult Result = sim::RunBoard(B);

  EXPECT_EQ(FinalRootPortBus(Result), 12);
  // One value is kept per register, the last one written before the restore. The outer bridge of
  // the chain therefore shows subordinate 4, although the walk gives it 2 and 3 first.
  BusWrites Written = WrittenBeforeRestore(Result);
  struct Row {
    // Bus, device, function and configuration register. In a bridge's header 0x18 is the primary
    // bus number, 0x19 the secondary and 0x1A the subordinate.
    Key Register;
    uint32_t Value;
  } Rows[] = {
      {{0, 1, 1, 0x18}, 0}, {{0, 1, 1, 0x19}, 1},  {{0, 1, 1, 0x1A}, 1},   // endpoint behind
      {{0, 1, 2, 0x18}, 0}, {{0, 1, 2, 0x19}, 2},  {{0, 1, 2, 0x1A}, 4},   // two chained bridges behind
      {{2, 0, 0, 0x18}, 2}, {{2, 0, 0, 0x19}, 3},  {{2, 0, 0, 0x1A}, 4},   // the first of the chain
      {{3, 0, 0, 0x18}, 3}, {{3, 0, 0, 0x19}, 4},  {{3, 0, 0, 0x1A}, 4},   // the second of the chain
      {{0, 1, 3, 0x18}, 0}, {{0, 1, 3, 0x19}, 5},  {{0, 1, 3, 0x1A}, 11},  // KV device behind
      {{0, 2, 1, 0x18}, 0}, {{0, 2, 1, 0x19}, 12}, {{0, 2, 1, 0x1A}, 117}, // the root port
  };
  // Equal sizes plus a successful lookup of each row make the comparison exact: every listed
  // register was written, and no other one was.
  EXPECT_EQ(Written.size(), std::size(Rows)) << "the walk wrote a register outside the table";
  for (const Row &R : Rows) {
    SCOPED_TRACE(::testing::Message() << std::get<0>(R.Register) << ":" << std::get<1>(R.Register) << "."
                                      << std::get<2>(R.Register) << " reg " << Hex(std::get<3>(R.Register), 2));
    auto Found = Written.find(R.Register);
    // The assertion has to end the test here, because the next line dereferences the iterator.
    ASSERT_NE(Found, Written.end()) << "register never written";
    EXPECT_EQ(Found->second, R.Value);
  }
  // The terms follow the bridges in scan order. The chain's 12 are 5 + 4 + 3: each of its three
  // bridges gets primary and secondary once, while the subordinates are written three, two and one
  // times, since a deeper bridge raises those above it. The KV device costs one write more than a
  // plain endpoint.
  ExpectRestoredInReverse(Result, 3 + 12 + 4 + 3);
  // The message prints the bus in hexadecimal, so 12 appears as C.
  EXPECT_TRUE(HasLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-Set TB RootPortBus = C\r\n"));
  EXPECT_TRUE(HasLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-End-3-SUCCESS\r\n"));
}

// The chained bridge's subordinate goes C, C+1, C+2 during the walk and
// back through C+1, C to its start value in the restore.
TEST(BusPrediction, ChainedSubordinateIsUndoneStepByStep) {
  sim::Board B = ThunderboltBoard(2, 1);
  // The nonzero start value 0x33 tells a true restore apart from a register that is merely cleared
  // or left at a number from the walk.
  B.Pci[0] = {Bridge(1, 1, {0, 0, 0x33}, {Bridge(0, 0, {0, 0, 0}, {Bridge(0, 0, {0, 0, 0})})}),
              RootPortWithController(2, 1)};
  sim::RunResult Result = sim::RunBoard(B);
  std::vector<uint32_t> Subordinate;
  for (const ConfigAccess &A : Accesses(Result, sim::TraceOp::MmioWrite8)) {
    if (A.Bus == 0 && A.Device == 1 && A.Function == 1 && A.Register == 0x1A) {
      Subordinate.push_back(A.Value);
    }
  }
  // The first three values come from the walk, one for the bridge itself and one for each bridge
  // found deeper. The last three are the restore taking them back.
  EXPECT_EQ(Subordinate, (std::vector<uint32_t>{1, 2, 3, 2, 1, 0x33}));
  EXPECT_EQ(FinalRootPortBus(Result), 4);
}

// What a bridge ahead of the root port takes, by what answers behind it.
TEST(BusPrediction, BusesTakenByWhatAnswersBehindABridge) {
  struct Case {
    const char *Name;
    std::vector<sim::PciFunction> Behind;
    // One more than the last bus taken by the bridge at 1.1, whose secondary is bus 1. A plain
    // device uses only that bus, giving 2; a KV or TORVA device reserves six more, giving 8.
    uint16_t RootPortBus;
    // The bridge's share comes first and the root port's three writes second. A lone bridge behind
    // makes the share 7: three for each of the two bridges, and one to raise the outer
    // subordinate.
    size_t SavedWrites;
    const char *Found;
  } Cases[] = {
      {"nothing behind", {}, 2, 3 + 3, "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found Device (ChildBus + 1)\r\n"},
      {"endpoint", {Endpoint(0, 0)}, 2, 3 + 3, "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found Device (ChildBus + 1)\r\n"},
      {"KV device", {Endpoint(0, 0, kKvDeviceId)}, 8, 4 + 3, "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found KV (ChildBus + 6)\r\n"},
      {"TORVA device", {Endpoint(0, 0, kTorvaDeviceId)}, 8, 4 + 3,
       "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found TORVA (ChildBus + 6)\r\n"},
      {"lone bridge", {Bridge(0, 0, {0, 0, 0})}, 3, 7 + 3,
       "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found Multi-Bridge (ChildBus + 2)\r\n"},
      {"bridge behind bridge", {Bridge(0, 0, {0, 0, 0}, {Bridge(0, 0, {0, 0, 0})})}, 4, 12 + 3,
       "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found Multi-Bridge (ChildBus + 3)\r\n"},
      {"bridge with interface 1", {Endpoint(0, 0, 0x12341B21, 0x06040100)}, 2, 3 + 3,
       "FEA-DXE-KelVrtThunderboltDxeMmio-5-Found Device (ChildBus + 1)\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Board B = ThunderboltBoard(2, 1);
    // The root port stays at 2.1 behind the varied bridge, so its final bus number measures how
    // many buses that bridge took. Even with nothing behind it, the bridge takes one.
    B.Pci[0] = {Bridge(1, 1, {0, 0, 0}, C.Behind), RootPortWithController(2, 1)};
    sim::RunResult Result = sim::RunBoard(B);
    EXPECT_EQ(FinalRootPortBus(Result), C.RootPortBus);
    EXPECT_TRUE(HasLog(Result, C.Found));
    ExpectRestoredInReverse(Result, C.SavedWrites);
  }
}

// The window, the span and where the root port sits decide its numbers.
TEST(BusPrediction, RootPortNumbersFromWindowAndSpan) {
  struct Case {
    const char *Name;
    uint16_t WindowBase;  // 0: a single root bridge
    uint16_t WindowLimit;
    uint8_t RootDevice, RootFunction;
    uint16_t RootPortBus;
    // Secondary bus plus span. The rows show the span as 105 when the window's limit lies at least
    // 105 above its base, and otherwise as that distance less 4: 0x7F - 0x40 is 63, giving 59, and
    // a distance of 104 gives 100.
    uint32_t Subordinate;
  } Cases[] = {
      {"first bridge on bus 0", 0, 0, 2, 1, 1, 106},
      {"device 31 function 7", 0, 0, 31, 7, 1, 106},
      {"window 0x40-0x7F gives span 59", 0x40, 0x7F, 2, 1, 0x41, 0x41 + 59},
      {"window 0x80-0xFF keeps span 105", 0x80, 0xFF, 2, 1, 0x81, (0x81 + 105) & 0xFF},
      {"window 0x40-0xA9, exactly 105 apart, keeps span 105", 0x40, 0x40 + 105, 2, 1, 0x41, 0x41 + 105},
      {"window 0x40-0xA8, 104 apart, gives span 100", 0x40, 0x40 + 104, 2, 1, 0x41, 0x41 + 100},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Board B = ThunderboltBoard(C.RootDevice, C.RootFunction);
    uint8_t RootBus = static_cast<uint8_t>(C.WindowBase);
    // A window counts only when there is more than one root bridge, so a first entry fills the
    // buses below the tested one, and index 1 selects the second entry.
    if (C.WindowBase != 0) {
      B.MultiBridge = std::vector<sim::MultiBridgeEntryDesc>{{0, 0, static_cast<uint16_t>(C.WindowBase - 1)},
                                                             {0, C.WindowBase, C.WindowLimit}};
      B.Thunderbolt->MultiBridgeIndex = 1;
    }
    B.Pci[RootBus] = {RootPortWithController(C.RootDevice, C.RootFunction)};
    sim::RunResult Result = sim::RunBoard(B);
    EXPECT_EQ(FinalRootPortBus(Result), C.RootPortBus);
    // The map's subscript yields 0 for an absent key, so on bus 0 a primary of 0 does not by
    // itself prove a write. The count of three saved writes below covers that.
    BusWrites Written = WrittenBeforeRestore(Result);
    EXPECT_EQ((Written[{RootBus, C.RootDevice, C.RootFunction, 0x18}]), RootBus);
    EXPECT_EQ((Written[{RootBus, C.RootDevice, C.RootFunction, 0x19}]), C.RootPortBus);
    EXPECT_EQ((Written[{RootBus, C.RootDevice, C.RootFunction, 0x1A}]), C.Subordinate);
    ExpectRestoredInReverse(Result, 3);
  }
}

// Window 0x40, span 59: a bridge with a lone bridge behind, then the root port.
TEST(BusPrediction, WindowAboveZeroNumbersFromItsBase) {
  sim::Board B = ThunderboltBoard(2, 1);
  B.MultiBridge = std::vector<sim::MultiBridgeEntryDesc>{{0, 0, 0x3F}, {0, 0x40, 0x7F}};
  B.Thunderbolt->MultiBridgeIndex = 1;
  // The outer bridge takes 0x41 and the bridge behind it 0x42, which leaves 0x43 for the root
  // port. Its subordinate is 0x43 + 59 = 0x7E, still inside the window.
  B.Pci[0x40] = {Bridge(1, 1, {0, 0, 0}, {Bridge(0, 0, {0, 0, 0})}), RootPortWithController(2, 1)};
  sim::RunResult Result = sim::RunBoard(B);
  BusWrites Written = WrittenBeforeRestore(Result);
  EXPECT_EQ((Written[{0x40, 1, 1, 0x18}]), 0x40u);
  EXPECT_EQ((Written[{0x40, 1, 1, 0x19}]), 0x41u);
  EXPECT_EQ((Written[{0x40, 1, 1, 0x1A}]), 0x42u);
  EXPECT_EQ((Written[{0x40, 2, 1, 0x18}]), 0x40u);
  EXPECT_EQ((Written[{0x40, 2, 1, 0x19}]), 0x43u);
  EXPECT_EQ((Written[{0x40, 2, 1, 0x1A}]), 0x7Eu);
  EXPECT_EQ(FinalRootPortBus(Result), 0x43);
}

// A secondary bus of 0xA0 with span 105 wraps the subordinate to 0x09.
TEST(BusPrediction, SubordinateWrapsModulo256) {
  sim::Board B = ThunderboltBoard(2, 1);
  // The limit is far above the base, so the span stays 105. The root port gets 0x9F + 1 = 0xA0,
  // and 0xA0 + 105 = 0x109 keeps only its low byte in the 8-bit register.
  B.MultiBridge = std::vector<sim::MultiBridgeEntryDesc>{{0, 0, 0x9E}, {0, 0x9F, 0x1FF}};
  B.Thunderbolt->MultiBridgeIndex = 1;
  B.Pci[0x9F] = {RootPortWithController(2, 1)};
  sim::RunResult Result = sim::RunBoard(B);
  EXPECT_EQ((WrittenBeforeRestore(Result)[{0x9F, 2, 1, 0x1A}]), 0x09u);
  EXPECT_EQ(FinalRootPortBus(Result), 0xA0);
}

// The scan runs out: every write undone, the window base shown, then 0.
TEST(BusPrediction, RootPortNotMetStoresZero) {
  struct Case {
    const char *Name;
    uint8_t RootDevice, RootFunction;
    std::vector<sim::PciFunction> Bus0;
    // Only bridges cause writes, so the rows with just an endpoint or an interface 1 bridge save
    // nothing. In the last two rows the bridge at 2.0 is numbered like any other bridge, since the
    // configured position lies outside functions 0 to 7 or devices 0 to 31.
    size_t SavedWrites;
  } Cases[] = {
      {"no bridge at all", 2, 1, {Endpoint(2, 1)}, 0},
      {"absent behind a bridge ahead", 2, 1, {Bridge(1, 1, {0, 0, 0})}, 3},
      {"root port with interface 1", 2, 1, {Endpoint(2, 1, 0x14831022, 0x06040100)}, 0},
      {"function 8 never matches", 2, 8, {Bridge(2, 0, {0, 0, 0})}, 3},
      {"device 32 never matches", 32, 1, {Bridge(2, 0, {0, 0, 0})}, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Board B = ThunderboltBoard(C.RootDevice, C.RootFunction);
    B.Pci[0] = C.Bus0;
    sim::RunResult Result = sim::RunBoard(B);
    EXPECT_EQ(FinalRootPortBus(Result), 0);
    EXPECT_TRUE(HasLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-Set TB RootPortBus = 0\r\n"));
    EXPECT_TRUE(HasLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-End-2-FAIL FAIL FAIL\r\n"));
    // The restore message appears only when there is something to undo.
    EXPECT_EQ(HasLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-Restore the original Bus number\r\n"),
              C.SavedWrites > 0);
    EXPECT_FALSE(HasLog(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-End-3-SUCCESS\r\n"));
    ExpectRestoredInReverse(Result, C.SavedWrites);
  }
}

// Thirteen empty bridges ahead need 39 entries: the thirteenth bridge's
// subordinate write finds the list full, and the walk ends as a failure.
TEST(BusPrediction, FullSaveListEndsTheScanAndRestoresEverything) {
  sim::Board B = ThunderboltBoard(20, 1);
  // Twelve bridges use 36 entries, and the thirteenth adds its primary and secondary as the 37th
  // and 38th. All of them sit at devices below 20, so the walk stops before it reaches the root
  // port.
  for (uint8_t Dev = 1; Dev <= 13; Dev++) {
    B.Pci[0].push_back(Bridge(Dev, 1, {0, 0, 0}));
  }
  B.Pci[0].push_back(RootPortWithController(20, 1));
  sim::RunResult Result = sim::RunBoard(B);

  std::vector<std::string> Tail;
  for (const sim::TraceEvent &Event :
       Between(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-Bus number save list full", "FEA-DXE-KelVrtThunderboltDxeEntryPoint")) {
    if (Event.Op == sim::TraceOp::Log) {
      Tail.push_back(Event.Text);
    }
  }
  // The list is compared whole, so the order counts too: the restore comes before the failure is
  // reported, and no further function step is logged in between.
  EXPECT_EQ(Tail, (std::vector<std::string>{"FEA-DXE-KelVrtThunderboltDxeMmio-Bus number save list full\r\n",
                                            "FEA-DXE-KelVrtThunderboltDxeMmio-Restore the original Bus number\r\n",
                                            "FEA-DXE-KelVrtThunderboltDxeMmio-Set TB RootPortBus = 0\r\n",
                                            "FEA-DXE-KelVrtThunderboltDxeMmio-End-2-FAIL FAIL FAIL\r\n"}));
  EXPECT_EQ(FinalRootPortBus(Result), 0);
  // Exactly 38 reads also means that the refused write never read its register: room in the list
  // is tested before the old value is fetched.
  ExpectRestoredInReverse(Result, 38);
  // The thirteenth bridge got its primary and secondary, never its subordinate.
  BusWrites Written = WrittenBeforeRestore(Result);
  EXPECT_EQ((Written.count({0, 13, 1, 0x19})), 1u);
  EXPECT_EQ((Written.count({0, 13, 1, 0x1A})), 0u);
}

// The message order of one function step, by what the function is.
TEST(BusPrediction, MessagesOfEachKindOfFunction) {
  sim::Board B = ThunderboltBoard(2, 1);
  // The bridge at 2.2 sits right after the root port, so a walk that went on too far would have
  // something to find there.
  B.Pci[0] = {Endpoint(1, 0), Bridge(1, 1, {0, 0, 0}), RootPortWithController(2, 1), Bridge(2, 2, {0, 0, 0})};
  sim::RunResult Result = sim::RunBoard(B);
  std::vector<std::string> Device1, Device2;
  bool InDevice1 = false;
  for (const std::string &Text : LogTexts(Result)) {
    // Collection starts at the first message for 1.0 and stops on the message after A-Bus, so the
    // A-Bus line itself is still kept. Position alone would not do, because the Found Device
    // message carries no device number.
    InDevice1 = InDevice1 || Text.find("-[1:0]") != std::string::npos;
    if (InDevice1 && Device1.empty() == false && Device1.back().find("A-Bus") != std::string::npos) {
      InDevice1 = false;
    }
    if (InDevice1 && Text.find("FEA-DXE-KelVrtThunderboltDxeMmio-") == 0) {
      Device1.push_back(Text);
    }
    if (Text.find("-[2:") != std::string::npos) {
      Device2.push_back(Text);
    }
  }
  const std::string P = DriverLog(mMmioName, "");
  // Device 1: a present endpoint, a bridge with nothing behind, six absent.
  std::vector<std::string> Expected = {P + "1-Bus = 0-[1:0]\r\n", P + "2-Bus = 0-[1:0]\r\n",
                                       P + "7-Bus = 0-[1:0]\r\n", P + "8-Bus = 0-[1:0]\r\n",
                                       P + "1-Bus = 0-[1:1]\r\n", P + "2-Bus = 0-[1:1]\r\n",
                                       P + "3-Bus = 0-[1:1]\r\n", P + "5-Found Device (ChildBus + 1)\r\n",
                                       P + "5-Bus = 0-[1:1]\r\n", P + "6-Bus = 0-[1:1]\r\n",
                                       P + "7-Bus = 0-[1:1]\r\n", P + "8-Bus = 0-[1:1]\r\n"};
  // An absent function logs only steps 1 and 8. Function 0 and function 1 being present does not
  // shorten the scan: all eight functions are tried before A-Bus closes the device.
  for (int Fn = 2; Fn < 8; Fn++) {
    Expected.push_back(P + "1-Bus = 0-[1:" + std::to_string(Fn) + "]\r\n");
    Expected.push_back(P + "8-Bus = 0-[1:" + std::to_string(Fn) + "]\r\n");
  }
  Expected.push_back(P + "A-Bus = 0\r\n");
  EXPECT_EQ(Device1, Expected);
  // Device 2: absent function 0, the root port, and nothing after it is read.
  EXPECT_EQ(Device2, (std::vector<std::string>{P + "1-Bus = 0-[2:0]\r\n", P + "8-Bus = 0-[2:0]\r\n",
                                               P + "1-Bus = 0-[2:1]\r\n", P + "2-Bus = 0-[2:1]\r\n",
                                               P + "3-Bus = 0-[2:1]\r\n", P + "4-Bus = 0-[2:1]\r\n",
                                               P + "9-Bus = 2-[2:1]\r\n"}));
  for (const ConfigAccess &A : Accesses(Result, sim::TraceOp::MmioRead32)) {
    EXPECT_FALSE(A.Bus == 0 && A.Device == 2 && A.Function == 2) << "function after the root port was read";
  }
}

// Device or function 0, or no Thunderbolt table: no configuration access.
TEST(BusPrediction, NoUsableRootPortMakesNoConfigurationAccess) {
  struct Case {
    const char *Name;
    bool HasTable;
    uint8_t RootDevice, RootFunction;
    const char *Message;
  } Cases[] = {
      {"device 0", true, 0, 1, "FEA-DXE-KelVrtThunderboltDxeMmio-End-1-FAIL FAIL FAIL\r\n"},
      {"function 0", true, 2, 0, "FEA-DXE-KelVrtThunderboltDxeMmio-End-1-FAIL FAIL FAIL\r\n"},
      {"no table", false, 2, 1, "FEA-DXE-KelVrtThunderboltDxeMmio-Thunderbolt is NOT supported\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Board B = ThunderboltBoard(C.RootDevice, C.RootFunction);
    // A recognisable start value shows that the early exit leaves the field alone, where a failed
    // scan would store 0. It is set before the table is dropped, since there is nothing to
    // dereference afterwards.
    B.Thunderbolt->RootPortBus = 0x21;
    if (!C.HasTable) {
      B.Thunderbolt.reset();
    }
    // A real root port is present at 2.1 in every row, so the absence of accesses comes from the
    // configuration and not from an empty bus.
    B.Pci[0] = {RootPortWithController(2, 1)};
    sim::RunResult Result = sim::RunBoard(B);
    if (C.HasTable) {
      EXPECT_TRUE(HasLog(Result, C.Message));
      EXPECT_EQ(FinalRootPortBus(Result), 0x21);
      for (sim::TraceOp Op : {sim::TraceOp::MmioRead8, sim::TraceOp::MmioRead32, sim::TraceOp::MmioWrite8}) {
        EXPECT_TRUE(EventsWithOp(Result, Op).empty()) << sim::TraceOpName(Op);
      }
    } else {
      EXPECT_TRUE(EventsWithOp(Result, sim::TraceOp::MmioRead32).empty());
    }
  }
}

// Without a multi-bridge table, or with a single root bridge whatever its
// window, bus 0 is scanned with span 105.
TEST(BusPrediction, NoOrOneEntryMultiBridgeTableScansBusZero) {
  struct Case {
    const char *Name;
    std::optional<std::vector<sim::MultiBridgeEntryDesc>> Table;
    const char *Count;
  } Cases[] = {
      {"no table", std::nullopt, "FEA-DXE-KelVrtThunderboltDxeMmio-MultiBridgeNum = 0\r\n"},
      {"one entry, window 0x40-0x7F", std::vector<sim::MultiBridgeEntryDesc>{{0, 0x40, 0x7F}},
       "FEA-DXE-KelVrtThunderboltDxeMmio-MultiBridgeNum = 1\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Board B = ThunderboltBoard(2, 1);
    B.MultiBridge = C.Table;
    // The root port sits on bus 0 only. Had the single entry's window been used, bus 0x40 would
    // have been scanned and nothing found.
    B.Pci[0] = {RootPortWithController(2, 1)};
    sim::RunResult Result = sim::RunBoard(B);
    EXPECT_TRUE(HasLog(Result, C.Count));
    EXPECT_EQ(FinalRootPortBus(Result), 1) << "bus 0 not scanned";
    // With that window's span of 59 the subordinate would be 60; 1 + 105 gives 106.
    EXPECT_EQ((WrittenBeforeRestore(Result)[{0, 2, 1, 0x1A}]), 106u) << "span is not 105";
  }
}

}  // namespace
}  // namespace tbtest
