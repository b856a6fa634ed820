// Every fallible call of a boot failed at every position, with an error and
// with a warning, on every example board: the run must still keep the rules
// every boot keeps (sim/RunChecks.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/BoardLoader.h"
#include "sim/RunChecks.h"
#include "sim/Simulator.h"
#include "sim/Trace.h"
#include "sim/TextRules.h"

namespace {

// A warning: high bit clear, not success (the buffer-too-small warning).
constexpr EFI_STATUS kWarning = 4;

// An error and a warning for each call. A protocol lookup answers only
// success or an error (a "successful" warning would hand the driver no
// interface, which board files refuse too), so it gets two errors.
std::vector<EFI_STATUS> StatusesFor(sim::FaultCall Call) {
  if (Call == sim::FaultCall::LocateProtocol) return {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND};
  return {EFI_OUT_OF_RESOURCES, kWarning};
}

struct CallSite {
  sim::FaultCall Call;
  std::optional<EFI_GUID> Guid;
  unsigned Count = 0;  // calls of this kind (and GUID) in the run without faults
  std::string Name;
};

// The fallible calls a clean run makes, counted per kind and protocol.
std::vector<CallSite> CallSitesOf(const sim::RunResult &Clean) {
  std::map<std::string, CallSite> Locates;
  CallSite Create{sim::FaultCall::CreateEventEx, std::nullopt, 0, "CreateEventEx"};
  CallSite Add{sim::FaultCall::AddSsdtTable, std::nullopt, 0, "AddSsdtTable"};
  for (const sim::TraceEvent &E : Clean.TraceLog.Events()) {
    if (E.Op == sim::TraceOp::CreateEventEx) Create.Count++;
    if (E.Op == sim::TraceOp::AddSsdtTable) Add.Count++;
    if (E.Op == sim::TraceOp::LocateProtocol && E.HasGuid) {
      std::string Text = textrules::GuidText(E.Guid);
      CallSite &Site = Locates[Text];
      Site = {sim::FaultCall::LocateProtocol, E.Guid, Site.Count + 1, "LocateProtocol " + Text};
    }
  }
  std::vector<CallSite> Sites{Create, Add};
  for (const auto &[Text, Site] : Locates) Sites.push_back(Site);
  return Sites;
}

std::vector<std::filesystem::path> ExampleBoards() {
  std::vector<std::filesystem::path> Paths;
  for (const auto &Entry : std::filesystem::directory_iterator(TB_SOURCE_DIR "/boards")) {
    if (Entry.path().extension() == ".json") Paths.push_back(Entry.path());
  }
  std::sort(Paths.begin(), Paths.end());
  return Paths;
}

TEST(FaultSweep, EveryCallAtEveryPositionKeepsTheRunInvariants) {
  unsigned Runs = 0;
  std::vector<std::filesystem::path> Boards = ExampleBoards();
  ASSERT_GE(Boards.size(), 5u);
  for (const std::filesystem::path &Path : Boards) {
    sim::Board Base = sim::LoadBoardFile(Path.string());
    sim::RunResult Clean = sim::RunBoard(Base);
    EXPECT_EQ(sim::RunInvariantViolations(Base, Clean), std::vector<std::string>{}) << Path;
    for (const CallSite &Site : CallSitesOf(Clean)) {
      for (unsigned Nth = 1; Nth <= Site.Count; Nth++) {
        for (EFI_STATUS Status : StatusesFor(Site.Call)) {
          sim::Board B = Base;
          B.Faults = {{Site.Call, Site.Guid, Nth, Status}};
          sim::RunResult R = sim::RunBoard(B);
          Runs++;
          EXPECT_EQ(sim::RunInvariantViolations(B, R), std::vector<std::string>{})
              << Path.filename() << ": " << Site.Name << " call " << Nth << " answering "
              << textrules::StatusText(Status);
        }
      }
    }
  }
  std::printf("fault sweep: %u faulted runs over %zu boards\n", Runs, Boards.size());
}

}  // namespace
