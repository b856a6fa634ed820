// A hang in the driver's Nth call (the board's stop_after_calls): the run
// is the same boot cut there. Its trace is the whole boot's up to that
// call, and its bank and configuration space are what the calls so far
// made of them; a second boot from that bank names the call's log site as
// the earlier boot's last, as the hang boots on QEMU do.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/BoardLoader.h"
#include "sim/PortDevices.h"
#include "sim/Simulator.h"
#include "sim/Trace.h"
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"

namespace {

using sim::TraceOp;

// The default board, its exit command not held back.
sim::Board CommandBoard() {
  sim::Board B = sim::LoadBoardFile(TB_SOURCE_DIR "/boards/default.json");
  B.Thunderbolt->Rtd3Level = 0;
  return B;
}

struct Boot {
  std::vector<sim::TraceEvent> Lines;
  std::vector<uint64_t> CallOf;  // the driver call each line is (0: none)
};

Boot Read(const sim::RunResult &R) {
  Boot Out;
  uint64_t Calls = 0;
  bool InDriver = false;
  for (const sim::TraceEvent &E : R.TraceLog.Events()) {
    bool Call = InDriver && E.Op != TraceOp::ModuleExit && E.Op != TraceOp::Notify;
    InDriver |= E.Op == TraceOp::ModuleEntry;
    Out.Lines.push_back(E);
    Out.CallOf.push_back(Call ? ++Calls : 0);
  }
  return Out;
}

// The bank after the first Count lines of a boot: its port writes replayed.
std::array<uint8_t, 256> BankAfter(const sim::Board &B, const Boot &Full, size_t Count) {
  sim::PortDevices Ports(B.Rtc, B.Cmos, B.CmosUnkept);
  for (size_t I = 0; I < Count; I++)
    if (Full.Lines[I].Op == TraceOp::PortWrite) Ports.Write(Full.Lines[I].Port, static_cast<uint8_t>(Full.Lines[I].Value));
  return Ports.Cmos();
}

uint64_t FirstCall(const Boot &Full, TraceOp Op) {
  for (size_t I = 0; I < Full.Lines.size(); I++)
    if (Full.Lines[I].Op == Op) return Full.CallOf[I];
  return 0;
}

TEST(HangStop, TheRunIsTheWholeBootCutAfterTheCall) {
  sim::Board B = CommandBoard();
  sim::RunResult Whole = sim::RunBoard(B);
  Boot Full = Read(Whole);
  uint64_t Total = Whole.DriverCalls;
  ASSERT_GT(FirstCall(Full, TraceOp::IoWrite8), 1u);
  const struct {
    const char *What;
    uint64_t Calls;
  } Cases[] = {
      {"the first call", 1},
      {"in the prediction, after its first saved write", FirstCall(Full, TraceOp::MmioWrite8)},
      {"just before the exit command, as the hang boot stops", FirstCall(Full, TraceOp::IoWrite8) - 1},
      {"the last call", Total},
      {"past the last call", Total + 1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    B.StopAfterCalls = C.Calls;
    sim::RunResult Hung = sim::RunBoard(B);
    Boot Cut = Read(Hung);
    EXPECT_EQ(Hung.Stopped, C.Calls <= Total);
    EXPECT_EQ(Hung.DriverCalls, std::min(C.Calls, Total));
    size_t Kept = 0;
    while (Kept < Full.Lines.size() && (Kept == 0 || Full.CallOf[Kept - 1] < C.Calls)) Kept++;
    ASSERT_EQ(Cut.Lines.size(), Kept);
    for (size_t I = 0; I < Kept; I++)
      ASSERT_EQ(sim::ToJsonLine(Cut.Lines[I]), sim::ToJsonLine(Full.Lines[I])) << "line " << I + 1;
    EXPECT_EQ(Hung.Cmos, BankAfter(B, Full, Kept));
  }

  // Stopped after the prediction's first write of a number the whole boot
  // restores: that number is still in place.
  size_t At = 0;
  while (At < Full.Lines.size() &&
         !(Full.Lines[At].Op == TraceOp::MmioWrite8 &&
           Whole.Pci.MmioRead8(B.PcieMmioBase, Full.Lines[At].Address) != Full.Lines[At].Value))
    At++;
  ASSERT_LT(At, Full.Lines.size());
  B.StopAfterCalls = Full.CallOf[At];
  sim::RunResult InPrediction = sim::RunBoard(B);
  EXPECT_EQ(InPrediction.Pci.MmioRead8(B.PcieMmioBase, Full.Lines[At].Address), Full.Lines[At].Value);
}

// Boot 1 hangs just before the exit command; boot 2 runs from its bank and
// shows boot 1's last log site as the earlier boot's.
TEST(HangStop, TheNextBootNamesWhereTheHangWas) {
  sim::Board B = CommandBoard();
  Boot Full = Read(sim::RunBoard(B));
  B.StopAfterCalls = FirstCall(Full, TraceOp::IoWrite8) - 1;
  sim::RunResult Boot1 = sim::RunBoard(B);
  crumbs::Breadcrumb Stopped = crumbs::DecodeBank(Boot1.Cmos).Current;
  B.StopAfterCalls.reset();
  B.Cmos = Boot1.Cmos;
  sim::RunResult Boot2 = sim::RunBoard(B);
  crumbs::BreadcrumbArea Area = crumbs::DecodeBank(Boot2.Cmos);
  ASSERT_EQ(Area.History.size(), 1u);
  EXPECT_EQ(Area.History[0].SourceText(), Stopped.SourceText());
  EXPECT_NE(Area.Current.Line, Stopped.Line) << "boot 2 ran past the place boot 1 hung";
  EXPECT_TRUE(crumbs::TornStateFlags(Area).empty());
}

}  // namespace
