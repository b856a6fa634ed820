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
  uint32_t Offset = Event.Address - kMmioBase;
  return {Offset >> 20, (Offset >> 15) & 31, (Offset >> 12) & 7, Offset & 0xFFF, Event.Value};
}

inline std::vector<ConfigAccess> Accesses(const sim::RunResult &Result, OpName Op) {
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

// The line of the driver source holding Needle that comes first after the
// line holding After (for messages whose format appears more than once).
inline unsigned DriverSourceLineAfter(const std::string &Needle, const std::string &After) {
  std::ifstream Source(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp");
  std::string Line;
  bool Passed = false;
  for (unsigned Number = 1; std::getline(Source, Line); Number++) {
    if (Passed && Line.find(Needle) != std::string::npos) {
      return Number;
    }
    Passed = Passed || Line.find(After) != std::string::npos;
  }
  return 0;
}

// The text of line Number of the driver source ("" beyond its end).
inline std::string DriverSourceText(unsigned Number) {
  std::ifstream Source(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp");
  std::string Line;
  for (unsigned At = 1; std::getline(Source, Line); At++) {
    if (At == Number) {
      return Line;
    }
  }
  return "";
}

// One trace line as a short text, configuration accesses decoded to
// bus:device.function+register, for comparing the entry point's calls:
// "MmioWrite32 0:2.1+18 = 6A0100", "Stall 100000", "PostCode C57", ...
// Log lines keep their text; port accesses are not expected here.
inline std::string CallSummary(const sim::TraceEvent &Event) {
  using sim::TraceOp;
  std::ostringstream Out;
  Out << sim::TraceOpName(Event.Op) << std::uppercase << std::hex;
  switch (Event.Op) {
    case TraceOp::MmioRead8:
    case TraceOp::MmioRead32:
    case TraceOp::MmioWrite8:
    case TraceOp::MmioWrite32: {
      ConfigAccess A = Decode(Event);
      Out << " " << A.Bus << ":" << A.Device << "." << A.Function << "+" << A.Register << " = " << A.Value;
      break;
    }
    case TraceOp::Stall:
      Out << std::dec << " " << Event.Microseconds;
      break;
    case TraceOp::PostCode:
      Out << " " << Event.Code;
      break;
    case TraceOp::SetGpio:
      Out << " " << Event.Pin << " " << Event.Level;
      break;
    case TraceOp::GetTablePtr:
      Out << " " << Event.Text << (Event.Found ? " found" : " missing");
      break;
    case TraceOp::LocateProtocol:
      Out << " " << (Event.HasGuid ? sim::GuidToString(Event.Guid) : "null") << " " << sim::StatusToString(Event.Status);
      break;
    case TraceOp::CreateEventEx:
      Out << " " << (Event.HasText ? Event.Text : "null") << " "
          << (Event.HasGuid ? sim::GuidToString(Event.Guid) : "null") << " -> "
          << (Event.Event != 0 ? std::to_string(Event.Event) : "null") << " " << sim::StatusToString(Event.Status);
      break;
    case TraceOp::CloseEvent:
      Out << " " << std::dec << Event.Event << " " << sim::StatusToString(Event.Status);
      break;
    case TraceOp::ModuleExit:
      Out << " " << sim::StatusToString(Event.Status);
      break;
    case TraceOp::Log:
    case TraceOp::DebugPrint:
      Out << " " << Event.Text;
      break;
    case TraceOp::ModuleEntry:
    case TraceOp::Notify:
    case TraceOp::AddSsdtTable:
    case TraceOp::SsdtWrite:
    case TraceOp::SsdtOverrun:
    case TraceOp::HookMessage:
      break;
    default:
      Out << " " << sim::ToJsonLine(Event);
      break;
  }
  return Out.str();
}

// The calls of a trace slice as CallSummary, without the CMOS and clock port
// accesses (and without Log lines unless WithLogs).
inline std::vector<std::string> CallSummaries(const std::vector<sim::TraceEvent> &Events, bool WithLogs = false) {
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : Events) {
    sim::TraceOp Op = Event.Op;
    if (Op == sim::TraceOp::PortRead || Op == sim::TraceOp::PortWrite || (Op == sim::TraceOp::Log && !WithLogs)) {
      continue;
    }
    Texts.push_back(CallSummary(Event));
  }
  return Texts;
}

// The trace lines after the first Log line whose text starts with Prefix, to
// the end of the run (empty when there is no such line).
inline std::vector<sim::TraceEvent> AfterLog(const sim::RunResult &Result, const std::string &Prefix) {
  const std::vector<sim::TraceEvent> &Events = Result.TraceLog.Events();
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

inline std::string Hex(uint64_t Value, int Digits = 0) {
  std::ostringstream Text;
  Text << std::uppercase << std::hex << std::setfill('0') << std::setw(Digits) << Value;
  return Text.str();
}

// One trace line as a short text, so that an expected call sequence reads
// as a list: "PostCode C5C", "IoWrite8 B3 21", "PciRead8 0:2.1 19 = 21".
inline std::string CallText(const sim::TraceEvent &Event) {
  using sim::TraceOp;
  const std::string Op = sim::TraceOpName(Event.Op);
  std::string Guid = Event.HasGuid ? sim::GuidToString(Event.Guid) : "null";
  std::string Status = sim::StatusToString(Event.Status);
  std::string Name = Event.HasText ? Event.Text : "null";
  switch (Event.Op) {
    case TraceOp::Log:
      return "Log " + Event.Text;
    case TraceOp::ModuleEntry:
      return Op;
    case TraceOp::ModuleExit:
      return Op + " " + Status;
    case TraceOp::Notify:
      return "Notify " + Name;
    case TraceOp::LocateProtocol:
    case TraceOp::AddSsdtTable:
      return Op + " " + Guid + " " + Status;
    case TraceOp::CreateEventEx:
      return Op + " " + Name + " " + Guid + " " + Status;
    case TraceOp::CloseEvent:
      return Op + " " + std::to_string(Event.Event) + " " + Status;
    case TraceOp::GetTablePtr:
      return Op + " " + Event.Text + (Event.Found ? " found" : " missing");
    case TraceOp::PostCode:
      return Op + " " + Hex(Event.Code);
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
    case TraceOp::MmioRead32:
      return Op + " " + Hex(Event.Address, 8) + " = " + Hex(Event.Value, 8);
    case TraceOp::IoWrite8:
      return Op + " " + Hex(Event.Port, 2) + " " + Hex(Event.Value, 2);
    case TraceOp::Stall:
      return Op + " " + std::to_string(Event.Microseconds);
    default:
      return sim::ToJsonLine(Event);
  }
}

// CallText of each line whose op is not in Skip.
inline std::vector<std::string> CallTexts(const std::vector<sim::TraceEvent> &Events,
                                          const std::vector<std::string> &Skip = {"PortRead", "PortWrite"}) {
  std::vector<sim::TraceOp> Skipped;
  for (const std::string &Name : Skip) Skipped.push_back(OpName(Name).Op);
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : Events) {
    if (std::find(Skipped.begin(), Skipped.end(), Event.Op) == Skipped.end()) {
      Texts.push_back(CallText(Event));
    }
  }
  return Texts;
}

// Lines without the hook's own port accesses (the CMOS breadcrumb store).
inline std::vector<sim::TraceEvent> WithoutPortAccess(const std::vector<sim::TraceEvent> &Events) {
  std::vector<sim::TraceEvent> Kept;
  for (const sim::TraceEvent &Event : Events) {
    if (Event.Op != sim::TraceOp::PortRead && Event.Op != sim::TraceOp::PortWrite) {
      Kept.push_back(Event);
    }
  }
  return Kept;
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
    const std::vector<sim::TraceEvent> &All = Platform_.TraceLog().Events();
    return {All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()};
  }

  sim::Platform &Platform() { return Platform_; }

 private:
  sim::Platform Platform_;
  sim::ActivePlatformScope Active_;
};

}  // namespace tbtest
