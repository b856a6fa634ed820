// Tests of the board-file loader: what valid boards load as, and the message
// each kind of bad board gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/BoardLoader.h"

namespace {

namespace fs = std::filesystem;
using sim::Board;
using sim::BoardError;
using sim::SsdtKind;

// The message of the BoardError that parsing Text raises, or "" if it loads.
std::string ErrorOf(const std::string &Text, const std::string &BaseDir = ".") {
  // Catches BoardError alone. Any other exception leaves the function, and GoogleTest reports it
  // as a failure of the running test, so a loader that throws the wrong type does not pass as a
  // refused board.
  try {
    // The second argument is just the name that messages begin with; no file called board.json is
    // opened here. The board itself is thrown away, since callers look at the message alone.
    sim::ParseBoard(Text, "board.json", BaseDir);
  } catch (const BoardError &Error) {
    return Error.what();
  }
  return "";
}

// An SSDT of the header and Body; Length overrides the header's length field.
std::vector<uint8_t> SsdtBytes(std::vector<uint8_t> Body, const char *Signature = "SSDT", int Length = -1) {
  // The 36 bytes are the standard ACPI table header. They start as zeros, so header fields not set
  // below, such as the OEM revision, stay 0.
  std::vector<uint8_t> Table(36, 0);
  // Copies exactly four characters and no terminator, so Signature must have at least four.
  std::copy(Signature, Signature + 4, Table.begin());
  Table.reserve(Table.size() + Body.size());
  Table.insert(Table.end(), Body.begin(), Body.end());
  // A negative Length means the true size. The six-byte kNameAbcdOne gives 36 + 6 = 42; passing
  // 100 with the same body makes a header that claims 100 for a 42-byte table.
  uint32_t Size = Length < 0 ? static_cast<uint32_t>(Table.size()) : static_cast<uint32_t>(Length);
  // The length field is little-endian at offset 4: a size of 42 is stored as 2A 00 00 00.
  for (int I = 0; I < 4; I++) Table[4 + I] = static_cast<uint8_t>(Size >> (8 * I));
  // Offset 8 is the table's revision byte, and offset 10 below begins the six-byte OEM ID.
  Table[8] = 2;
  std::copy_n("KELVRT", 6, Table.begin() + 10);
  // The checksum comes last because it covers the bytes set above. Byte 9 is still 0 while the sum
  // runs, so storing the negated sum there makes the whole table add up to 0 modulo 256. It sums
  // the bytes that exist, even when Length states another size.
  uint8_t Sum = 0;
  for (uint8_t Byte : Table) Sum = static_cast<uint8_t>(Sum + Byte);
  Table[9] = static_cast<uint8_t>(-Sum);
  return Table;
}

// A root-bus bridge with Depth bridges nested behind it, one in each list.
std::string NestedBridges(size_t Depth) {
  // The object is left without its closing brace so that a "behind" list can still be appended to
  // it.
  std::string Device = R"({"dev": 0, "fn": 0, "id": 1, "class": "0x06040000")";
  std::string Text;
  // Opens Depth bridges, each with an unfinished list. The next line puts one more bridge in the
  // innermost list, so the text holds Depth + 1 bridges: NestedBridges(1) is one bridge with one
  // bridge behind it.
  for (size_t I = 0; I < Depth; I++) Text += Device + R"(, "behind": [)";
  Text += Device + "}";
  // Closes the lists and objects from the inside out, one "]}" for each "behind" opened above.
  for (size_t I = 0; I < Depth; I++) Text += "]}";
  return R"({"pci": {"0": [)" + Text + "]}}";
}

const std::vector<uint8_t> kNameAbcdOne = {0x08, 'A', 'B', 'C', 'D', 0x01};  // Name (ABCD, One)

// Pins the values a board gets for fields it leaves out. The other tests and board files lean on
// these, so a changed default has to be changed here as well.
TEST(BoardLoader, EmptyBoardTakesEveryDefault) {
  Board B = sim::ParseBoard("{}", "board.json", ".");
  EXPECT_EQ(B.Name, "");
  EXPECT_EQ(B.PcieMmioBase, 0xE0000000u);
  EXPECT_EQ(B.CommandPort, 0xB2);
  EXPECT_EQ(B.QEventSelect, 0);
  // A board that does not mention the Thunderbolt table still has one, with its fields at 0.
  // Taking it away needs an explicit null, whereas the multi-bridge and aux tables below are
  // absent unless given.
  ASSERT_TRUE(B.Thunderbolt.has_value());
  EXPECT_EQ(B.Thunderbolt->TbEnable, 0);
  EXPECT_EQ(B.Thunderbolt->RootPortBus, 0);
  EXPECT_FALSE(B.MultiBridge.has_value());
  EXPECT_FALSE(B.AuxKeepGpios.has_value());
  EXPECT_TRUE(B.Pci.empty());
  // The name is packed with its first character in the lowest byte: 'G' 0x47, 'P' 0x50, 'P' 0x50,
  // '0' 0x30 give 0x30505047.
  EXPECT_EQ(B.RootPortAslName, 0x30505047u);  // "GPP0"
  EXPECT_TRUE(B.Installed.Table && B.Installed.Pcd && B.Installed.PiPcd && B.Installed.DebugPrint);
  EXPECT_TRUE(B.Faults.empty());
  EXPECT_EQ(B.Rtc.Month, 0x12);
  EXPECT_EQ(B.Rtc.Minute, 0x30);
  EXPECT_EQ(B.Events,
            (std::vector<sim::BoardEvent>{sim::BoardEvent::ReadyToBoot, sim::BoardEvent::ExitBootServices}));
  ASSERT_EQ(B.Ssdt.size(), 3u);
  // With no "ssdt" object, each of the three kinds falls back to its built-in table.
  for (const auto &[Kind, File] : B.Ssdt) {
    SCOPED_TRACE(sim::SsdtKindName(Kind));
    EXPECT_EQ(File.Source, "built-in");
  }
  EXPECT_EQ(sim::DefaultBoardWithBuiltinTables().Ssdt.size(), 3u);
}

// Gives fields in the different spellings the loader takes (JSON integers, hex strings, decimal
// and hex keys) and leaves some out on purpose, so that one board shows both the conversion and
// the defaults beside it.
TEST(BoardLoader, FullBoardReadsEveryField) {
  Board B = sim::ParseBoard(R"json({
    "name": "two roots",
    "platform": {"pcie_mmio_base": "0xF0000000", "command_port": 128, "qevent_select": "0x1"},
    "thunderbolt": {"tb_enable": 1, "root_port_device": "0x1F", "root_port_function": 7,
                    "force_power_gpio": "0xFFFFFFFF", "root_port_bus": "0x1234", "exit_skip": 255},
    "multi_bridge": [{"bus_base": 0, "bus_limit": "0x7F"}, {"tag": "0xFF", "bus_base": "0x80", "bus_limit": 255}],
    "aux": {},
    "pci": {
      "0": [{"dev": 1, "fn": 2, "id": "0x15D38086", "class": "0x06040001", "bus": [0, "0x1", 1],
             "regs": {"0x3C": 11, "4095": "0xAA", "0x04": 7}, "bus_reserve": "0x20",
             "behind": [{"dev": 0, "fn": 0, "id": "0x12348086", "class": "0x06040000",
                         "behind": [{"dev": 0, "fn": 0, "id": 1, "class": 2}]},
                        {"dev": 0, "fn": 1, "id": 1, "class": 2}]}],
      "0x80": [{"dev": 0, "fn": 0, "id": 0, "class": 0}]
    },
    "root_port_asl_name": "_P1A",
    "event_pin_to_gpe": {"5": 17, "0x10": "0x20"},
    "pcd": {"1296": "PCI0", "0x511": 4294967295, "7": "0x12"},
    "protocols": {"pi_pcd": false},
    "faults": [{"call": "LocateProtocol", "guid": "3724cf01-00C2-9762-11B3-0EA8AA897200", "status": "Not Found"},
               {"call": "AddSsdtTable", "nth": "0x2", "status": "Out of Resources"},
               {"call": "CreateEventEx", "status": "Warning Stale Data"}],
    "rtc": {"month": "0x01", "minute": 153},
    "cmos": {"0x98": 1, "255": "0xFF"},
    "cmos_unkept": {"0xB7": "0x20"},
    "hook_messages": ["PEICORE.ENTRY(x)", ""],
    "events": ["exit_boot_services", "enumerate_buses", "exit_boot_services"]
  })json",
                            "board.json", ".");
  EXPECT_EQ(B.Name, "two roots");
  EXPECT_EQ(B.PcieMmioBase, 0xF0000000u);
  EXPECT_EQ(B.CommandPort, 128);
  EXPECT_EQ(B.QEventSelect, 1);

  ASSERT_TRUE(B.Thunderbolt.has_value());
  EXPECT_EQ(B.Thunderbolt->TbEnable, 1);
  EXPECT_EQ(B.Thunderbolt->RootPortDevice, 31);
  EXPECT_EQ(B.Thunderbolt->RootPortFunction, 7);
  EXPECT_EQ(B.Thunderbolt->ForcePowerGpio, 0xFFFFFFFFu);
  EXPECT_EQ(B.Thunderbolt->RootPortBus, 0x1234);
  EXPECT_EQ(B.Thunderbolt->ExitSkip, 255);
  // event_pin is not in the board text. An object that gives some fields leaves the others at
  // their defaults.
  EXPECT_EQ(B.Thunderbolt->EventPin, 0);

  // The size is asserted before the elements are read, because indexing past the end of the list
  // would be undefined behaviour rather than a failed check.
  ASSERT_TRUE(B.MultiBridge.has_value());
  ASSERT_EQ(B.MultiBridge->size(), 2u);
  // The first entry has no "tag", which is optional and becomes 0; bus_limit, by contrast, is
  // required, as the bad boards below show.
  EXPECT_EQ((*B.MultiBridge)[0].Tag, 0);
  EXPECT_EQ((*B.MultiBridge)[0].BusLimit, 0x7F);
  EXPECT_EQ((*B.MultiBridge)[1].Tag, 0xFF);
  EXPECT_EQ((*B.MultiBridge)[1].BusBase, 0x80);
  // An empty "aux" object is enough to make the table present, with keep_gpios at 0. Leaving "aux"
  // out gives no value at all, as the empty board shows.
  EXPECT_EQ(B.AuxKeepGpios, std::optional<uint8_t>(0));

  // Two entries for the keys "0" and "0x80": the roots are stored by bus number, not by position,
  // which is why the second is read as B.Pci[0x80] below.
  ASSERT_EQ(B.Pci.size(), 2u);
  ASSERT_EQ(B.Pci[0].size(), 1u);
  const sim::PciFunction &RootPort = B.Pci[0][0];
  EXPECT_EQ(RootPort.Dev, 1);
  EXPECT_EQ(RootPort.Fn, 2);
  EXPECT_EQ(RootPort.Id, 0x15D38086u);
  EXPECT_EQ(RootPort.Class, 0x06040001u);
  EXPECT_EQ(RootPort.Bus, (std::array<uint8_t, 3>{0, 1, 1}));
  // The keys mix hex and decimal text, and \"4095\" becomes 0xFFF, the last register of the 4 KiB
  // configuration space. The map orders them by number, not in the order the board lists them.
  EXPECT_EQ(RootPort.Regs, (std::map<uint16_t, uint8_t>{{0x04, 7}, {0x3C, 11}, {0xFFF, 0xAA}}));
  ASSERT_EQ(RootPort.Behind.size(), 2u);
  EXPECT_EQ(RootPort.BusReserve, 0x20);
  // The reserve of 0x20 belongs to the root port alone; a bridge behind it that gives none gets 0
  // and does not inherit it.
  EXPECT_EQ(RootPort.Behind[0].BusReserve, 0);
  EXPECT_EQ(RootPort.Behind[0].Id, 0x12348086u);
  ASSERT_EQ(RootPort.Behind[0].Behind.size(), 1u);
  EXPECT_EQ(RootPort.Behind[0].Behind[0].Class, 2u);
  EXPECT_EQ(RootPort.Behind[1].Fn, 1);
  EXPECT_EQ(B.Pci[0x80].size(), 1u);

  EXPECT_EQ(B.RootPortAslName, 0x4131505Fu);  // "_P1A", first character lowest
  // Both the pin and its GPE take either spelling: "0x10": "0x20" is pin 16 and GPE 32.
  EXPECT_EQ(B.EventPinToGpe, (std::map<uint8_t, uint8_t>{{5, 17}, {0x10, 0x20}}));
  // A 4-character string is a name even when it looks like hex.
  EXPECT_EQ(B.Pcd, (std::map<uint32_t, uint32_t>{{1296, 0x30494350}, {1297, 0xFFFFFFFF}, {7, 0x32317830}}));
  // The board mentions just pi_pcd. A protocol it does not name stays installed.
  EXPECT_TRUE(B.Installed.Table);
  EXPECT_FALSE(B.Installed.PiPcd);

  ASSERT_EQ(B.Faults.size(), 3u);
  EXPECT_EQ(B.Faults[0].Call, sim::FaultCall::LocateProtocol);
  ASSERT_TRUE(B.Faults[0].Guid.has_value());
  // The GUID in the board mixes lower-case and upper-case digits; both are read the same.
  EXPECT_EQ(B.Faults[0].Guid->Data1, 0x3724CF01u);
  // The last two groups of a GUID are kept as bytes in the order written. The group 11B3 therefore
  // gives Data4[0] = 0x11 and Data4[1] = 0xB3, unlike Data1, which is one 32-bit number.
  EXPECT_EQ(B.Faults[0].Guid->Data4[1], 0xB3);
  // Without "nth" a fault strikes the first matching call, since the count starts at 1.
  EXPECT_EQ(B.Faults[0].Nth, 1u);
  EXPECT_EQ(B.Faults[0].Status, EFI_NOT_FOUND);
  EXPECT_EQ(B.Faults[1].Call, sim::FaultCall::AddSsdtTable);
  EXPECT_FALSE(B.Faults[1].Guid.has_value());
  EXPECT_EQ(B.Faults[1].Nth, 2u);
  EXPECT_EQ(B.Faults[1].Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(B.Faults[2].Status, 5u);  // a warning: top bit clear

  EXPECT_EQ(B.Rtc.Month, 0x01);
  EXPECT_EQ(B.Rtc.Day, 0x22);  // not given: default
  EXPECT_EQ(B.Rtc.Minute, 153);
  // The key "0x98" and the key "255" on the next line name registers in the same bank, and
  // register 0x99, which the board does not list, reads 0.
  EXPECT_EQ(B.Cmos[0x98], 1);
  EXPECT_EQ(B.Cmos[0xFF], 0xFF);
  EXPECT_EQ(B.Cmos[0x99], 0);
  // Unkept registers go into a map of their own and not into Cmos. A register may not be given in
  // both, which a case below checks.
  EXPECT_EQ(B.CmosUnkept, (std::map<uint8_t, uint8_t>{{0xB7, 0x20}}));
  // An empty message is a message too and must not be dropped from the list.
  EXPECT_EQ(B.HookMessages, (std::vector<std::string>{"PEICORE.ENTRY(x)", ""}));
  // The list replaces the default events, keeps its order and may repeat exit_boot_services.
  // Repeating enumerate_buses is refused, so it appears once.
  EXPECT_EQ(B.Events, (std::vector<sim::BoardEvent>{sim::BoardEvent::ExitBootServices,
                                                    sim::BoardEvent::EnumerateBuses,
                                                    sim::BoardEvent::ExitBootServices}));
}

