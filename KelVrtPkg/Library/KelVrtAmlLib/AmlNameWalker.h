// Walks the AML of an ACPI definition block and offers every NameSeg of every
// NameString, in byte order. Freestanding: the host model and the firmware
// stand-in platform both use it.
#pragma once
#include "KelVrtUefi/Base.h"
#include "KelVrtUefi/Status.h"

constexpr UINTN ACPI_TABLE_HEADER_SIZE = 36;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EFIERR(10);

// Offset: of the NameSeg's first byte from the start of the table.
typedef VOID (*AML_NAME_VISITOR)(VOID *Context, UINTN Offset);

// Table points at the table header, Length is the whole table's length.
// Visitor may be NULL to only check the table. The walk reads only Table:
// a caller that rewrites names passes an unchanged copy here and applies
// the rewrites to its own buffer. Returns EFI_SUCCESS, or
// EFI_VOLUME_CORRUPTED for malformed AML (truncated input, a package length
// that runs past its parent, an unknown opcode); names are offered only
// from a table that checks as sound.
EFI_STATUS AmlWalkNames(const UINT8 *Table, UINTN Length, AML_NAME_VISITOR Visitor, VOID *Context);
