// Routing, storage and the MMIO window of the model's configuration space.
#include <gtest/gtest.h>

#include "sim/PciConfigSpace.h"
#include "support/BoardBuilders.h"

namespace {

using sim::Bdf;
using sim::PciConfigSpace;
using tbtest::Bridge;
using tbtest::Endpoint;

// The endpoints have distinct IDs, so the ID read at a bus number tells which function answered.
constexpr uint32_t kHostId = 0x14508086, kA = 0xAAAA0001, kB = 0xBBBB0002, kC = 0xCCCC0003, kD = 0xDDDD0004,
                   kE = 0xEEEE0005, kF = 0xFFFF0006, kBridgeId = 0x15D38086;

// root bus 0
//   00.0 host (endpoint)
//   01.0 bridge [0,1,3] -- 00.0 bridge [1,2,2] -- 00.0 A
//                       -- 01.0 B
//   02.0 bridge [0,0,0] -- 00.0 C           (not numbered yet)
//   03.0 bridge 06.04.01 [0,5,5] -- 00.0 D  (subtractive decode still routes)
//   04.0 bridge [0,1,9]                     (shadowed by 01.0 for 1-3)
// root bus 0x80
//   00.0 E
//   01.0 bridge [0x80,0x81,0x81] -- 00.0 F
std::map<uint8_t, std::vector<sim::PciFunction>> Topology() {
  // The keys are root bus numbers and each triple is a bridge's primary, secondary and subordinate
  // bus. The last argument is the dword at 0x08, class code above revision: 0x06040100 is class
  // 06, subclass 04, programming interface 01, revision 00.
  return {
      {0,
       {Endpoint(0, 0, kHostId, 0x06000000),
        Bridge(1, 0, {0, 1, 3}, {Bridge(0, 0, {1, 2, 2}, {Endpoint(0, 0, kA)}, kBridgeId), Endpoint(1, 0, kB)}),
        Bridge(2, 0, {0, 0, 0}, {Endpoint(0, 0, kC)}),
        Bridge(3, 0, {0, 5, 5}, {Endpoint(0, 0, kD)}, kBridgeId, 0x06040100),
        Bridge(4, 0, {0, 1, 9})}},
      {0x80, {Endpoint(0, 0, kE), Bridge(1, 0, {0x80, 0x81, 0x81}, {Endpoint(0, 0, kF)})}},
  };
}

// The first bridge in the list whose window holds the bus decides. Bus 3 lies in the windows of
// 01.0 (1-3) and 04.0 (1-9); 01.0 takes it and finds nothing, so the read gives all ones. Bus 6 is
// only in the window of 04.0.
TEST(PciRouting, ReachesFunctionsByRootBusAndBridgeWindows) {
  PciConfigSpace Space(Topology());
  struct Case {
    const char *What;
    Bdf Where;
    uint32_t Id;
  } Cases[] = {
      {"root bus key", {0, 0, 0}, kHostId},
      {"root bus key, d.f not listed: not tried further", {0, 5, 0}, 0xFFFFFFFF},
      {"secondary bus of 01.0", {1, 0, 0}, kBridgeId},
      {"second function on that bus", {1, 1, 0}, kB},
      {"function not listed", {1, 0, 1}, 0xFFFFFFFF},
      {"nested bridge's secondary bus", {2, 0, 0}, kA},
      {"inside 01.0's window, no bridge below takes it; 04.0 is not tried", {3, 0, 0}, 0xFFFFFFFF},
      {"bridge with programming interface 01", {5, 0, 0}, kD},
      {"04.0 takes it, nothing below", {6, 0, 0}, 0xFFFFFFFF},
      {"second root bus key", {0x80, 0, 0}, kE},
      {"bridge on the second root bus", {0x81, 0, 0}, kF},
      {"no window holds it", {0x20, 0, 0}, 0xFFFFFFFF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Space.Read32(C.Where, 0), C.Id);
    // For an absent function the expected byte is 0xFF, so byte reads must give all ones as well.
    EXPECT_EQ(Space.Read8(C.Where, 0), C.Id & 0xFF);
  }
}

TEST(PciRouting, FollowsBusRegistersAsTheyAreNow) {
  PciConfigSpace Space(Topology());
  const Bdf Bridge02{0, 2, 0};
  // Bus 7 already lies in the window of 04.0 (1-9), which has nothing behind it. Once 02.0 is
  // numbered 7-7 it comes first in the list and takes the bus.
  EXPECT_EQ(Space.Read32({7, 0, 0}, 0), 0xFFFFFFFF);

  // Registers 0x18, 0x19 and 0x1A hold the primary, secondary and subordinate bus. Both writes are
  // needed: after the first alone the subordinate is still 0, below the secondary.
  Space.Write8(Bridge02, 0x19, 7);
  Space.Write8(Bridge02, 0x1A, 7);
  EXPECT_EQ(Space.Read32({7, 0, 0}, 0), kC);

  // Renumbering the outer bridge moves the nested one with it.
  Space.Write32({0, 1, 0}, 0x18, 0x00000000);
  EXPECT_EQ(Space.Read32({2, 0, 0}, 0), 0xFFFFFFFF);
  // The low byte goes to 0x18, so this sets primary 0, secondary 1, subordinate 3 again. The
  // nested bridge kept its own registers, so A is back on bus 2 without a write to it.
  Space.Write32({0, 1, 0}, 0x18, 0x00030100);
  EXPECT_EQ(Space.Read32({2, 0, 0}, 0), kA);

  // The subordinate stays 7; clearing the secondary alone takes C off bus 7, since devices
  // directly behind a bridge answer on its secondary bus.
  Space.Write8(Bridge02, 0x19, 0);
  EXPECT_EQ(Space.Read32({7, 0, 0}, 0), 0xFFFFFFFF);
}

TEST(PciConfigBytes, IdentityIsReadOnlyAndOtherBytesKeepWhatIsWritten) {
  sim::PciFunction Dev = Endpoint(0, 0, 0x12345678, 0x0C033001);
  // Initial values of single bytes, by offset. 0xFFF is the last byte of the function's space and
  // serves the read across its end below: 0x00 and 0x77 from the function, then two bytes of 0xFF,
  // give 0xFFFF7700.
  Dev.Regs = {{0x2C, 0x5A}, {0xFFF, 0x77}};
  PciConfigSpace Space({{0, {Dev}}});
  const Bdf At{0, 0, 0};

  EXPECT_EQ(Space.Read8(At, 0x2C), 0x5A);
  EXPECT_EQ(Space.Read8(At, 0xFFF), 0x77);
  EXPECT_EQ(Space.Read8(At, 0x40), 0x00) << "unset bytes read 0";

  // Covers the ID at 0x00-0x03 and the class code and revision at 0x08-0x0B, with dword writes and
  // a byte write.
  Space.Write32(At, 0x00, 0xFFFFFFFF);
  Space.Write32(At, 0x08, 0xFFFFFFFF);
  Space.Write8(At, 0x0B, 0xFF);
  EXPECT_EQ(Space.Read32(At, 0x00), 0x12345678u);
  EXPECT_EQ(Space.Read32(At, 0x08), 0x0C033001u);

  // A write straddling 0x0B: only bytes 0x0C and 0x0D take it.
  Space.Write32(At, 0x0A, 0xDDCCBBAA);
  // The protection works byte by byte: 0xAA for 0x0A and 0xBB for 0x0B are dropped, while 0xCC and
  // 0xDD from the same write are stored.
  EXPECT_EQ(Space.Read32(At, 0x08), 0x0C033001u);
  EXPECT_EQ(Space.Read8(At, 0x0C), 0xCC);
  EXPECT_EQ(Space.Read8(At, 0x0D), 0xDD);

  Space.Write8(At, 0x0C, 0x11);
  EXPECT_EQ(Space.Read8(At, 0x0C), 0x11);

  // Bytes beyond the function's 4 KiB read all ones.
  EXPECT_EQ(Space.Read32(At, 0xFFE), 0xFFFF7700u);
}

TEST(PciConfigBytes, WritesToNothingAreDropped) {
  PciConfigSpace Space(Topology());
  // No window on root bus 0 reaches 0x20, the highest ending at 9, so neither write has a target.
  Space.Write32({0x20, 0, 0}, 0x18, 0x00202020);
  Space.Write8({0x20, 0, 0}, 0x40, 1);
  bool AnyChanged = false;
  // Looks at every function because a misrouted write could land anywhere. Byte 0x40 starts as 0,
  // as the topology sets no registers there, and the bus must still be the starting one.
  Space.ForEachFunction([&](const std::string &, const sim::PciNode &Node) {
    AnyChanged |= Node.CurrentBus() != Node.StartBus || Node.Config[0x40] != 0;
  });
  EXPECT_FALSE(AnyChanged);
}

// The offset is Address - Base modulo 2^32 and must be below 0x10000000, 256 buses of 1 MiB. With
// base 0xF8000000, address 0 gives 0x08000000, which is bus 0x80; address 0x08000000 gives
// 0x10000000, one past the end. An address just below the base wraps to a huge offset and falls
// outside too.
TEST(PciMmioWindow, DecodesOffsetsInThirtyTwoBits) {
  struct Case {
    const char *What;
    uint32_t Base;
    uint32_t Address;
    bool Inside;
    Bdf Where;
    uint32_t Register;
  } Cases[] = {
      {"window start", 0xE0000000, 0xE0000000, true, {0, 0, 0}, 0},
      {"field bits", 0xE0000000, 0xE0000000 + 0x3 * 0x100000 + 0x1F * 0x8000 + 0x7 * 0x1000 + 0xABC, true,
       {3, 31, 7}, 0xABC},
      {"last byte", 0xE0000000, 0xEFFFFFFF, true, {255, 31, 7}, 0xFFF},
      {"just past the window", 0xE0000000, 0xF0000000, false, {}, 0},
      {"just below the base", 0xE0000000, 0xDFFFFFFF, false, {}, 0},
      {"window wraps past 2^32", 0xF8000000, 0x00000000, true, {0x80, 0, 0}, 0},
      {"wrapped, bus 0x81", 0xF8000000, 0x00100008, true, {0x81, 0, 0}, 8},
      {"wrapped, beyond the end", 0xF8000000, 0x08000000, false, {}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Start values that no row expects, so an output left unset shows up. For addresses outside
    // the window the outputs are not checked.
    Bdf Where{99, 99, 99};
    uint32_t Register = 0xFFFF;
    ASSERT_EQ(PciConfigSpace::DecodeMmio(C.Base, C.Address, &Where, &Register), C.Inside);
    if (C.Inside) {
      EXPECT_EQ(Where.Bus, C.Where.Bus);
      EXPECT_EQ(Where.Device, C.Where.Device);
      EXPECT_EQ(Where.Function, C.Where.Function);
      EXPECT_EQ(Register, C.Register);
    }
  }
}

TEST(PciMmioWindow, AccessesRouteThroughTheWindowAndReadAllOnesOutside) {
  PciConfigSpace Space(Topology());
  const uint32_t Base = 0xF8000000;
  EXPECT_EQ(Space.MmioRead32(Base, 0x00000000), kE) << "bus 0x80 lies past 2^32";
  EXPECT_EQ(Space.MmioRead32(Base, 0x00100000), kF);
  // 0x100000 steps one bus and 0x8000 one device, so this is 1:1.0, where B sits.
  EXPECT_EQ(Space.MmioRead32(Base, Base + 0x100000 + 0x8000), kB);
  EXPECT_EQ(Space.MmioRead8(Base, Base + 0x100000 + 0x8000 + 1), (kB >> 8) & 0xFF);
  EXPECT_EQ(Space.MmioRead32(Base, Base - 4), 0xFFFFFFFFu);
  EXPECT_EQ(Space.MmioRead8(Base, Base - 1), 0xFF);

  // Device 2 on bus 0 is bridge 02.0. The dword write then sets its secondary and subordinate to
  // 9, and C answers on bus 9, ahead of 04.0, whose window also ends there.
  Space.MmioWrite8(Base, Base + 0x2 * 0x8000 + 0x19, 9);
  Space.MmioWrite32(Base, Base + 0x2 * 0x8000 + 0x18, 0x00090900);
  EXPECT_EQ(Space.Read32({0, 2, 0}, 0x18), 0x00090900u);
  EXPECT_EQ(Space.MmioRead32(Base, Base + 9 * 0x100000), kC);

  // Outside the window a write goes nowhere.
  Space.MmioWrite32(Base, Base - 0x100000 + 0x18, 0x00FFFFFF);
  bool AnyChanged = false;
  Space.ForEachFunction([&](const std::string &, const sim::PciNode &Node) {
    // The stray write carries 0xFF in its low byte, which belongs at 0x18. No bridge here has
    // primary bus 0xFF, so finding that value would mean the write reached a function.
    AnyChanged |= Node.Config[0x18] == 0xFF;
  });
  EXPECT_FALSE(AnyChanged);
}

}  // namespace
