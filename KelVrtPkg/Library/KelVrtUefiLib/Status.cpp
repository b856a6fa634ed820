// Status names as %r prints them.
#include "KelVrtUefi/Status.h"

namespace {

// How many names a packed list holds: one per zero byte, not counting the
// zero that ends the literal.
constexpr UINTN PackedNameCount(const CHAR8 *Names, UINTN Size) {
  UINTN Count = 0;
  for (UINTN I = 0; I + 1 < Size; I++) {
    Count += Names[I] == 0 ? 1 : 0;
  }
  return Count;
}

// The names of consecutive codes one after another, each ended by its zero
// byte; an empty name is a code without one. One packed string each keeps
// the table free of pointers, and so of relocations.
constexpr CHAR8 mErrorNames[] =
    "\0"                      // 0
    "Load Error\0"            // 1
    "Invalid Parameter\0"     // 2
    "Unsupported\0"           // 3
    "Bad Buffer Size\0"       // 4
    "Buffer Too Small\0"      // 5
    "Not Ready\0"             // 6
    "Device Error\0"          // 7
    "Write Protected\0"       // 8
    "Out of Resources\0"      // 9
    "Volume Corrupt\0"        // 10
    "Volume Full\0"           // 11
    "No Media\0"              // 12
    "Media changed\0"         // 13
    "Not Found\0"             // 14
    "Access Denied\0"         // 15
    "No Response\0"           // 16
    "No mapping\0"            // 17
    "Time out\0"              // 18
    "Not started\0"           // 19
    "Already started\0"       // 20
    "Aborted\0"               // 21
    "ICMP Error\0"            // 22
    "TFTP Error\0"            // 23
    "Protocol Error\0"        // 24
    "Incompatible Version\0"  // 25
    "Security Violation\0"    // 26
    "CRC Error\0"             // 27
    "End of Media\0"          // 28
    "\0"                      // 29
    "\0"                      // 30
    "End of File\0"           // 31
    "Invalid Language\0"      // 32
    "Compromised Data\0"      // 33
    "IP Address Conflict\0"   // 34
    "HTTP Error\0";           // 35
constexpr UINTN mErrorNameCount = PackedNameCount(mErrorNames, sizeof(mErrorNames));
static_assert(mErrorNameCount == 36);

constexpr CHAR8 mWarningNames[] =
    "Success\0"                   // 0
    "Warning Unknown Glyph\0"     // 1
    "Warning Delete Failure\0"    // 2
    "Warning Write Failure\0"     // 3
    "Warning Buffer Too Small\0"  // 4
    "Warning Stale Data\0"        // 5
    "Warning File System\0"       // 6
    "Warning Reset Required\0";   // 7
constexpr UINTN mWarningNameCount = PackedNameCount(mWarningNames, sizeof(mWarningNames));
static_assert(mWarningNameCount == 8);

// The Index-th name of a packed list of Count names; NULL when it is empty or
// beyond the list.
const CHAR8 *PackedName(const CHAR8 *Names, UINTN Count, UINTN Index) {
  if (Index >= Count) {
    return NULL;
  }
  for (; Index > 0; Index--) {
    while (*Names++ != 0) {
    }
  }
  return *Names != 0 ? Names : NULL;
}

}  // namespace

const CHAR8 *EfiStatusName(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    return PackedName(mErrorNames, mErrorNameCount, Status & ~EFI_ERROR_BIT);
  }
  return PackedName(mWarningNames, mWarningNameCount, Status);
}
