// Tests of the QEMU boots' test switches (fw_cfg opt/kelvrt/test): the board
// description's reader with the switches' own keys, defaults and ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2e/guest/TestSwitches.h"

namespace {

struct SwitchCase {
  const char *What;
  std::string Text;
  BOARD_FAULT Fault;  // BoardFaultNone: read, with the values below
  const char *Key;
  UINT8 StopAtExitPortWrite;
  UINT8 StopAtServiceCall;
  BOOLEAN HasPcd1296 = FALSE;  // and its value, Pcd1296
  UINT32 Pcd1296 = 0;
};

TEST(TestSwitches, ReadByTheirOwnKeys) {
  const SwitchCase Cases[] = {
      {"the exit handler's port write", "StopAtExitPortWrite=1\n", BoardFaultNone, "", 1, 0},
      {"a service call", "# hang\nStopAtServiceCall=0x1C\n", BoardFaultNone, "", 0, 0x1C},
      {"both, no key required", "StopAtServiceCall=3\r\nStopAtExitPortWrite=1", BoardFaultNone, "", 1, 3},
      {"only comments: every switch off", "# none\n", BoardFaultNone, "", 0, 0},
      {"a port-write switch past 1", "StopAtExitPortWrite=2\n", BoardFaultOutOfRange, "StopAtExitPortWrite", 0, 0},
      {"a call number past a byte", "StopAtServiceCall=256\n", BoardFaultOutOfRange, "StopAtServiceCall", 0, 0},
      {"a board key is no switch", "RootPortDevice=2\n", BoardFaultUnknownKey, "RootPortDevice", 0, 0},
      {"a switch given twice", "StopAtServiceCall=1\nStopAtServiceCall=2\n", BoardFaultRepeatedKey,
       "StopAtServiceCall", 0, 0},
      // A PCD token the board's database has, even holding 0, is answered;
      // one not given is the firmware's.
      {"a PCD name", "Pcd1296=0x5F393053\n", BoardFaultNone, "", 0, 0, TRUE, 0x5F393053},
      {"a PCD token holding 0", "Pcd1296=0\n", BoardFaultNone, "", 0, 0, TRUE, 0},
      {"a PCD value past 32 bits", "Pcd1297=0x100000000\n", BoardFaultOutOfRange, "Pcd1297", 0, 0},
      {"a token the driver does not read", "Pcd1298=1\n", BoardFaultUnknownKey, "Pcd1298", 0, 0},
  };
  for (const SwitchCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    QEMU_TEST_SWITCHES Got;
    std::memset(&Got, 0xEE, sizeof(Got));  // the defaults must be stored, not left
    BOARD_ERROR Error;
    BOOLEAN Ok = ParseTestSwitches(Case.Text.data(), Case.Text.size(), &Got, &Error);
    EXPECT_EQ(Error.Fault, Case.Fault) << BoardFaultText(Error.Fault);
    if (Case.Fault == BoardFaultNone) {
      ASSERT_TRUE(Ok);
      EXPECT_EQ(Got.StopAtExitPortWrite, Case.StopAtExitPortWrite);
      EXPECT_EQ(Got.StopAtServiceCall, Case.StopAtServiceCall);
      EXPECT_EQ(Got.HasPcd1296, Case.HasPcd1296);
      EXPECT_FALSE(Got.HasPcd1297);
      EXPECT_EQ(Got.Pcd1296, Case.Pcd1296);
    } else {
      EXPECT_FALSE(Ok);
      EXPECT_EQ(std::string(Error.Key, Error.KeyLength), Case.Key);
    }
  }
}

}  // namespace
