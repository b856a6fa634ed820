// Reading the extended CMOS bank the breadcrumbs live in, as a 256-byte image
// (register r at byte r) that tbcrumbs decodes.
#pragma once
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbBank.h"
#include "KelVrtUefi/Base.h"

// The bank through the store's register access (index port 0x72, data port
// 0x73), read as the breadcrumb bank's readers read a running machine's
// (BreadcrumbBank.h): registers 0x80-0xFF into Image, 0x00-0x7F left 0, read
// again until two reads in a row agree on the breadcrumb area, so that a
// record being written at that moment is not taken half-written. FALSE when
// none of BREADCRUMB_BANK_READS reads agreed with the one before (Image then
// holds the last read).
BOOLEAN ReadExtendedCmosBank(UINT8 Image[BREADCRUMB_BANK_SIZE]);

// One line of the hex dump tbcrumbs reads, "80: 01 02 ... 10" and a line
// end (Row 0 to 15, 16 registers a row); Line holds at least
// EXTENDED_CMOS_DUMP_LINE_SIZE characters. Returns the characters written.
constexpr UINTN EXTENDED_CMOS_DUMP_LINE_SIZE = 4 + 16 * 3 + 2 + 1;
UINTN FormatExtendedCmosDumpLine(const UINT8 Image[BREADCRUMB_BANK_SIZE], UINTN Row, CHAR8 *Line);
