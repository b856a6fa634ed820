// Packed log formats: the driver's messages share long pieces of text
// ("FEA-DXE-%a-" begins most of them). A log site's format is packed when it
// is compiled: each piece becomes one code byte and the formatter writes the
// piece in its place, so the image holds every piece once. What is printed is
// exactly what the unpacked format prints: a piece is whole conversions and
// literal characters, and it is never matched inside a conversion.
#pragma once
#include "uefi/Base.h"

// The pieces, each ended by a zero byte, in the order of their codes; chosen
// for the driver's messages (most bytes saved first). A format is packed one
// piece after the other, in this order.
inline constexpr CHAR8 mLogFormatPieces[] =
    "FEA-DXE-%a-\0"
    " is updated\n\0"
    "-Bus = %X-[%X:%X]\n\0"
    "\t%a(%d) \0"
    "Thunderbolt\0"
    "CreateEventEx-gEfiEvent\0"
    " (ChildBus + \0"
    "AddSsdtTable-THUNDERBOLT\0"
    "LocateProtocol-gKelVrtTableProtocolGuid\0"
    "_ACPI_DEVICE_GUID\n\0"
    "et TB RootPortBus \0"
    "ExitBootServices\0"
    "5-Found \0"
    "End-\0"
    "Status\0"
    "KelVrt\0"
    " supported\0"
    "Bridge\0"
    "ReadyToBootGuid\n\0"
    "-FAIL FAIL FAIL\n\0"
    "DxeEntryPoint-\0"
    "Bus number\0"
    " = \0"
    "%r\n\0"
    "Multi\0"
    "PWR GPIO\n\0"
    "Invoked)\n\0"
    "Disable \0"
    " is NOT";

constexpr UINTN LOG_FORMAT_PIECE_COUNT = 29;

// Codes 1 to 31 except the tab and the line end, which formats hold.
constexpr UINT8 LogFormatCode(UINTN Index) { return (UINT8)(Index < 8 ? Index + 1 : Index + 3); }

// The piece index of a code byte, or LOG_FORMAT_PIECE_COUNT when the byte is
// no code.
constexpr UINTN LogFormatPieceIndex(CHAR8 Character) {
  UINT8 Byte = (UINT8)Character;
  if (Byte == 0 || Byte == '\t' || Byte == '\n' || Byte > LogFormatCode(LOG_FORMAT_PIECE_COUNT - 1)) {
    return LOG_FORMAT_PIECE_COUNT;
  }
  return Byte < '\t' ? Byte - 1U : Byte - 3U;
}

struct LOG_FORMAT_PIECE_OFFSETS {
  UINT16 Offset[LOG_FORMAT_PIECE_COUNT];
};

// Where each piece starts, so that finding a piece costs one load.
constexpr LOG_FORMAT_PIECE_OFFSETS LogFormatPieceOffsets() {
  LOG_FORMAT_PIECE_OFFSETS Offsets{};
  UINTN At = 0;
  for (UINTN Index = 0; Index < LOG_FORMAT_PIECE_COUNT; Index++) {
    Offsets.Offset[Index] = (UINT16)At;
    while (mLogFormatPieces[At++] != 0) {
    }
  }
  return Offsets;
}
inline constexpr LOG_FORMAT_PIECE_OFFSETS mLogFormatPieceOffsets = LogFormatPieceOffsets();
static_assert(sizeof(mLogFormatPieces) < 0x10000);

// The piece of an index below LOG_FORMAT_PIECE_COUNT.
constexpr const CHAR8 *LogFormatPiece(UINTN Index) { return mLogFormatPieces + mLogFormatPieceOffsets.Offset[Index]; }

// The length of a conversion's head starting with the '%' at Text: the '%',
// flags, width and length letters; the conversion character follows.
constexpr UINTN LogFormatConversionHead(const CHAR8 *Text) {
  UINTN Length = 1;
  while (Text[Length] == '-' || Text[Length] == '0') {
    Length++;
  }
  while (Text[Length] >= '0' && Text[Length] <= '9') {
    Length++;
  }
  while (Text[Length] == 'l' || Text[Length] == 'L') {
    Length++;
  }
  return Length;
}

// The whole conversion, its character included if the format goes on.
constexpr UINTN LogFormatConversionLength(const CHAR8 *Text) {
  UINTN Head = LogFormatConversionHead(Text);
  return Text[Head] != 0 ? Head + 1 : Head;
}

