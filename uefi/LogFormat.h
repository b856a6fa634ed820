// Packed log formats: the driver's messages share a few long pieces of text
// ("FEA-DXE-%a-" begins most of them). A log site's format is packed when it
// is compiled: each piece becomes one code byte (1 to LOG_FORMAT_PIECE_COUNT)
// and the formatter writes the piece in its place, so the image holds every
// piece once. What is printed is exactly what the unpacked format prints.
#pragma once
#include "uefi/Base.h"

// The pieces, each ended by a zero byte, in the order of their codes. A
// piece contains no code byte; where two could start at the same place,
// the first listed wins.
inline constexpr CHAR8 mLogFormatPieces[] =
    "FEA-DXE-%a-\0"
    "-Bus = %X-[%X:%X]\n\0"
    " is updated\n\0"
    "\t%a(%d) \0"
    "FEA-DXE-%a(%d)-End-Status = %r\n\0"
    "Thunderbolt\0"
    "CreateEventEx-gEfiEvent\0"
    "AddSsdtTable-THUNDERBOLT";

constexpr UINTN LOG_FORMAT_PIECE_COUNT = 8;

// The piece of a code (1 to LOG_FORMAT_PIECE_COUNT).
constexpr const CHAR8 *LogFormatPiece(UINTN Code) {
  const CHAR8 *Piece = mLogFormatPieces;
  for (UINTN I = 1; I < Code; I++) {
    while (*Piece != 0) {
      Piece++;
    }
    Piece++;
  }
  return Piece;
}

// The length of the piece of Code when it starts at Text, else 0.
constexpr UINTN LogFormatPieceAt(const CHAR8 *Text, UINTN Code) {
  const CHAR8 *Piece = LogFormatPiece(Code);
  UINTN Length = 0;
  while (Piece[Length] != 0) {
    if (Text[Length] != Piece[Length]) {
      return 0;
    }
    Length++;
  }
  return Length;
}

// Not constexpr, and never defined: reaching it while packing fails the build.
VOID LogFormatHoldsPieceCode(VOID);

// The packed format's bytes, its zero included; Out NULL only counts them.
// A format that holds a code byte itself cannot be packed: that fails the build.
constexpr UINTN PackLogFormat(const CHAR8 *Format, CHAR8 *Out) {
  UINTN Count = 0;
  for (const CHAR8 *F = Format; *F != 0;) {
    if ((UINT8)*F >= 1 && (UINT8)*F <= LOG_FORMAT_PIECE_COUNT) {
      LogFormatHoldsPieceCode();
    }
    UINTN Code = 1;
    UINTN Length = 0;
    for (; Code <= LOG_FORMAT_PIECE_COUNT; Code++) {
      Length = LogFormatPieceAt(F, Code);
      if (Length != 0) {
        break;
      }
    }
    CHAR8 Byte = Length != 0 ? (CHAR8)Code : *F;
    if (Out != NULL) {
      Out[Count] = Byte;
    }
    Count++;
    F += Length != 0 ? Length : 1;
  }
  if (Out != NULL) {
    Out[Count] = 0;
  }
  return Count + 1;
}

template <UINTN N>
struct PACKED_LOG_FORMAT {
  CHAR8 Text[N];
};

template <UINTN N>
constexpr PACKED_LOG_FORMAT<N> PackedLogFormat(const CHAR8 *Format) {
  PACKED_LOG_FORMAT<N> Packed{};
  PackLogFormat(Format, Packed.Text);
  return Packed;
}

// The packed form of a string literal, as a constant in the image.
#define KEL_PACKED_FORMAT(FORMAT)                                                           \
  ([]() -> const CHAR8 * {                                                                  \
    static constexpr auto KelPacked = PackedLogFormat<PackLogFormat(FORMAT, NULL)>(FORMAT); \
    return KelPacked.Text;                                                                  \
  }())