// Three spellings look alike and mean different things: a field left out takes its default, null
// removes the table, and an empty list or object is a table that is present with nothing given in
// it.
TEST(BoardLoader, NullRemovesATableAndEmptyListsAreKept) {
  Board B = sim::ParseBoard(R"({"thunderbolt": null, "multi_bridge": [], "aux": null, "events": []})",
                            "b.json", ".");
  EXPECT_FALSE(B.Thunderbolt.has_value());
  // The optional must hold a value here even though its list is empty: the table exists and has no
  // entries. The last check of this test shows that null leaves the optional itself empty.
  ASSERT_TRUE(B.MultiBridge.has_value());
  EXPECT_TRUE(B.MultiBridge->empty());
  EXPECT_FALSE(B.AuxKeepGpios.has_value());
  // An empty list means no events at all; it does not bring back the default ready-to-boot and
  // exit-boot-services pair.
  EXPECT_TRUE(B.Events.empty());
  EXPECT_FALSE(sim::ParseBoard(R"({"multi_bridge": null})", "b.json", ".").MultiBridge.has_value());
}

// Pattern is the whole message, or with "..." for any text between its
// pieces: the first piece starts it, the last ends it, the others come in
// order between.
void ExpectMessage(const std::string &Message, const std::string &Pattern) {
  // Dots that the loader itself prints, as where it cuts a long key, also fall into a gap. A
  // pattern that spells out "... (63 characters)" thus checks the text around the dots, not the
  // dots.
  size_t Gap = Pattern.find("...");
  if (Gap == std::string::npos) {
    EXPECT_EQ(Message, Pattern);
    return;
  }
  std::string Head = Pattern.substr(0, Gap);
  size_t LastGap = Pattern.rfind("...");
  std::string Tail = Pattern.substr(LastGap + 3);
  // The strict comparison keeps head and tail from overlapping in a short message, and makes the
  // gaps stand for at least one character when there is a single one. "board.json: rtc.day: "
  // followed straight by its tail would not match.
  bool Matches = Message.size() > Head.size() + Tail.size() && Message.starts_with(Head) && Message.ends_with(Tail);
  size_t At = Head.size();
  // Runs when there are two gaps or more. For "cmos[0][0]... (15006 characters) ...[0][0][0][0].a:
  // given twice" the head ends at "cmos[0][0]", the loop looks for " (15006 characters) ", and the
  // rest is the tail.
  while (Matches && Gap != LastGap) {
    size_t Next = Pattern.find("...", Gap + 3);
    std::string Piece = Pattern.substr(Gap + 3, Next - Gap - 3);
    // The search starts where the last piece ended, so pieces must appear in order and cannot
    // share characters.
    At = Message.find(Piece, At);
    // The test for npos has to come first, since adding the piece's size to npos would wrap round
    // to a small number. The subtraction cannot go below zero, because Matches already proved the
    // message longer than the tail. The limit keeps a piece from being found inside the tail.
    Matches = At != std::string::npos && At + Piece.size() <= Message.size() - Tail.size();
    if (Matches) At += Piece.size();
    Gap = Next;
  }
  // With gaps there is no single expected string to show, so the actual message is printed on
  // failure.
  EXPECT_TRUE(Matches) << Message;
}

