// The library constructor run by the module entry: the presence check of
// both PCD protocols, its report through the debug-print protocol, and the
// entry point running next whatever it found.
#include "DriverScenario.h"
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "Protocol/KelVrtTable.h"
#include "sim/TextRules.h"

namespace tbtest {
namespace {

// The trace names a protocol by its GUID text, so the expected calls are built from these strings
// with the same formatter.
const std::string kPcd = textrules::GuidText(gPcdProtocolGuid);
const std::string kPiPcd = textrules::GuidText(gEfiPcdProtocolGuid);
const std::string kDebugPrint = textrules::GuidText(gDebugPrintProtocolGuid);
const std::string kTable = textrules::GuidText(gKelVrtTableProtocolGuid);

// The whole trace line for the first lookup's report, line ending included. Rows compare it for
// equality, so a change of wording or of the status name fails the test.
std::string PcdMessage(const std::string &Status) {
  return "DebugPrint [KelCfgPcdBufLibDxeConstructor] LocateProtocol: gPcdProtocolGuid, Status: " + Status + "\r\n";
}

std::string PiPcdMessage(const std::string &Status) {
  return "DebugPrint [KelCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, Status: " + Status +
         "\r\n";
}

// The 1 picks the first lookup of that GUID in the run, which is the constructor's own; a higher
// number would let the constructor's lookup through and hit a later one.
sim::Fault LocateFault(const EFI_GUID &Guid, EFI_STATUS Status) {
  return {sim::FaultCall::LocateProtocol, Guid, 1, Status};
}

// The check stops at the first failed lookup: once the PCD lookup fails the PI PCD protocol is not
// tried, so "neither present" expects the same calls as "PCD missing". The debug-print protocol is
// looked up only to report a failure, and when it is missing too the report is dropped.
TEST(LibraryConstructor, ReportsTheFirstMissingPcdProtocolAndTheEntryPointRuns) {
  struct Row {
    const char *Name;
    bool Pcd, PiPcd, DebugPrint;
    std::vector<sim::Fault> Faults;
    std::vector<std::string> Calls;  // from the module entry to the entry point's first message
  } Rows[] = {
      {"both present",
       true,
       true,
       true,
       {},
       {"LocateProtocol " + kPcd + " Success", "LocateProtocol " + kPiPcd + " Success"}},
      {"PCD missing",
       false,
       true,
       true,
       {},
       {"LocateProtocol " + kPcd + " Not Found", "LocateProtocol " + kDebugPrint + " Success",
        PcdMessage("Not Found")}},
      {"PI PCD missing",
       true,
       false,
       true,
       {},
       {"LocateProtocol " + kPcd + " Success", "LocateProtocol " + kPiPcd + " Not Found",
        "LocateProtocol " + kDebugPrint + " Success", PiPcdMessage("Not Found")}},
      {"neither present",
       false,
       false,
       true,
       {},
       {"LocateProtocol " + kPcd + " Not Found", "LocateProtocol " + kDebugPrint + " Success",
        PcdMessage("Not Found")}},
      {"PCD lookup fails although installed",
       true,
       true,
       true,
       {LocateFault(gPcdProtocolGuid, EFI_DEVICE_ERROR)},
       {"LocateProtocol " + kPcd + " Device Error", "LocateProtocol " + kDebugPrint + " Success",
        PcdMessage("Device Error")}},
      {"PI PCD lookup fails although installed",
       true,
       true,
       true,
       {LocateFault(gEfiPcdProtocolGuid, EFI_ACCESS_DENIED)},
       {"LocateProtocol " + kPcd + " Success", "LocateProtocol " + kPiPcd + " Access Denied",
        "LocateProtocol " + kDebugPrint + " Success", PiPcdMessage("Access Denied")}},
      {"PCD and debug print missing",
       false,
       true,
       false,
       {},
       {"LocateProtocol " + kPcd + " Not Found", "LocateProtocol " + kDebugPrint + " Not Found"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    sim::Board B = ThunderboltBoard(2, 1);
    B.Pci[0] = {RootPortWithController(2, 1)};
    B.Installed.Pcd = R.Pcd;
    B.Installed.PiPcd = R.PiPcd;
    B.Installed.DebugPrint = R.DebugPrint;
    // A fault fails a lookup of an installed protocol, which shows that the report carries the
    // status returned and not a fixed Not Found.
    B.Faults = R.Faults;
    B.Cmos[0x98] = 1;  // breadcrumbs enabled: the constructor still leaves none
    sim::RunResult Result = sim::RunBoard(B);

    std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
    int Start = IndexOfOp(Result, sim::TraceOp::ModuleEntry);
    int FirstLog = IndexOfOp(Result, sim::TraceOp::Log);
    // These end the row early because both indexes become iterator offsets below.
    ASSERT_GE(Start, 0);
    ASSERT_GT(FirstLog, Start);
    // Both end markers are left out: with the module entry at 4 and the first log at 7, the slice
    // holds events 5 and 6.
    std::vector<sim::TraceEvent> Slice(Events.begin() + Start + 1, Events.begin() + FirstLog);
    EXPECT_EQ(CallTexts(Slice, kPortAccessesAndLogs), R.Calls);
    // The comparison above skips port accesses, so a breadcrumb from the constructor would show
    // only here.
    EXPECT_EQ(EventsWithOp(Slice, sim::TraceOp::PortWrite).size(), 0u);

    for (const sim::TraceEvent &Print : EventsWithOp(Result, sim::TraceOp::DebugPrint)) {
      EXPECT_EQ(Print.Level, 0x80000000u);
    }
    // The entry point follows and ends as on any board with a controller.
    EXPECT_EQ(Events[FirstLog].Text, "FEA-DXE-KelVrtThunderboltDxeEntryPoint-Start\r\n");
    // This also proves that breadcrumbs were on, so the zero count above means something.
    EXPECT_EQ(Events[FirstLog + 1].Op, sim::TraceOp::PortWrite);  // its breadcrumb
    // The search starts at the first log to pass over the constructor's lookups.
    EXPECT_EQ(CallText(Events[IndexOfOp(Result, sim::TraceOp::LocateProtocol, FirstLog)]),
              "LocateProtocol " + kTable + " Success");
    EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
    EXPECT_EQ(FinalRootPortBus(Result), 1);
    // No ready-to-boot signal is raised here, so the handler's 0xC5C and 0xC5D must not follow.
    EXPECT_EQ(sim::ServiceCallsOf(Result.TraceLog).PostCodes, (std::vector<uint32_t>{0xC56, 0xC57}));
  }
}

}  // namespace
}  // namespace tbtest
