// A reset after every CMOS write of a boot, from a blank bank, a bank with
// one earlier boot and one with a full history: the decoder reads every
// bank left behind, flags none that a completed step of the recorder could
// have left, and the figures say how many torn banks it flags and how many
// look valid.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sim/BoardLoader.h"
#include "sim/Simulator.h"
#include "sim/Trace.h"
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"

namespace {

using Bank = std::array<uint8_t, 256>;

sim::Board DefaultBoard(const Bank &Cmos, uint8_t Month, uint8_t Day, uint8_t Hour) {
  sim::Board B = sim::LoadBoardFile(TB_SOURCE_DIR "/boards/default.json");
  B.Cmos = Cmos;
  B.Rtc = {Month, Day, Hour, 0x15};
  return B;
}

// What the recorder did to the bank, in order: the bank after each CMOS data
// write, replayed from the trace, and the banks it passes through between
// its steps (the bank when each message reaches the hook, every earlier
// message fully recorded, and at the end). A hang, not a reset, leaves one
// of the latter.
struct Replay {
  std::vector<Bank> AfterWrite;  // [k - 1]: the bank after write k
  std::set<Bank> Completed;
};

Replay ReplayWrites(const Bank &Start, const sim::RunResult &Run) {
  Replay Out;
  Out.Completed = {Start, Run.Cmos};
  Bank Now = Start;
  uint8_t Index = 0;
  for (const sim::TraceEvent &E : Run.TraceLog.Events()) {
    if (E.Op == sim::TraceOp::Log) Out.Completed.insert(Now);
    if (E.Op != sim::TraceOp::PortWrite) continue;
    if (E.Port == 0x72) Index = static_cast<uint8_t>(E.Value);
    if (E.Port != 0x73) continue;
    Now[Index] = static_cast<uint8_t>(E.Value);
    Out.AfterWrite.push_back(Now);
  }
  EXPECT_EQ(Now, Run.Cmos) << "the traced writes replay to the bank the run ends with";
  EXPECT_EQ(Out.AfterWrite.size(), Run.CmosDataWrites);
  return Out;
}

// The GUID keys of every module-entry line of the run: the cross-reference
// a firmware build would give for these modules.
std::set<std::pair<std::array<uint8_t, 4>, uint8_t>> EnteredModules(const sim::RunResult &Run) {
  std::set<std::pair<std::array<uint8_t, 4>, uint8_t>> Keys;
  for (const sim::TraceEvent &E : Run.TraceLog.Events()) {
    if (E.Op != sim::TraceOp::Log) continue;
    const std::string &Text = E.Text;
    size_t Open = Text.find('[');
    if (Text.find(".Entry(") == std::string::npos || Open == std::string::npos) continue;
    if (std::optional<crumbs::GuidKey> Key = crumbs::GuidKeyOf(Text.substr(Open + 1, 36))) {
      Keys.insert({Key->Prefix, Key->Sum});
    }
  }
  return Keys;
}

struct Figures {
  unsigned Points = 0, Completed = 0, Torn = 0, TornFlagged = 0, TornFlaggedWithoutXref = 0;
};

void Sweep(const std::string &Name, const Bank &Start, Figures &Total) {
  sim::Board Base = DefaultBoard(Start, 0x12, 0x22, 0x10);
  sim::RunResult Clean = sim::RunBoard(Base);
  Replay Writes = ReplayWrites(Start, Clean);
  auto Modules = EnteredModules(Clean);
  ASSERT_GE(Modules.size(), 2u) << "the PEI core and the driver enter";
  auto Known = [&](const crumbs::GuidKey &Key) { return Modules.count({Key.Prefix, Key.Sum}) != 0; };

  Figures F;
  for (unsigned K = 1; K <= Writes.AfterWrite.size(); K++) {
    const Bank &Left = Writes.AfterWrite[K - 1];
    crumbs::BreadcrumbArea Area = crumbs::DecodeBank(Left);
    for (const crumbs::Breadcrumb &C : Area.History) (void)(C.TimeText() + C.SourceText());
    std::vector<crumbs::TornFlag> Flags = crumbs::TornStateFlags(Area, Known);
    F.Points++;
    bool Torn = Writes.Completed.count(Left) == 0;
    // The model's reset leaves the same bank: checked at the first torn
    // points and a spread of others (a whole boot per point is too slow for
    // all of them in the sanitizer build).
    if ((Torn && F.Torn < 8) || K % 499 == 1 || K == Writes.AfterWrite.size()) {
      sim::Board B = Base;
      B.ResetAfterCmosWrites = K;
      EXPECT_EQ(sim::RunBoard(B).Cmos, Left) << Name << ": the model's reset after write " << K;
    }
    if (!Torn) {
      F.Completed++;
      for (const crumbs::TornFlag &Flag : Flags) {
        ADD_FAILURE() << Name << ", reset after write " << K << " leaves a completed state, flagged: record "
                      << Flag.Record << ": " << Flag.Text;
      }
      continue;
    }
    F.Torn++;
    if (!Flags.empty()) F.TornFlagged++;
    if (!crumbs::TornStateFlags(Area).empty()) F.TornFlaggedWithoutXref++;
  }
  std::printf("reset sweep, %s: %u reset points, %u leave a completed state, %u a torn bank: %u flagged "
              "(%u without the cross-reference), %u look valid\n",
              Name.c_str(), F.Points, F.Completed, F.Torn, F.TornFlagged, F.TornFlaggedWithoutXref,
              F.Torn - F.TornFlagged);
  Total.Points += F.Points;
  Total.Completed += F.Completed;
  Total.Torn += F.Torn;
  Total.TornFlagged += F.TornFlagged;
  Total.TornFlaggedWithoutXref += F.TornFlaggedWithoutXref;
}

TEST(ResetSweep, EveryResetPointDecodesAndOnlyTornBanksAreFlagged) {
  Bank Blank{};
  // Earlier boots at different times, so that no two history records are
  // alike.
  Bank OneBoot = sim::RunBoard(DefaultBoard(Blank, 0x03, 0x14, 0x08)).Cmos;
  Bank Full = OneBoot;
  for (uint8_t Day : {0x15, 0x16, 0x17}) Full = sim::RunBoard(DefaultBoard(Full, 0x03, Day, 0x09)).Cmos;
  ASSERT_EQ(crumbs::DecodeBank(Full).History.size(), 3u);

  Figures Total;
  Sweep("blank bank", Blank, Total);
  Sweep("one earlier boot", OneBoot, Total);
  Sweep("full history", Full, Total);
  std::printf("reset sweep, all: %u reset points, %u leave a completed state, %u a torn bank: %u flagged "
              "(%u without the cross-reference), %u look valid\n",
              Total.Points, Total.Completed, Total.Torn, Total.TornFlagged, Total.TornFlaggedWithoutXref,
              Total.Torn - Total.TornFlagged);
}

}  // namespace