std::string SeventeenBridges() {
  std::string List;
  // Each entry is valid by itself, with both required fields, so the count is the one thing wrong:
  // 17 is the first number past the limit of 16. The comma goes before each entry but the first.
  for (int I = 0; I < 17; I++) List += std::string(I ? "," : "") + R"({"bus_base": 0, "bus_limit": 1})";
  return R"({"multi_bridge": [)" + List + "]}";
}

// Some cases also fix which of several mistakes is reported. In "key twice in a list" the first
// fault is an empty object with its required fields missing, yet the message is about the repeated
// key in the second: repeated keys are found before fields are checked.
TEST(BoardLoader, BadBoardsNameTheFieldAndTheProblem) {
  struct Case {
    const char *What;
    std::string Text;
    std::string Message;  // "..." stands for any text
  };
  // Lines and columns count from 1. In "missing comma", 3:7 is the closing quote of "pci", the end
  // of the token that should not be there. In "truncated" the text has 9 characters, and column 10
  // is just past its end.
  const Case Cases[] = {
      // Not a board at all.
      {"missing comma", "{\n  \"name\": \"x\"\n  \"pci\": {}\n}", "board.json:3:7: not valid JSON: ..."},
      {"truncated", "{\"name\": ", "board.json:1:10: not valid JSON: ..."},
      {"not an object", "[1]", "board.json: the board must be a JSON object, found a list"},
      // Fields that do not exist, or given twice.
      {"unknown top-level field", R"({"colour": 1})", "board.json: colour: unknown field"},
      {"unknown device field",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": 0}, {"dev": 1, "fn": 0, "id": 0, "class": 0, "colour": "red"}]}})",
       "board.json: pci.0[1].colour: unknown field"},
      {"unknown thunderbolt field", R"({"thunderbolt": {"tb_enabled": 1}})",
       "board.json: thunderbolt.tb_enabled: unknown field (did you mean \"tb_enable\"?)"},
      {"unknown ssdt kind", R"({"ssdt": {"dsdt": "x.aml"}})", "board.json: ssdt.dsdt: unknown field"},
      {"key twice", R"({"name": "a", "name": "b"})", "board.json: name: given twice"},
      {"key twice in a list", R"({"faults": [{}, {"call": "x", "call": "y"}]})",
       "board.json: faults[1].call: given twice"},
      {"key twice deep", R"({"pci": {"0": [{"bus": [0, [1], {}], "dev": 0, "dev": 1}]}})",
       "board.json: pci.0[0].dev: given twice"},
      {"same number twice", R"({"cmos": {"1": 0, "0x01": 0}})",
       "board.json: cmos.1: the same key as \"0x01\", given twice"},
      // Ranges.
      {"device 32",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": "0x06040000", "behind": [{"dev": 32, "fn": 0, "id": 0, "class": 0}]}]}})",
       "board.json: pci.0[0].behind[0].dev: 32 is out of range (0 to 31)"},
      {"function 8", R"({"pci": {"0": [{"dev": 0, "fn": "0x8", "id": 0, "class": 0}]}})",
       "board.json: pci.0[0].fn: \"0x8\" is out of range (0 to 7)"},
      {"root port device 256", R"({"thunderbolt": {"root_port_device": 256}})",
       "board.json: thunderbolt.root_port_device: 256 is out of range (0 to 255)"},
      {"bus key 256", R"({"pci": {"256": []}})", "board.json: pci.256: key 256 is out of range (0 to 255)"},
      {"key not a number", R"({"pci": {"zero": []}})",
       "board.json: pci.zero: key \"zero\" is not a number (a decimal or \"0x...\" string)"},
      {"regs key 0x1000",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": 0, "regs": {"0x1000": 0}}]}})",
       "board.json: pci.0[0].regs.0x1000: key 0x1000 is out of range (0 to 0xFFF)"},
      {"regs byte 256",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": 0, "regs": {"0x40": 256}}]}})",
       "board.json: pci.0[0].regs.0x40: 256 is out of range (0 to 255)"},
      {"regs over class", R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": 0, "regs": {"9": 1}}]}})",
       "board.json: pci.0[0].regs.9: register 0x09 is set by \"class\""},
      {"u16 hex overflow", R"({"platform": {"command_port": "0x10000"}})",
       "board.json: platform.command_port: \"0x10000\" is out of range (0 to 0xFFFF)"},
      {"64-bit hex overflow", R"({"platform": {"pcie_mmio_base": "0x10000000000000000"}})",
       "board.json: platform.pcie_mmio_base: \"0x10000000000000000\" is out of range (0 to 0xFFFFFFFF)"},
      {"integer beyond 64 bits", R"({"rtc": {"day": 18446744073709551616}})",
       "board.json: rtc.day: ... is out of range (0 to 255)"},
      {"negative", R"({"platform": {"qevent_select": -1}})",
       "board.json: platform.qevent_select: -1 is out of range (0 to 255)"},
      {"float", R"({"cmos": {"0x98": 1.0}})", "board.json: cmos.0x98: 1.0 is not an integer"},
      {"decimal string", R"({"aux": {"keep_gpios": "12"}})",
       "board.json: aux.keep_gpios: \"12\" is not a number (a JSON integer or a \"0x...\" hex string)"},
      {"bare 0x", R"({"rtc": {"hour": "0x"}})", "board.json: rtc.hour: \"0x\" is not a number ..."},
      {"17 bridges", SeventeenBridges(), "board.json: multi_bridge: 17 entries, at most 16 fit the table"},
      // Names.
      {"5-character ASL name", R"({"root_port_asl_name": "GPP01"})",
       "board.json: root_port_asl_name: \"GPP01\" is not 4 characters"},
      {"lower-case ASL name", R"({"root_port_asl_name": "gpp0"})",
       "board.json: root_port_asl_name: \"gpp0\" is not an ACPI name ..."},
      {"ASL name starting with a digit", R"({"root_port_asl_name": "0PP0"})",
       "board.json: root_port_asl_name: \"0PP0\" is not an ACPI name ..."},
      {"pcd hex string", R"({"pcd": {"1296": "0x1234"}})",
       "board.json: pcd.1296: \"0x1234\": a PCD value is a JSON integer or a 4-character name, not a hex "
       "string"},
      {"pcd_absent not a list", R"({"pcd_absent": 1296})", "board.json: pcd_absent: expected a list, found ..."},
      {"pcd_absent token 0", R"({"pcd_absent": [0]})",
       "board.json: pcd_absent[0]: 0 is no token number (tokens start at 1)"},
      {"pcd_absent twice", R"({"pcd_absent": [1296, 1296]})",
       "board.json: pcd_absent[1]: token 1296 is listed twice"},
      {"pcd_absent and a value", R"({"pcd": {"1297": "PCI1"}, "pcd_absent": [1297]})",
       "board.json: pcd_absent[0]: token 1297 has a value in pcd and cannot be absent too"},
      {"pcd 3 characters", R"({"pcd": {"1296": "PCI"}})",
       "board.json: pcd.1296: \"PCI\" is not a name of 4 characters ..."},
      {"pcd beyond 32 bits", R"({"pcd": {"1296": 4294967296}})",
       "board.json: pcd.1296: 4294967296 is out of range (0 to 0xFFFFFFFF)"},
      // Required fields and types.
      {"device without id", R"({"pci": {"0": [{"dev": 0, "fn": 0, "class": 0}]}})",
       "board.json: pci.0[0].id: required field missing"},
      {"bridge entry without limit", R"({"multi_bridge": [{"bus_base": 0}]})",
       "board.json: multi_bridge[0].bus_limit: required field missing"},
      {"boolean for a number", R"({"platform": {"command_port": true}})",
       "board.json: platform.command_port: expected a number, found true"},
      {"number for a string", R"({"name": 5})", "board.json: name: expected a string, found the number 5"},
      {"number for a boolean", R"({"protocols": {"pcd": 1}})",
       "board.json: protocols.pcd: expected true or false, found the number 1"},
      {"list for a table", R"({"thunderbolt": []})",
       "board.json: thunderbolt: expected an object, found a list"},
      {"null platform", R"({"platform": null})", "board.json: platform: expected an object, found null"},
      {"two bus numbers", R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": 0, "bus": [0, 1]}]}})",
       "board.json: pci.0[0].bus: expected a list of 3 bytes [primary, secondary, subordinate], found a list "
       "of 2"},
      {"behind a non-bridge",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": "0x06070000", "behind": []}]}})",
       "board.json: pci.0[0].behind: only a bridge (class 0x0604xxxx) has devices behind it; class is "
       "0x06070000"},
      {"hot-plug buses on a non-bridge",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": "0x02000000", "bus_reserve": 4}]}})",
       "board.json: pci.0[0].bus_reserve: only a bridge keeps buses for hot-plug"},
      {"hot-plug buses out of range",
       R"({"pci": {"0": [{"dev": 0, "fn": 0, "id": 0, "class": "0x06040000", "bus_reserve": 256}]}})",
       "board.json: pci.0[0].bus_reserve: 256 is out of range (0 to 255)"},
      {"device listed twice",
       R"({"pci": {"0": [{"dev": 3, "fn": 1, "id": 0, "class": 0}, {"dev": 3, "fn": 1, "id": 1, "class": 0}]}})",
       "board.json: pci.0[1]: dev 3, fn 1 is already listed at pci.0[0]"},
      {"unknown event", R"({"events": ["ready_to_boot", "reset"]})",
       "board.json: events[1]: \"reset\" is not an event (ready_to_boot, exit_boot_services or enumerate_buses)"},
      // Registers the bank does not keep.
      {"cmos_unkept not an object", R"({"cmos_unkept": ["0xB2"]})",
       "board.json: cmos_unkept: expected an object, found a list"},
      {"cmos_unkept register past the bank", R"({"cmos_unkept": {"0x100": 0}})", "board.json: cmos_unkept.0x100: ..."},
      {"cmos_unkept byte too large", R"({"cmos_unkept": {"0xB2": 256}})",
       "board.json: cmos_unkept.0xB2: 256 is out of range (0 to 255)"},
      {"a starting byte for an unkept register", R"({"cmos": {"0xB2": 1}, "cmos_unkept": {"178": 0}})",
       "board.json: cmos.0xB2: register 0xB2 is in cmos_unkept: it reads its own byte there from the start, so a "
       "starting byte for it is never read"},
      {"stop after no call", R"({"stop_after_calls": 0})",
       "board.json: stop_after_calls: 0 is out of range (1 to 0xFFFFFFFF)"},
      {"stop after a name", R"({"stop_after_calls": "IoWrite8"})", "board.json: stop_after_calls: ..."},
      // The bus driver numbers the buses once a boot.
      {"enumerate_buses twice", R"({"events": ["enumerate_buses", "ready_to_boot", "enumerate_buses"]})",
       "board.json: events[2]: enumerate_buses is already given at events[0]; the PCI bus driver numbers the "
       "buses once a boot"},
      {"enumerated before the entry and in events",
       R"({"events": ["ready_to_boot", "enumerate_buses"], "enumerate_buses_before_entry": true})",
       "board.json: enumerate_buses_before_entry: the buses are numbered before the entry point, and events lists "
       "enumerate_buses at events[1] too; the PCI bus driver numbers the buses once a boot"},
      {"enumerate_buses_before_entry not a boolean", R"({"enumerate_buses_before_entry": 1})",
       "board.json: enumerate_buses_before_entry: expected true or false, found ..."},
      // Faults.
      {"fault guid missing", R"({"faults": [{"call": "LocateProtocol", "status": "Not Found"}]})",
       "board.json: faults[0].guid: required field missing"},
      {"fault guid not registry form",
       R"({"faults": [{"call": "LocateProtocol", "guid": "{3724CF01-00C2-9762-11B3-0EA8AA897200}", "status": "Not Found"}]})",
       "board.json: faults[0].guid: \"{3724CF01-00C2-9762-11B3-0EA8AA897200}\" is not a GUID in registry "
       "form ..."},
      {"fault guid on another call",
       R"({"faults": [{"call": "CreateEventEx", "guid": "3724CF01-00C2-9762-11B3-0EA8AA897200", "status": "Not Found"}]})",
       "board.json: faults[0].guid: only a LocateProtocol fault names a GUID"},
      {"bad status name",
       R"({"faults": [{"call": "AddSsdtTable", "status": "Aborted"}, {"call": "AddSsdtTable", "status": "Not found"}]})",
       "board.json: faults[1].status: \"Not found\" is not a status name ..."},
      {"LocateProtocol fault with a warning",
       R"({"faults": [{"call": "LocateProtocol", "guid": "3724CF01-00C2-9762-11B3-0EA8AA897200", "status": "Warning Stale Data"}]})",
       "board.json: faults[0].status: \"Warning Stale Data\" is not an error status; a LocateProtocol fault must fail the lookup"},
      {"fault status missing", R"({"faults": [{"call": "AddSsdtTable"}]})",
       "board.json: faults[0].status: required field missing"},
      {"fault nth 0", R"({"faults": [{"call": "AddSsdtTable", "nth": 0, "status": "Aborted"}]})",
       "board.json: faults[0].nth: 0 is out of range (1 to 0xFFFFFFFF)"},
      {"unknown call", R"({"faults": [{"call": "AllocatePool", "status": "Aborted"}]})",
       "board.json: faults[0].call: \"AllocatePool\" is not a call that can fail (LocateProtocol, "
       "CreateEventEx or AddSsdtTable)"},
  };
  for (const Case &C : Cases) {
    // A failed expectation does not end the loop, so the trace is what tells which case a failure
    // belongs to.
    SCOPED_TRACE(C.What);
    // A bad board that loads gives "" from ErrorOf, which matches none of the patterns, so a
    // missing check in the loader fails here too.
    ExpectMessage(ErrorOf(C.Text), C.Message);
  }
}

