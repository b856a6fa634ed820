// The model's boot services: protocol lookup, fault injection and event groups.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Guid/KelVrtSsdtFiles.h"
#include "sim/Platform.h"
#include "sim/TextRules.h"
#include "support/BoardBuilders.h"

namespace {

using sim::TraceEvent;

// A trace line compared whatever the order of its fields.
void ExpectLine(const TraceEvent &Actual, const char *Expected) {
  EXPECT_EQ(nlohmann::json::parse(sim::ToJsonLine(Actual)), nlohmann::json::parse(Expected)) << sim::ToJsonLine(Actual);
}

// A non-null marker that is never dereferenced. An out pointer that starts with it shows whether a
// call wrote null or left the pointer alone.
void *const kGarbage = reinterpret_cast<void *>(0x5A5A);

TEST(LocateProtocol, FindsWhatTheBoardInstallsAndClearsTheOutPointerOtherwise) {
  sim::Board B;
  // Only the gEfiPcdProtocolGuid lookup depends on this switch. The gPcdProtocolGuid row still
  // succeeds, so the two PCD protocols are installed independently.
  B.Installed.PiPcd = false;
  sim::Platform P(B);
  sim::ActivePlatformScope Active(P);
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;

  struct Case {
    const EFI_GUID *Guid;
    void *Expected;
    EFI_STATUS Status;
  } Cases[] = {
      {&gKelVrtTableProtocolGuid, P.Service().Interface(), EFI_SUCCESS},
      {&gPcdProtocolGuid, P.Protocols().Pcd(), EFI_SUCCESS},
      {&gEfiPcdProtocolGuid, nullptr, EFI_NOT_FOUND},
      {&gDebugPrintProtocolGuid, P.Protocols().DebugPrint(), EFI_SUCCESS},
      {&THUNDERBOLT_ACPI_DEVICE_GUID, nullptr, EFI_NOT_FOUND},
  };
  // The THUNDERBOLT_ACPI_DEVICE_GUID row passes a GUID that AddSsdtTable takes as a file name, so
  // no protocol answers to it. Both Not Found rows must turn kGarbage into null.
  for (const Case &C : Cases) {
    SCOPED_TRACE(textrules::GuidText(*C.Guid));
    void *Interface = kGarbage;
    EXPECT_EQ(Bs->LocateProtocol(C.Guid, nullptr, &Interface), C.Status);
    EXPECT_EQ(Interface, C.Expected);
    // The lookup has to be the newest event in the trace, so nothing may be logged between the
    // call and this check.
    ExpectLine(tbtest::EventList(P.TraceLog()).back(),
               ("{\"op\":\"LocateProtocol\",\"guid\":\"" + textrules::GuidText(*C.Guid) + "\",\"status\":\"" +
                textrules::StatusText(C.Status) + "\"}")
                   .c_str());
  }
  EXPECT_EQ(P.SystemTable()->BootServices, P.BootServices().BootServices());
  EXPECT_EQ(Bs->CreateEvent, nullptr) << "services the driver does not call stay null";
}

// Each fault names a call, a GUID, which call of that GUID fails (counted from 1) and the status
// it returns. The gPcdProtocolGuid lookups are steps 0, 2 and 3, so its fault on call 2 strikes at
// step 2, although that is the third lookup overall.
TEST(LocateProtocol, FaultsCountTheCallsOfEachGuidAndLeaveTheOutPointerAlone) {
  sim::Board B;
  // With the protocol absent, the first lookup returns the fault's status, and the second, once
  // the fault is spent, falls through to the ordinary Not Found.
  B.Installed.DebugPrint = false;
  B.Faults = {
      {sim::FaultCall::LocateProtocol, gPcdProtocolGuid, 2, EFI_OUT_OF_RESOURCES},
      {sim::FaultCall::LocateProtocol, gKelVrtTableProtocolGuid, 1, EFI_DEVICE_ERROR},
      {sim::FaultCall::LocateProtocol, gDebugPrintProtocolGuid, 1, EFI_ACCESS_DENIED},
  };
  sim::Platform P(B);
  sim::ActivePlatformScope Active(P);
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;

  struct Step {
    const EFI_GUID *Guid;
    EFI_STATUS Status;
  } Steps[] = {
      {&gPcdProtocolGuid, EFI_SUCCESS},
      {&gKelVrtTableProtocolGuid, EFI_DEVICE_ERROR},
      {&gPcdProtocolGuid, EFI_OUT_OF_RESOURCES},
      {&gPcdProtocolGuid, EFI_SUCCESS},
      {&gKelVrtTableProtocolGuid, EFI_SUCCESS},
      {&gDebugPrintProtocolGuid, EFI_ACCESS_DENIED},  // not installed: the fault's status wins
      {&gDebugPrintProtocolGuid, EFI_NOT_FOUND},
  };
  int Index = 0;
  for (const Step &S : Steps) {
    SCOPED_TRACE("step " + std::to_string(Index++));
    void *Interface = kGarbage;
    EXPECT_EQ(Bs->LocateProtocol(S.Guid, nullptr, &Interface), S.Status);
    // Three outcomes for the out pointer: success sets it, an ordinary Not Found clears it, and an
    // injected fault leaves the caller's value in place.
    if (S.Status == EFI_SUCCESS) {
      EXPECT_NE(Interface, nullptr);
    } else if (S.Status == EFI_NOT_FOUND) {
      EXPECT_EQ(Interface, nullptr);
    } else {
      EXPECT_EQ(Interface, kGarbage) << "a failing call does nothing else";
    }
    EXPECT_EQ(tbtest::EventList(P.TraceLog()).back().Status, S.Status);
  }
}

// Notify functions of the tests: each records its event and what the trace
// held when it ran; one of them closes events as it runs.
std::vector<std::pair<uintptr_t, size_t>> mNotified;
// The notify functions are plain callbacks that reach the platform through this pointer.
// EventGroups sets it for each test, and it is null outside that fixture, so RecordNotify must not
// be signalled there.
sim::Platform *mPlatform = nullptr;
EFI_EVENT mCloseWhenRun = nullptr;

// Stores the trace length at the moment of the call, so the line written just before the function
// ran is at index length - 1.
VOID EFIAPI RecordNotify(EFI_EVENT Event, VOID *) {
  mNotified.emplace_back(reinterpret_cast<uintptr_t>(Event), mPlatform->TraceLog().Events().size());
}

// Records first, so the stored trace length does not include the line that CloseEvent adds.
VOID EFIAPI ClosingNotify(EFI_EVENT Event, VOID *Context) {
  RecordNotify(Event, Context);
  mPlatform->SystemTable()->BootServices->CloseEvent(mCloseWhenRun);
}

class EventGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is global and outlives each fixture, so entries from an earlier test would upset
    // the size checks.
    mNotified.clear();
    mPlatform = &Platform_;
    // Only RecordNotify gets a name. A function without one, such as ClosingNotify, is traced with
    // "function":null.
    Platform_.BootServices().NameNotifyFunction(RecordNotify, "RecordNotify");
    Active_.emplace(Platform_);
  }
  void TearDown() override { mPlatform = nullptr; }

  // Uses EXPECT because gtest's ASSERT macros work only in functions that return void. If creation
  // fails, the test goes on with whatever handle the call left, null at first.
  EFI_EVENT Create(EFI_EVENT_NOTIFY Notify, const EFI_GUID &Group) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, nullptr, &Group, &Event), EFI_SUCCESS);
    return Event;
  }
  EFI_BOOT_SERVICES *Bs() { return Platform_.SystemTable()->BootServices; }
  std::vector<TraceEvent> Lines(sim::TraceOp Op) { return tbtest::EventsWithOp(tbtest::EventList(Platform_.TraceLog()), Op); }

  // Declaration order matters: Platform_ is built from Board_, and Active_, which is declared
  // last, is destroyed before the platform it refers to.
  sim::Board Board_;
  sim::Platform Platform_{Board_};
  std::optional<sim::ActivePlatformScope> Active_;
};

