// A probed bus in the windows of more than one bridge: the account names
// them all and the one the model routes to, at the level where the model's
// routing chooses; nested windows and a single route give no note.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ProbeWindows.h"
#include "support/BoardBuilders.h"

namespace {

using tbtest::Bridge;
using tbtest::Endpoint;

constexpr char kUndefined[] =
    "; on hardware the route of such an access is not defined (more than one may claim it, and the answer may be "
    "garbled); the model gives it to ";

TEST(ProbeWindows, EveryClaimOnTheBusIsNamedWhereTheRoutingChooses) {
  struct Case {
    const char *What;
    std::map<uint8_t, std::vector<sim::PciFunction>> Pci;
    unsigned Bus;
    std::string Note;  // "" for none
  } Cases[] = {
      // 00 -+- 01.0 [01]
      //     \- 02.1 [02-05]            bus 02: one route
      {"one route", {{0, {Bridge(1, 0, {0, 1, 1}), Bridge(2, 1, {0, 2, 5})}}}, 2, ""},
      // 00 -+- 01.0 [01-08]
      //     \- 02.1 [02-05]            bus 02: both claim it
      {"siblings", {{0, {Bridge(1, 0, {0, 1, 8}), Bridge(2, 1, {0, 2, 5})}}}, 2,
       std::string("bus 02 lies in more than one window: 00:01.0 [01-08] and 00:02.1 [02-05]") + kUndefined +
           "00:01.0 [01-08], the first listed, so the probe reads there and not behind the root port 00:02.1"},
      // 00 -+- 02.1 [02-05]
      //     \- 03.0 [00-08]            secondary 0: routes nothing
      {"a window that is closed", {{0, {Bridge(2, 1, {0, 2, 5}), Bridge(3, 0, {0, 0, 8})}}}, 2, ""},
      // 00 --- 02.1 [02-05] --- 00.0 [03-05]   bus 03: nested, one route
      {"nested", {{0, {Bridge(2, 1, {0, 2, 5}, {Bridge(0, 0, {2, 3, 5})})}}}, 3, ""},
      // 00 --- 02.1 [02-09] -+- 00.0 [03-05]
      //                      \- 01.0 [04-06]   bus 04: the choice is behind 02.1
      {"siblings behind a bridge",
       {{0, {Bridge(2, 1, {0, 2, 9}, {Bridge(0, 0, {2, 3, 5}), Bridge(1, 0, {2, 4, 6})})}}}, 4,
       std::string("bus 04 lies in more than one window: 02:00.0 [03-05] and 02:01.0 [04-06]") + kUndefined +
           "02:00.0 [03-05], the first listed, so the probe reads there and not behind the root port 00:02.1"},
      // 00 --- 02.1 [02-05];  40 --- 01.0 [01-08]   bus 02: two root bridges
      {"bridges of two root buses", {{0, {Bridge(2, 1, {0, 2, 5})}}, {0x40, {Bridge(1, 0, {0x40, 1, 8})}}}, 2,
       std::string("bus 02 lies in more than one window: 00:02.1 [02-05] and 40:01.0 [01-08]") + kUndefined +
           "00:02.1 [02-05], the first listed"},
      // 00 --- 02.1 [10-12];  10 --- 00.0   bus 10: a root bus and a window
      {"a root bus and a window", {{0, {Bridge(2, 1, {0, 0x10, 0x12})}}, {0x10, {Endpoint(0, 0)}}}, 0x10,
       std::string("bus 10 lies in more than one window: root bus 10 itself and 00:02.1 [10-12]") + kUndefined +
           "root bus 10 itself, the first listed, so the probe reads there and not behind the root port 00:02.1"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::optional<std::string> Note = tbsim::ProbeWindowOverlap(sim::PciConfigSpace(C.Pci), C.Bus, "00:02.1");
    EXPECT_EQ(Note.value_or(""), C.Note);
  }
}

}  // namespace
