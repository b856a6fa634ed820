// Tests of the QEMU q35 board description: the text tbsim writes for a
// board file reads back as the very tables tbsim builds for it, a field
// left out has the board file's default, each path lands in its own field,
// and each kind of bad description is refused with the line and key that
// are wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"
#include "sim/BoardLoader.h"
#include "sim/PlatformTableLayout.h"
#include "sim/ServiceDescription.h"

namespace {

struct Parsed {
  bool Ok;
  QEMU_BOARD Board;
  BOARD_ERROR Error;
};

Parsed Parse(const std::string &Text) {
  Parsed Result;
  std::memset(&Result.Board, 0xEE, sizeof(Result.Board));
  Result.Ok = ParseBoardDescription(Text.data(), Text.size(), &Result.Board, &Result.Error);
  return Result;
}

// The key is taken by its length and not up to a zero. An error without a key gives "", the form
// in which the refusal table states it.
std::string KeyOf(const BOARD_ERROR &Error) {
  return Error.Key == nullptr ? "" : std::string(Error.Key, Error.KeyLength);
}

std::string Why(const Parsed &Got) { return KeyOf(Got.Error) + ": " + BoardFaultText(Got.Error.Fault); }

template <typename T>
bool SameBytes(const T &A, const T &B) {
  return std::memcmp(&A, &B, sizeof(T)) == 0;
}

// The service's board against tbsim's for the same board file: every table
// byte for byte (headers and the "$A07" end mark included), which tables
// there are, the root port's name and every event pin.
void ExpectServesAsTbsim(const sim::Board &Board, const QEMU_BOARD &Got) {
  sim::PlatformTables Tables = sim::BuildPlatformTables(Board);
  EXPECT_TRUE(SameBytes(Got.Main, Tables.Main));
  ASSERT_EQ(Got.HasThunderbolt != 0, Tables.Thunderbolt.has_value());
  if (Tables.Thunderbolt) {
    EXPECT_TRUE(SameBytes(Got.Thunderbolt, *Tables.Thunderbolt));
  }
  ASSERT_EQ(Got.HasMultiBridge != 0, Tables.MultiBridge.has_value());
  if (Tables.MultiBridge) {
    EXPECT_TRUE(SameBytes(Got.MultiBridge, *Tables.MultiBridge));
    EXPECT_EQ(Got.MultiBridgeCount, Board.MultiBridge->size());
  }
  ASSERT_EQ(Got.HasAux != 0, Tables.Aux.has_value());
  if (Tables.Aux) {
    EXPECT_TRUE(SameBytes(Got.Aux, *Tables.Aux));
  }
  EXPECT_EQ(Got.RootPortAslName, Board.RootPortAslName);
  for (unsigned Pin = 0; Pin < 256; Pin++) {
    auto Listed = Board.EventPinToGpe.find(static_cast<uint8_t>(Pin));
    EXPECT_EQ(BoardEventPinToGpe(&Got, static_cast<UINT8>(Pin)),
              Listed == Board.EventPinToGpe.end() ? Pin : Listed->second)
        << "pin " << Pin;
  }
}

// Every example board, and boards at the schema's edges: what tbsim writes
// is what the service reads.
TEST(BoardDescription, WhatTbsimWritesReadsAsTheTablesTbsimBuilds) {
  std::vector<std::pair<std::string, sim::Board>> Boards;
  for (const auto &Entry : std::filesystem::directory_iterator(TB_SOURCE_DIR "/boards")) {
    if (Entry.path().extension() == ".json") {
      Boards.emplace_back(Entry.path().filename().string(), sim::LoadBoardFile(Entry.path().string()));
    }
  }
  ASSERT_GT(Boards.size(), 5u);
  const struct {
    const char *What;
    const char *Json;
  } Edges[] = {
      {"no table at all", R"({"thunderbolt": null, "multi_bridge": null, "aux": null})"},
      {"a multi-bridge table without entries", R"({"multi_bridge": []})"},
      {"sixteen entries: no end mark", R"({"multi_bridge": [{"bus_base":0,"bus_limit":1},{"bus_base":2,"bus_limit":3},
         {"bus_base":4,"bus_limit":5},{"bus_base":6,"bus_limit":7},{"bus_base":8,"bus_limit":9},
         {"bus_base":10,"bus_limit":11},{"bus_base":12,"bus_limit":13},{"bus_base":14,"bus_limit":15},
         {"bus_base":16,"bus_limit":17},{"bus_base":18,"bus_limit":19},{"bus_base":20,"bus_limit":21},
         {"bus_base":22,"bus_limit":23},{"bus_base":24,"bus_limit":25},{"bus_base":26,"bus_limit":27},
         {"tag":"0xFE","bus_base":28,"bus_limit":29},{"tag":7,"bus_base":"0xFFFF","bus_limit":"0xFFFF"}]})"},
      {"every field at its widest",
       R"({"platform": {"pcie_mmio_base": "0xFFFFFFFF", "command_port": "0xFFFF", "qevent_select": 255},
           "thunderbolt": {"tb_enable": 255, "force_power_gpio": "0xFFFFFFFF", "root_port_bus": 255,
                           "exit_skip": 255, "rtd3_power_gpio": "0x80000001"},
           "aux": {"keep_gpios": 0}, "root_port_asl_name": "_9Z_",
           "event_pin_to_gpe": {"0": 255, "0x40": "0x41", "255": 0}})"},
  };
  for (const auto &Edge : Edges) Boards.emplace_back(Edge.What, sim::ParseBoard(Edge.Json, "edge.json", "."));
  for (const auto &[Name, Board] : Boards) {
    SCOPED_TRACE(Name);
    std::string Text = sim::ServiceDescriptionText(Board, Name);
    Parsed Got = Parse(Text);
    ASSERT_TRUE(Got.Ok) << Why(Got) << " in\n" << Text;
    ExpectServesAsTbsim(Board, Got.Board);
  }
}

