// The QEMU boots' test switches: the fw_cfg file opt/kelvrt/test, which
// e2e/host/Board.py writes for a board that asks for them and which only the
// test's observer reads. Key=Value lines by the board description's rules
// (BoardDescription.h); every key is optional, and no file means no switch.
#pragma once
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"

constexpr const CHAR8 *TEST_SWITCHES_FILE = "opt/kelvrt/test";

// For the hang test: the observer stops the boot there once per power-on
// with a watchdog armed (0: never), at the driver's first port write in its
// exit-boot-services handler, or at the driver's Nth call to the service.
// The driver's PCD tokens 1296 and 1297 (the root port's and the root
// bridge's names) as the board's PCD database has them, which OVMF's lacks:
// the observer answers a token given here (Has...: given) and passes every
// other to the firmware's database.
struct QEMU_TEST_SWITCHES {
  UINT8 StopAtExitPortWrite;
  UINT8 StopAtServiceCall;
  UINT32 Pcd1296;
  UINT32 Pcd1297;
  BOOLEAN HasPcd1296;
  BOOLEAN HasPcd1297;
};

// Reads Size bytes of Text into Switches; on an error Error says where.
BOOLEAN ParseTestSwitches(const CHAR8 *Text, UINTN Size, QEMU_TEST_SWITCHES *Switches, BOARD_ERROR *Error);
