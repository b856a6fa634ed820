// The formatter against the character-at-a-time formatter it replaced: the
// same bytes written, the same count, the same cut, for the driver's own
// messages and for random formats at every buffer size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"
#include "KelVrtUefi/Status.h"

namespace reference {

// The previous formatter, kept here as the oracle: one fullness check per character.
struct Output {
  CHAR8 *Buffer;
  UINTN Size;
  // Characters stored so far, not the length the full text would have had.
  UINTN Count;
};

// One byte is kept for the closing zero: with Size 4 the output is full at Count 3. Adding to
// Count instead of subtracting from Size keeps the test right for Size 0, where Size - 1 would
// wrap.
bool Full(const Output *Out) { return Out->Count + 1 >= Out->Size; }

// A character that does not fit is dropped silently, so callers write on without checking and the
// cut falls wherever the buffer ends.
void PutChar(Output *Out, CHAR8 Character) {
  if (!Full(Out)) Out->Buffer[Out->Count++] = Character;
}

void PutPadding(Output *Out, CHAR8 Pad, UINTN Amount) {
  // Stopping when full changes no output, but it spares up to 65535 idle rounds for a wide field
  // in a small buffer.
  for (UINTN I = 0; I < Amount && !Full(Out); I++) PutChar(Out, Pad);
}

// Width is a minimum: longer text is written whole. The length is passed in because the text of %c
// and the digits of an unnamed status have no closing zero.
void PutField(Output *Out, const CHAR8 *Text, UINTN Length, UINTN Width, bool LeftJustify) {
  // The comparison comes first because the types are unsigned: width 2 with length 5 would
  // otherwise wrap to a huge padding.
  UINTN Pad = Width > Length ? Width - Length : 0;
  if (!LeftJustify) PutPadding(Out, ' ', Pad);
  for (UINTN I = 0; I < Length; I++) PutChar(Out, Text[I]);
  if (LeftJustify) PutPadding(Out, ' ', Pad);
}

struct NumberFormat {
  UINTN Width;
  bool LeftJustify;
  bool ZeroPad;
};

// The sign travels apart from the magnitude, so the most negative 64-bit value, whose magnitude
// does not fit INT64, can be printed.
void PutNumber(Output *Out, UINT64 Magnitude, bool Negative, UINT32 Base, bool UpperCase, const NumberFormat *Format) {
  const CHAR8 *Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  // The largest 64-bit value has 20 decimal digits and 16 hexadecimal ones, so 20 places suffice
  // for both bases used.
  CHAR8 Reversed[20];
  UINTN Length = 0;
  // The body runs once even for zero, which gives the digit "0" rather than an empty number.
  do {
    Reversed[Length++] = Digits[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);
  // The sign counts towards the width. For "%05d" and -42 the total is 3 and the padding 2, which
  // gives "-0042".
  UINTN Total = Length + (Negative ? 1 : 0);
  UINTN Pad = Format->Width > Total ? Format->Width - Total : 0;
  // Spaces go before the sign and zeros after it. With both flags set, left justification wins and
  // the padding is spaces on the right.
  if (!Format->LeftJustify && !Format->ZeroPad) PutPadding(Out, ' ', Pad);
  if (Negative) PutChar(Out, '-');
  if (!Format->LeftJustify && Format->ZeroPad) PutPadding(Out, '0', Pad);
  while (Length > 0) PutChar(Out, Reversed[--Length]);
  if (Format->LeftJustify) PutPadding(Out, ' ', Pad);
}

void PutStatus(Output *Out, EFI_STATUS Status, const NumberFormat *Format) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != NULL) {
    PutField(Out, Name, std::strlen(Name), Format->Width, Format->LeftJustify);
    return;
  }
  CHAR8 Hex[8];
  // The digits are taken from the top of the low 32 bits: shift 28 first, shift 0 last.
  // 0x123456789 therefore prints as "23456789", its higher bits left out.
  for (UINTN I = 0; I < 8; I++) Hex[I] = "0123456789ABCDEF"[(Status >> (28 - 4 * I)) & 0xF];
  PutField(Out, Hex, 8, Format->Width, Format->LeftJustify);
}

