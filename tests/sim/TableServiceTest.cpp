// The model's platform table service: its tables, its members' answers and
// trace lines, and SSDT loading with name offers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "sim/Platform.h"
#include "sim/ServiceCalls.h"
#include "support/BoardBuilders.h"

namespace {

using sim::TraceEvent;
using tbtest::Bridge;
using tbtest::Endpoint;

// Both sides are parsed before the comparison, so the order of keys and the spacing in a line do
// not matter here, only the fields and their values. A failure also prints the raw line.
void ExpectLine(const TraceEvent &Actual, const std::string &Expected) {
  EXPECT_EQ(nlohmann::json::parse(sim::ToJsonLine(Actual)), nlohmann::json::parse(Expected)) << sim::ToJsonLine(Actual);
}

uint32_t Signature(const char *Text) { return tbtest::AslName(Text); }

// Each test fills Board_ first and then calls Start(), because the platform is built from the
// board there. Members are destroyed in reverse order, so the active scope ends before the
// platform it refers to, and the platform goes before the board.
class TableServiceTest : public ::testing::Test {
 protected:
  // The platform must exist before the scope is made, since the scope takes the platform itself.
  // Service() and Trace() dereference Platform_ unchecked, so a test may use them only after this
  // call.
  void Start() {
    Platform_.emplace(Board_);
    Active_.emplace(*Platform_);
  }
  KEL_VRT_TABLE_PROTOCOL *Service() { return Platform_->Service().Interface(); }
  // The list is built anew from the log at each call, so Trace().back() is the event recorded last
  // at that moment. A list taken earlier does not grow.
  std::vector<TraceEvent> Trace() { return tbtest::EventList(Platform_->TraceLog()); }

