// The print formatter: an ASCII format and its arguments into a bounded ASCII buffer.
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

#include "KelVrtUefi/Status.h"

namespace {

constexpr UINTN mMaxWidth = 0xFFFF;  // a wider field is clipped; the buffer is smaller anyway

// The output: what fits is written, the rest is dropped, the count says how
// many characters were kept. One place is always left for the zero byte.
struct PRINT_OUTPUT {
  CHAR8 *Buffer;
  UINTN Size;
  UINTN Count;
};

// Characters still to be written; Count never passes Size - 1.
UINTN Room(const PRINT_OUTPUT *Out) { return Out->Size - 1 - Out->Count; }

// Length characters of Text, or as many as fit: what is cut is the same as
// writing them one at a time and dropping each that finds the buffer full.
VOID PutText(PRINT_OUTPUT *Out, const CHAR8 *Text, UINTN Length) {
  if (Length > Room(Out)) {
    Length = Room(Out);
  }
  CHAR8 *To = Out->Buffer + Out->Count;
  for (UINTN I = 0; I < Length; I++) {
    To[I] = Text[I];
  }
  Out->Count += Length;
}

// A zero-ended text without padding, up to its end or the buffer's; it is
// not measured first, so a long text costs only what is kept.
__attribute__((noinline)) VOID PutString(PRINT_OUTPUT *Out, const CHAR8 *Text) {
  CHAR8 *To = Out->Buffer + Out->Count;
  UINTN Limit = Room(Out);
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) {
    To[Length] = Text[Length];
    Length++;
  }
  Out->Count += Length;
}

VOID PutChar(PRINT_OUTPUT *Out, CHAR8 Character) { PutText(Out, &Character, 1); }

VOID PutPadding(PRINT_OUTPUT *Out, CHAR8 Pad, UINTN Amount) {
  if (Amount > Room(Out)) {
    Amount = Room(Out);
  }
  for (UINTN I = 0; I < Amount; I++) {
    Out->Buffer[Out->Count + I] = Pad;
  }
  Out->Count += Amount;
}

// A text field of Length characters, padded with spaces to Width.
VOID PutField(PRINT_OUTPUT *Out, const CHAR8 *Text, UINTN Length, UINTN Width, BOOLEAN LeftJustify) {
  UINTN Pad = Width > Length ? Width - Length : 0;
  if (!LeftJustify) {
    PutPadding(Out, ' ', Pad);
  }
  PutText(Out, Text, Length);
  if (LeftJustify) {
    PutPadding(Out, ' ', Pad);
  }
}

UINTN AsciiLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

struct NUMBER_FORMAT {
  UINTN Width;
  BOOLEAN LeftJustify;
  BOOLEAN ZeroPad;
};

// A number: Magnitude in Base, with a leading '-' when Negative.
VOID PutNumber(PRINT_OUTPUT *Out, UINT64 Magnitude, BOOLEAN Negative, UINT32 Base, BOOLEAN UpperCase,
               const NUMBER_FORMAT *Format) {
  const CHAR8 *Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8 Text[20];  // filled from its end: the digits in reading order from Text + Start
  UINTN Start = sizeof(Text);
  do {
    Text[--Start] = Digits[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);
  UINTN Length = sizeof(Text) - Start;

  UINTN Total = Length + (Negative ? 1 : 0);
  UINTN Pad = Format->Width > Total ? Format->Width - Total : 0;
  if (!Format->LeftJustify && !Format->ZeroPad) {
    PutPadding(Out, ' ', Pad);
  }
  if (Negative) {
    PutChar(Out, '-');
  }
  if (!Format->LeftJustify && Format->ZeroPad) {
    PutPadding(Out, '0', Pad);
  }
  PutText(Out, Text + Start, Length);
  if (Format->LeftJustify) {
    PutPadding(Out, ' ', Pad);
  }
}

// A status by its name, or its low 32 bits as eight upper-case hex digits.
VOID PutStatus(PRINT_OUTPUT *Out, EFI_STATUS Status, const NUMBER_FORMAT *Format) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != NULL) {
    PutField(Out, Name, AsciiLength(Name), Format->Width, Format->LeftJustify);
    return;
  }
  CHAR8 Hex[8];
  for (UINTN I = 0; I < 8; I++) {
    Hex[I] = "0123456789ABCDEF"[(Status >> (28 - 4 * I)) & 0xF];
  }
  PutField(Out, Hex, 8, Format->Width, Format->LeftJustify);
}

