// Packed log formats print exactly what their unpacked formats print, cut
// short at every buffer size too.
#include <gtest/gtest.h>

#include <string>

#include "uefi/LogFormat.h"
#include "uefi/Print.h"

namespace {

// The result holds the count and all 300 bytes of the buffer, so one string comparison covers the
// count, the text, the zero and the untouched rest.
std::string EFIAPI Printed(BOOLEAN Packed, UINTN Size, const CHAR8 *Format, ...) {
  CHAR8 Buffer[300];
  // The fill gives the bytes that are not written a known value; without it two equal runs could
  // compare as different.
  for (CHAR8 &C : Buffer) {
    C = '#';
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = Packed ? AsciiVSPrintPacked(Buffer, Size, Format, Marker) : AsciiVSPrint(Buffer, Size, Format, Marker);
  VA_END(Marker);
  // The bytes past the count show a write beyond the cut.
  return std::to_string(Count) + ":" + std::string(Buffer, sizeof(Buffer));
}

// The macro needs at least one argument after the format, and it evaluates the arguments twice for
// each of the 121 sizes, so they must have no side effects.
#define EXPECT_PACKED_PRINTS_SAME(FORMAT, ...)                                                              \
  do {                                                                                                    \
    const CHAR8 *Packed = KEL_PACKED_FORMAT(FORMAT);                                                      \
    for (UINTN Size = 0; Size <= 120; Size++) {                                                           \
      ASSERT_EQ(Printed(TRUE, Size, Packed, __VA_ARGS__), Printed(FALSE, Size, FORMAT, __VA_ARGS__))      \
          << FORMAT << " size " << Size;                                                                  \
    }                                                                                                     \
  } while (0)

TEST(LogFormat, PackedPrintsAsUnpacked) {
  const CHAR8 *Name = "KelVrtThunderboltDxeMmio";
  EXPECT_PACKED_PRINTS_SAME("FEA-DXE-%a-Start\n", Name);
  EXPECT_PACKED_PRINTS_SAME("FEA-DXE-%a-5-Bus = %X-[%X:%X]\n", Name, 0x12, 0x1F, 7);
  EXPECT_PACKED_PRINTS_SAME("\t%a(%d) XPR0 is updated\n", Name, 612);
  // %r fetches a UINTN from the list, so the status is cast to that width instead of being passed
  // as an int.
  EXPECT_PACKED_PRINTS_SAME("FEA-DXE-%a(%d)-End-Status = %r\n", Name, 300, (UINTN)0x8000000000000003ULL);
  // This format has no conversion; the 0 only fills the macro's argument list and is not read.
  EXPECT_PACKED_PRINTS_SAME("KelVrtThunderboltDxeEntryPoint-CreateEventEx-gEfiEventReadyToBootGuid\n", 0);
  // A piece's text right after a conversion's flags and width stays the conversion's.
  EXPECT_PACKED_PRINTS_SAME("%-5a%08X%r\nEnd-%%End-", "ab", 0xBEEF, (UINTN)0);
}

TEST(LogFormat, PiecesArePackedAndCodesAreNotFormatText) {
  constexpr auto Work = PackLogFormat("FEA-DXE-%a-End-3-SUCCESS\n");
  // The two dots stand for two one-byte codes: "FEA-DXE-%a-End-" shrinks to 2 bytes, then come the
  // 10 characters of "3-SUCCESS\n" and the zero, 13 in all.
  static_assert(Work.Size == sizeof("..3-SUCCESS\n"));
  static_assert(LogFormatPieceIndex(Work.Text[0]) == 0);
  // The tab and the line end are never codes.
  static_assert(LogFormatPieceIndex('\t') == LOG_FORMAT_PIECE_COUNT);
  static_assert(LogFormatPieceIndex('\n') == LOG_FORMAT_PIECE_COUNT);
  for (UINTN Index = 0; Index < LOG_FORMAT_PIECE_COUNT; Index++) {
    // Code and index must be inverses over the whole table, or a packed format would expand to
    // another piece.
    EXPECT_EQ(LogFormatPieceIndex((CHAR8)LogFormatCode(Index)), Index);
    // No piece may hold a byte that is itself a code; otherwise a byte of text could not be told
    // from a packed piece.
    for (const CHAR8 *P = LogFormatPiece(Index); *P != 0; P++) {
      EXPECT_EQ(LogFormatPieceIndex(*P), LOG_FORMAT_PIECE_COUNT) << Index;
    }
  }
  // The last entry is checked by its text, so a count that no longer fits the list of pieces shows
  // here.
  EXPECT_STREQ(LogFormatPiece(LOG_FORMAT_PIECE_COUNT - 1), " is NOT");
}

}  // namespace