  sim::Board Board_;
  std::optional<sim::Platform> Platform_;
  std::optional<sim::ActivePlatformScope> Active_;
};

TEST_F(TableServiceTest, TablesAreBuiltFromTheBoard) {
  sim::ThunderboltFields F;
  F.TbEnable = 1;
  F.PortTag = 0x22;
  F.MultiBridgeIndex = 1;
  F.RootPortDevice = 3;
  F.RootPortFunction = 4;
  F.ForcePowerGpio = 0x01020304;
  F.EventType = 2;
  F.EventPin = 0x51;
  F.Rtd3Level = 2;
  F.Rtd3PowerGpio = 0x0A0B0C0D;
  F.RootPortBus = 0x1234;
  F.ResourceCommand = 0xA9;
  F.ExitSkipLevel = 3;
  F.ExitSkipLevelEnable = 1;
  F.ExitSkip = 1;
  Board_.Thunderbolt = F;
  // The three values are entry tag, first bus and last bus: the second entry covers buses 0x80 to
  // 0xFF under tag 7, as the checks on Entry[1] show.
  Board_.MultiBridge = {{{0, 0x00, 0x7F}, {7, 0x80, 0xFF}}};
  Board_.AuxKeepGpios = 1;
  Board_.PcieMmioBase = 0xF0000000;
  Board_.QEventSelect = 1;
  Board_.CommandPort = 0xFFFF;
  Start();

  // The main table is packed and need not be aligned: its fields are read
  // as values, not bound to references.
  const PLATFORM_MAIN_TABLE *Main = Service()->MainTable;
  EXPECT_EQ(UINT32{Main->PcieMmioBase}, 0xF0000000u);
  EXPECT_EQ(UINT8{Main->QEventSelect}, 1);
  EXPECT_EQ(UINT16{Main->CommandPort}, 0xFFFF);

  auto *Tb = static_cast<const THUNDERBOLT_TABLE *>(Service()->GetTablePtr(Service(), THUNDERBOLT_TABLE_SIGNATURE));
  ASSERT_NE(Tb, nullptr);
  // These are the bytes from table offset 0x10 on, with multi-byte fields in little-endian order:
  // ForcePowerGpio 0x01020304 becomes 04 03 02 01 at offset 0x15, and RootPortBus 0x1234 becomes
  // 34 12 at the odd offset 0x21. Padding in the packed structure or a moved field would shift the
  // bytes that follow.
  const UINT8 Expected[0x18] = {1, 0x22, 1, 3, 4, 0x04, 0x03, 0x02, 0x01, 2, 0x51, 2,
                                0x0D, 0x0C, 0x0B, 0x0A, 0, 0x34, 0x12, 0xA9, 3, 0, 1, 1};
  // Comparing raw memory checks the layout itself, which reading through the structure's own
  // fields could not do. The first 0x10 bytes are not part of this comparison.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const UINT8 *>(Tb) + 0x10, Expected, sizeof(Expected)), 0);

  auto *Mb = static_cast<const MULTI_BRIDGE_TABLE *>(Service()->GetTablePtr(Service(), MULTI_BRIDGE_TABLE_SIGNATURE));
  ASSERT_NE(Mb, nullptr);
  EXPECT_EQ(Mb->Entry[1].EntryTag, 7);
  EXPECT_EQ(Mb->Entry[1].BusBase, 0x80);
  EXPECT_EQ(Mb->Entry[1].BusLimit, 0xFF);
  EXPECT_EQ(Mb->Entry[2].EntryTag, MULTI_BRIDGE_END_TAG) << "end mark after the last entry";
  EXPECT_EQ(GetBridgeCount(Mb), 2);

  auto *Aux = static_cast<const THUNDERBOLT_AUX_TABLE *>(
      Service()->GetTablePtr(Service(), THUNDERBOLT_AUX_TABLE_SIGNATURE));
  ASSERT_NE(Aux, nullptr);
  EXPECT_EQ(Aux->KeepGpios, 1);
}

TEST_F(TableServiceTest, SixteenEntriesHaveNoEndMarkAndMissingTablesAreNull) {
  Board_.Thunderbolt.reset();
  // With sixteen entries no slot is left for an end tag, so GetBridgeCount has to stop at the
  // table's size and still answer 16.
  Board_.MultiBridge = std::vector<sim::MultiBridgeEntryDesc>(16, {1, 2, 3});
  Start();
  auto *Mb = static_cast<const MULTI_BRIDGE_TABLE *>(Service()->GetTablePtr(Service(), MULTI_BRIDGE_TABLE_SIGNATURE));
  ASSERT_NE(Mb, nullptr);
  EXPECT_EQ(GetBridgeCount(Mb), 16);
  EXPECT_EQ(Service()->GetTablePtr(Service(), THUNDERBOLT_TABLE_SIGNATURE), nullptr);
  EXPECT_EQ(Service()->GetTablePtr(Service(), THUNDERBOLT_AUX_TABLE_SIGNATURE), nullptr);
  EXPECT_EQ(Service()->GetTablePtr(Service(), Signature("$AD9")), nullptr);
  // A lookup that finds nothing is traced too, with found false, so the last line belongs to the
  // "$AD9" call just made.
  ExpectLine(Trace().back(), R"({"op":"GetTablePtr","signature":"$AD9","found":false})");
}

// Every member answers as the board says and leaves one trace line with
// exactly the fields of its op.
TEST_F(TableServiceTest, EachMemberCallIsOneTraceLine) {
  // The bridge at device 1, function 2 has primary bus 0 and secondary and subordinate bus 5. That
  // gives the dword 0x050500 at register 0x18 and the byte 5 at 0x19. The endpoint behind it is on
  // bus 5, and the second byte of its ID 0x15EB8086 is 0x80.
  Board_.Pci = {{0, {Bridge(1, 2, {0, 5, 5}, {Endpoint(0, 0, 0x15EB8086)})}}};
  Board_.EventPinToGpe = {{5, 0x1A}};
  Board_.RootPortAslName = tbtest::AslName("RP01");
  Start();
  KEL_VRT_TABLE_PROTOCOL *S = Service();
  const uint32_t Base = 0xE0000000;
  // Configuration space takes 0x100000 bytes a bus, 0x8000 a device and 0x1000 a function, so this
  // bridge begins at 0xE000A000.
  const uint32_t Bridge12 = Base + 1 * 0x8000 + 2 * 0x1000;
  // Call returns uint64_t for every row so that members with different result types fit one table.
  // Members that return nothing are wrapped to give 0, which Answer then repeats.
  struct Case {
    const char *What;
    std::function<uint64_t()> Call;
    uint64_t Answer;
    std::string Line;
  } Cases[] = {
      {"IoWrite8", [&] { S->IoWrite8(0xB3, 0x21); return 0; }, 0, R"({"op":"IoWrite8","port":179,"value":33})"},
      {"MmioRead32", [&] { return S->MmioRead32(Bridge12 + 0x18); }, 0x050500,
       R"({"op":"MmioRead32","address":3758137368,"value":328960})"},
      {"MmioRead8", [&] { return S->MmioRead8(Base + 5 * 0x100000 + 1); }, 0x80,
       R"({"op":"MmioRead8","address":3763339265,"value":128})"},
      {"MmioWrite8", [&] { S->MmioWrite8(Bridge12 + 0x40, 0x99); return 0; }, 0,
       R"({"op":"MmioWrite8","address":3758137408,"value":153})"},
      {"MmioWrite32", [&] { S->MmioWrite32(Base - 4, 7); return 0; }, 0,
       R"({"op":"MmioWrite32","address":3758096380,"value":7})"},
      {"PciRead8", [&] { return S->PciRead8(S, 0, 1, 2, 0x19); }, 5,
       R"({"op":"PciRead8","bus":0,"device":1,"function":2,"register":25,"value":5})"},
      {"PostCode", [&] { S->PostCode(0xC56); return 0; }, 0, R"({"op":"PostCode","code":3158})"},
      {"ByteToHexAscii", [&] { return S->ByteToHexAscii(0x1A); }, 0x4131,
       R"({"op":"ByteToHexAscii","byte":26,"value":16689})"},
      {"SetGpio", [&] { S->SetGpio(S, 0x0102, 0); return 0; }, 0, R"({"op":"SetGpio","pin":258,"level":0})"},
      {"Stall", [&] { S->Stall(S, 100000); return 0; }, 0, R"({"op":"Stall","microseconds":100000})"},
      {"EventPinToGpe mapped", [&] { return S->EventPinToGpe(S, 5); }, 0x1A,
       R"({"op":"EventPinToGpe","pin":5,"value":26})"},
      {"EventPinToGpe identity", [&] { return S->EventPinToGpe(S, 6); }, 6,
       R"({"op":"EventPinToGpe","pin":6,"value":6})"},
      {"RootPortAslName", [&] { return S->RootPortAslName(S, 1, 2); }, tbtest::AslName("RP01"),
       R"({"op":"RootPortAslName","device":1,"function":2,"value":825249874})"},
      {"GetTablePtr", [&] { return S->GetTablePtr(S, THUNDERBOLT_TABLE_SIGNATURE) != nullptr; }, 1,
       R"({"op":"GetTablePtr","signature":"$AD0","found":true})"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The count is taken right before the call and compared right after it, so a member that
    // records nothing, or records a second line, fails in its own row.
    size_t Before = Trace().size();
    EXPECT_EQ(C.Call(), C.Answer);
    ASSERT_EQ(Trace().size(), Before + 1);
    ExpectLine(Trace().back(), C.Line);
  }
  // The MmioWrite8 row wrote 0x99 at offset 0x40 of the bridge. Reading it from the PCI model
  // directly shows that the write reached the device and was not merely traced.
  EXPECT_EQ(Platform_->Pci().Read8({0, 1, 2}, 0x40), 0x99);
  // The lists read back from the trace carry each call's own fields.
  sim::ServiceCalls Calls = sim::ServiceCallsOf(Platform_->TraceLog());
  // The size is asserted before the element is indexed. One entry also means that the
  // memory-mapped writes made above are not counted as port writes.
  ASSERT_EQ(Calls.IoWrites.size(), 1u);
  EXPECT_EQ(Calls.IoWrites[0].Port, 0xB3);
  EXPECT_EQ(Calls.PostCodes, std::vector<uint32_t>{0xC56});
  EXPECT_EQ(Calls.Stalls, std::vector<uint32_t>{100000});
  ASSERT_EQ(Calls.GpioCalls.size(), 1u);
  EXPECT_EQ(Calls.GpioCalls[0].Pin, 0x0102u);
}

TEST_F(TableServiceTest, ByteToHexAsciiGivesTwoUpperCaseDigitsFirstInTheLowByte) {
  Start();
  struct Case {
    uint8_t Byte;
    const char *Digits;
  } Cases[] = {{0x00, "00"}, {0x09, "09"}, {0x1A, "1A"}, {0xA5, "A5"}, {0xFF, "FF"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Digits);
    // The first digit sits in the low byte: 0x1A gives '1' (0x31) low and 'A' (0x41) above it,
    // 0x4131. Small values keep their leading zero, so 0x09 gives "09".
    EXPECT_EQ(Service()->ByteToHexAscii(C.Byte), tbtest::AslName(C.Digits));
  }
}

TEST_F(TableServiceTest, PciRead8ReadsAllOnesOutOfRangeRatherThanWrapping) {
  // Bus 0 device 0 function 0 exists, so any truncation would reach it.
  Board_.Pci = {{0, {Endpoint(0, 0, 0x12345678)}}};
  Start();
  // Bus and Register are 16 bits wide so that the rows can hold 0x100 and 0x1000. Cut to 8 bits of
  // bus, 5 of device, 3 of function or 12 of register, each out-of-range row would become 0 and
  // read 0x78, the low byte of the ID, instead of 0xFF.
  struct Case {
    const char *What;
    uint16_t Bus;
    uint8_t Device, Function;
    uint16_t Register;
    uint8_t Value;
  } Cases[] = {
      {"in range", 0, 0, 0, 0, 0x78},        {"last register", 0, 0, 0, 0xFFF, 0x00},
      {"bus 256", 0x100, 0, 0, 0, 0xFF},     {"device 32", 0, 32, 0, 0, 0xFF},
      {"function 8", 0, 0, 8, 0, 0xFF},      {"register 0x1000", 0, 0, 0, 0x1000, 0xFF},
      {"nothing there", 0, 1, 0, 0, 0xFF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Service()->PciRead8(Service(), C.Bus, C.Device, C.Function, C.Register), C.Value);
    // The trace keeps the bus as the caller gave it: the "bus 256" row must show 0x100, not 0.
    EXPECT_EQ(Trace().back().Bus, C.Bus);
    EXPECT_EQ(Trace().back().Value, C.Value);
  }
}

}  // namespace
