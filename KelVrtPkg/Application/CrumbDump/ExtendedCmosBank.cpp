// The extended CMOS bank as an image, read through the store's own register
// access (every access writes the index anew).
#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"

namespace {

VOID ReadOnce(UINT8 Image[EXTENDED_CMOS_IMAGE_SIZE]) {
  for (UINTN Register = 0; Register < EXTENDED_CMOS_IMAGE_SIZE; Register++) {
    if (Register < EXTENDED_CMOS_FIRST_REGISTER) {
      Image[Register] = 0;
      continue;
    }
    Image[Register] = CmosRead((UINT8)Register);
  }
}

BOOLEAN SameArea(const UINT8 *A, const UINT8 *B) {
  for (UINTN Register = EXTENDED_CMOS_AREA_FIRST; Register < EXTENDED_CMOS_IMAGE_SIZE; Register++) {
    if (A[Register] != B[Register]) {
      return FALSE;
    }
  }
  return TRUE;
}

CHAR8 HexDigit(UINT8 Value) { return (CHAR8)(Value < 10 ? '0' + Value : 'A' + Value - 10); }

}  // namespace

BOOLEAN ReadExtendedCmosBank(UINT8 Image[EXTENDED_CMOS_IMAGE_SIZE]) {
  UINT8 Again[EXTENDED_CMOS_IMAGE_SIZE];
  for (UINTN Try = 0; Try < EXTENDED_CMOS_READ_TRIES; Try++) {
    ReadOnce(Image);
    ReadOnce(Again);
    if (SameArea(Image, Again)) {
      return TRUE;
    }
  }
  return FALSE;
}

UINTN FormatExtendedCmosDumpLine(const UINT8 Image[EXTENDED_CMOS_IMAGE_SIZE], UINTN Row, CHAR8 *Line) {
  UINTN Used = 0;
  UINT8 Address = (UINT8)(Row * 16);
  Line[Used++] = HexDigit(Address >> 4);
  Line[Used++] = HexDigit(Address & 0xF);
  Line[Used++] = ':';
  for (UINTN Column = 0; Column < 16; Column++) {
    UINT8 Value = Image[Address + Column];
    Line[Used++] = ' ';
    Line[Used++] = HexDigit(Value >> 4);
    Line[Used++] = HexDigit(Value & 0xF);
  }
  Line[Used++] = '\r';
  Line[Used++] = '\n';
  Line[Used] = 0;
  return Used;
}
