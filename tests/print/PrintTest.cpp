// The print formatter's contract: bounded output, count, "\r\n", each conversion.
#include <gtest/gtest.h>

#include <string>

#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"
#include "KelVrtUefi/Status.h"

namespace {

struct Printed {
  std::string Text;
  UINTN Count;
};

// Size must be from 1 to 512. The buffer is not initialised and is read up to its zero, which size
// 0 would not write; the calls with size 0 below use a buffer of their own.
template <typename... Args>
Printed Print(UINTN Size, const char *Format, Args... Arguments) {
  CHAR8 Buffer[512];
  UINTN Count = AsciiSPrint(Buffer, Size, Format, Arguments...);
  return {std::string(Buffer), Count};
}

// A format in first place cannot convert to UINTN, so such calls land here and get a size of 255,
// enough for every case in the table.
template <typename... Args>
Printed Print(const char *Format, Args... Arguments) {
  return Print(255, Format, Arguments...);
}

struct ConversionCase {
  const char *Name;
  // Filled while the table is built, so all the conversions have run before the loop names the
  // first case.
  Printed Actual;
  const char *Expected;
};

TEST(Print, Conversions) {
  // The rows that read 32 bits pass 64-bit values: 0x1FFFFFFFF gives -1 under %d and
  // 0xFFFFFFFF00000010 gives 10 under %X. The lowest 32-bit number, -2147483648, has no positive
  // counterpart in its type and so tests the sign handling.
  const ConversionCase Cases[] = {
      {"%a", Print("<%a>", "abc"), "<abc>"},
      {"%s", Print("%s", "xyz"), "xyz"},
      {"%a null", Print("%a", (const char *)nullptr), "(null)"},
      {"%a keeps its newline", Print("%a", "x\ny"), "x\ny"},
      {"%a width", Print("[%5a]", "ab"), "[   ab]"},
      {"%a left", Print("[%-5a]", "ab"), "[ab   ]"},
      {"%c", Print("%c%c", 'o', 'k'), "ok"},
      {"%d", Print("%d", 42), "42"},
      {"%d negative", Print("%d", -7), "-7"},
      {"%d minimum", Print("%d", (INT32)0x80000000), "-2147483648"},
      {"%d reads 32 bits", Print("%d", 0x1FFFFFFFFULL), "-1"},
      {"%u", Print("%u", 4294967295u), "4294967295"},
      {"%x", Print("%x", 0xBEEFu), "beef"},
      {"%X", Print("%X", 0xbeefu), "BEEF"},
      {"%X reads 32 bits", Print("%X", 0xFFFFFFFF00000010ULL), "10"},
      {"0x%08X", Print("0x%08X", 0x1Fu), "0x0000001F"},
      {"%2d", Print("%2d", 5), " 5"},
      {"%-4d", Print("%-4d|", 5), "5   |"},
      {"%05d negative", Print("%05d", -42), "-0042"},
      {"%lx", Print("%lx", 0x123456789ABCDEF0ULL), "123456789abcdef0"},
      {"%LX", Print("%LX", 0xFEDCBA9876543210ULL), "FEDCBA9876543210"},
      {"%ld", Print("%ld", -(1LL << 40)), "-1099511627776"},
      {"%lu", Print("%lu", 18446744073709551615ULL), "18446744073709551615"},
      {"%%", Print("100%%"), "100%"},
      {"unknown conversion", Print("%q%d", 3), "q3"},
      {"lone % at end", Print("50%"), "50%"},
      {"tab", Print("a\tb"), "a\tb"},
      {"newline", Print("a\nb\n"), "a\r\nb\r\n"},
      {"several", Print("FEA-DXE-%a-%d-Bus 0x%X\n", "Late", 3, 255u), "FEA-DXE-Late-3-Bus 0xFF\r\n"},
      {"%r success", Print("%r", EFI_SUCCESS), "Success"},
      {"%r error", Print("%r", EFI_NOT_FOUND), "Not Found"},
      {"%r out of resources", Print("%r", EFI_OUT_OF_RESOURCES), "Out of Resources"},
      {"%r warning", Print("%r", (EFI_STATUS)1), "Warning Unknown Glyph"},
      {"%r unnamed error", Print("%r", EFIERR(29)), "0000001D"},
      {"%r unnamed code", Print("%r", EFIERR(100)), "00000064"},
      {"%r low 32 bits", Print("%r", (EFI_STATUS)0x123456789ULL), "23456789"},
  };
  for (const ConversionCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Case.Actual.Text, Case.Expected);
    // No case is cut, so the count equals the length of the expected text, with the added '\r'
    // counted too.
    EXPECT_EQ(Case.Actual.Count, std::string(Case.Expected).size());
  }
}

TEST(Print, KeepsAtMostSizeMinusOneCharactersAndAZero) {
  CHAR8 Buffer[300];
  // Longer than the size passed, yet the real buffer has 300 bytes, so a write past 255 would land
  // in it and be seen.
  std::string Long(300, 'A');
  for (CHAR8 &C : Buffer) C = '#';
  UINTN Count = AsciiSPrint(Buffer, 255, "%a", Long.c_str());
  EXPECT_EQ(Count, 254u);
  EXPECT_EQ(std::string(Buffer), std::string(254, 'A'));
  // With size 255 the text fills indexes 0 to 253 and the zero is at 254; index 255 is the first
  // byte that must be left alone.
  EXPECT_EQ(Buffer[255], '#') << "nothing written beyond the buffer";
}

TEST(Print, NewlineAtTheEdgeKeepsOnlyWhatFits) {
  // 253 letters leave one place before the zero. The line end needs two, so '\r' takes the last
  // one, and '\n' and 'C' are lost.
  std::string Format(253, 'B');
  Format += "\nC";
  Printed P = Print(Format.c_str());
  EXPECT_EQ(P.Count, 254u);
  EXPECT_EQ(P.Text, std::string(253, 'B') + '\r');
}

TEST(Print, WidePaddingIsCutAtTheBuffer) {
  // The number needs 299 zeros before its digit, but 9 places exist, so the 7 is never reached.
  // The count gives the 9 stored characters, not the width of 300.
  Printed P = Print(10, "%0300d", 7);
  EXPECT_EQ(P.Count, 9u);
  EXPECT_EQ(P.Text, std::string(9, '0'));
}

TEST(Print, DegenerateCalls) {
  CHAR8 Buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(AsciiSPrint(Buffer, 0, "abc"), 0u);
  EXPECT_EQ(Buffer[0], '#') << "size 0 writes nothing";

  // Size 1 has room for the zero alone, so the count is 0 and the buffer becomes an empty string.
  EXPECT_EQ(AsciiSPrint(Buffer, 1, "abc"), 0u);
  EXPECT_EQ(Buffer[0], 0);

  // The byte is 0 from the call before; setting it again lets the next check see that a null
  // format really writes the zero.
  Buffer[0] = '#';
  EXPECT_EQ(AsciiSPrint(Buffer, sizeof(Buffer), nullptr), 0u);
  EXPECT_EQ(Buffer[0], 0);

  EXPECT_EQ(AsciiSPrint(Buffer, sizeof(Buffer), ""), 0u);
  EXPECT_EQ(Buffer[0], 0);
}

}  // namespace