// The length of Piece when Text starts with it, else 0.
constexpr UINTN LogFormatPieceAt(const CHAR8 *Text, const CHAR8 *Piece) {
  UINTN Length = 0;
  for (; Piece[Length] != 0; Length++) {
    if (Text[Length] != Piece[Length]) {
      return 0;
    }
  }
  return Length;
}

// Not constexpr, and never defined: reaching it while packing fails the build.
VOID LogFormatHoldsPieceCode(VOID);

template <UINTN N>
struct PACKED_LOG_FORMAT {
  CHAR8 Text[N];
  UINTN Size;  // bytes in use, the zero included
};

// A piece is whole conversions: none is cut off at its end.
constexpr BOOLEAN LogFormatPiecesAreWhole() {
  for (UINTN Index = 0; Index < LOG_FORMAT_PIECE_COUNT; Index++) {
    const CHAR8 *Piece = LogFormatPiece(Index);
    for (UINTN I = 0; Piece[I] != 0;) {
      if (Piece[I] != '%') {
        I++;
        continue;
      }
      UINTN Head = LogFormatConversionHead(Piece + I);
      if (Piece[I + Head] == 0) {
        return FALSE;
      }
      I += Head + 1;
    }
  }
  return TRUE;
}
static_assert(LogFormatPiecesAreWhole());

// Every piece in turn replaced by its code, left to right, skipping conversions.
template <UINTN N>
constexpr PACKED_LOG_FORMAT<N> PackLogFormat(const CHAR8 (&Format)[N]) {
  PACKED_LOG_FORMAT<N> Work{};
  for (UINTN I = 0; I < N; I++) {
    if (Format[I] != 0 && LogFormatPieceIndex(Format[I]) != LOG_FORMAT_PIECE_COUNT) {
      LogFormatHoldsPieceCode();
    }
    Work.Text[I] = Format[I];
  }
  for (UINTN Index = 0; Index < LOG_FORMAT_PIECE_COUNT; Index++) {
    const CHAR8 *Piece = LogFormatPiece(Index);
    PACKED_LOG_FORMAT<N> Next{};
    UINTN Count = 0;
    for (UINTN I = 0; Work.Text[I] != 0;) {
      UINTN Length = LogFormatPieceAt(Work.Text + I, Piece);
      if (Length != 0) {
        Next.Text[Count++] = (CHAR8)LogFormatCode(Index);
        I += Length;
        continue;
      }
      UINTN Keep = Work.Text[I] == '%' ? LogFormatConversionLength(Work.Text + I) : 1;
      for (UINTN K = 0; K < Keep; K++) {
        Next.Text[Count++] = Work.Text[I++];
      }
    }
    Work = Next;
  }
  UINTN Size = 0;
  while (Work.Text[Size] != 0) {
    Size++;
  }
  Work.Size = Size + 1;
  return Work;
}

template <UINTN N>
struct PACKED_LOG_TEXT {
  CHAR8 Text[N];
};

template <UINTN N, UINTN M>
constexpr PACKED_LOG_TEXT<N> TrimLogFormat(const PACKED_LOG_FORMAT<M> &Work) {
  PACKED_LOG_TEXT<N> Packed{};
  for (UINTN I = 0; I < N; I++) {
    Packed.Text[I] = Work.Text[I];
  }
  return Packed;
}

// The packed form of a string literal, as a constant in the image.
#define KEL_PACKED_FORMAT(FORMAT)                                                     \
  ([]() -> const CHAR8 * {                                                            \
    constexpr auto KelWork = PackLogFormat(FORMAT);                                   \
    static constexpr auto KelPacked = TrimLogFormat<KelWork.Size>(KelWork);           \
    return KelPacked.Text;                                                            \
  }())

// A log site's constant: its source line (two bytes, low first) and then its
// packed format.
template <UINTN N, UINTN M>
constexpr PACKED_LOG_TEXT<N + 2> LogSiteText(UINT32 Line, const PACKED_LOG_FORMAT<M> &Work) {
  PACKED_LOG_TEXT<N + 2> Site{};
  Site.Text[0] = (CHAR8)(Line & 0xFF);
  Site.Text[1] = (CHAR8)(Line >> 8);
  for (UINTN I = 0; I < N; I++) {
    Site.Text[I + 2] = Work.Text[I];
  }
  return Site;
}

#define KEL_PACKED_SITE(FORMAT, LINE)                                                 \
  ([]() -> const CHAR8 * {                                                            \
    static_assert((LINE) <= 0xFFFF);                                                  \
    constexpr auto KelWork = PackLogFormat(FORMAT);                                   \
    static constexpr auto KelSite = LogSiteText<KelWork.Size>((LINE), KelWork);       \
    return KelSite.Text;                                                              \
  }())
