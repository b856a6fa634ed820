// The root port's bus-number register as the entry point programs it for the
// probe: the three numbers are added into one 32-bit value, so a subordinate
// past 0xFF carries into register 0x1B and a bus past 0xFF into the next
// field. Values worked out by hand from primary + secondary * 0x100 +
// subordinate * 0x10000.
#include <gtest/gtest.h>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"

namespace {

TEST(RootPortRegister, FieldsAreAddedNotOred) {
  struct Case {
    UINT16 Base;
    UINT8 Span;
    UINT16 Bus;
    UINT32 Value;
  } Cases[] = {
      {0x00, 105, 0x01, 0x006A0100},   // the usual window
      {0x40, 59, 0x43, 0x007E4340},    // a window above 0
      {0x00, 105, 0xA0, 0x0109A000},   // subordinate 0x109: 1 lands in register 0x1B
      {0xF0, 104, 0x101, 0x016A01F0},  // bus 0x101: its high byte adds into the subordinate
      {0x1F0, 5, 0x11, 0x001612F0},    // base 0x1F0: its high byte adds into the secondary
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(RootPortBusRegister(BUS_WINDOW{C.Base, C.Span}, C.Bus), C.Value)
        << "base " << C.Base << " span " << int(C.Span) << " bus " << C.Bus;
  }
}

}  // namespace
