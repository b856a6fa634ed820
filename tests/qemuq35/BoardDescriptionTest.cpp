// Tests of the QEMU q35 board description: every key lands in its own field
// and only there, every field reaches its table, and each kind of bad
// description is refused with the line and key that are wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"

namespace {

// The keys a description must have.
const std::string kRequired = "RootPortAslName=RP21\nRootPortDevice=2\nRootPortFunction=1\nCommandPort=0x200\n";

struct Parsed {
  bool Ok;
  QEMU_BOARD Board;
  BOARD_ERROR Error;
};

Parsed Parse(const std::string &Text) {
  Parsed Result;
  std::memset(&Result.Board, 0, sizeof(Result.Board));
  Result.Ok = ParseBoardDescription(Text.data(), Text.size(), &Result.Board, &Result.Error);
  return Result;
}

// A packed table's field as a value: a reference to it may be misaligned.
template <typename T>
T ValueOf(T Field) {
  return Field;
}

std::string KeyOf(const BOARD_ERROR &Error) {
  return Error.Key == nullptr ? "" : std::string(Error.Key, Error.KeyLength);
}

// One key with a value unlike its default and every other key's, and the
// field it must change: a key stored into another field, or with the wrong
// width, changes the wrong bytes.
struct KeyCase {
  const char *Line;
  std::function<void(QEMU_BOARD &)> Expect;
};

TEST(BoardDescription, EachKeyChangesItsOwnFieldOnly) {
  const KeyCase Cases[] = {
      {"RootPortAslName=TBP3", [](QEMU_BOARD &B) { B.RootPortAslName = 0x33504254; }},
      {"RootPortDevice=31", [](QEMU_BOARD &B) { B.RootPortDevice = 31; }},
      {"RootPortFunction=7", [](QEMU_BOARD &B) { B.RootPortFunction = 7; }},
      {"CommandPort=0xBEEF", [](QEMU_BOARD &B) { B.CommandPort = 0xBEEF; }},
      {"QEventSelect=0x11", [](QEMU_BOARD &B) { B.QEventSelect = 0x11; }},
      {"TbEnable=0x12", [](QEMU_BOARD &B) { B.TbEnable = 0x12; }},
      {"PortTag=0x13", [](QEMU_BOARD &B) { B.PortTag = 0x13; }},
      {"EventType=0x14", [](QEMU_BOARD &B) { B.EventType = 0x14; }},
      {"EventPin=0x15", [](QEMU_BOARD &B) { B.EventPin = 0x15; }},
      {"Rtd3Level=3", [](QEMU_BOARD &B) { B.Rtd3Level = 3; }},
      {"ResourceCommand=0x17", [](QEMU_BOARD &B) { B.ResourceCommand = 0x17; }},
      {"ExitSkipLevel=0x18", [](QEMU_BOARD &B) { B.ExitSkipLevel = 0x18; }},
      {"ExitSkipLevelEnable=0x19", [](QEMU_BOARD &B) { B.ExitSkipLevelEnable = 0x19; }},
      {"ExitSkip=0x1A", [](QEMU_BOARD &B) { B.ExitSkip = 0x1A; }},
      {"KeepGpios=0x1B", [](QEMU_BOARD &B) { B.KeepGpios = 0x1B; }},
      {"SecondRootBridgeBus=0x80", [](QEMU_BOARD &B) { B.SecondRootBridgeBus = 0x80; }},
      {"MultiBridgeIndex=15", [](QEMU_BOARD &B) { B.MultiBridgeIndex = 15; }},
      {"ForcePowerGpio=0x12345678", [](QEMU_BOARD &B) { B.ForcePowerGpio = 0x12345678; }},
      {"Rtd3PowerGpio=0x9ABCDEF0", [](QEMU_BOARD &B) { B.Rtd3PowerGpio = 0x9ABCDEF0; }},
      {"ThunderboltSsdt=0", [](QEMU_BOARD &B) { B.ThunderboltSsdt = 0; }},
      {"QEventSsdt=0", [](QEMU_BOARD &B) { B.QEventSsdt = 0; }},
      {"Rtd3Ssdt=0", [](QEMU_BOARD &B) { B.Rtd3Ssdt = 0; }},
  };
  Parsed Base = Parse(kRequired);
  ASSERT_TRUE(Base.Ok);
  for (const KeyCase &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    // A required key given again would be a repeat: replace it instead.
    std::string Key = std::string(Case.Line).substr(0, std::string(Case.Line).find('='));
    std::string Text;
    for (size_t At = 0; At < kRequired.size();) {
      size_t End = kRequired.find('\n', At);
      std::string Line = kRequired.substr(At, End - At);
      if (Line.rfind(Key + "=", 0) != 0) Text += Line + "\n";
      At = End + 1;
    }
    Parsed Got = Parse(Text + Case.Line + "\n");
    ASSERT_TRUE(Got.Ok) << KeyOf(Got.Error) << ": " << BoardFaultText(Got.Error.Fault);
    QEMU_BOARD Expected = Base.Board;
    Case.Expect(Expected);
    EXPECT_EQ(0, std::memcmp(&Expected, &Got.Board, sizeof(QEMU_BOARD)));
  }
}

TEST(BoardDescription, OptionalKeysTakeTheirDefaults) {
  Parsed Got = Parse(kRequired);
  ASSERT_TRUE(Got.Ok);
  EXPECT_EQ(Got.Board.RootPortAslName, 0x31325052u);  // "RP21", first character in bits 0-7
  EXPECT_EQ(Got.Board.CommandPort, 0x200);
  EXPECT_EQ(Got.Board.TbEnable, 0);  // as a tbsim board's "$AD0" fields: all 0
  EXPECT_EQ(Got.Board.ThunderboltSsdt, 1);
  EXPECT_EQ(Got.Board.QEventSsdt, 1);
  EXPECT_EQ(Got.Board.Rtd3Ssdt, 1);
  EXPECT_EQ(Got.Board.Rtd3Level, 0);
  EXPECT_EQ(Got.Board.ResourceCommand, 0);
}

TEST(BoardDescription, AcceptsCommentsBlanksCrLfAndSpacesAroundTheEqualsSign) {
  Parsed Got = Parse("# a board\r\n\r\n  RootPortAslName = S11_ \r\nRootPortDevice=0X1f\r\n\t# indented comment\n"
                     "RootPortFunction=0\nCommandPort=560\nPortTag=0xaB");
  ASSERT_TRUE(Got.Ok) << KeyOf(Got.Error) << ": " << BoardFaultText(Got.Error.Fault);
  EXPECT_EQ(Got.Board.RootPortAslName, 0x5F313153u);
  EXPECT_EQ(Got.Board.RootPortDevice, 0x1F);
  EXPECT_EQ(Got.Board.CommandPort, 560);
  EXPECT_EQ(Got.Board.PortTag, 0xAB);  // the last line needs no line end
}

struct RefusalCase {
  const char *What;
  std::string Text;
  BOARD_FAULT Fault;
  size_t Line;
  const char *Key;
};

TEST(BoardDescription, RefusesWhatIsWrongAndSaysWhere) {
  const std::string R = kRequired;  // four lines
  const RefusalCase Cases[] = {
      {"an empty description", "", BoardFaultEmpty, 0, ""},
      {"only comments: every required key missing", "# nothing\n", BoardFaultMissingKey, 0, "RootPortAslName"},
      {"a required key left out", "RootPortAslName=RP21\nRootPortDevice=2\nRootPortFunction=1\n",
       BoardFaultMissingKey, 0, "CommandPort"},
      {"a key given twice", R + "PortTag=1\nPortTag=2\n", BoardFaultRepeatedKey, 6, "PortTag"},
      {"a required key given twice", R + "RootPortDevice=3\n", BoardFaultRepeatedKey, 5, "RootPortDevice"},
      {"an unknown key", R + "PortTags=1\n", BoardFaultUnknownKey, 5, "PortTags"},
      {"a known key's prefix", R + "PortTa=1\n", BoardFaultUnknownKey, 5, "PortTa"},
      {"keys are case-sensitive", R + "porttag=1\n", BoardFaultUnknownKey, 5, "porttag"},
      {"a test switch is no board key", R + "StopAtServiceCall=1\n", BoardFaultUnknownKey, 5, "StopAtServiceCall"},
      {"no equals sign", R + "Rtd3Level 2\n", BoardFaultNotKeyValue, 5, "Rtd3Level 2"},
      {"no key", R + "=2\n", BoardFaultNotKeyValue, 5, ""},
      {"a word for a number", R + "Rtd3Level=two\n", BoardFaultNotANumber, 5, "Rtd3Level"},
      {"no value", R + "Rtd3Level=\n", BoardFaultNotANumber, 5, "Rtd3Level"},
      {"0x without digits", R + "Rtd3Level=0x\n", BoardFaultNotANumber, 5, "Rtd3Level"},
      {"a negative number", R + "Rtd3Level=-1\n", BoardFaultNotANumber, 5, "Rtd3Level"},
      {"a comment after the value", R + "Rtd3Level=2 # two\n", BoardFaultNotANumber, 5, "Rtd3Level"},
      {"a byte field past 0xFF", R + "Rtd3Level=256\n", BoardFaultOutOfRange, 5, "Rtd3Level"},
      {"a device past 31", "RootPortAslName=RP21\nRootPortDevice=32\n", BoardFaultOutOfRange, 2, "RootPortDevice"},
      {"a function past 7", "RootPortFunction=8\n", BoardFaultOutOfRange, 1, "RootPortFunction"},
      {"a port past 0xFFFF", "CommandPort=0x10000\n", BoardFaultOutOfRange, 1, "CommandPort"},
      {"a number past 32 bits", R + "ForcePowerGpio=0x100000000\n", BoardFaultOutOfRange, 5, "ForcePowerGpio"},
      {"a long number past 32 bits", R + "Rtd3PowerGpio=99999999999999999999999\n", BoardFaultOutOfRange, 5,
       "Rtd3PowerGpio"},
      {"an SSDT key other than 0 or 1", R + "QEventSsdt=2\n", BoardFaultOutOfRange, 5, "QEventSsdt"},
      {"a lower-case ACPI name", "RootPortAslName=rp21\n", BoardFaultNotAnAcpiName, 1, "RootPortAslName"},
      {"an ACPI name that starts with a digit", "RootPortAslName=1RP2\n", BoardFaultNotAnAcpiName, 1,
       "RootPortAslName"},
      {"an ACPI name of three characters", "RootPortAslName=RP2\n", BoardFaultNotAnAcpiName, 1, "RootPortAslName"},
      {"an ACPI name of five characters", "RootPortAslName=RP210\n", BoardFaultNotAnAcpiName, 1,
       "RootPortAslName"},
      {"an ACPI name with a dash", "RootPortAslName=RP-1\n", BoardFaultNotAnAcpiName, 1, "RootPortAslName"},
      {"lines counted past comments and blank lines", "# board\n\nRootPortDevice=99\n", BoardFaultOutOfRange, 3,
       "RootPortDevice"},
      {"a NUL byte in a line", R + std::string("PortTag=1\0", 10) + "\n", BoardFaultNotANumber, 5, "PortTag"},
  };
  for (const RefusalCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Parsed Got = Parse(Case.Text);
    EXPECT_FALSE(Got.Ok);
    EXPECT_EQ(Got.Error.Fault, Case.Fault) << BoardFaultText(Got.Error.Fault);
    EXPECT_EQ(Got.Error.Line, Case.Line);
    EXPECT_EQ(KeyOf(Got.Error), Case.Key);
  }
}

// Every field of the board reaches the table field that carries it, and the
// tables have the signatures and the one-root-bridge window.
TEST(BoardDescription, TablesCarryEveryFieldOfTheBoard) {
  Parsed Got = Parse(
      "RootPortAslName=TBP3\nRootPortDevice=4\nRootPortFunction=3\nCommandPort=0x230\nQEventSelect=0x21\n"
      "TbEnable=0x22\nPortTag=0x23\nEventType=0x24\nEventPin=0x25\nRtd3Level=0x26\nResourceCommand=0x27\n"
      "ExitSkipLevel=0x28\nExitSkipLevelEnable=0x29\nExitSkip=0x2A\nKeepGpios=0x2B\nForcePowerGpio=0x11223344\n"
      "Rtd3PowerGpio=0x55667788\n");
  ASSERT_TRUE(Got.Ok);
  BOARD_TABLES Tables;
  std::memset(&Tables, 0xEE, sizeof(Tables));
  FillBoardTables(&Got.Board, 0xB0000000, &Tables);
  EXPECT_EQ(ValueOf(Tables.Main.PcieMmioBase), 0xB0000000u);
  EXPECT_EQ(ValueOf(Tables.Main.QEventSelect), 0x21);
  EXPECT_EQ(ValueOf(Tables.Main.CommandPort), 0x230);
  const THUNDERBOLT_TABLE &Tb = Tables.Thunderbolt;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Tb.Header), 4), "$AD0");
  EXPECT_EQ(ValueOf(Tb.TbEnable), 0x22);
  EXPECT_EQ(ValueOf(Tb.PortTag), 0x23);
  EXPECT_EQ(ValueOf(Tb.MultiBridgeIndex), 0);
  EXPECT_EQ(ValueOf(Tb.RootPortDevice), 4);
  EXPECT_EQ(ValueOf(Tb.RootPortFunction), 3);
  EXPECT_EQ(ValueOf(Tb.ForcePowerGpio), 0x11223344u);
  EXPECT_EQ(ValueOf(Tb.EventType), 0x24);
  EXPECT_EQ(ValueOf(Tb.EventPin), 0x25);
  EXPECT_EQ(ValueOf(Tb.Rtd3Level), 0x26);
  EXPECT_EQ(ValueOf(Tb.Rtd3PowerGpio), 0x55667788u);
  EXPECT_EQ(ValueOf(Tb.Reserved20), 0);
  EXPECT_EQ(ValueOf(Tb.RootPortBus), 0);
  EXPECT_EQ(ValueOf(Tb.ResourceCommand), 0x27);
  EXPECT_EQ(ValueOf(Tb.ExitSkipLevel), 0x28);
  EXPECT_EQ(ValueOf(Tb.Reserved25), 0);
  EXPECT_EQ(ValueOf(Tb.ExitSkipLevelEnable), 0x29);
  EXPECT_EQ(ValueOf(Tb.ExitSkip), 0x2A);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Tables.MultiBridge.Header), 4), "$A07");
  EXPECT_EQ(GetBridgeCount(&Tables.MultiBridge), 1);
  BUS_WINDOW Window = GetBusWindow(&Tb, &Tables.MultiBridge, 1);
  EXPECT_EQ(ValueOf(Window.Base), DEFAULT_BUS_WINDOW_BASE);
  EXPECT_EQ(ValueOf(Window.Span), DEFAULT_BUS_SPAN);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Tables.Aux.Header), 4), "$AD1");
  EXPECT_EQ(ValueOf(Tables.Aux.KeepGpios), 0x2B);
}