UINTN VSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker) {
  // With no room even for the zero nothing is written, unlike a null format, which still leaves an
  // empty string.
  if (Buffer == NULL || BufferSize == 0) return 0;
  Output Out = {Buffer, BufferSize, 0};
  if (Format == NULL) {
    Buffer[0] = 0;
    return 0;
  }
  for (const CHAR8 *F = Format; *F != 0; F++) {
    // Only line ends in the format are expanded; those inside a text argument pass through
    // PutField unchanged. When one place is left, '\r' is kept and '\n' is dropped.
    if (*F == '\n') {
      PutChar(&Out, '\r');
      PutChar(&Out, '\n');
      continue;
    }
    if (*F != '%') {
      PutChar(&Out, *F);
      continue;
    }
    NumberFormat Spec = {0, false, false};
    bool Long = false;
    F++;
    // Flags may come in any order and repeat. A leading zero is used up here, so "%05d" sets
    // ZeroPad and leaves 5 for the width.
    for (;; F++) {
      if (*F == '-') {
        Spec.LeftJustify = true;
      } else if (*F == '0') {
        Spec.ZeroPad = true;
      } else {
        break;
      }
    }
    while (*F >= '0' && *F <= '9') {
      Spec.Width = Spec.Width * 10 + (UINTN)(*F - '0');
      // Limiting after each digit keeps the product small, so no run of digits can overflow it.
      if (Spec.Width > 0xFFFF) Spec.Width = 0xFFFF;
      F++;
    }
    while (*F == 'l' || *F == 'L') {
      Long = true;
      F++;
    }
    switch (*F) {
      case 0:
        PutChar(&Out, '%');
        // The loop's own step would carry F past the closing zero; stepping back makes it land on
        // the zero and end. A format ending in "%-5" prints just "%".
        F--;
        break;
      case '%':
        PutChar(&Out, '%');
        break;
      case 'a':
      case 's': {
        const CHAR8 *Text = VA_ARG(Marker, const CHAR8 *);
        if (Text == NULL) Text = "(null)";
        PutField(&Out, Text, std::strlen(Text), Spec.Width, Spec.LeftJustify);
        break;
      }
      case 'c': {
        // A character passed through an ellipsis is promoted to int and has to be fetched as one.
        CHAR8 Character = (CHAR8)VA_ARG(Marker, int);
        PutField(&Out, &Character, 1, Spec.Width, Spec.LeftJustify);
        break;
      }
      case 'd': {
        // Without 'l' only 32 bits are read, with their sign: a slot holding 0x1FFFFFFFF prints as
        // -1.
        INT64 Value = Long ? VA_ARG(Marker, INT64) : (INT64)VA_ARG(Marker, INT32);
        bool Negative = Value < 0;
        // Negating in unsigned arithmetic is defined for every value; the lowest INT64 gives 2^63,
        // where a signed negation would overflow.
        UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;
        PutNumber(&Out, Magnitude, Negative, 10, false, &Spec);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Value = Long ? VA_ARG(Marker, UINT64) : (UINT64)VA_ARG(Marker, UINT32);
        PutNumber(&Out, Value, false, *F == 'u' ? 10 : 16, *F == 'X', &Spec);
        break;
      }
      case 'r':
        PutStatus(&Out, VA_ARG(Marker, UINTN), &Spec);
        break;
      default:
        // An unknown letter is printed without its percent sign and takes no argument, so the
        // conversions after it keep theirs: "%q%d" with 3 gives "q3".
        PutChar(&Out, *F);
        break;
    }
  }
  // Count is at most Size - 1 here, so the zero lies inside the buffer.
  Buffer[Out.Count] = 0;
  return Out.Count;
}

UINTN EFIAPI SPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = VSPrint(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}

}  // namespace reference

namespace {

// Every argument travels in its own 8-byte slot, so one list of eight slots
// serves any format: a text as its address, a number as itself.
using Slots = std::vector<uint64_t>;

// Both formatters on buffers of every size from 0 to MaxSize, each buffer
// pre-filled so that a byte written beyond the cut shows.
void ExpectSameAtEverySize(const std::string &Format, const Slots &A, UINTN MaxSize) {
  ASSERT_EQ(A.size(), 8u);
  for (UINTN Size = 0; Size <= MaxSize; Size++) {
    // Both buffers start alike and are one byte longer than the largest size, so even at MaxSize
    // there is a byte that must stay untouched.
    std::vector<CHAR8> Want(MaxSize + 1, '\x5A'), Got(MaxSize + 1, '\x5A');
    // All eight slots are passed whatever the format uses; surplus variadic arguments are
    // evaluated and ignored.
    UINTN WantCount = reference::SPrint(Want.data(), Size, Format.c_str(), A[0], A[1], A[2], A[3], A[4], A[5],
                                        A[6], A[7]);
    UINTN GotCount = AsciiSPrint(Got.data(), Size, Format.c_str(), A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7]);
    ASSERT_EQ(GotCount, WantCount) << "format \"" << Format << "\" size " << Size;
    // The whole vectors are compared, so the text, its zero and the bytes behind the cut must all
    // agree.
    ASSERT_EQ(Got, Want) << "format \"" << Format << "\" size " << Size;
  }
}

// Only the address goes into the slot, so the text must live until the formatters have run. A null
// pointer becomes 0 and prints as "(null)".
uint64_t Text(const char *Value) { return reinterpret_cast<uint64_t>(Value); }

