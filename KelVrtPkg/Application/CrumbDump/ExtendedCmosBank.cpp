// The extended CMOS bank as an image, read through the store's own register
// access (every access writes the index anew).
#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"

namespace {

// Value must be 0 to 15, so callers split a byte first: 0xB gives 'A' + 11 - 10 = 'B'.
CHAR8 HexDigit(UINT8 Value) { return (CHAR8)(Value < 10 ? '0' + Value : 'A' + Value - 10); }

}  // namespace

BOOLEAN ReadExtendedCmosBank(UINT8 Image[BREADCRUMB_BANK_SIZE]) {
  UINT8 Previous[BREADCRUMB_BANK_SIZE];
  UINTN Reads;
  return ReadBreadcrumbBank([](UINT8 Register) { return CmosRead(Register); }, Image, Previous, &Reads);
}

UINTN FormatExtendedCmosDumpLine(const UINT8 Image[BREADCRUMB_BANK_SIZE], UINTN Row, CHAR8 *Line) {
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
