// The facts the account reads from a run, on the example boards: each is
// checked against what the board makes the driver do, not against the trace
// walk that found it.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <optional>
#include <string>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "RunFacts.h"
#include "sim/BoardLoader.h"
#include "sim/Simulator.h"
#include "support/BoardBuilders.h"

namespace {

struct ExampleCase {
  const char *File;
  uint32_t ProgrammedBusNumbers;  // the root port's 32-bit bus register as programmed for the probe (bits 0-23)
  std::vector<uint32_t> ProbeClasses;
  bool ExitHandlerRan;
  bool ExitReadClass;
};

sim::Board Example(const char *File) { return sim::LoadBoardFile(std::string(TB_SOURCE_DIR) + "/boards/" + File); }

TEST(RunFacts, ExampleBoards) {
  const ExampleCase Cases[] = {
      {"default.json", 0x7F1600, {0x06040006}, true, true},
      {"controller-silent.json", 0x6B0200, std::vector<uint32_t>(PROBE_MAX_TRIES, PCI_NOTHING_ANSWERS), true, true},
      {"multi-bridge.json", 0xF18880, {0x06040006}, true, true},
      {"single-root-bridge.json", 0x6C0300, {0x06040006}, true, true},
      {"tb-disabled-rtd3.json", 0x6B0200, {0x06040006}, false, false},
  };
  for (const ExampleCase &C : Cases) {
    SCOPED_TRACE(C.File);
    sim::Board B = Example(C.File);
    sim::RunResult Result = sim::RunBoard(B);
    tbsim::RunFacts F = tbsim::ReadRun(B, Result.TraceLog);
    ASSERT_TRUE(F.RootPortProgram.has_value());
    EXPECT_EQ(F.RootPortProgram->second & 0xFFFFFF, C.ProgrammedBusNumbers);
    EXPECT_EQ(F.ProbeReads, C.ProbeClasses);
    EXPECT_TRUE(F.TableFound);
    EXPECT_EQ(F.ExitHandlerRan, C.ExitHandlerRan);
    EXPECT_EQ(F.ExitClassRead.has_value(), C.ExitReadClass);
    // Every stall the service saw is the driver's.
    EXPECT_EQ(F.StallCount, F.Calls.Stalls.size());
    EXPECT_EQ(F.StallMicroseconds, std::accumulate(F.Calls.Stalls.begin(), F.Calls.Stalls.end(), uint64_t{0}));
    // By phase: the probe stalls once a try at load; the exit handler only
    // after a command it sent.
    EXPECT_EQ(F.LoadStalls.Count, C.ProbeClasses.size());
    EXPECT_EQ(F.LoadStalls.Microseconds, C.ProbeClasses.size() * uint64_t{PROBE_STALL_US});
    EXPECT_EQ(F.ReadyToBootStalls.Count, 0u);
    EXPECT_EQ(F.ExitStalls.Count, F.Calls.IoWrites.empty() ? 0u : 1u);
    // Handlers: two registered when Thunderbolt is on, none otherwise.
    EXPECT_EQ(F.Created.size(), B.Thunderbolt->TbEnable ? 2u : 0u);
    EXPECT_EQ(F.AddSsdt.size(), Result.Ssdts.size());
  }
}

TEST(RunFacts, OtherModulesLinesAreNotTheDriversCost) {
  sim::Board B = Example("default.json");
  tbsim::RunFacts Two = tbsim::ReadRun(B, sim::RunBoard(B).TraceLog);
  for (int I = 0; I < 50; I++) B.HookMessages.push_back("Other.Entry(0) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63]\n");
  tbsim::RunFacts Many = tbsim::ReadRun(B, sim::RunBoard(B).TraceLog);
  EXPECT_EQ(Many.PortAccesses, Two.PortAccesses);
  EXPECT_EQ(Many.ConfigAccesses, Two.ConfigAccesses);
  EXPECT_EQ(Many.RecorderPortAccesses, Two.RecorderPortAccesses);
}

TEST(RunFacts, PredictionIsReplayedAndRestored) {
  sim::Board B = Example("default.json");
  sim::RunResult Result = sim::RunBoard(B);
  tbsim::BusNumbering N = tbsim::ReadRun(B, Result.TraceLog).Numbering;
  EXPECT_TRUE(N.HasPrediction);
  EXPECT_TRUE(N.HasProbe);
  EXPECT_GT(N.SavedWrites.size(), 0u);
  EXPECT_EQ(N.RestoreWrites, N.SavedWrites.size());
}

// The prediction's own log lines, as the account reads them: the bus it
// stored, a scan that ran out, a full save list.
TEST(RunFacts, PredictionLogIsRead) {
  const struct {
    const char *Name;
    std::function<void(sim::Board &)> Change;
    std::optional<uint16_t> Stored;
    bool Failed, SaveListFull;
  } Cases[] = {
      {"root port met", [](sim::Board &) {}, 0x16, false, false},
      {"nothing on the base bus", [](sim::Board &B) { B.Pci[0].clear(); }, 0, true, false},
      // Thirteen empty bridges ahead of the root port need more saved writes
      // than the list holds.
      {"save list full",
       [](sim::Board &B) {
         B.Thunderbolt->RootPortDevice = 20;
         B.Pci[0].clear();
         for (uint8_t Dev = 1; Dev <= 13; Dev++) B.Pci[0].push_back(tbtest::Bridge(Dev, 1, {0, 0, 0}));
       },
       0, true, true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Board B = Example("default.json");
    C.Change(B);
    tbsim::PredictionLog P = tbsim::ReadRun(B, sim::RunBoard(B).TraceLog).Prediction;
    EXPECT_EQ(P.Stored, C.Stored);
    EXPECT_EQ(P.Failed, C.Failed);
    EXPECT_EQ(P.SaveListFull, C.SaveListFull);
  }
}

}  // namespace
