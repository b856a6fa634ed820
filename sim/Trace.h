// The trace recorder: one record per call across the driver's boundary, in
// the order things happened. Records are typed and compact; they become the
// trace's JSON lines only when the trace is written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Guid.h"
#include "uefi/Status.h"

namespace sim {

// Every operation a trace line can name, by its name in the trace.
#define SIM_TRACE_OPS(X)                                                                                          \
  X(HookMessage) X(ModuleEntry) X(ModuleExit) X(Notify) X(LocateProtocol) X(CreateEventEx) X(CloseEvent)         \
  X(GetTablePtr) X(MmioRead8) X(MmioRead32) X(MmioWrite8) X(MmioWrite32) X(PciRead8) X(IoWrite8) X(PostCode)      \
  X(SetGpio) X(Stall) X(EventPinToGpe) X(RootPortAslName) X(ByteToHexAscii) X(AddSsdtTable) X(SsdtWrite)          \
  X(SsdtOverrun) X(PcdGet32) X(DebugPrint) X(Log) X(PortRead) X(PortWrite)

enum class TraceOp : uint8_t {
#define SIM_TRACE_OP_ENUM(Name) Name,
  SIM_TRACE_OPS(SIM_TRACE_OP_ENUM)
#undef SIM_TRACE_OP_ENUM
};

// The op's name as the trace writes it ("MmioRead32").
const char *TraceOpName(TraceOp Op);
// The op of a trace name; nothing for a name no op has.
std::optional<TraceOp> TraceOpNamed(std::string_view Name);

// One trace line. Each op uses the fields its trace line has (the comments
// say which); the others stay at their defaults and are not written.
struct TraceEvent {
  TraceEvent() = default;
  explicit TraceEvent(TraceOp Kind) : Op(Kind) {}
  // The most frequent lines: configuration-space and port accesses.
  static TraceEvent Mmio(TraceOp Kind, uint32_t At, uint32_t Read) {
    TraceEvent Event(Kind);
    Event.Address = At;
    Event.Value = Read;
    return Event;
  }
  static TraceEvent PortAccess(TraceOp Kind, uint16_t At, uint32_t Read) {
    TraceEvent Event(Kind);
    Event.Port = At;
    Event.Value = Read;
    return Event;
  }

  TraceOp Op = TraceOp::ModuleEntry;
  bool Found = false;        // GetTablePtr: the table exists
  bool ContextNull = false;  // CreateEventEx: no notify context
  bool HasGuid = false;      // Guid is given (the trace shows null otherwise)
  bool HasText = true;       // Text is given (a notify function without a name shows null)
  uint8_t Device = 0;        // PciRead8, RootPortAslName
  uint8_t Function = 0;      // PciRead8, RootPortAslName
  uint8_t Byte = 0;          // ByteToHexAscii
  uint16_t Port = 0;         // IoWrite8, PortRead, PortWrite
  uint16_t Bus = 0;          // PciRead8
  uint16_t Register = 0;     // PciRead8
  uint32_t Address = 0;      // MmioRead8/32, MmioWrite8/32
  uint32_t Value = 0;        // every op whose line has a value
  uint32_t Code = 0;         // PostCode
  uint32_t Pin = 0;          // SetGpio, EventPinToGpe
  uint32_t Microseconds = 0; // Stall
  uint32_t Type = 0;         // CreateEventEx
  uint64_t Level = 0;        // SetGpio, DebugPrint, Log
  uint64_t Tpl = 0;          // CreateEventEx
  uint64_t Token = 0;        // PcdGet32
  uint64_t Event = 0;        // Notify, CloseEvent; CreateEventEx: 0 when no event was made (null)
  uint64_t Offset = 0;       // SsdtWrite, SsdtOverrun
  EFI_STATUS Status = 0;     // ModuleExit, LocateProtocol, CreateEventEx, CloseEvent, AddSsdtTable
  EFI_GUID Guid{};           // LocateProtocol, AddSsdtTable, SsdtWrite, SsdtOverrun; CreateEventEx: the group
  // HookMessage, DebugPrint, Log: the text; Notify, CreateEventEx: the
  // function's name; GetTablePtr: the signature as text.
  std::string Text;
  std::vector<uint8_t> Before, After;  // SsdtWrite: the changed span

  // Guid from a pointer the driver passed (null stays null).
  TraceEvent &WithGuid(const EFI_GUID *From) {
    HasGuid = From != nullptr;
    if (From != nullptr) Guid = *From;
    return *this;
  }
  // Text from a name that may be missing (null in the trace).
  TraceEvent &WithName(const std::string *Name) {
    HasText = Name != nullptr;
    if (Name != nullptr) Text = *Name;
    return *this;
  }
};

class Trace {
 public:
  Trace() { Events_.reserve(8192); }
  void Add(TraceEvent Event) { Events_.push_back(std::move(Event)); }
  // A configuration-space or port access, made in place (the most frequent lines).
  void AddMmio(TraceOp Op, uint32_t Address, uint32_t Value) {
    TraceEvent &Event = Events_.emplace_back(Op);
    Event.Address = Address;
    Event.Value = Value;
  }
  void AddPortAccess(TraceOp Op, uint16_t Port, uint32_t Value) {
    TraceEvent &Event = Events_.emplace_back(Op);
    Event.Port = Port;
    Event.Value = Value;
  }
  // Room for about Count lines, so that a long run does not move its lines.
  void Reserve(size_t Count) { Events_.reserve(Count); }
  const std::vector<TraceEvent> &Events() const { return Events_; }
  void Clear() { Events_.clear(); }
  // One compact JSON object per line, each line ending in "\n": "op" first,
  // then the op's fields in the order the trace format gives them.
  std::string ToJsonLines() const;

 private:
  std::vector<TraceEvent> Events_;
};

// One trace line without its "\n".
std::string ToJsonLine(const TraceEvent &Event);

// Registry form, upper case: 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B.
std::string GuidToString(const EFI_GUID &Guid);
// As %r prints it.
std::string StatusToString(EFI_STATUS Status);
// The inverse for status names; false for an unknown name.
bool ParseStatusName(const std::string &Name, EFI_STATUS *Status);
// Every name ParseStatusName takes: the successes and warnings, then the errors.
std::vector<std::string> StatusNames();

}  // namespace sim
