// SSDT kinds: names, file GUIDs and the built-in tables.
#include "sim/SsdtKinds.h"

#include "KelVrtPkg/Acpi/BuiltinTables.h"
#include "Guid/KelVrtSsdtFiles.h"

namespace sim {

const char *SsdtKindName(SsdtKind Kind) {
  switch (Kind) {
    case SsdtKind::Thunderbolt:
      return "thunderbolt";
    case SsdtKind::QEvent:
      return "qevent";
    case SsdtKind::Rtd3:
      return "rtd3";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "?";
}

std::optional<SsdtKind> SsdtKindOfGuid(const EFI_GUID &File) {
  // Searches through SsdtGuidOfKind, so the pairing of kind and GUID is kept in one place. A new
  // kind is found only once it is in kSsdtKinds.
  for (SsdtKind Kind : kSsdtKinds) {
    if (CompareGuid(&File, &SsdtGuidOfKind(Kind))) {
      return Kind;
    }
  }
  return std::nullopt;
}

const EFI_GUID &SsdtGuidOfKind(SsdtKind Kind) {
  switch (Kind) {
    case SsdtKind::QEvent:
      return THUNDERBOLTQEVENT_ACPI_DEVICE_GUID;
    case SsdtKind::Rtd3:
      return THUNDERBOLTRTD3_ACPI_DEVICE_GUID;
    case SsdtKind::Thunderbolt:
    default:
      return THUNDERBOLT_ACPI_DEVICE_GUID;
  }
}

std::vector<uint8_t> BuiltinSsdtAml(SsdtKind Kind) {
  switch (Kind) {
    case SsdtKind::QEvent:
      // The braces take a begin and end pointer, so each call returns its own copy of the array.
      return {gQEventSsdtAml, gQEventSsdtAml + gQEventSsdtAmlSize};
    case SsdtKind::Rtd3:
      return {gRtd3SsdtAml, gRtd3SsdtAml + gRtd3SsdtAmlSize};
    case SsdtKind::Thunderbolt:
    default:
      return {gThunderboltSsdtAml, gThunderboltSsdtAml + gThunderboltSsdtAmlSize};
  }
}

}  // namespace sim