// Mistakes a new user makes get a message that says how to fix them; what
// the message quotes from the file is cut and has its control characters
// escaped, whichever path it takes into the message.
TEST(BoardLoader, MessagesSayHowToFixTheMistake) {
  struct Case {
    const char *What;
    std::string Text;
    std::string Message;  // "..." stands for any text
  };
  // Ends just before the class value. Each user adds the value and then "}]}}", which closes the
  // device, its list, the "pci" object and the board.
  const std::string Bridge = R"({"pci": {"0": [{"dev": 1, "fn": 0, "id": "0x14831022", "class": )";
  // Texts with a NUL pass their length to std::string, because the constructor without one would
  // stop at the NUL. The cuts keep 40 characters: "0x", 60 zeros and "1" make 63, of which "0x"
  // and 38 zeros remain. For the short class, 1540 is 0x604, so the integer and the string
  // "0x0604" earn the same message.
  const Case Cases[] = {
      {"unquoted hex number", R"({"platform": {"command_port": 0x1B2}})",
       "board.json:1:31: 0x1B2 is a hex number outside quotes, which JSON does not have: write it as a string, "
       "\"0x1B2\""},
      {"unquoted hex number, upper-case X, second line", "{\n\"cmos\": {\"0x98\": 0XfF}}",
       "board.json:2:18: 0XfF is a hex number outside quotes, ..."},
      {"unquoted negative hex number", R"({"rtc": {"day": -0x1}})", "board.json:1:17: -0x1 is a hex number ..."},
      {"a zero before another letter is plain bad JSON", R"({"rtc": {"day": 0b1}})",
       "board.json:1:18: not valid JSON: ..."},
      {"a field cut short", R"({"thunderbolt": {"root_port_dev": 3}})",
       "board.json: thunderbolt.root_port_dev: unknown field (did you mean \"root_port_device\"?)"},
      {"a field cut short that begins three", R"({"thunderbolt": {"root_port": 3}})",
       "board.json: thunderbolt.root_port: unknown field"},
      {"three letters begin one field but suggest none", R"({"thunderbolt": {"tb_": 3}})",
       "board.json: thunderbolt.tb_: unknown field"},
      {"a known field is not its own abbreviation", R"({"thunderbolt": {"root_port_device": 3, "exit_skip_": 1}})",
       "board.json: thunderbolt.exit_skip_: unknown field (did you mean \"exit_skip\"?)"},
      {"status name near one", R"({"faults": [{"call": "AddSsdtTable", "status": "Not found"}]})",
       "board.json: faults[0].status: \"Not found\" is not a status name (did you mean \"Not Found\"?); the names, "
       "as %r prints them: \"Success\", \"Warning Unknown Glyph\", ..., \"Not Found\", ..., \"HTTP Error\""},
      {"status name near none", R"({"faults": [{"call": "AddSsdtTable", "status": "Kaput"}]})",
       "board.json: faults[0].status: \"Kaput\" is not a status name; the names, as %r prints them: "
       "\"Success\", ..."},
      {"class written short", Bridge + R"("0x0604"}]}})",
       "board.json: pci.0[0].class: \"0x0604\" reads as 0x00000604: base class 0x00, sub-class 0x00 and "
       "programming interface 0x06; the class is 32 bits (base class, sub-class, programming interface, "
       "revision), such as \"0x06040000\" for a PCI-to-PCI bridge"},
      {"class written short as an integer", Bridge + "1540}]}}",
       "board.json: pci.0[0].class: 1540 reads as 0x00000604: ..."},
      {"a NUL inside a string", std::string("{\"name\": \"a\0b\"}", 15), "board.json:1:12: a NUL byte; a JSON "
                                                                        "file is text"},
      {"a NUL after the document", std::string("{}\n\0", 4), "board.json:2:1: a NUL byte; a JSON file is text"},
      {"text after the document", "{\"name\": \"a\"}\n,", "board.json:2:1: text after the end of the JSON "
                                                          "document (a file holds one document)"},
      {"a second document", "{} {}", "board.json:1:4: text after the end of the JSON document ..."},
      {"control characters in a key", "{\"a\\u0007\\u001b[31m\\u001f\\u007f\\u0085\\u009f\\u00a0b\": 1}",
       "board.json: a\\x07\\x1B[31m\\x1F\\x7F\\u0085\\u009F\u00a0b: unknown field"},
      {"control characters in a value", R"({"events": ["\u001b[2J"]})",
       "board.json: events[0]: \"\\x1B[2J\" is not an event (ready_to_boot, exit_boot_services or enumerate_buses)"},
      {"control characters in an SSDT path", R"({"ssdt": {"rtd3": "\r.aml"}})",
       "board.json: ssdt.rtd3: cannot read \"\\x0D.aml\": No such file or directory"},
      {"an aliased key cut like any other",
       R"({"cmos": {"0001": 0, "0x)" + std::string(60, '0') + R"(1": 0}})",
       "board.json: cmos.0x" + std::string(38, '0') + "... (63 characters): the same key as \"0001\", given twice"},
      {"the key it aliases cut too (keys come in sorted order)",
       R"({"cmos": {"1": 0, "0x)" + std::string(60, '0') + R"(1": 0}})",
       "board.json: cmos.1: the same key as \"0x" + std::string(38, '0') + "... (63 characters)\", given twice"},
      {"40 characters are not cut", "{\"" + std::string(40, 'k') + "\": 1}",
       "board.json: " + std::string(40, 'k') + ": unknown field"},
      {"41 are", "{\"" + std::string(41, 'k') + "\": 1}",
       "board.json: " + std::string(40, 'k') + "... (41 characters): unknown field"},
      {"a cut by characters, not bytes", "{\"" + std::string(39, 'k') + "\u00e9\u00e9\u00e9\": 1}",
       "board.json: " + std::string(39, 'k') + "\u00e9... (42 characters): unknown field"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ExpectMessage(ErrorOf(C.Text), C.Message);
  }
  // Real classes whose sub-class is 0 keep loading: a 16550 serial port, an
  // IEEE 1394 OHCI controller, a device from before class codes, VGA-compatible.
  for (const char *Class : {"0x07000200", "0x0C001000", "0x00000006", "0x00010000", "0x6040000"}) {
    SCOPED_TRACE(Class);
    // The refusal of a short class must not catch these. 0x00000006 has base class and sub-class 0
    // just like the refused 0x00000604, but its programming interface is 0 where the refused value
    // has 0x06. "0x6040000" merely lacks the leading zero and is still the PCI-to-PCI bridge
    // class.
    EXPECT_EQ(ErrorOf(Bridge + "\"" + Class + "\"}]}}"), "");
  }
}

// Inputs far outside what a real board holds are refused like any other
// mistake: located, in a message of bounded size, without exhausting the
// stack or memory.
TEST(BoardLoader, InputsBeyondAnyRealBoardAreRefusedPlainly) {
  struct Case {
    const char *What;
    std::string Text;
    std::string Message;
  };
  // 1 << 20 is 1048576 characters. Used as a value, the string is counted with its two quotation
  // marks, which is why that message says 1048578.
  const std::string LongKey(1 << 20, 'k');
  // The lengths in the messages are those of the uncut paths. "cmos", 5000 times "[0]" and ".a"
  // make 4 + 15000 + 2 = 15006. "pci.0[0]", 249 times ".behind[0]" and ".dev" make 8 + 2490 + 4 =
  // 2502. In that case rfind picks the last "dev", which is the innermost bridge's, and the
  // replaced text is 8 characters long.
  const Case Cases[] = {
      {"number beyond a double", R"({"platform": {"command_port": 1e999}})",
       "board.json:1:31: the number 1e999 is out of range"},
      {"number beyond a double, second line", "{\n  \"rtc\": {\"day\": -2e400}}",
       "board.json:2:18: the number -2e400 is out of range"},
      {"bridges 256 deep", NestedBridges(256),
       "board.json: pci.0[0]: bridges nest more than 255 deep behind this device; a PCI tree cannot nest deeper "
       "than the bus numbers allow (256 buses)"},
      {"bridges 12000 deep", NestedBridges(12000),
       "board.json: pci.0[0]: bridges nest more than 255 deep behind this device; ..."},
      {"a long unknown key", "{\"" + LongKey + "\": 1}",
       "board.json: " + std::string(40, 'k') + "... (1048576 characters): unknown field"},
      {"a long key near a real one", "{\"name" + LongKey + "\": 1}", "board.json: namekkkk...: unknown field"},
      {"a key given twice 5000 lists deep", "{\"cmos\": " + std::string(5000, '[') + "{\"a\": 1, \"a\": 2}" +
                                                   std::string(5000, ']') + "}",
       "board.json: cmos[0][0]... (15006 characters) ...[0][0][0][0].a: given twice"},
      {"a bad field 250 bridges deep", NestedBridges(249).replace(NestedBridges(249).rfind("\"dev\": 0"), 8,
                                                                  "\"dev\": 32"),
       "board.json: pci.0[0].behind[0]... (2502 characters) ...behind[0].behind[0].dev: 32 is out of range (0 to 31)"},
      {"a long string where a number goes", R"({"platform": {"command_port": ")" + LongKey + R"("}})",
       "board.json: platform.command_port: \"kkk... (1048578 characters) is not a number (a JSON integer or a "
       "\"0x...\" hex string)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::string Message = ErrorOf(C.Text);
    ExpectMessage(Message, C.Message);
    // The patterns alone would not notice a message that quotes a whole megabyte, since a gap
    // matches text of any length. This bound is what checks the cutting.
    EXPECT_LT(Message.size(), 300u);
  }
  // The other side of the limit that the 256-deep case crosses. The outermost bridge sits on bus 0
  // and each list behind is one bus further, so the innermost of the 256 bridges sits on bus 255,
  // the highest number a byte can hold.
  EXPECT_EQ(ErrorOf(NestedBridges(255)), "") << "255 bridges below a root bus fit the bus numbers";
}

// Board and SSDT files in a folder of their own, removed afterwards.
class BoardFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart tests that run at the same time, whether from
    // several processes or one after another in the same process.
    Dir_ = fs::temp_directory_path() / ("tb-loader-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Makes the missing parents as well. Write does not create folders, so a test that writes
    // below boards or boards/aml depends on this line.
    fs::create_directories(Dir_ / "boards" / "aml");
  }
  // GoogleTest calls this after a failed assertion too, so a failing test does not leave its
  // folder behind.
  void TearDown() override { fs::remove_all(Dir_); }

  // Name is relative to the test's folder; the full path is returned so that it can go straight to
  // LoadBoardFile or into a board's text.
  std::string Write(const std::string &Name, const std::string &Bytes) const {
    fs::path Path = Dir_ / Name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Binary mode keeps table bytes unchanged, and
    // an existing file of that name is replaced.
    std::ofstream(Path, std::ios::binary) << Bytes;
    return Path.string();
  }
  std::string Write(const std::string &Name, const std::vector<uint8_t> &Bytes) const {
    // Building the string from the two iterators keeps zero bytes, which the table headers are
    // full of.
    return Write(Name, std::string(Bytes.begin(), Bytes.end()));
  }

  fs::path Dir_;
};

TEST_F(BoardFiles, SsdtFilesAreTakenRelativeToTheBoardFile) {
  // The two tables differ in size, 42 and 36 bytes, so the checks below would notice if the loader
  // mixed up the kinds.
  std::vector<uint8_t> Rtd3 = SsdtBytes(kNameAbcdOne);
  std::vector<uint8_t> QEvent = SsdtBytes({});
  Write("boards/aml/rtd3.aml", Rtd3);
  // This file lies outside the boards folder and is named by its absolute path, which must be used
  // as it stands. The other one is named relative to the folder of board.json.
  std::string QEventPath = Write("qevent.aml", QEvent);
  std::string BoardPath =
      Write("boards/board.json", R"({"ssdt": {"rtd3": "aml/rtd3.aml", "qevent": ")" + QEventPath + R"("}})");

  Board B = sim::LoadBoardFile(BoardPath);
  EXPECT_EQ(B.Ssdt[SsdtKind::Rtd3].Aml, Rtd3);
  // Source holds the resolved path, not the "aml/rtd3.aml" of the board. Comparing as paths
  // ignores differences such as doubled separators.
  EXPECT_EQ(fs::path(B.Ssdt[SsdtKind::Rtd3].Source), Dir_ / "boards" / "aml" / "rtd3.aml");
  EXPECT_EQ(B.Ssdt[SsdtKind::QEvent].Aml, QEvent);
  EXPECT_EQ(B.Ssdt[SsdtKind::QEvent].Source, QEventPath);
  // Naming files for two kinds does not disturb the third, which keeps its built-in table.
  EXPECT_EQ(B.Ssdt[SsdtKind::Thunderbolt].Source, "built-in");
}

TEST_F(BoardFiles, ANullSsdtEntryIsAFileTheFirmwareLacks) {
  Board B = sim::LoadBoardFile(Write("board.json", R"({"ssdt": {"qevent": null}})"));
  // Null is not the same as leaving the kind out: the entry stays in the map, marked absent and
  // without bytes, while the unnamed Thunderbolt kind below still gets its built-in table.
  EXPECT_TRUE(B.Ssdt[SsdtKind::QEvent].Absent);
  EXPECT_TRUE(B.Ssdt[SsdtKind::QEvent].Aml.empty());
  EXPECT_FALSE(B.Ssdt[SsdtKind::Thunderbolt].Absent);
  EXPECT_FALSE(B.Ssdt[SsdtKind::Thunderbolt].Aml.empty());
}

TEST_F(BoardFiles, BadSsdtFilesAreRefused) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;  // written as t.aml unless empty and Missing
    bool Missing;
    std::string Message;
  };
  const std::vector<uint8_t> Short(20, 0);
  // Each table is sound up to the fault its case is about. The truncated one has a correct length
  // and checksum, but its Name operator is followed by two of the four characters a name needs, so
  // the AML check has to find it. The messages quote "t.aml" as the board wrote it, without the
  // folder.
  const Case Cases[] = {
      {"missing", {}, true, "board.json: ssdt.rtd3: cannot read \"t.aml\": No such file or directory"},
      {"empty",
       {},
       false,
       "board.json: ssdt.rtd3: \"t.aml\" is not an ACPI table: 0 bytes, shorter than the 36-byte header"},
      {"short", Short, false,
       "board.json: ssdt.rtd3: \"t.aml\" is not an ACPI table: 20 bytes, shorter than the 36-byte header"},
      {"a DSDT", SsdtBytes(kNameAbcdOne, "DSDT"), false,
       "board.json: ssdt.rtd3: \"t.aml\" is not an SSDT: its signature is \"DSDT\""},
      {"length too long", SsdtBytes(kNameAbcdOne, "SSDT", 100), false,
       "board.json: ssdt.rtd3: \"t.aml\": its header gives length 100 but the file has 42 bytes"},
      {"truncated NameSeg", SsdtBytes({0x08, 'A', 'B'}), false,
       "board.json: ssdt.rtd3: \"t.aml\": its AML is not sound (Volume Corrupt)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Clears what the case before wrote, so that a missing file is really missing wherever its
    // case stands in the list. Removing a file that is not there is no error.
    fs::remove(Dir_ / "t.aml");
    // The missing and the empty case both have no bytes; Missing tells them apart, and the empty
    // one writes a file of 0 bytes.
    if (!C.Missing) Write("t.aml", C.Bytes);
    EXPECT_EQ(ErrorOf(R"({"ssdt": {"rtd3": "t.aml"}})", Dir_.string()), C.Message);
  }
  // Uses the boards folder that SetUp made: a path that exists but cannot be read as a file must
  // give the system's reason as well.
  EXPECT_EQ(ErrorOf(R"({"ssdt": {"rtd3": "boards"}})", Dir_.string()),
            "board.json: ssdt.rtd3: cannot read \"boards\": Is a directory");
  // Reading stops at the limit, so an endless device is refused too.
  Write("big.aml", SsdtBytes(std::vector<uint8_t>((1 << 20) - 35, 0), "SSDT"));
  // Begins with the quotation mark that closes the file name, so each check below puts its own
  // name in front.
  const std::string TooLarge = "\" has more than 1048576 bytes, more than an SSDT may have here (a table's header "
                               "gives its length)";
  // The body of 1048576 - 35 bytes and the 36-byte header make 1048577, one byte past the limit.
  EXPECT_EQ(ErrorOf(R"({"ssdt": {"rtd3": "big.aml"}})", Dir_.string()),
            "board.json: ssdt.rtd3: \"big.aml" + TooLarge);
  // The path is absolute, so the default base folder does not matter. The device never reaches an
  // end, so the limit has to act during the read; checking the size afterwards would not return.
  EXPECT_EQ(ErrorOf(R"({"ssdt": {"rtd3": "/dev/zero"}})"), "board.json: ssdt.rtd3: \"/dev/zero" + TooLarge);
  // A table of exactly the limit is read whole.
  Write("largest.aml", SsdtBytes(std::vector<uint8_t>((1 << 20) - 36, 0), "SSDT"));
  // One byte fewer than big.aml, 1048576 in all, loads without a message, so the limit itself is
  // allowed.
  EXPECT_EQ(ErrorOf(R"({"ssdt": {"rtd3": "largest.aml"}})", Dir_.string()), "");
}

TEST_F(BoardFiles, MissingBoardFileIsNamed) {
  std::string Path = (Dir_ / "none.json").string();
  // Written out here because ErrorOf parses a text, while this mistake arises in LoadBoardFile
  // before there is any text to parse.
  try {
    sim::LoadBoardFile(Path);
    // Without this line a loader that returned normally would skip the handler and the test would
    // pass having checked nothing.
    FAIL() << "loaded a missing file";
  } catch (const BoardError &Error) {
    // The message starts with the path as it was passed in, and names no field, since the board
    // was never read.
    EXPECT_EQ(std::string(Error.what()), Path + ": cannot read: No such file or directory");
  }
}

}  // namespace
