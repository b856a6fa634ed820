// Text forms of the trace: GUIDs in registry form, statuses as %r prints them, JSON lines.
#include <gtest/gtest.h>

#include <string>

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"
#include "KelVrtPlatformTables.h"
#include "sim/Trace.h"
#include "sim/TextRules.h"
#include "support/BoardBuilders.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

namespace {

// The first three parts are numbers and print high digit first; the last eight are bytes and print
// in the order they are stored.
constexpr EFI_GUID mSample = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

TEST(TextForms, GuidTextUsesRegistryFormUpperCase) {
  EXPECT_EQ(textrules::GuidText(mSample), "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
}

TEST(TextForms, ParseGuidAcceptsEitherCase) {
  for (const char *Text : {"7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B", "7ce88fb3-4bd7-4679-87a8-a8d8dee50d2b"}) {
    SCOPED_TRACE(Text);
    // Starting from all zeros makes sure that the match comes from the parser.
    EFI_GUID Guid = {};
    ASSERT_TRUE(textrules::ParseGuidText(Text, &Guid));
    EXPECT_TRUE(CompareGuid(&Guid, &mSample));
  }
}

TEST(TextForms, ParseGuidRejectsOtherForms) {
  const char *const Bad[] = {
      "",
      "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2",    // short
      "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2BA",  // long
      "7CE88FB3-4BD7-4679-87A8A-8D8DEE50D2B",   // hyphen moved
      "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2G",   // not a digit
      "{7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B}",
      "7CE88FB3 4BD7 4679 87A8 A8D8DEE50D2B",
      "+CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B",
  };
  for (const char *Text : Bad) {
    SCOPED_TRACE(Text);
    // Starting from the sample rather than from zeros lets the second check catch a parser that
    // stores some parts before it finds the fault.
    EFI_GUID Guid = mSample;
    EXPECT_FALSE(textrules::ParseGuidText(Text, &Guid));
    EXPECT_TRUE(CompareGuid(&Guid, &mSample)) << "left untouched";
  }
}

// The host's name rule agrees with the firmware's signatures, and its text
// keeps only printable ASCII (the trace is JSON).
TEST(TextForms, FourCharNamesPackFirstCharacterLowest) {
  // '$' is 0x24 in bits 0-7, then 'A' 0x41, 'D' 0x44 and '0' 0x30 at the top, which reads as
  // 0x30444124.
  EXPECT_EQ(THUNDERBOLT_TABLE_SIGNATURE, 0x30444124u);
  EXPECT_EQ(textrules::FourCharText(THUNDERBOLT_TABLE_SIGNATURE), "$AD0");
  EXPECT_EQ(textrules::FourCharText(MULTI_BRIDGE_TABLE_SIGNATURE), "$A07");
  EXPECT_EQ(textrules::FourCharText(THUNDERBOLT_AUX_TABLE_SIGNATURE), "$AD1");
  EXPECT_TRUE(textrules::IsPrintableFourChars(THUNDERBOLT_TABLE_SIGNATURE));
  // A zero, the delete character and a byte above ASCII: each becomes '?', so the text keeps its
  // length of four.
  const uint8_t Odd[4] = {'A', 0x00, 0x7F, 0xC3};
  EXPECT_EQ(textrules::FourCharText(Odd), "A???");
  // The lowest byte, which is the first character, is zero; one such byte is enough to refuse the
  // name.
  EXPECT_FALSE(textrules::IsPrintableFourChars(0x41414100));
}

// The host's hex digits are the debug hook's, on every character the hook
// converts; the hook leaves its cell alone for any other.
TEST(TextForms, HexDigitsAgreeWithTheDebugHook) {
  // The counter is an int because a signed 8-bit one could never reach 128 and the loop would not
  // end.
  for (int C = -128; C < 128; C++) {
    SCOPED_TRACE(C);
    // No digit has the value 0xEE, so finding it afterwards means that the hook wrote nothing. The
    // host function says the same with -1.
    UINT8 Cell = 0xEE;
    HexDigitValue(static_cast<CHAR8>(C), &Cell);
    int Host = textrules::HexDigitValue(static_cast<char>(C));
    EXPECT_EQ(Host, Cell == 0xEE ? -1 : Cell);
  }
  uint64_t Value = 0;
  EXPECT_TRUE(textrules::ParseHexDigits("00ff10aB", &Value));
  EXPECT_EQ(Value, 0x00FF10ABu);
  EXPECT_FALSE(textrules::ParseHexDigits("", &Value));
  EXPECT_FALSE(textrules::ParseHexDigits("0x10", &Value));
  // Seventeen digits make 68 bits; the parser must refuse them instead of dropping the first
  // digit.
  EXPECT_FALSE(textrules::ParseHexDigits("11111111111111111", &Value)) << "more than 64 bits";
}

TEST(TextForms, StatusTextMatchesPercentR) {
  const EFI_STATUS Statuses[] = {EFI_SUCCESS,  EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFIERR(35), EFIERR(29),
                                 EFIERR(36),   7,             8,                    0x123456789ULL};
  for (EFI_STATUS Status : Statuses) {
    SCOPED_TRACE(Status);
    CHAR8 Buffer[64];
    AsciiSPrint(Buffer, sizeof(Buffer), "%r", Status);
    EXPECT_EQ(textrules::StatusText(Status), Buffer);
  }
  EXPECT_EQ(textrules::StatusText(EFIERR(29)), "0000001D");
}

TEST(TextForms, ParseStatusNameIsTheInverseForNames) {
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_NOT_FOUND, EFI_ABORTED, EFIERR(35), (EFI_STATUS)7}) {
    SCOPED_TRACE(Status);
    EFI_STATUS Parsed = 12345;
    ASSERT_TRUE(textrules::ParseStatusName(textrules::StatusText(Status), &Parsed));
    EXPECT_EQ(Parsed, Status);
  }
  for (const char *Name : {"not found", "NotFound", "0000001D", "", "Not Found "}) {
    SCOPED_TRACE(Name);
    EFI_STATUS Parsed = 12345;
    EXPECT_FALSE(textrules::ParseStatusName(Name, &Parsed));
    EXPECT_EQ(Parsed, 12345u);
  }
}

TEST(TextForms, TraceLinesAreOneCompactObjectEach) {
  sim::Trace Trace;
  Trace.Add(tbtest::PortAccess(sim::TraceOp::PortWrite, 114, 152));
  sim::TraceEvent Log(sim::TraceOp::Log);
  Log.Level = 64;
  // The text ends in a lone 0xC3, the first byte of a two-byte UTF-8 character whose second byte
  // was cut off. The line must hold the replacement character U+FFFD, bytes EF BF BD, in its place
  // to stay valid JSON.
  Log.Text = std::string("cut \xC3", 5);
  Trace.Add(Log);
  // The comparison is of the exact text: events in the order they were added, no spaces between
  // members, and a line end after each object, the last included.
  EXPECT_EQ(tbtest::JsonLines(Trace),
            "{\"op\":\"PortWrite\",\"port\":114,\"value\":152}\n"
            "{\"op\":\"Log\",\"level\":64,\"text\":\"cut \xEF\xBF\xBD\"}\n");
}

}  // namespace
