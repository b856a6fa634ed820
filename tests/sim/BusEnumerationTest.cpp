// The depth-first bus numbering of the enumeration model, on small trees
// drawn above their rows: each bridge's [secondary-subordinate] by path.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/BusEnumeration.h"
#include "support/BoardBuilders.h"

namespace tbtest {
namespace {

using sim::PciFunction;

PciFunction Port(uint8_t Dev, uint8_t Fn, std::vector<PciFunction> Behind = {}, uint8_t Reserve = 0) {
  PciFunction F = Bridge(Dev, Fn, {0, 0, 0}, std::move(Behind));
  F.BusReserve = Reserve;
  return F;
}

// "where [secondary-subordinate]" for every bridge, in numbering order.
std::vector<std::string> Numbers(const sim::BusEnumeration &E) {
  std::vector<std::string> Out;
  for (const sim::EnumeratedBridge &B : E.Bridges)
    Out.push_back(B.Where() + (B.Numbered ? " " + std::to_string(B.Secondary) + "-" + std::to_string(B.Subordinate)
                                          : std::string(" none")));
  return Out;
}

struct Case {
  const char *What;
  std::map<uint8_t, std::vector<PciFunction>> Pci;
  std::vector<std::string> Expected;
};

TEST(BusEnumeration, NumbersDepthFirstInScanOrder) {
  const Case Cases[] = {
      // 0:1.0 -- switch up -+- down 0.0 -- NIC
      //                     +- down 1.0
      //                     \- down 2.0
      // 0:2.0 -- NIC
      {"a switch with three ports takes five buses",
       {{0, {Port(1, 0, {Port(0, 0, {Port(0, 0, {Endpoint(0, 0)}), Port(1, 0), Port(2, 0)})}), Port(2, 0)}}},
       {"00:01.0 1-5", "00:01.0/00.0 2-5", "00:01.0/00.0/00.0 3-3", "00:01.0/00.0/01.0 4-4", "00:01.0/00.0/02.0 5-5",
        "00:02.0 6-6"}},
      // Listed out of order: the bus driver scans by device, then function.
      {"scan order is device, then function, whatever the listing",
       {{0, {Endpoint(3, 0), Port(3, 1), Port(1, 0), Port(1, 1)}}},
       {"00:01.0 1-1", "00:01.1 2-2", "00:03.1 3-3"}},
      // A hot-plug port keeps buses after its secondary bus: at least
      // secondary + reserve, more only when the devices below need them.
      {"hot-plug reservation is a floor below the bridge",
       {{0, {Port(1, 0, {}, 4), Port(2, 0, {Port(0, 0)}, 3), Port(3, 0, {Port(0, 0, {Port(0, 0)})}, 1), Port(4, 0)}}},
       {"00:01.0 1-5", "00:02.0 6-9", "00:02.0/00.0 7-7", "00:03.0 10-12", "00:03.0/00.0 11-12", "00:03.0/00.0/00.0 12-12",
        "00:04.0 13-13"}},
      // A device without function 0 is not there for a bus driver.
      {"no function 0: the device is skipped",
       {{0, {Port(2, 1), Port(3, 0)}}},
       {"00:02.1 none", "00:03.0 1-1"}},
      // Each root bus numbers from its own number up to the next root bus.
      {"root buses number their own windows and stop at the next",
       {{0, {Port(1, 0), Port(2, 0)}}, {2, {Port(1, 0)}}},
       {"00:01.0 1-1", "00:02.0 none", "02:01.0 3-3"}},
      // Any programming interface: a subtractive-decode bridge is numbered.
      {"a subtractive-decode bridge is a bridge",
       {{0, {Bridge(1, 0, {0, 0, 0}, {}, 0x12341234, 0x06040100)}}},
       {"00:01.0 1-1"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board B;
    B.Pci = C.Pci;
    EXPECT_EQ(Numbers(sim::EnumerateBuses(B)), C.Expected);
  }
}

TEST(BusEnumeration, RunningOutOfBusesIsReported) {
  sim::Board B;
  std::vector<PciFunction> Ports;
  for (uint8_t Dev = 1; Dev <= 4; Dev++) Ports.push_back(Port(Dev, 0, {}, 100));
  B.Pci[0] = Ports;
  sim::BusEnumeration E = sim::EnumerateBuses(B);
  EXPECT_EQ(Numbers(E), (std::vector<std::string>{"00:01.0 1-101", "00:02.0 102-202", "00:03.0 203-255", "00:04.0 none"}));
  ASSERT_EQ(E.Problems.size(), 1u);
  EXPECT_NE(E.Problems[0].find("00:04.0 is not numbered: no bus number is left"), std::string::npos) << E.Problems[0];
}

}  // namespace
}  // namespace tbtest