TEST_F(EventGroups, SignallingRunsOpenEventsOfTheGroupInCreationOrder) {
  int Marker = 0;
  EFI_EVENT First = Create(RecordNotify, gEfiEventReadyToBootGuid);
  EFI_EVENT Other = nullptr;
  // Differs from Create in its group, its TPL and its non-null context. It sits between the two
  // ready-to-boot events, so the signal has to step over number 2. In the expected line, type 512
  // is EVT_NOTIFY_SIGNAL (0x200) and tpl 8 is TPL_CALLBACK.
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Marker,
                                &gEfiEventExitBootServicesGuid, &Other),
            EFI_SUCCESS);
  EFI_EVENT Third = Create(RecordNotify, gEfiEventReadyToBootGuid);
  // Handles are not addresses but running numbers from 1, shared by all groups, which is why the
  // trace can print them as small integers.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(First), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Other), 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Third), 3u);
  ExpectLine(Lines(sim::TraceOp::CreateEventEx)[1],
             R"({"op":"CreateEventEx","type":512,"tpl":8,"function":"RecordNotify","context_null":false,
                 "group":"27ABF055-B1B8-4C26-8048-748F37BAA2DF","event":2,"status":"Success"})");

  Platform_.BootServices().SignalGroup(gEfiEventReadyToBootGuid);
  ASSERT_EQ(mNotified.size(), 2u);
  EXPECT_EQ(mNotified[0].first, 1u);
  EXPECT_EQ(mNotified[1].first, 3u);
  // Each notify function runs right after its Notify line.
  std::vector<TraceEvent> All = tbtest::EventList(Platform_.TraceLog());
  ExpectLine(All[mNotified[0].second - 1], R"({"op":"Notify","event":1,"function":"RecordNotify"})");
  ExpectLine(All[mNotified[1].second - 1], R"({"op":"Notify","event":3,"function":"RecordNotify"})");
}

