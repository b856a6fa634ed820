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
  std::ostringstream Out;
  std::string Op = Event.value("op", "");
  Out << Op << std::uppercase << std::hex;
  if (Op == "MmioRead8" || Op == "MmioRead32" || Op == "MmioWrite8" || Op == "MmioWrite32") {
    ConfigAccess A = Decode(Event);
    Out << " " << A.Bus << ":" << A.Device << "." << A.Function << "+" << A.Register << " = " << A.Value;
  } else if (Op == "Stall") {
    Out << std::dec << " " << Event["microseconds"].get<uint32_t>();
  } else if (Op == "PostCode") {
    Out << " " << Event["code"].get<uint32_t>();
  } else if (Op == "SetGpio") {
    Out << " " << Event["pin"].get<uint32_t>() << " " << Event["level"].get<uint32_t>();
  } else if (Op == "GetTablePtr") {
    Out << " " << Event["signature"].get<std::string>() << (Event["found"].get<bool>() ? " found" : " missing");
  } else if (Op == "LocateProtocol") {
    Out << " " << Event["guid"].get<std::string>() << " " << Event["status"].get<std::string>();
  } else if (Op == "CreateEventEx") {
    Out << " " << Event["function"].get<std::string>() << " " << Event["group"].get<std::string>() << " -> "
        << Event["event"].dump() << " " << Event["status"].get<std::string>();
  } else if (Op == "CloseEvent") {
    Out << " " << Event["event"].dump() << " " << Event["status"].get<std::string>();
  } else if (Op == "ModuleExit") {
    Out << " " << Event["status"].get<std::string>();
  } else if (Op == "Log" || Op == "DebugPrint") {
    Out << " " << Event["text"].get<std::string>();
  } else if (Event.contains("value")) {
    Out << " " << Event.dump();
  }
  return Out.str();
}

// The calls of a trace slice as CallSummary, without the CMOS and clock port
// accesses (and without Log lines unless WithLogs).
inline std::vector<std::string> CallSummaries(const std::vector<sim::TraceEvent> &Events, bool WithLogs = false) {
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : Events) {
    std::string Op = Event.value("op", "");
    if (Op == "PortRead" || Op == "PortWrite" || (Op == "Log" && !WithLogs)) {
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
    if (Events[I]["op"] == "Log" && Events[I]["text"].get<std::string>().rfind(Prefix, 0) == 0) {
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
    if (Event["op"] == "Notify") {
      Inside = Event["function"] == Function && Nth-- == 0;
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
  const std::string Op = Event["op"];
  auto U = [&](const char *Field) { return Event[Field].get<uint64_t>(); };
  auto S = [&](const char *Field) { return Event[Field].is_null() ? std::string("null") : Event[Field].get<std::string>(); };
  if (Op == "Log") return "Log " + S("text");
  if (Op == "ModuleEntry") return Op;
  if (Op == "ModuleExit") return Op + " " + S("status");
  if (Op == "Notify") return "Notify " + S("function");
  if (Op == "LocateProtocol" || Op == "AddSsdtTable") return Op + " " + S("guid") + " " + S("status");
  if (Op == "CreateEventEx") return Op + " " + S("function") + " " + S("group") + " " + S("status");
  if (Op == "CloseEvent") return Op + " " + std::to_string(U("event")) + " " + S("status");
  if (Op == "GetTablePtr") return Op + " " + S("signature") + (Event["found"].get<bool>() ? " found" : " missing");
  if (Op == "PostCode") return Op + " " + Hex(U("code"));
  if (Op == "RootPortAslName") return Op + " " + std::to_string(U("device")) + "." + std::to_string(U("function"));
  if (Op == "EventPinToGpe") return Op + " " + Hex(U("pin"), 2) + " = " + Hex(U("value"), 2);
  if (Op == "ByteToHexAscii") return Op + " " + Hex(U("byte"), 2);
  if (Op == "PciRead8") {
    return Op + " " + Hex(U("bus")) + ":" + std::to_string(U("device")) + "." + std::to_string(U("function")) + " " +
           Hex(U("register"), 2) + " = " + Hex(U("value"), 2);
  }
  if (Op == "PcdGet32") return Op + " " + std::to_string(U("token"));
  if (Op == "MmioRead32") return Op + " " + Hex(U("address"), 8) + " = " + Hex(U("value"), 8);
  if (Op == "IoWrite8") return Op + " " + Hex(U("port"), 2) + " " + Hex(U("value"), 2);
  if (Op == "Stall") return Op + " " + std::to_string(U("microseconds"));
  return Event.dump();
}

// CallText of each line whose op is not in Skip.
inline std::vector<std::string> CallTexts(const std::vector<sim::TraceEvent> &Events,
                                          const std::vector<std::string> &Skip = {"PortRead", "PortWrite"}) {
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : Events) {
    if (std::find(Skip.begin(), Skip.end(), Event["op"].get<std::string>()) == Skip.end()) {
      Texts.push_back(CallText(Event));
    }
  }
  return Texts;
}

// Lines without the hook's own port accesses (the CMOS breadcrumb store).
inline std::vector<sim::TraceEvent> WithoutPortAccess(const std::vector<sim::TraceEvent> &Events) {
  std::vector<sim::TraceEvent> Kept;
  for (const sim::TraceEvent &Event : Events) {
    if (Event["op"] != "PortRead" && Event["op"] != "PortWrite") {
      Kept.push_back(Event);
    }
  }
  return Kept;
}

inline std::vector<std::string> LogTexts(const std::vector<sim::TraceEvent> &Events) {
  std::vector<std::string> Texts;
  for (const sim::TraceEvent &Event : EventsWithOp(Events, "Log")) {
    Texts.push_back(Event["text"].get<std::string>());
  }
  return Texts;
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
