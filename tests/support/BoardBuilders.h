// Shared test helpers: building boards in C++, running them through the
// simulator, and picking trace lines by op.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Board.h"
#include "sim/Simulator.h"
#include "sim/Trace.h"
#include "KelVrtPlatformTables.h"
#include "sim/TextRules.h"

namespace sim {
// GoogleTest prints a trace op by its name in the trace.
inline void PrintTo(TraceOp Op, std::ostream *Out) { *Out << TraceOpName(Op); }
}  // namespace sim

namespace tbtest {

// The kept events as a list, for tests that index or slice the trace.
inline std::vector<sim::TraceEvent> EventList(const sim::Trace &Trace) {
  return std::vector<sim::TraceEvent>(Trace.Events().begin(), Trace.Events().end());
}

// The kept events as the trace's lines, each ending in "\n".
inline std::string JsonLines(const sim::Trace &Trace) {
  std::string Lines;
  for (const sim::TraceEvent &Event : Trace.Events()) Lines += sim::ToJsonLine(Event) + "\n";
  return Lines;
}

// A port access as the trace records it (PortRead, PortWrite, IoWrite8).
inline sim::TraceEvent PortAccess(sim::TraceOp Op, uint16_t Port, uint32_t Value) {
  sim::TraceEvent Event(Op);
  Event.Port = Port;
  Event.Value = Value;
  return Event;
}

constexpr uint32_t kBridgeClass = 0x06040000;    // PCI-to-PCI bridge, interface 0
constexpr uint32_t kEndpointClass = 0x0C033000;  // any non-bridge class
constexpr uint32_t kIntelVendorId = 0x8086;

// An ACPI name of up to 4 characters as the platform hands it: first character
// in bits 0-7, missing ones 0 (two digits fill bits 0-15).
inline uint32_t AslName(std::string_view Name) {
  auto At = [&](size_t I) { return I < Name.size() ? Name[I] : '\0'; };
  return Signature32(At(0), At(1), At(2), At(3));
}

inline sim::PciFunction Endpoint(uint8_t Dev, uint8_t Fn, uint32_t Id = 0x15EB8086,
                                 uint32_t Class = kEndpointClass) {
  sim::PciFunction F;
  F.Dev = Dev;
  F.Fn = Fn;
  F.Id = Id;
  F.Class = Class;
  return F;
}

// A bridge with bus registers [primary, secondary, subordinate] and the
// functions on its secondary bus.
inline sim::PciFunction Bridge(uint8_t Dev, uint8_t Fn, std::array<uint8_t, 3> Bus,
                               std::vector<sim::PciFunction> Behind = {}, uint32_t Id = 0x15D38086,
                               uint32_t Class = kBridgeClass) {
  sim::PciFunction F = Endpoint(Dev, Fn, Id, Class);
  F.Bus = Bus;
  F.Behind = std::move(Behind);
  return F;
}

inline std::vector<sim::TraceEvent> EventsWithOp(const std::vector<sim::TraceEvent> &Events, sim::TraceOp Op) {
  std::vector<sim::TraceEvent> Found;
  for (const sim::TraceEvent &Event : Events) {
    if (Event.Op == Op) {
      Found.push_back(Event);
    }
  }
  return Found;
}

inline std::vector<sim::TraceEvent> EventsWithOp(const sim::RunResult &Result, sim::TraceOp Op) {
  return EventsWithOp(tbtest::EventList(Result.TraceLog), Op);
}

// The ops of the trace in order, e.g. to assert on a sequence.
inline std::vector<sim::TraceOp> Ops(const std::vector<sim::TraceEvent> &Events) {
  std::vector<sim::TraceOp> Found;
  for (const sim::TraceEvent &Event : Events) Found.push_back(Event.Op);
  return Found;
}

// The text of every Log line (what the hook formatted), in order.
inline std::vector<std::string> LogTexts(const std::vector<sim::TraceEvent> &Events) {
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : Events) {
    if (Event.Op == sim::TraceOp::Log) Texts.push_back(Event.Text);
  }
  return Texts;
}

inline std::vector<std::string> LogTexts(const sim::RunResult &Result) { return LogTexts(tbtest::EventList(Result.TraceLog)); }

// Index of the first line with Op at or after From, or -1.
inline int IndexOfOp(const sim::RunResult &Result, sim::TraceOp Op, int From = 0) {
  std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
  for (size_t I = static_cast<size_t>(From < 0 ? 0 : From); I < Events.size(); I++) {
    if (Events[I].Op == Op) {
      return static_cast<int>(I);
    }
  }
  return -1;
}

// Every bridge's bus registers (0x18-0x1A) end as they started.
inline void ExpectBusRegistersRestored(const sim::RunResult &Result) {
  Result.Pci.ForEachFunction([](const std::string &Where, const sim::PciNode &Node) {
    EXPECT_EQ(Node.CurrentBus(), Node.StartBus) << "bus registers of " << Where;
  });
}

}  // namespace tbtest
