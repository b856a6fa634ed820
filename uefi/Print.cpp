// Placeholder: replaced by the print formatter.
#include "uefi/Print.h"
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker) {
  (VOID) Format; (VOID) Marker;
  if (BufferSize > 0) Buffer[0] = 0;
  return 0;
}
UINTN EFIAPI AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}