// A description that leaves every field out is tbsim's board without
// fields: its defaults, the "$AD0" table present and empty, no "$A07" or
// "$AD1".
TEST(BoardDescription, AFieldLeftOutHasTheBoardFilesDefault) {
  Parsed Got = Parse("# nothing but a comment\n");
  ASSERT_TRUE(Got.Ok) << Why(Got);
  ExpectServesAsTbsim(sim::ParseBoard("{}", "empty.json", "."), Got.Board);
}

// One path with a value unlike its default, and what it must change: a path
// stored into another field, or with the wrong width, changes the wrong
// bytes. One field of each table and each width.
struct PathCase {
  const char *Line;
  // Makes the one expected change on a copy of the board parsed from the required keys alone.
  std::function<void(QEMU_BOARD &)> Expect;
};

TEST(BoardDescription, EachPathChangesItsOwnFieldOnly) {
  const PathCase Cases[] = {
      {"platform.pcie_mmio_base=0xB0000000", [](QEMU_BOARD &B) { B.Main.PcieMmioBase = 0xB0000000; }},
      {"platform.command_port=0xBEEF", [](QEMU_BOARD &B) { B.Main.CommandPort = 0xBEEF; }},
      {"platform.qevent_select=0x11", [](QEMU_BOARD &B) { B.Main.QEventSelect = 0x11; }},
      {"thunderbolt.port_tag=0x13", [](QEMU_BOARD &B) { B.Thunderbolt.PortTag = 0x13; }},
      {"thunderbolt.force_power_gpio=0x12345678", [](QEMU_BOARD &B) { B.Thunderbolt.ForcePowerGpio = 0x12345678; }},
      {"thunderbolt.root_port_bus=0x7", [](QEMU_BOARD &B) { B.Thunderbolt.RootPortBus = 7; }},
      {"thunderbolt.exit_skip=0x1A", [](QEMU_BOARD &B) { B.Thunderbolt.ExitSkip = 0x1A; }},
      {"thunderbolt=null", [](QEMU_BOARD &B) { B.HasThunderbolt = FALSE; }},
      {"aux.keep_gpios=0x1B",
       [](QEMU_BOARD &B) {
         B.HasAux = TRUE;
         B.Aux.KeepGpios = 0x1B;
       }},
      {"aux=null", [](QEMU_BOARD &) {}},
      {"multi_bridge=[]", [](QEMU_BOARD &B) { B.HasMultiBridge = TRUE; }},
      {"multi_bridge.0.bus_limit=0x7F\nmulti_bridge.0.bus_base=0x10",
       [](QEMU_BOARD &B) {
         B.HasMultiBridge = TRUE;
         B.MultiBridgeCount = 1;
         B.MultiBridge.Entry[0] = {0, {0, 0}, 0x10, 0x7F, 0};
         B.MultiBridge.Entry[1].EntryTag = MULTI_BRIDGE_END_TAG;
       }},
      {"root_port_asl_name=TBP3", [](QEMU_BOARD &B) { B.RootPortAslName = 0x33504254; }},
      {"event_pin_to_gpe.0x40=0x51", [](QEMU_BOARD &B) { B.EventPinToGpe[0x40] = 0x51; }},
      {"event_pin_to_gpe.7=0", [](QEMU_BOARD &B) { B.EventPinToGpe[7] = 0; }},
  };
  Parsed Base = Parse("#\n");
  ASSERT_TRUE(Base.Ok);
  for (const PathCase &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    Parsed Got = Parse(std::string(Case.Line) + "\n");
    ASSERT_TRUE(Got.Ok) << Why(Got);
    QEMU_BOARD Expected = Base.Board;
    Case.Expect(Expected);
    EXPECT_TRUE(SameBytes(Expected, Got.Board));
  }
}

