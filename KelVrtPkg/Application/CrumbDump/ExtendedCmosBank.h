// Reading the extended CMOS bank the breadcrumbs live in, as a 256-byte image
// (register r at byte r) that tbcrumbs decodes.
#pragma once
#include "KelVrtUefi/Base.h"

constexpr UINTN EXTENDED_CMOS_IMAGE_SIZE = 256;
constexpr UINT8 EXTENDED_CMOS_FIRST_REGISTER = 0x80;
// The breadcrumb area: what the two reads of the bank must agree on. The
// registers below it may be a clock that ticks between the reads.
constexpr UINT8 EXTENDED_CMOS_AREA_FIRST = 0x90;
constexpr UINTN EXTENDED_CMOS_READ_TRIES = 3;

// Registers 0x80-0xFF through index port 0x72 and data port 0x73 into
// Image[0x80..0xFF]; Image[0..0x7F] is 0 (the index ports of many chipsets
// and of QEMU's second clock are 7 bits wide: 0x00-0x7F would read the same
// cells again). The bank is read twice and the breadcrumb areas compared,
// so that a record being written at that moment is not taken half-written;
// FALSE when EXTENDED_CMOS_READ_TRIES pairs of reads all differed (Image
// then holds the last read).
BOOLEAN ReadExtendedCmosBank(UINT8 Image[EXTENDED_CMOS_IMAGE_SIZE]);

// One line of the hex dump tbcrumbs reads, "80: 01 02 ... 10" and a line
// end (Row 0 to 15, 16 registers a row); Line holds at least
// EXTENDED_CMOS_DUMP_LINE_SIZE characters. Returns the characters written.
constexpr UINTN EXTENDED_CMOS_DUMP_LINE_SIZE = 4 + 16 * 3 + 2 + 1;
UINTN FormatExtendedCmosDumpLine(const UINT8 Image[EXTENDED_CMOS_IMAGE_SIZE], UINTN Row, CHAR8 *Line);