// The format's output appended to Out, taking the arguments from Marker.
VOID FormatInto(PRINT_OUTPUT *Out, const CHAR8 *Format, VA_LIST *Marker) {
  for (const CHAR8 *F = Format; *F != 0; F++) {
    if (*F != '%' && *F != '\n') {
      // A literal run up to the next conversion or line end, in one piece.
      const CHAR8 *Run = F;
      while (F[1] != 0 && F[1] != '%' && F[1] != '\n') {
        F++;
      }
      PutText(Out, Run, (UINTN)(F - Run) + 1);
      continue;
    }
    if (*F == '\n') {
      PutText(Out, "\r\n", 2);
      continue;
    }

    // %[flags][width][l|L]conversion
    NUMBER_FORMAT Spec = {0, FALSE, FALSE};
    BOOLEAN Long = FALSE;
    F++;
    for (;; F++) {
      if (*F == '-') {
        Spec.LeftJustify = TRUE;
      } else if (*F == '0') {
        Spec.ZeroPad = TRUE;
      } else {
        break;
      }
    }
    while (*F >= '0' && *F <= '9') {
      Spec.Width = Spec.Width * 10 + (UINTN)(*F - '0');
      if (Spec.Width > mMaxWidth) {
        Spec.Width = mMaxWidth;
      }
      F++;
    }
    while (*F == 'l' || *F == 'L') {
      Long = TRUE;
      F++;
    }

    switch (*F) {
      case 0:
        // A lone '%' at the end of the format is kept as it stands.
        PutChar(Out, '%');
        F--;
        break;
      case '%':
        PutChar(Out, '%');
        break;
      case 'a':
      case 's': {
        const CHAR8 *Text = VA_ARG(*Marker, const CHAR8 *);
        if (Text == NULL) {
          Text = "(null)";
        }
        if (Spec.Width == 0) {
          PutString(Out, Text);
        } else {
          PutField(Out, Text, AsciiLength(Text), Spec.Width, Spec.LeftJustify);
        }
        break;
      }
      case 'c': {
        CHAR8 Character = (CHAR8)VA_ARG(*Marker, int);
        PutField(Out, &Character, 1, Spec.Width, Spec.LeftJustify);
        break;
      }
      case 'd': {
        INT64 Value = Long ? VA_ARG(*Marker, INT64) : (INT64)VA_ARG(*Marker, INT32);
        BOOLEAN Negative = Value < 0;
        UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;
        PutNumber(Out, Magnitude, Negative, 10, FALSE, &Spec);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Value = Long ? VA_ARG(*Marker, UINT64) : (UINT64)VA_ARG(*Marker, UINT32);
        PutNumber(Out, Value, FALSE, *F == 'u' ? 10 : 16, *F == 'X', &Spec);
        break;
      }
      case 'r':
        PutStatus(Out, VA_ARG(*Marker, UINTN), &Spec);
        break;
      default:
        // Not a conversion we know: the character itself, no argument taken.
        PutChar(Out, *F);
        break;
    }
  }
}

// The formatter behind both entry points.
UINTN FormatToBuffer(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker) {
  if (Buffer == NULL || BufferSize == 0) {
    return 0;
  }
  PRINT_OUTPUT Out = {Buffer, BufferSize, 0};
  if (Format == NULL) {
    Buffer[0] = 0;
    return 0;
  }
  FormatInto(&Out, Format, &Marker);
  Buffer[Out.Count] = 0;
  return Out.Count;
}

}  // namespace

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker) {
  return FormatToBuffer(Buffer, BufferSize, Format, Marker);
}

UINTN EFIAPI AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}