TEST(BoardDescription, AcceptsCommentsBlanksCrLfAndSpacesAroundTheEqualsSign) {
  Parsed Got = Parse("# a board\r\n\r\n  root_port_asl_name = S11_ \r\nthunderbolt.root_port_device=0X1f\r\n"
                     "\t# indented comment\nmulti_bridge.0x1.bus_base=1\nmulti_bridge.1.bus_limit=2\n"
                     "multi_bridge.0.bus_base=0\nmulti_bridge.0.bus_limit=0\nplatform.command_port=560\n"
                     "thunderbolt.port_tag=0xaB");
  ASSERT_TRUE(Got.Ok) << Why(Got);
  EXPECT_EQ(Got.Board.RootPortAslName, 0x5F313153u);
  EXPECT_EQ(Got.Board.Thunderbolt.RootPortDevice, 0x1F);
  EXPECT_EQ(Got.Board.Main.CommandPort, 560);
  EXPECT_EQ(Got.Board.MultiBridgeCount, 2);
  EXPECT_EQ(Got.Board.Thunderbolt.PortTag, 0xAB);  // the last line needs no line end
}

struct RefusalCase {
  const char *What;
  std::string Text;
  BOARD_FAULT Fault;
  // Counted from 1. It is 0 when the fault lies in the description as a whole, such as a missing
  // key, and not in one line.
  size_t Line;
  // For a line without an equals sign this is the whole line; for a line that starts with the sign
  // it is empty.
  const char *Key;
};