TEST(FormatterReference, DriverMessagesCutAlikeAtEverySize) {
  static const char Long[] =
      "PeiCore.Entry(0xFFE8C000) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63] with a tail long enough to pass the "
      "255-byte buffer of the hook, so that the cut falls inside the text copied in one piece and not only at "
      "its end; more text follows here to be sure of that";
  struct Case {
    const char *Format;
    Slots Arguments;
  } Cases[] = {
      {"FEA-DXE-%a-1-Bus = %X-[%X:%X]\n", {Text("KelVrtThunderboltDxeMmio"), 0x16, 2, 1, 0, 0, 0, 0}},
      {"FEA-DXE-%a-Thunderbolt RootBridge ClassCode = 0x%X Retry %d ms.\n",
       {Text("KelVrtThunderboltDxeEntryPoint"), 0x060400, 500, 0, 0, 0, 0, 0}},
      {"FEA-DXE-%a-End-2-Status = %r\n", {Text("KelVrtThunderboltDxeEntryPoint"), 0x8000000000000009ull, 0, 0, 0, 0, 0, 0}},
      {"\t%a(%d) GPPX is updated\n", {Text("KelVrtThunderboltSsdtCallBack"), 674, 0, 0, 0, 0, 0, 0}},
      {"%a", {Text(Long), 0, 0, 0, 0, 0, 0, 0}},
      {"[%a] LocateProtocol: gPcdProtocolGuid, Status: %r\n",
       {Text("KelCfgPcdBufLibDxeConstructor"), 0x800000000000000Eull, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Format);
    ExpectSameAtEverySize(C.Format, C.Arguments, 300);
  }
}

// Random formats of literal runs, line ends and conversions with flags and
// widths (some unknown, some cut short at the end), with fitting arguments.
TEST(FormatterReference, RandomFormatsCutAlikeAtEverySize) {
  // The text with a line end checks that an argument's '\n' stays single, and the null pointer
  // checks the "(null)" form.
  static const char *const Texts[] = {"", "x", "KelVrtThunderboltLate", "a text with\nits own line end", nullptr};
  static const char Literal[] = "abcXYZ019 -[]:.\t";
  static const char Conversions[] = "asc duxXr%qlL";
  static const uint64_t Numbers[] = {0, 1, 9, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x123456789ABCDEFull,
                                     0xFFFFFFFFFFFFFFFFull, 0x8000000000000002ull, 0x0000000000000004ull, 35, 0x8000000000000024ull};
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing round
  // comes back on the next run.
  std::mt19937 Random(12);
  for (int Round = 0; Round < 400; Round++) {
    std::string Format;
    Slots Arguments;
    int Pieces = 1 + (int)(Random() % 8);
    for (int P = 0; P < Pieces; P++) {
      switch (Random() % 3) {
        case 0:
          for (unsigned K = Random() % 40; K > 0; K--) Format += Literal[Random() % (sizeof(Literal) - 1)];
          break;
        case 1:
          Format += '\n';
          break;
        default: {
          Format += '%';
          if (Random() % 3 == 0) Format += '-';
          if (Random() % 3 == 0) Format += '0';
          // One width in four is drawn from 0 to 299, often beyond the 80-byte buffers, and the
          // others from 0 to 11. A drawn 0 is read by the formatters as the zero-pad flag.
          if (Random() % 2 == 0) Format += std::to_string(Random() % (Random() % 4 == 0 ? 300 : 12));
          if (Random() % 4 == 0) Format += 'l';
          char Conversion = Conversions[Random() % (sizeof(Conversions) - 1)];
          if (Conversion == 'l' || Conversion == 'L' || Random() % 16 == 0) {
            // A format that ends inside a conversion: whatever came next would be read as its letter.
            Format += Conversion == 'L' ? "L" : "";
            // The break leaves only the switch; setting P to the last count ends the loop over
            // pieces, so nothing follows the unfinished conversion.
            P = Pieces;
            break;
          }
          Format += Conversion;
          // Arguments are added in the order of their conversions, so each conversion that reads
          // one finds its own slot. A text conversion must get an address, never one of the
          // Numbers.
          if (Arguments.size() < 8 && (Conversion == 'a' || Conversion == 's')) {
            Arguments.push_back(Text(Texts[Random() % 5]));
          } else if (Arguments.size() < 8 && std::strchr("cduxXr", Conversion) != nullptr) {
            Arguments.push_back(Numbers[Random() % (sizeof(Numbers) / sizeof(Numbers[0]))]);
          } else if (std::strchr("acsduxXr", Conversion) != nullptr) {
            // The letter is replaced but its flags and width stay: "%-5d" becomes "%-5%", which
            // prints a plain percent and reads no slot.
            Format.pop_back();
            Format += '%';  // no slot left: a literal percent instead
          }
        }
      }
    }
    while (Arguments.size() < 8) Arguments.push_back(0);
    SCOPED_TRACE(Format);
    ExpectSameAtEverySize(Format, Arguments, 80);
  }
}

}  // namespace
