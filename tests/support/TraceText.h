// Trace lines as short texts, so that an expected call sequence reads as a
// list, and the driver's log lines as the trace holds them. One shape for
// every test: configuration accesses decoded as bus:device.function+register
// ("MmioRead32 1:0.0+8 = 6040000"); a test of the address arithmetic itself
// asks for the raw address ("MmioRead32 E0300008 = 6040000").
#pragma once
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "sim/TextRules.h"
#include "sim/Trace.h"
#include "support/BoardBuilders.h"

namespace tbtest {

constexpr uint32_t kMmioBase = 0xE0000000;  // the boards' PcieMmioBase in these tests

struct ConfigAccess {
  uint32_t Bus, Device, Function, Register;
  uint32_t Value;
  bool operator==(const ConfigAccess &) const = default;
};

// Every 32-bit address decodes to one bus (12 bits, so an address outside
// the window shows a bus above 255), device, function and register.
inline ConfigAccess Decode(const sim::TraceEvent &Event) {
  uint32_t Offset = Event.Address - kMmioBase;
  return {Offset >> 20, (Offset >> 15) & 31, (Offset >> 12) & 7, Offset & 0xFFF, Event.Value};
}

inline std::string Hex(uint64_t Value, int Digits = 0) {
  std::ostringstream Text;
  Text << std::uppercase << std::hex << std::setfill('0') << std::setw(Digits) << Value;
  return Text.str();
}

enum class AddressForm { Decoded, Raw };

// "PostCode C57", "Stall 100000", "IoWrite8 B3 21", "PciRead8 0:2.1 19 = 21",
// "CreateEventEx <function> <group> -> 1 Success", "Log <text>", ...
inline std::string CallText(const sim::TraceEvent &Event, AddressForm Form = AddressForm::Decoded) {
  using sim::TraceOp;
  const std::string Op = sim::TraceOpName(Event.Op);
  const std::string Guid = Event.HasGuid ? textrules::GuidText(Event.Guid) : "null";
  const std::string Status = textrules::StatusText(Event.Status);
  const std::string Name = Event.HasText ? Event.Text : "null";
  switch (Event.Op) {
    case TraceOp::MmioRead8:
    case TraceOp::MmioRead32:
    case TraceOp::MmioWrite8:
    case TraceOp::MmioWrite32: {
      if (Form == AddressForm::Raw) return Op + " " + Hex(Event.Address, 8) + " = " + Hex(Event.Value);
      ConfigAccess A = Decode(Event);
      return Op + " " + Hex(A.Bus) + ":" + Hex(A.Device) + "." + Hex(A.Function) + "+" + Hex(A.Register) + " = " +
             Hex(A.Value);
    }
    case TraceOp::Log:
    case TraceOp::DebugPrint:
    case TraceOp::HookMessage:
      return Op + " " + Event.Text;
    case TraceOp::ModuleEntry:
      return Op;
    case TraceOp::ModuleExit:
      return Op + " " + Status;
    case TraceOp::Notify:
      return Op + " " + Name;
    case TraceOp::LocateProtocol:
    case TraceOp::AddSsdtTable:
      return Op + " " + Guid + " " + Status;
    case TraceOp::CreateEventEx:
      return Op + " " + Name + " " + Guid + " -> " + (Event.Event != 0 ? std::to_string(Event.Event) : "null") + " " +
             Status;
    case TraceOp::CloseEvent:
      return Op + " " + std::to_string(Event.Event) + " " + Status;
    case TraceOp::GetTablePtr:
      return Op + " " + Event.Text + (Event.Found ? " found" : " missing");
    case TraceOp::PostCode:
      return Op + " " + Hex(Event.Code);
    case TraceOp::SetGpio:
      return Op + " " + Hex(Event.Pin) + " " + Hex(Event.Level);
    case TraceOp::Stall:
      return Op + " " + std::to_string(Event.Microseconds);
    case TraceOp::RootPortAslName:
      return Op + " " + std::to_string(Event.Device) + "." + std::to_string(Event.Function);
    case TraceOp::EventPinToGpe:
      return Op + " " + Hex(Event.Pin, 2) + " = " + Hex(Event.Value, 2);
    case TraceOp::ByteToHexAscii:
      return Op + " " + Hex(Event.Byte, 2);
    case TraceOp::PciRead8:
      return Op + " " + Hex(Event.Bus) + ":" + std::to_string(Event.Device) + "." + std::to_string(Event.Function) +
             " " + Hex(Event.Register, 2) + " = " + Hex(Event.Value, 2);
    case TraceOp::PcdGet32:
      return Op + " " + std::to_string(Event.Token);
    case TraceOp::IoWrite8:
    case TraceOp::PortRead:
    case TraceOp::PortWrite:
      return Op + " " + Hex(Event.Port, 2) + " " + Hex(Event.Value, 2);
    case TraceOp::SsdtWrite:
    case TraceOp::SsdtOverrun:
      return sim::ToJsonLine(Event);
  }
  return sim::ToJsonLine(Event);
}

// The ops most call lists leave out: the CMOS and clock accesses of the
// breadcrumb recorder; with the driver's log lines too.
inline const std::vector<sim::TraceOp> kPortAccesses = {sim::TraceOp::PortRead, sim::TraceOp::PortWrite};
inline const std::vector<sim::TraceOp> kPortAccessesAndLogs = {sim::TraceOp::PortRead, sim::TraceOp::PortWrite,
                                                        sim::TraceOp::Log};

// The lines whose op is not in Skip, in order.
inline std::vector<sim::TraceEvent> Without(const std::vector<sim::TraceEvent> &Events,
                                            const std::vector<sim::TraceOp> &Skip) {
  std::vector<sim::TraceEvent> Kept;
  for (const sim::TraceEvent &Event : Events) {
    if (std::none_of(Skip.begin(), Skip.end(), [&](sim::TraceOp Op) { return Op == Event.Op; })) {
      Kept.push_back(Event);
    }
  }
  return Kept;
}

// Lines without the hook's own port accesses (the CMOS breadcrumb store).
inline std::vector<sim::TraceEvent> WithoutPortAccess(const std::vector<sim::TraceEvent> &Events) {
  return Without(Events, kPortAccesses);
}

// CallText of each line whose op is not in Skip.
inline std::vector<std::string> CallTexts(const std::vector<sim::TraceEvent> &Events,
                                          const std::vector<sim::TraceOp> &Skip = kPortAccesses,
                                          AddressForm Form = AddressForm::Decoded) {
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : Without(Events, Skip)) Texts.push_back(CallText(Event, Form));
  return Texts;
}

// A driver log line as the trace holds it: "FEA-DXE-<Routine>-<Tail>", the
// tail with the line end the hook gave it ("\r\n"), or none for the first
// part of a line the driver prints in two calls.
inline std::string DriverLog(const char *Routine, const std::string &Tail) {
  return std::string("FEA-DXE-") + Routine + "-" + Tail;
}

// A log line in a call list.
inline std::string AsLogCall(const std::string &Text) { return "Log " + Text; }

}  // namespace tbtest
