// The small text rules the host side shares, each in one place: the text of
// a four-character name (its value is Signature32 of KelVrtPlatformTables.h), hexadecimal
// digits and GUIDs in registry form. The firmware keeps its own copies where
// the image needs them; tests hold these to the firmware's.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "KelVrtUefi/Guid.h"

namespace textrules {

// The four characters of Value, first from bits 0-7; a byte that is not
// printable ASCII shows as '?', so the text is always safe to print or to
// put in JSON.
std::string FourCharText(uint32_t Value);
// The same for four bytes in memory order.
std::string FourCharText(const uint8_t *Bytes);
// Every one of the four bytes is printable ASCII.
bool IsPrintableFourChars(uint32_t Value);

// The value of a hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Text is hex digits only, at least one.
bool IsHexDigits(std::string_view Text);
// The value of 1 to 16 hex digits; false for other text.
bool ParseHexDigits(std::string_view Digits, uint64_t *Value);
// The low byte of Value as two lower-case hex digits, as lspci shows a bus.
std::string HexByteText(unsigned Value);

// A GUID in registry form, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX (digits of
// either case), into its in-memory layout; false for anything else.
bool ParseGuidText(std::string_view Text, EFI_GUID *Guid);

}  // namespace textrules
