// The ACPI table checksum: all bytes of a table sum to 0 modulo 256, by the
// byte at offset 9. Freestanding: the host model and the firmware stand-in
// both publish tables with it.
#pragma once
#include "KelVrtUefi/Base.h"

constexpr UINTN ACPI_TABLE_CHECKSUM_OFFSET = 9;

// Sets the checksum byte of the Length bytes at Table; a table too short to
// have one is left alone.
inline VOID SetAcpiTableChecksum(UINT8 *Table, UINTN Length) {
  if (Length <= ACPI_TABLE_CHECKSUM_OFFSET) {
    return;
  }
  Table[ACPI_TABLE_CHECKSUM_OFFSET] = 0;
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Length; I++) {
    Sum = (UINT8)(Sum + Table[I]);
  }
  Table[ACPI_TABLE_CHECKSUM_OFFSET] = (UINT8)(0 - Sum);
}
