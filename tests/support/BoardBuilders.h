// Shared test helpers: building boards in C++, running them through the
// simulator, and picking trace lines by op.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Board.h"
#include "sim/Simulator.h"
#include "sim/Trace.h"
#include "textrules/TextRules.h"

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

// A 4-character ACPI name as the platform hands it: first character in bits 0-7.
inline uint32_t AslName(std::string_view Name) { return textrules::PackFourChars(Name); }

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

inline sim::RunResult RunBoard(const sim::Board &B) { return sim::RunBoard(B); }

// An op a test names: a sim::TraceOp, or its name in the trace. A name no op
// has throws, so a misspelt op fails the test instead of matching nothing.
struct OpName {
  sim::TraceOp Op;
  OpName(sim::TraceOp Known) : Op(Known) {}
  OpName(std::string_view Name) : Op(Lookup(Name)) {}
  OpName(const char *Name) : OpName(std::string_view(Name)) {}
  OpName(const std::string &Name) : OpName(std::string_view(Name)) {}

 private:
  static sim::TraceOp Lookup(std::string_view Name) {
    std::optional<sim::TraceOp> Found = sim::TraceOpNamed(Name);
    if (!Found) throw std::invalid_argument("no trace op is named \"" + std::string(Name) + "\"");
    return *Found;
  }
};

inline std::vector<sim::TraceEvent> EventsWithOp(const std::vector<sim::TraceEvent> &Events, OpName Op) {
  std::vector<sim::TraceEvent> Found;
  for (const sim::TraceEvent &Event : Events) {
    if (Event.Op == Op.Op) {
      Found.push_back(Event);
    }
  }
  return Found;
}

inline std::vector<sim::TraceEvent> EventsWithOp(const sim::RunResult &Result, OpName Op) {
  return EventsWithOp(tbtest::EventList(Result.TraceLog), Op);
}

// The ops of the trace in order, by name, e.g. to assert on a sequence.
inline std::vector<std::string> Ops(const std::vector<sim::TraceEvent> &Events) {
  std::vector<std::string> Names;
  for (const sim::TraceEvent &Event : Events) {
    Names.push_back(sim::TraceOpName(Event.Op));
  }
  return Names;
}

inline std::vector<std::string> Ops(const sim::RunResult &Result) { return Ops(tbtest::EventList(Result.TraceLog)); }

// The ops of the trace, keeping only those listed in Keep.
inline std::vector<std::string> OpsAmong(const sim::RunResult &Result, const std::vector<std::string> &Keep) {
  std::vector<sim::TraceOp> Wanted;
  for (const std::string &Name : Keep) Wanted.push_back(OpName(Name).Op);
  std::vector<std::string> Names;
  for (const sim::TraceEvent &Event : Result.TraceLog.Events()) {
    if (std::find(Wanted.begin(), Wanted.end(), Event.Op) != Wanted.end()) {
      Names.push_back(sim::TraceOpName(Event.Op));
    }
  }
  return Names;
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
inline int IndexOfOp(const sim::RunResult &Result, OpName Op, int From = 0) {
  std::vector<sim::TraceEvent> Events = tbtest::EventList(Result.TraceLog);
  for (size_t I = static_cast<size_t>(From < 0 ? 0 : From); I < Events.size(); I++) {
    if (Events[I].Op == Op.Op) {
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
