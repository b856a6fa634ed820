// The host's description of the platform tables: it covers every field of
// the firmware's packed tables, names them as the board file does, and the
// build and read back of the tables agree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "sim/Board.h"
#include "sim/PlatformTableLayout.h"

namespace {

// "Rtd3PowerGpio" -> "rtd3_power_gpio": a word starts at a capital after a
// small letter or a digit.
std::string SnakeCase(const std::string &CName) {
  std::string Snake;
  // The scan starts a new word where a capital follows something that is not a capital. In
  // "Rtd3PowerGpio" the P after the digit 3 gets an underscore, while a run of capitals stays one
  // word: "ABc" gives "abc". The casts to unsigned char are needed because isupper and tolower are
  // undefined for negative char values.
  for (size_t I = 0; I < CName.size(); I++) {
    unsigned char C = static_cast<unsigned char>(CName[I]);
    if (I > 0 && std::isupper(C) && !std::isupper(static_cast<unsigned char>(CName[I - 1]))) Snake += '_';
    Snake += static_cast<char>(std::tolower(C));
  }
  return Snake;
}

// Each byte of a table from First to End is in exactly one field, except
// the reserved ones.
void ExpectFieldsCover(const std::vector<sim::TableField> &Fields, unsigned First, unsigned End,
                       const std::vector<unsigned> &Reserved) {
  // One counter per table byte, raised by each field that lies over it. Bytes below First are
  // counted too but not judged, which lets callers skip a table's header.
  std::vector<int> Owners(End, 0);
  for (const sim::TableField &Field : Fields) {
    // This must come before the counting loop: a field reaching past End would otherwise index
    // outside Owners. The ASSERT returns from this helper, not from the calling test.
    ASSERT_LE(Field.Offset + Field.Width, End) << Field.CName;
    for (unsigned I = 0; I < Field.Width; I++) Owners[Field.Offset + I]++;
  }
  for (unsigned Byte = First; Byte < End; Byte++) {
    bool IsReserved = std::find(Reserved.begin(), Reserved.end(), Byte) != Reserved.end();
    // A count of 0 on an ordinary byte is a gap and 2 is an overlap. A reserved byte must stay at
    // 0, so a field later placed there has to be taken off the reserved list as well.
    EXPECT_EQ(Owners[Byte], IsReserved ? 0 : 1) << "byte 0x" << std::hex << Byte;
  }
}

TEST(PlatformTableLayout, FieldListsCoverTheFirmwareTables) {
  // The sizes come from the packed structs themselves, so a field added to a struct but not to its
  // list shows up here as uncovered bytes. Starting at 0x10 leaves out the table header.
  ExpectFieldsCover(sim::kThunderboltTableFields, 0x10, sizeof(THUNDERBOLT_TABLE), {0x20, 0x25});
  ExpectFieldsCover(sim::kMultiBridgeEntryFields, 0, sizeof(MULTI_BRIDGE_ENTRY), {1, 2, 7});
  ExpectFieldsCover(sim::kAuxTableFields, 0x10, sizeof(THUNDERBOLT_AUX_TABLE), {});
  for (const auto *Fields : {&sim::kThunderboltTableFields, &sim::kMainTableFields, &sim::kAuxTableFields}) {
    for (const sim::TableField &Field : *Fields) EXPECT_EQ(Field.BoardName, SnakeCase(Field.CName));
  }
  const sim::TableField *Bus = sim::FindTableField(sim::kThunderboltTableFields, "RootPortBus");
  ASSERT_NE(Bus, nullptr);
  EXPECT_EQ(Bus->Offset, 0x21u);
  // Max follows from the field's width: two bytes give 0xFFFF. The four-byte field below is the
  // edge case, where shifting a 32-bit one by 32 bits would be undefined.
  EXPECT_EQ(Bus->Max(), 0xFFFFu);
  EXPECT_EQ(sim::FindTableField(sim::kThunderboltTableFields, "ForcePowerGpio")->Max(), 0xFFFFFFFFu);
}

TEST(PlatformTableLayout, BuildAndReadBackAgreeOnEveryField) {
  // A different value in every byte of every field, at its full width.
  THUNDERBOLT_TABLE Packed;
  std::memset(&Packed, 0, sizeof Packed);
  // Multiplying Next by 0x01010101 copies it into each byte, and the sum wraps at 32 bits. The
  // first field gets 0xF1E2D3C4 + 0x11111111 = 0x02F3E4D5, cut by Max to its width, so a one-byte
  // field holds 0xD5 and the next one-byte field would hold 0xE5.
  uint32_t Next = 0x11;
  for (const sim::TableField &Field : sim::kThunderboltTableFields) {
    sim::StoreTableField(&Packed, Field, static_cast<uint32_t>(0xF1E2D3C4u + Next * 0x01010101u) &
                                             static_cast<uint32_t>(Field.Max()));
    Next += 0x10;
  }
  sim::Board B;
  B.Thunderbolt = sim::ReadThunderboltTable(Packed);
  B.PcieMmioBase = 0xC0000000;
  B.QEventSelect = 0xFE;
  B.CommandPort = 0xABCD;
  // Bus values above 0xFF show that both bus numbers keep 16 bits, and the second entry takes the
  // limit to its maximum.
  B.MultiBridge = std::vector<sim::MultiBridgeEntryDesc>{{0x12, 0x0345, 0x0678}, {0, 0x100, 0xFFFF}};
  B.AuxKeepGpios = 0x80;

  sim::PlatformTables Tables = sim::BuildPlatformTables(B);
  ASSERT_TRUE(Tables.Thunderbolt.has_value());
  // The comparison starts after the header, which is still zero in Packed but filled in by the
  // build. Reserved bytes are included, and since Packed was cleared they must be built as zero.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(&*Tables.Thunderbolt) + 0x10,
                        reinterpret_cast<const uint8_t *>(&Packed) + 0x10, sizeof Packed - 0x10),
            0);
  // The memcmp says only that something differs; this loop names the field.
  for (const sim::TableField &Field : sim::kThunderboltTableFields) {
    EXPECT_EQ(sim::LoadTableField(&*Tables.Thunderbolt, Field), sim::LoadTableField(&Packed, Field)) << Field.CName;
  }
  // The header's first eight bytes are the signature characters followed by 28 00 00 00. The
  // length is given explicitly because the text contains zero bytes.
  EXPECT_EQ(std::memcmp(Tables.Thunderbolt->Header, "$AD0\x28\0\0\0", 8), 0);

  sim::Board Back;
  sim::ReadPlatformTables(Tables, Back);
  ASSERT_TRUE(Back.Thunderbolt.has_value());
  THUNDERBOLT_TABLE Rebuilt = sim::BuildThunderboltTable(*Back.Thunderbolt);
  // Both tables were built with a header, so this time the comparison covers the whole struct.
  EXPECT_EQ(std::memcmp(&Rebuilt, &*Tables.Thunderbolt, sizeof Rebuilt), 0);
  // A round trip would also succeed if reading and building swapped two fields in the same way.
  // Checking one member against the bytes at its listed offset rules that out for this field.
  EXPECT_EQ(Back.Thunderbolt->RootPortBus, sim::LoadTableField(&Packed, *sim::FindTableField(sim::kThunderboltTableFields, "RootPortBus")));
  EXPECT_EQ(Back.PcieMmioBase, B.PcieMmioBase);
  EXPECT_EQ(Back.QEventSelect, B.QEventSelect);
  EXPECT_EQ(Back.CommandPort, B.CommandPort);
  ASSERT_TRUE(Back.MultiBridge.has_value());
  ASSERT_EQ(Back.MultiBridge->size(), 2u);
  EXPECT_EQ((*Back.MultiBridge)[0].Tag, 0x12);
  EXPECT_EQ((*Back.MultiBridge)[0].BusBase, 0x0345);
  EXPECT_EQ((*Back.MultiBridge)[1].BusLimit, 0xFFFF);
  EXPECT_EQ(Back.AuxKeepGpios, std::optional<uint8_t>(0x80));

  sim::Board None;
  // A default board carries a Thunderbolt table, so it has to be removed; the other two optional
  // tables are absent by default.
  None.Thunderbolt.reset();
  sim::PlatformTables Empty = sim::BuildPlatformTables(None);
  EXPECT_EQ(Empty.ThunderboltTable(), nullptr);
  EXPECT_EQ(Empty.MultiBridgeTable(), nullptr);
  EXPECT_EQ(Empty.AuxTable(), nullptr);
}

}  // namespace