TEST_F(EventGroups, ClosedEventsAreSkippedAndCloseRejectsUnknownHandles) {
  EFI_EVENT First = Create(RecordNotify, gEfiEventReadyToBootGuid);
  EFI_EVENT Second = Create(ClosingNotify, gEfiEventReadyToBootGuid);
  EFI_EVENT Third = Create(RecordNotify, gEfiEventReadyToBootGuid);
  (void)Second;
  EXPECT_EQ(Bs()->CloseEvent(First), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CloseEvent(First), EFI_INVALID_PARAMETER) << "already closed";
  EXPECT_EQ(Bs()->CloseEvent(reinterpret_cast<EFI_EVENT>(99)), EFI_INVALID_PARAMETER);
  // Rejected closes are traced too: index 0 is the successful close, 1 the repeated one and 2 the
  // unknown handle 99.
  ExpectLine(Lines(sim::TraceOp::CloseEvent)[2], R"({"op":"CloseEvent","event":99,"status":"Invalid Parameter"})");

  // The second event closes the third while the group is being signalled.
  mCloseWhenRun = Third;
  // Event 1 is already closed, event 2 runs and closes event 3, and event 3 must then be skipped.
  // This holds only if each event is checked for being open when its turn comes, not once before
  // the loop.
  Platform_.BootServices().SignalGroup(gEfiEventReadyToBootGuid);
  ASSERT_EQ(mNotified.size(), 1u);
  EXPECT_EQ(mNotified[0].first, 2u);
  ExpectLine(Lines(sim::TraceOp::Notify)[0], R"({"op":"Notify","event":2,"function":null})");

  Platform_.BootServices().SignalGroup(gEfiEventExitBootServicesGuid);
  EXPECT_EQ(mNotified.size(), 1u) << "no event in that group";
}

TEST(CreateEventEx, TheNthCallFailsWithoutTakingANumber) {
  sim::Board B;
  // With no GUID given, the fault counts every CreateEventEx call, so the second one fails
  // whatever its group.
  B.Faults = {{sim::FaultCall::CreateEventEx, std::nullopt, 2, EFI_OUT_OF_RESOURCES}};
  sim::Platform P(B);
  sim::ActivePlatformScope Active(P);
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
  EFI_EVENT Events[3] = {};
  EFI_STATUS Expected[3] = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS};
  for (int I = 0; I < 3; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, nullptr, &gEfiEventReadyToBootGuid,
                                &Events[I]),
              Expected[I]);
  }
  // The calls yield 1, failure, 2. A failed call uses up no number, so later handles in a trace do
  // not shift.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Events[0]), 1u);
  EXPECT_EQ(Events[1], nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Events[2]), 2u);
  // The function is null here because this platform was never given a name for RecordNotify,
  // unlike the fixture's. The tpl value 16 is TPL_NOTIFY.
  ExpectLine(tbtest::EventsWithOp(tbtest::EventList(P.TraceLog()), sim::TraceOp::CreateEventEx)[1],
             R"({"op":"CreateEventEx","type":512,"tpl":16,"function":null,"context_null":true,
                 "group":"7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B","event":null,"status":"Out of Resources"})");
}

}  // namespace
