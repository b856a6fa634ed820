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
