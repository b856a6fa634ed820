// The print formatter: formats an ASCII format into an ASCII buffer.
// Contract: at most BufferSize - 1 characters followed by a zero byte, what
// does not fit is dropped, the result is the number of characters written;
// "\n" in the format is written as "\r\n". Conversions: %a %s (ASCII
// string), %c, %d, %u, %x, %X (32-bit; with 'l' or 'L' 64-bit), %r (an
// EFI_STATUS), %%, with the '0' flag and a decimal width.
#pragma once
#include "KelVrtUefi/Base.h"

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker);
UINTN EFIAPI AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