// A second root bridge splits the bus range at its first bus: two "$A07"
// entries, and the Thunderbolt table names the one MultiBridgeIndex gives.
TEST(BoardDescription, ASecondRootBridgeMakesTwoWindows) {
  Parsed Got = Parse(std::string(kRequired) + "SecondRootBridgeBus=0x80\nMultiBridgeIndex=1\n");
  ASSERT_TRUE(Got.Ok);
  BOARD_TABLES Tables;
  FillBoardTables(&Got.Board, 0xB0000000, &Tables);
  ASSERT_EQ(GetBridgeCount(&Tables.MultiBridge), 2);
  EXPECT_EQ(ValueOf(Tables.MultiBridge.Entry[0].BusBase), 0);
  EXPECT_EQ(ValueOf(Tables.MultiBridge.Entry[0].BusLimit), 0x7F);
  EXPECT_EQ(ValueOf(Tables.MultiBridge.Entry[1].BusBase), 0x80);
  EXPECT_EQ(ValueOf(Tables.MultiBridge.Entry[1].BusLimit), 0xFF);
  EXPECT_EQ(ValueOf(Tables.Thunderbolt.MultiBridgeIndex), 1);
  EXPECT_EQ(ValueOf(GetBusWindow(&Tables.Thunderbolt, &Tables.MultiBridge, 2).Base), 0x80);
}

}  // namespace