TEST(BoardDescription, RefusesWhatIsWrongAndSaysWhere) {
  const std::string R = "root_port_asl_name=RP21\nplatform.command_port=0x200\n";  // two lines
  const RefusalCase Cases[] = {
      {"an empty description", "", BoardFaultEmpty, 0, ""},
      {"a path given twice", R + "thunderbolt.port_tag=1\nthunderbolt.port_tag=2\n", BoardFaultRepeatedKey, 4,
       "thunderbolt.port_tag"},
      {"a name given twice", R + "root_port_asl_name=RP22\n", BoardFaultRepeatedKey, 3, "root_port_asl_name"},
      {"a pin given twice, spelled apart", "event_pin_to_gpe.64=1\nevent_pin_to_gpe.0x40=2\n", BoardFaultRepeatedKey,
       2, "event_pin_to_gpe.0x40"},
      {"an entry's field given twice", "multi_bridge.0.tag=1\nmulti_bridge.00.tag=2\n", BoardFaultRepeatedKey, 2,
       "multi_bridge.00.tag"},
      {"a table made null twice", "aux=null\naux=null\n", BoardFaultRepeatedKey, 2, "aux"},
      {"an unknown field", R + "thunderbolt.port_tags=1\n", BoardFaultUnknownKey, 3, "thunderbolt.port_tags"},
      {"a field of another table", R + "platform.port_tag=1\n", BoardFaultUnknownKey, 3, "platform.port_tag"},
      {"a field's prefix", R + "thunderbolt.port_ta=1\n", BoardFaultUnknownKey, 3, "thunderbolt.port_ta"},
      {"paths are case-sensitive", R + "Thunderbolt.port_tag=1\n", BoardFaultUnknownKey, 3, "Thunderbolt.port_tag"},
      {"a table as a field", R + "platform=null\n", BoardFaultUnknownKey, 3, "platform"},
      {"a name with a path under it", R + "root_port_asl_name.x=RP21\n", BoardFaultUnknownKey, 3,
       "root_port_asl_name.x"},
      {"the old flat key", R + "PortTag=1\n", BoardFaultUnknownKey, 3, "PortTag"},
      {"a test switch is no board path", R + "StopAtServiceCall=1\n", BoardFaultUnknownKey, 3, "StopAtServiceCall"},
      {"a field not in the board file (name)", R + "name=x\n", BoardFaultUnknownKey, 3, "name"},
      {"an entry without its index", "multi_bridge.bus_base=1\n", BoardFaultUnknownKey, 1, "multi_bridge.bus_base"},
      {"an entry without a field", "multi_bridge.0=1\n", BoardFaultUnknownKey, 1, "multi_bridge.0"},
      {"a pin that is no number", "event_pin_to_gpe.x=1\n", BoardFaultUnknownKey, 1, "event_pin_to_gpe.x"},
      {"a seventeenth entry", "multi_bridge.16.bus_base=1\n", BoardFaultIndexOutOfRange, 1,
       "multi_bridge.16.bus_base"},
      {"a pin past 255", "event_pin_to_gpe.256=1\n", BoardFaultIndexOutOfRange, 1, "event_pin_to_gpe.256"},
      {"no equals sign", R + "thunderbolt.rtd3_level 2\n", BoardFaultNotKeyValue, 3, "thunderbolt.rtd3_level 2"},
      {"no key", R + "=2\n", BoardFaultNotKeyValue, 3, ""},
      {"a word for a number", R + "thunderbolt.rtd3_level=two\n", BoardFaultNotANumber, 3, "thunderbolt.rtd3_level"},
      {"no value", R + "thunderbolt.rtd3_level=\n", BoardFaultNotANumber, 3, "thunderbolt.rtd3_level"},
      {"0x without digits", R + "thunderbolt.rtd3_level=0x\n", BoardFaultNotANumber, 3, "thunderbolt.rtd3_level"},
      {"a negative number", R + "thunderbolt.rtd3_level=-1\n", BoardFaultNotANumber, 3, "thunderbolt.rtd3_level"},
      {"a JSON hex string", R + "thunderbolt.rtd3_level=\"0x2\"\n", BoardFaultNotANumber, 3,
       "thunderbolt.rtd3_level"},
      {"a comment after the value", R + "thunderbolt.rtd3_level=2 # two\n", BoardFaultNotANumber, 3,
       "thunderbolt.rtd3_level"},
      {"a byte field past 0xFF", R + "thunderbolt.root_port_device=256\n", BoardFaultOutOfRange, 3,
       "thunderbolt.root_port_device"},
      {"a port past 0xFFFF", "platform.command_port=0x10000\n", BoardFaultOutOfRange, 1, "platform.command_port"},
      {"a number past 32 bits", "thunderbolt.force_power_gpio=0x100000000\n", BoardFaultOutOfRange, 1,
       "thunderbolt.force_power_gpio"},
      {"a long number past 32 bits", "platform.pcie_mmio_base=99999999999999999999999\n", BoardFaultOutOfRange, 1,
       "platform.pcie_mmio_base"},
      {"an event past 0xFF", "event_pin_to_gpe.1=0x100\n", BoardFaultOutOfRange, 1, "event_pin_to_gpe.1"},
      {"a bus limit past 16 bits", "multi_bridge.0.bus_limit=0x10000\n", BoardFaultOutOfRange, 1,
       "multi_bridge.0.bus_limit"},
      {"a lower-case ACPI name", "root_port_asl_name=rp21\n", BoardFaultNotAnAcpiName, 1, "root_port_asl_name"},
      {"an ACPI name that starts with a digit", "root_port_asl_name=1RP2\n", BoardFaultNotAnAcpiName, 1,
       "root_port_asl_name"},
      {"an ACPI name of three characters", "root_port_asl_name=RP2\n", BoardFaultNotAnAcpiName, 1,
       "root_port_asl_name"},
      {"an ACPI name of five characters", "root_port_asl_name=RP210\n", BoardFaultNotAnAcpiName, 1,
       "root_port_asl_name"},
      {"a table that is neither null nor fields", "thunderbolt={}\n", BoardFaultNotATableValue, 1, "thunderbolt"},
      {"an empty list is only multi_bridge's", "aux=[]\n", BoardFaultNotATableValue, 1, "aux"},
      {"null, then a field", "thunderbolt=null\nthunderbolt.tb_enable=1\n", BoardFaultTableAndFields, 2,
       "thunderbolt.tb_enable"},
      {"a field, then null", "aux.keep_gpios=1\naux=null\n", BoardFaultTableAndFields, 2, "aux"},
      {"an empty list with entries", "multi_bridge=[]\nmulti_bridge.0.bus_base=0\n", BoardFaultTableAndFields, 2,
       "multi_bridge.0.bus_base"},
      {"an entry, then null", "multi_bridge.0.tag=0\nmulti_bridge=null\n", BoardFaultTableAndFields, 2,
       "multi_bridge"},
      {"an entry after a missing one",
       "multi_bridge.0.bus_base=0\nmulti_bridge.0.bus_limit=1\nmulti_bridge.2.bus_base=2\nmulti_bridge.2.bus_limit=3\n",
       BoardFaultEntryGap, 3, "multi_bridge.2.bus_base"},
      {"an entry without bus_base", "multi_bridge.0.tag=3\nmulti_bridge.0.bus_limit=1\n",
       BoardFaultEntryWithoutBusBase, 1, "multi_bridge.0.tag"},
      {"an entry without bus_limit", "multi_bridge.0.bus_base=0\nmulti_bridge.0.bus_limit=9\nmulti_bridge.1.bus_base=1\n",
       BoardFaultEntryWithoutBusLimit, 3, "multi_bridge.1.bus_base"},
      {"lines counted past comments and blank lines", "# board\n\nthunderbolt.root_port_device=999\n",
       BoardFaultOutOfRange, 3, "thunderbolt.root_port_device"},
      {"a NUL byte in a line", R + std::string("thunderbolt.port_tag=1\0", 23) + "\n", BoardFaultNotANumber, 3,
       "thunderbolt.port_tag"},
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

}  // namespace
