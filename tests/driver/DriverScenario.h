// Scenario helpers for the driver tests: a Thunderbolt board on one root
// bus, and readers that turn the trace back into configuration accesses.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/BoardBuilders.h"

namespace tbtest {

constexpr uint32_t kMmioBase = 0xE0000000;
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

struct ConfigAccess {
  uint32_t Bus, Device, Function, Register;
  uint32_t Value;
  bool operator==(const ConfigAccess &) const = default;
};

inline ConfigAccess Decode(const sim::TraceEvent &Event) {
  uint32_t Offset = Event["address"].get<uint32_t>() - kMmioBase;
  return {Offset >> 20, (Offset >> 15) & 31, (Offset >> 12) & 7, Offset & 0xFFF, Event["value"].get<uint32_t>()};
}

inline std::vector<ConfigAccess> Accesses(const sim::RunResult &Result, std::string_view Op) {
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
    bool IsLog = Event["op"] == "Log";
    std::string Text = IsLog ? Event["text"].get<std::string>() : "";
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
    if (Event["op"] == "MmioWrite8") {
      ConfigAccess A = Decode(Event);
      Last[{A.Bus, A.Device, A.Function, A.Register}] = A.Value;
    }
  }
  return Last;
}

inline uint16_t FinalRootPortBus(const sim::RunResult &Result) { return Result.Thunderbolt->RootPortBus; }

// The line of the driver source that holds Needle, for checking recorded
// breadcrumb lines against the log site.
inline unsigned DriverSourceLine(const std::string &Needle) {
  std::ifstream Source(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp");
  std::string Line;
  for (unsigned Number = 1; std::getline(Source, Line); Number++) {
    if (Line.find(Needle) != std::string::npos) {
      return Number;
    }
  }
  return 0;
}

}  // namespace tbtest
