// The test switches' keys, read by the board description's reader.
#include "e2e/guest/TestSwitches.h"

// Lists the switches as a key table from which ParseKeyValueText fills the structure, while Seen
// records which keys the text gave.
static const BOARD_KEY mTestKeys[] = {
    BOARD_KEY_OF(QEMU_TEST_SWITCHES, StopAtExitPortWrite, BoardKeyNumber, 1, FALSE, 0),
    BOARD_KEY_OF(QEMU_TEST_SWITCHES, StopAtServiceCall, BoardKeyNumber, 0xFF, FALSE, 0),
    BOARD_KEY_OF(QEMU_TEST_SWITCHES, Pcd1296, BoardKeyNumber, 0xFFFFFFFF, FALSE, 0),
    BOARD_KEY_OF(QEMU_TEST_SWITCHES, Pcd1297, BoardKeyNumber, 0xFFFFFFFF, FALSE, 0),
};
constexpr UINTN TEST_KEY_COUNT = sizeof(mTestKeys) / sizeof(mTestKeys[0]);

BOOLEAN ParseTestSwitches(const CHAR8 *Text, UINTN Size, QEMU_TEST_SWITCHES *Switches, BOARD_ERROR *Error) {
  BOOLEAN Seen[TEST_KEY_COUNT];
  if (!ParseKeyValueText(Text, Size, mTestKeys, TEST_KEY_COUNT, Seen, Switches, Error)) {
    return FALSE;
  }
  // Seen runs parallel to mTestKeys, so 2 and 3 are the Pcd rows; moving a row means changing
  // these indexes too.
  Switches->HasPcd1296 = Seen[2];
  Switches->HasPcd1297 = Seen[3];
  return TRUE;
}
