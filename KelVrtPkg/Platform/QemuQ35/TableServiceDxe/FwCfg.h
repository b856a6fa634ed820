// QEMU's firmware configuration device through its I/O ports: named files
// the test puts into the guest with -fw_cfg, readable from the first DXE
// driver on (no disk needed).
#pragma once
#include "KelVrtUefi/Base.h"

// Copies the named file into Buffer. Returns its size, or 0 when there is no
// such file; a file larger than Capacity is not read and yields 0 with
// *TooLarge set.
UINTN FwCfgReadFile(const CHAR8 *Name, UINT8 *Buffer, UINTN Capacity, BOOLEAN *TooLarge);
