// The trace recorder's output and the text forms of GUIDs and statuses.
#include "sim/Trace.h"

#include <cstdio>

namespace sim {

std::string Trace::ToJsonLines() const {
  std::string Out;
  for (const TraceEvent &Event : Events_) {
    // A message cut inside a multi-byte character is not valid UTF-8: the
    // broken bytes become U+FFFD rather than stopping the trace.
    Out += Event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    Out += '\n';
  }
  return Out;
}

std::string GuidToString(const EFI_GUID &Guid) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

namespace {

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Reads Count hex digits at Text[Pos]; false when any is not a hex digit.
bool ReadHex(const std::string &Text, size_t Pos, size_t Count, uint64_t *Value) {
  uint64_t V = 0;
  for (size_t I = 0; I < Count; I++) {
    int D = HexValue(Text[Pos + I]);
    if (D < 0) return false;
    V = (V << 4) | static_cast<uint64_t>(D);
  }
  *Value = V;
  return true;
}

}  // namespace

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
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
  G.Data4[0] = static_cast<UINT8>(D4a >> 8);
  G.Data4[1] = static_cast<UINT8>(D4a);
  for (int I = 0; I < 6; I++) {
    G.Data4[2 + I] = static_cast<UINT8>(D4b >> (8 * (5 - I)));
  }
  *Guid = G;
  return true;
}

std::string StatusToString(EFI_STATUS Status) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != nullptr) return Name;
  char Text[9];
  std::snprintf(Text, sizeof(Text), "%08X", static_cast<unsigned>(Status & 0xFFFFFFFFu));
  return Text;
}

bool ParseStatusName(const std::string &Name, EFI_STATUS *Status) {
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

}  // namespace sim
