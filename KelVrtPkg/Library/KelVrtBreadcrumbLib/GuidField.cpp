// The GUID field of a module-entry line and the key the recorder keeps of it:
// the recorder's own reading, which the breadcrumb decoder calls too, so
// that a cross-reference is matched by exactly what a record holds.
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

namespace {

constexpr UINTN mGuidBytes = 16;

// The text character at Index; every position at or beyond Count reads as 0.
CHAR8 TextAt(const CHAR8 *Text, UINTN Count, UINTN Index) { return Index < Count ? Text[Index] : 0; }

}  // namespace

UINTN FindGuidField(const CHAR8 *Text, UINTN Count) {
  for (UINTN J = 0; J < Count; J++) {
    if (Text[J] == '[' && J + DEBUG_HOOK_GUID_FIELD_SPAN < Count && Text[J + DEBUG_HOOK_GUID_FIELD_SPAN] == ']') {
      return J;
    }
  }
  return Count;
}

// The cells are not reset between pairs: a character that is not a hex digit
// leaves its cell with the digit converted into it before.
VOID ReadGuidField(const CHAR8 *Text, UINTN Count, UINTN Field, UINT8 Prefix[DEBUG_HOOK_GUID_PREFIX_SIZE],
                   UINT8 *Sum) {
  UINT8 Digit = 0;
  *Sum = 0;
  for (UINTN K = 0; K < DEBUG_HOOK_GUID_PREFIX_SIZE; K++) {
    Prefix[K] = 0;
  }
  UINTN P = Field + 1;
  for (UINTN K = 0; K < mGuidBytes; K++) {
    HexDigitValue(TextAt(Text, Count, P + 1), &Digit);
    *Sum = (UINT8)(*Sum + Digit);
    HexDigitValue(TextAt(Text, Count, P), &Digit);
    UINT8 High = (UINT8)(Digit * 16);
    *Sum = (UINT8)(*Sum + High);
    if (K < DEBUG_HOOK_GUID_PREFIX_SIZE) {
      HexDigitValue(TextAt(Text, Count, P + 1), &Prefix[K]);
      Prefix[K] = (UINT8)(Prefix[K] + High);
    }
    P += 2;
    if (TextAt(Text, Count, P) == '-') {
      P++;
    }
  }
}

__attribute__((noinline)) VOID HexDigitValue(CHAR8 Character, UINT8 *Value) {
  if (Character >= '0' && Character <= '9') {
    *Value = (UINT8)(Character - '0');
  } else if (Character >= 'A' && Character <= 'F') {
    *Value = (UINT8)(Character - 'A' + 10);
  } else if (Character >= 'a' && Character <= 'f') {
    *Value = (UINT8)(Character - 'a' + 10);
  }
}
