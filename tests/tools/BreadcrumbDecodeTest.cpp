// The breadcrumb decoder on banks laid out by hand from the register map.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sim/BoardLoader.h"
#include "sim/Simulator.h"
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"

namespace {

using Bank = std::array<uint8_t, 256>;

// Record 2 of the map: header at 0xB0-0xB7, name row 0xE0-0xEE, reserved
// 0xEF, line at 0x94/0x95.
TEST(BreadcrumbDecode, TakesARecordApart) {
  Bank B{};
  const uint8_t Header[] = {0xA1, 0xB2, 0xC3, 0xD4, 0x82, 0x0C, 0xFD, 0xFB};
  std::memcpy(&B[0xB0], Header, sizeof Header);
  std::memcpy(&B[0xE0], "KelVrtThunderbo", 15);
  B[0xEF] = 0x5A;
  B[0x94] = 0x01;
  B[0x95] = 0x2C;

  crumbs::Breadcrumb C = crumbs::DecodeRecord(B, 2);
  EXPECT_EQ(C.GuidPrefixText(), "A1B2C3D4");
  EXPECT_EQ(C.GuidSum, 0x82);
  EXPECT_EQ(C.Reserved, 0x5A);
  EXPECT_EQ(C.Month, 12u);
  EXPECT_EQ(C.Day, 31u);
  EXPECT_EQ(C.Hour, 23u);
  EXPECT_EQ(C.Minute, 59u);
  EXPECT_TRUE(C.TimeValid());
  EXPECT_EQ(C.TimeText(), "12-31 23:59");
  EXPECT_EQ(C.FileName, "KelVrtThunderbo");
  EXPECT_EQ(C.Line, 300);
  EXPECT_EQ(C.SourceText(), "KelVrtThunderbo:300");
  EXPECT_FALSE(C.Empty());

  // A short name stops at its first zero; a blank record is empty.
  std::memset(&B[0xE0], 0, 15);
  std::memcpy(&B[0xE0], "Abc", 3);
  EXPECT_EQ(crumbs::DecodeRecord(B, 2).FileName, "Abc");
  EXPECT_TRUE(crumbs::DecodeRecord(B, 1).Empty());
  EXPECT_EQ(crumbs::DecodeRecord(B, 1).SourceText(), "-");
  EXPECT_EQ(crumbs::DecodeRecord(B, 1).TimeText(), "?\?-?\? 00:00");
}

TEST(BreadcrumbDecode, HistoryIsMostRecentFirst) {
  struct Case {
    const char *What;
    uint8_t Enable, Count;
    crumbs::AreaStatus Status;
    std::vector<unsigned> Records;
  };
  const Case Cases[] = {
      {"blank CMOS", 0, 0, crumbs::AreaStatus::NotInitialised, {}},
      {"first boot", 1, 0, crumbs::AreaStatus::Ok, {}},
      {"one earlier boot", 1, 1, crumbs::AreaStatus::Ok, {1}},
      {"filling", 1, 2, crumbs::AreaStatus::Ok, {2, 1}},
      {"full", 1, 3, crumbs::AreaStatus::Ok, {3, 2, 1}},
      {"stray count acts as 3", 1, 0xFF, crumbs::AreaStatus::HistoryCountTooLarge, {3, 2, 1}},
      {"any non-zero enable", 0x80, 1, crumbs::AreaStatus::Ok, {1}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Bank B{};
    B[0x98] = C.Enable;
    B[0x99] = C.Count;
    crumbs::BreadcrumbArea Area = crumbs::DecodeBank(B);
    EXPECT_EQ(Area.Status, C.Status);
    EXPECT_EQ(Area.HistoryCount, C.Count);
    std::vector<unsigned> Records;
    for (const crumbs::Breadcrumb &H : Area.History) Records.push_back(H.Record);
    EXPECT_EQ(Records, C.Records);
    EXPECT_EQ(crumbs::StatusText(Area).empty(), C.Status == crumbs::AreaStatus::Ok);
  }
  Bank B{};
  B[0x98] = 1;
  B[0x99] = 0x07;
  EXPECT_NE(crumbs::StatusText(crumbs::DecodeBank(B)).find("0x07"), std::string::npos);
}

TEST(BreadcrumbDecode, GuidKeyIsPrefixAndByteSum) {
  std::optional<crumbs::GuidKey> Key = crumbs::GuidKeyOf("A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6");
  ASSERT_TRUE(Key.has_value());
  EXPECT_EQ(Key->Prefix, (std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(Key->Sum, 0x82);
  EXPECT_EQ(crumbs::GuidKeyOf("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6"), Key);
  for (const char *Bad : {"", "A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D6", "A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5DG",
                          "{A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6}"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(crumbs::GuidKeyOf(Bad).has_value());
  }
}

// The field the tools read a module-entry line's GUID from is the one the
// debug hook records: each line goes through the model's hook, and the
// recorded prefix and sum must be the key of the field found on the host.
TEST(BreadcrumbDecode, ModuleEntryGuidFieldIsWhereTheHookReadsIt) {
  const std::string Guid = "3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63";
  const std::string Other = "A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6";
  struct Case {
    const char *What;
    std::string Line;
    std::string Field;  // expected; empty: none
  };
  const Case Cases[] = {
      {"plain", "DxeCore.Entry(0x1000) [" + Guid + "]\n", Guid},
      {"lower-case entry", "Foo.entry(0) [" + Guid + "]\n", Guid},
      {"an early '[' without its ']'", "X.Entry([0]) [" + Guid + "]\n", Guid},
      {"the first of two", "X.Entry(0) [" + Other + "] [" + Guid + "]\n", Other},
      {"past the hook's buffer", "X.Entry(0) " + std::string(250, '.') + "[" + Guid + "]\n", ""},
      {"ends inside the buffer", "X.Entry(0) " + std::string(254 - 11 - 38, '.') + "[" + Guid + "]", Guid},
      {"no field", "X.Entry(0) [" + Guid + "\n", ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::string Field = crumbs::ModuleEntryGuidField(C.Line);
    EXPECT_EQ(Field, C.Field);
    sim::Board B = sim::DefaultBoardWithBuiltinTables();
    B.Thunderbolt.reset();
    B.HookMessages = {C.Line};
    sim::RunResult R = sim::RunBoard(B);
    crumbs::Breadcrumb Recorded = crumbs::DecodeBank(R.Cmos).Current;
    std::optional<crumbs::GuidKey> Key = crumbs::GuidKeyOf(Field);
    if (Field.empty()) {
      // The hook found no field: it read no GUID digits.
      EXPECT_EQ(Recorded.GuidPrefix, (std::array<uint8_t, 4>{}));
    } else {
      ASSERT_TRUE(Key.has_value());
      EXPECT_EQ(Recorded.GuidPrefix, Key->Prefix);
      EXPECT_EQ(Recorded.GuidSum, Key->Sum);
    }
  }
}

}  // namespace
