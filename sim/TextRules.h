// The small text rules the host side shares, each in one place: the text of
// a four-character name (its value is Signature32 of KelVrtPlatformTables.h), hexadecimal
// digits, GUIDs in registry form and EFI statuses as %r prints them. The
// firmware keeps its own copies where the image needs them; tests hold these
// to the firmware's.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KelVrtUefi/Guid.h"
#include "KelVrtUefi/Status.h"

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

// A GUID in registry form, upper case: 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B.
std::string GuidText(const EFI_GUID &Guid);
// A GUID in registry form, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX (digits of
// either case), into its in-memory layout; false for anything else.
bool ParseGuidText(std::string_view Text, EFI_GUID *Guid);

// A status as %r prints it: its name (the package's table), or its low 32
// bits as eight upper-case hex digits.
std::string StatusText(EFI_STATUS Status);
// The inverse for status names; false for an unknown name.
bool ParseStatusName(std::string_view Name, EFI_STATUS *Status);
// Every name ParseStatusName takes: the successes and warnings, then the errors.
std::vector<std::string> StatusNames();

}  // namespace textrules
