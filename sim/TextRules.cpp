// Four-character names, hexadecimal digits, GUID and status text.
#include "sim/TextRules.h"

#include <cstdio>

namespace textrules {

namespace {

// Turns 32-bit values and bytes into text, and reads hexadecimal and GUID text back into numbers,
// keeping no state between calls. The byte form of FourCharText packs its bytes low first and
// hands the number to the other form, so both give the same text. The two parsers check the length
// before calling ReadHex, which does no bounds check of its own, and they write their output only
// on success.
bool IsPrintable(uint8_t Byte) { return Byte >= 0x20 && Byte < 0x7F; }

// Count hex digits at Text[Pos]; false when any is not a hex digit.
bool ReadHex(std::string_view Text, size_t Pos, size_t Count, uint64_t *Value) {
  uint64_t V = 0;
  for (size_t I = 0; I < Count; I++) {
    int D = HexDigitValue(Text[Pos + I]);
    if (D < 0) return false;
    // Digits come in highest first: "1F" gives 1, then 0x1F. A 17th digit would push the first one
    // out of V.
    V = (V << 4) | static_cast<uint64_t>(D);
  }
  *Value = V;
  return true;
}

}  // namespace

std::string FourCharText(uint32_t Value) {
  std::string Text;
  for (int I = 0; I < 4; I++) {
    // 0x54445353 gives "SSDT": 0x53, 0x53, 0x44, 0x54 from the low byte up.
    uint8_t Byte = static_cast<uint8_t>(Value >> (8 * I));
    Text += IsPrintable(Byte) ? static_cast<char>(Byte) : '?';
  }
  return Text;
}

std::string FourCharText(const uint8_t *Bytes) {
  uint32_t Value = 0;
  for (int I = 0; I < 4; I++) Value |= static_cast<uint32_t>(Bytes[I]) << (8 * I);
  return FourCharText(Value);
}

bool IsPrintableFourChars(uint32_t Value) {
  for (int I = 0; I < 4; I++) {
    if (!IsPrintable(static_cast<uint8_t>(Value >> (8 * I)))) return false;
  }
  return true;
}

std::string HexByteText(unsigned Value) {
  static const char kDigits[] = "0123456789abcdef";
  return {kDigits[(Value >> 4) & 0xF], kDigits[Value & 0xF]};
}

bool IsHexDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (char C : Text) {
    if (HexDigitValue(C) < 0) return false;
  }
  return true;
}

bool ParseHexDigits(std::string_view Digits, uint64_t *Value) {
  return !Digits.empty() && Digits.size() <= 16 && ReadHex(Digits, 0, Digits.size(), Value);
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

bool ParseGuidText(std::string_view Text, EFI_GUID *Guid) {
  // 8-4-4-4-12, hyphens at 8, 13, 18, 23.
  if (Text.size() != 36) return false;
  for (size_t Pos : {8u, 13u, 18u, 23u}) {
    if (Text[Pos] != '-') return false;
  }
  uint64_t D1, D2, D3, D4a, D4b;
  if (!ReadHex(Text, 0, 8, &D1) || !ReadHex(Text, 9, 4, &D2) || !ReadHex(Text, 14, 4, &D3) ||
      !ReadHex(Text, 19, 4, &D4a) || !ReadHex(Text, 24, 12, &D4b)) {
    return false;
  }
  EFI_GUID G;
  G.Data1 = static_cast<UINT32>(D1);
  G.Data2 = static_cast<UINT16>(D2);
  G.Data3 = static_cast<UINT16>(D3);
  // The fourth group keeps its text order: "87A8" gives 0x87, then 0xA8.
  G.Data4[0] = static_cast<UINT8>(D4a >> 8);
  G.Data4[1] = static_cast<UINT8>(D4a);
  for (int I = 0; I < 6; I++) {
    // I = 0 takes bits 40-47, the first two of the 12 digits.
    G.Data4[2 + I] = static_cast<UINT8>(D4b >> (8 * (5 - I)));
  }
  *Guid = G;
  return true;
}

std::string StatusText(EFI_STATUS Status) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != nullptr) return Name;
  char Text[9];
  std::snprintf(Text, sizeof(Text), "%08X", static_cast<unsigned>(Status & 0xFFFFFFFFu));
  return Text;
}

std::vector<std::string> StatusNames() {
  std::vector<std::string> Names;
  for (EFI_STATUS High : {static_cast<EFI_STATUS>(0), EFIERR(0)}) {
    for (UINTN Code = 0; Code < 64; Code++) {
      const CHAR8 *Known = EfiStatusName(High | Code);
      if (Known != nullptr) Names.push_back(Known);
    }
  }
  return Names;
}

bool ParseStatusName(std::string_view Name, EFI_STATUS *Status) {
  for (UINTN Code = 0; Code < 64; Code++) {
    for (EFI_STATUS Candidate : {static_cast<EFI_STATUS>(Code), EFIERR(Code)}) {
      const CHAR8 *Known = EfiStatusName(Candidate);
      if (Known != nullptr && Name == Known) {
        *Status = Candidate;
        return true;
      }
    }
  }
  return false;
}

}  // namespace textrules
