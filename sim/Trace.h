// The trace recorder: one record per call across the driver's boundary, in
// the order things happened. A run streams the trace's JSON lines to an
// output as they happen, keeps its events in a compact form for reading
// back, or both; memory grows by a few bytes an event at most.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KelVrtUefi/Guid.h"
#include "KelVrtUefi/Status.h"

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

// One trace line, typed. Each op uses the fields its trace line has (the
// comments say which); the others stay at their defaults and are not written.
struct TraceEvent {
  TraceEvent() = default;
  explicit TraceEvent(TraceOp Kind) : Op(Kind) {}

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

// Where a streamed trace's lines go (an output file, a device, standard
// output). Write takes whole lines; a sink that failed answers false from
// then on and keeps its error for the message.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual bool Write(const char *Data, size_t Size) = 0;
};

class Trace {
 public:
  Trace() = default;
  Trace(Trace &&Other) noexcept;
  Trace &operator=(Trace &&Other) noexcept;
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  // Whether the events are kept for Events(); they are unless a run's
  // trace is only streamed. Set before the first event.
  void KeepEvents(bool Keep) { Keep_ = Keep; }
  // From now on each event's line also goes to Sink, in blocks; Flush sends
  // the rest. Null stops streaming.
  void StreamTo(TraceSink *Sink);
  // False when the sink refused a block (a full disk, a closed pipe); the
  // lines after it are dropped, and the run may stop early.
  bool Flush();
  bool StreamFailed() const { return StreamFailed_; }

  // A hang in the driver's Calls-th call: the driver's calls are the lines
  // after ModuleEntry other than ModuleExit and Notify (the firmware's). Once
  // that call's line is recorded, AtStop runs, and no line after it is
  // recorded or streamed.
  void StopAfterCalls(uint64_t Calls, std::function<void()> AtStop);
  bool Stopped() const { return Stopped_; }
  uint64_t DriverCalls() const { return Calls_; }

  void Add(const TraceEvent &Event);
  // The most frequent lines, recorded without building a TraceEvent.
  void AddMmio(TraceOp Op, uint32_t Address, uint32_t Value);
  void AddPortAccess(TraceOp Op, uint16_t Port, uint32_t Value);

  // The kept events, read in order. Each step decodes one event and hands
  // it out by value: keep a copy of an event, never a pointer to it.
  class EventRange;
  EventRange Events() const;

 private:
  // Kept events are packed one after another (op byte, then the op's fields
  // as LEB128 numbers and length-prefixed bytes) in blocks that never move.
  struct Block {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Used = 0;
    size_t Capacity = 0;
  };
  // Size free bytes at the end of the last block, in a new block if needed.
  uint8_t *Room(size_t Size);
  template <typename Fields>
  void Record(TraceOp Op, const Fields &Each);

  bool Keep_ = true;
  std::vector<Block> Blocks_;
  size_t Count_ = 0;
  TraceSink *Sink_ = nullptr;
  std::string Pending_;  // lines not yet handed to the sink
  bool StreamFailed_ = false;
  bool InDriver_ = false;  // ModuleEntry was recorded: lines count as calls
  uint64_t Calls_ = 0;
  std::optional<uint64_t> StopAfter_;
  std::function<void()> AtStop_;
  bool Stopped_ = false;
};

class Trace::EventRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TraceEvent;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TraceEvent;

    Iterator() = default;
    TraceEvent operator*() const;
    Iterator &operator++();
    void operator++(int) { ++*this; }
    bool operator==(const Iterator &Other) const { return Block_ == Other.Block_ && Offset_ == Other.Offset_; }
    bool operator!=(const Iterator &Other) const { return !(*this == Other); }

   private:
    friend class EventRange;
    Iterator(const std::vector<Block> *Blocks, size_t BlockIndex) : Blocks_(Blocks), Block_(BlockIndex) {}
    const std::vector<Block> *Blocks_ = nullptr;
    size_t Block_ = 0;
    size_t Offset_ = 0;
    mutable size_t Next_ = 0;  // where the next event starts, once this one was decoded
  };

  Iterator begin() const { return Iterator(Blocks_, 0); }
  Iterator end() const { return Iterator(Blocks_, Blocks_->size()); }
  size_t size() const { return Count_; }
  bool empty() const { return Count_ == 0; }

 private:
  friend class Trace;
  EventRange(const std::vector<Block> *Blocks, size_t Count) : Blocks_(Blocks), Count_(Count) {}
  const std::vector<Block> *Blocks_;
  size_t Count_;
};

inline Trace::EventRange Trace::Events() const { return EventRange(&Blocks_, Count_); }

// One trace line without its "\n": "op" first, then the op's fields in the
// order the trace format gives them.
std::string ToJsonLine(const TraceEvent &Event);

}  // namespace sim
