// Scenario helpers for the driver tests: a Thunderbolt board on one root
// bus, and readers that turn the trace back into configuration accesses.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "sim/Platform.h"
#include "sim/ServiceCalls.h"
#include "support/BoardBuilders.h"
#include "support/TraceText.h"

namespace tbtest {

constexpr uint32_t kKvDeviceId = 0x43EE1022;     // matches 0x43001022 under 0xFF00FFFF
constexpr uint32_t kTorvaDeviceId = 0x57A41022;  // matches 0x57001022

// Thunderbolt enabled, root port at RootDevice.RootFunction on bus 0 with a
// bridge controller behind it; the caller adds the functions ahead of it.
inline sim::Board ThunderboltBoard(uint8_t RootDevice = 2, uint8_t RootFunction = 1) {
  sim::Board B;
  B.PcieMmioBase = kMmioBase;
  sim::ThunderboltFields Tb;
  Tb.TbEnable = 1;
  Tb.RootPortDevice = RootDevice;
  Tb.RootPortFunction = RootFunction;
  B.Thunderbolt = Tb;
  B.Events.clear();
  return B;
}

inline sim::PciFunction RootPortWithController(uint8_t Dev, uint8_t Fn) {
  return Bridge(Dev, Fn, {0, 0, 0}, {Bridge(0, 0, {0, 0, 0}, {}, 0x15EA8086)}, 0x14831022);
}

inline std::vector<ConfigAccess> Accesses(const sim::RunResult &Result, sim::TraceOp Op) {
  std::vector<ConfigAccess> Found;
  for (const sim::TraceEvent &Event : EventsWithOp(Result, Op)) {
    Found.push_back(Decode(Event));
  }
  return Found;
}

// Trace lines from the Log line whose text starts with From (inclusive) up to
// the one that starts with To (exclusive).
inline std::vector<sim::TraceEvent> Between(const sim::RunResult &Result, const std::string &From,
                                            const std::string &To) {
  std::vector<sim::TraceEvent> Slice;
  bool Inside = false;
  for (const sim::TraceEvent &Event : Result.TraceLog.Events()) {
    bool IsLog = Event.Op == sim::TraceOp::Log;
    const std::string &Text = Event.Text;
    if (IsLog && !Inside && Text.rfind(From, 0) == 0) {
      Inside = true;
    } else if (IsLog && Inside && Text.rfind(To, 0) == 0) {
      break;
    }
    if (Inside) {
      Slice.push_back(Event);
    }
  }
  return Slice;
}

inline bool HasLog(const sim::RunResult &Result, const std::string &Text) {
  std::vector<std::string> Texts = LogTexts(Result);
  return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
}

// The last value the walk wrote to each bus register before its restore:
// key (bus, device, function, register).
using BusWrites = std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, uint32_t>;
inline BusWrites WrittenBeforeRestore(const sim::RunResult &Result) {
  BusWrites Last;
  for (const sim::TraceEvent &Event :
       Between(Result, "FEA-DXE-KelVrtThunderboltDxeMmio-Start", "FEA-DXE-KelVrtThunderboltDxeMmio-Restore")) {
    if (Event.Op == sim::TraceOp::MmioWrite8) {
      ConfigAccess A = Decode(Event);
      Last[{A.Bus, A.Device, A.Function, A.Register}] = A.Value;
    }
  }
  return Last;
}

inline uint16_t FinalRootPortBus(const sim::RunResult &Result) { return Result.Thunderbolt->RootPortBus; }

// The trace lines after the first Log line whose text starts with Prefix, to
// the end of the run (empty when there is no such line).
inline std::vector<sim::TraceEvent> AfterLog(const sim::RunResult &Result, const std::string &Prefix) {
  std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
  for (size_t I = 0; I < Events.size(); I++) {
    if (Events[I].Op == sim::TraceOp::Log && Events[I].Text.rfind(Prefix, 0) == 0) {
      return std::vector<sim::TraceEvent>(Events.begin() + static_cast<std::ptrdiff_t>(I) + 1, Events.end());
    }
  }
  return {};
}

// The trace of one handler run: the lines from its Notify line (or, for a
// direct call, its first line) up to the next Notify or the end.
inline std::vector<sim::TraceEvent> HandlerRun(const sim::RunResult &Result, const std::string &Function,
                                               unsigned Nth = 0) {
  std::vector<sim::TraceEvent> Slice;
  bool Inside = false;
  for (const sim::TraceEvent &Event : Result.TraceLog.Events()) {
    if (Event.Op == sim::TraceOp::Notify) {
      Inside = Event.HasText && Event.Text == Function && Nth-- == 0;
    }
    if (Inside) {
      Slice.push_back(Event);
    }
  }
  return Slice;
}

// A handler called by hand on a board's platform, for table states a boot
// through the entry point cannot leave (no "$AD0" table, or Thunderbolt off,
// when the event fires). The driver's globals start as at load.
class HandlerBench {
 public:
  explicit HandlerBench(const sim::Board &B) : Platform_(B), Active_(Platform_) {
    sim::ResetDriverGlobals();
    gBS = Platform_.SystemTable()->BootServices;
  }
  ~HandlerBench() { sim::ResetDriverGlobals(); }
  HandlerBench(const HandlerBench &) = delete;
  HandlerBench &operator=(const HandlerBench &) = delete;

  // An event as the entry point creates it.
  EFI_EVENT CreateEvent(EFI_EVENT_NOTIFY Notify, const EFI_GUID &Group) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, nullptr, &Group, &Event), EFI_SUCCESS);
    return Event;
  }

  // Calls Notify(Event, null) and returns the trace lines of that call.
  std::vector<sim::TraceEvent> Call(EFI_EVENT_NOTIFY Notify, EFI_EVENT Event) {
    size_t Before = Platform_.TraceLog().Events().size();
    Notify(Event, nullptr);
    std::vector<sim::TraceEvent> All = tbtest::EventList(Platform_.TraceLog());
    return {All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()};
  }

  sim::Platform &Platform() { return Platform_; }

 private:
  sim::Platform Platform_;
  sim::ActivePlatformScope Active_;
};

}  // namespace tbtest
