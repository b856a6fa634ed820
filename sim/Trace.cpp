// The trace recorder: its compact event store and its JSON lines.
#include "sim/Trace.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/TextRules.h"

namespace sim {

namespace {

// Packs trace events into byte blocks for reading back, writes them as JSON lines for a sink, or
// does both. VisitFields hands an op's fields, in a fixed order, to a visitor: Sizer measures
// them, Encoder packs them, Decoder unpacks them and LineWriter turns them into text. Add, AddMmio
// and AddPortAccess all go through Record, which sizes the event, gets space from Room, encodes
// into it and then appends the line to Pending_. Flush hands Pending_ to the sink when enough has
// gathered, and must be called once more at the end of a run for the remaining lines. Record also
// counts the driver's calls and ends recording at a set count.
constexpr const char *kOpNames[] = {
#define SIM_TRACE_OP_NAME(Name) #Name,
    SIM_TRACE_OPS(SIM_TRACE_OP_NAME)
#undef SIM_TRACE_OP_NAME
};

// A kept event never straddles two blocks; a block holds this much unless
// one event needs more.
constexpr size_t kBlockBytes = 1 << 20;
// Streamed lines are handed to the sink in blocks of about this size.
constexpr size_t kFlushBytes = 1 << 16;

// The fields of each op's line, in the trace format's order, handed to a
// visitor: the one list the store's encoder and decoder and the JSON
// writer all follow. Event is TraceEvent, const for all but the decoder.
template <typename Visitor, typename PortNumber, typename ValueNumber>
void PortAccessFields(Visitor &V, PortNumber &Port, ValueNumber &Value) {
  V.Number("port", Port);
  V.Number("value", Value);
}

// Shared by VisitFields and AddMmio, so that an access recorded without a TraceEvent has the same
// bytes and the same line as one that had it.
template <typename Visitor, typename AddressNumber, typename ValueNumber>
void MmioFields(Visitor &V, AddressNumber &Address, ValueNumber &Value) {
  V.Number("address", Address);
  V.Number("value", Value);
}

// E.Op alone picks the fields, so the decoder must set it before the call. The stored bytes carry
// no field names or tags: the order here is the only thing that tells the decoder what comes next.
// A new op needs its case here, or its record holds nothing but the op.
template <typename Visitor, typename Event>
void VisitFields(Event &E, Visitor &V) {
  switch (E.Op) {
    case TraceOp::HookMessage:
      V.Text("text", E.Text);
      break;
    case TraceOp::ModuleEntry:
      break;
    case TraceOp::ModuleExit:
      V.Status(E.Status);
      break;
    case TraceOp::Notify:
      V.Number("event", E.Event);
      V.Name("function", E.HasText, E.Text);
      break;
    case TraceOp::LocateProtocol:
    case TraceOp::AddSsdtTable:
      V.Guid("guid", E.HasGuid, E.Guid);
      V.Status(E.Status);
      break;
    case TraceOp::CreateEventEx:
      V.Number("type", E.Type);
      V.Number("tpl", E.Tpl);
      V.Name("function", E.HasText, E.Text);
      V.Bool("context_null", E.ContextNull);
      V.Guid("group", E.HasGuid, E.Guid);
      V.NumberOrNull("event", E.Event);
      V.Status(E.Status);
      break;
    case TraceOp::CloseEvent:
      V.Number("event", E.Event);
      V.Status(E.Status);
      break;
    case TraceOp::GetTablePtr:
      V.Text("signature", E.Text);
      V.Bool("found", E.Found);
      break;
    case TraceOp::MmioRead8:
    case TraceOp::MmioRead32:
    case TraceOp::MmioWrite8:
    case TraceOp::MmioWrite32:
      MmioFields(V, E.Address, E.Value);
      break;
    case TraceOp::PciRead8:
      V.Number("bus", E.Bus);
      V.Number("device", E.Device);
      // A number here, while Notify and CreateEventEx write a name or null under the same key.
      V.Number("function", E.Function);
      V.Number("register", E.Register);
      V.Number("value", E.Value);
      break;
    case TraceOp::IoWrite8:
    case TraceOp::PortRead:
    case TraceOp::PortWrite:
      PortAccessFields(V, E.Port, E.Value);
      break;
    case TraceOp::PostCode:
      V.Number("code", E.Code);
      break;
    case TraceOp::SetGpio:
      V.Number("pin", E.Pin);
      V.Number("level", E.Level);
      break;
    case TraceOp::Stall:
      V.Number("microseconds", E.Microseconds);
      break;
    case TraceOp::EventPinToGpe:
      V.Number("pin", E.Pin);
      V.Number("value", E.Value);
      break;
    case TraceOp::RootPortAslName:
      V.Number("device", E.Device);
      V.Number("function", E.Function);
      V.Number("value", E.Value);
      break;
    case TraceOp::ByteToHexAscii:
      V.Number("byte", E.Byte);
      V.Number("value", E.Value);
      break;
    case TraceOp::SsdtWrite:
      V.Guid("guid", E.HasGuid, E.Guid);
      V.Number("offset", E.Offset);
      V.Hex("before", E.Before);
      V.Hex("after", E.After);
      break;
    case TraceOp::SsdtOverrun:
      V.Guid("guid", E.HasGuid, E.Guid);
      V.Number("offset", E.Offset);
      break;
    case TraceOp::PcdGet32:
      V.Number("token", E.Token);
      V.Number("value", E.Value);
      break;
    case TraceOp::DebugPrint:
    case TraceOp::Log:
      V.Number("level", E.Level);
      V.Text("text", E.Text);
      break;
  }
}

// LEB128: seven bits a byte, low bits first.
size_t NumberSize(uint64_t Value) {
  // Must agree with Encoder::Put byte for byte. 0 to 127 take one byte; 300 is shifted once to 2
  // and takes two; a value with bit 63 set takes ten.
  size_t Size = 1;
  while (Value >= 0x80) {
    Value >>= 7;
    Size++;
  }
  return Size;
}

// How many bytes the store takes for the fields.
struct Sizer {
  // Has to equal what Encoder then writes for the same fields, since Record reserves this many
  // bytes, plus one for the op, and Encoder does not check for the end.
  size_t Size = 0;
  template <typename T>
  void Number(const char *, const T &Value) {
    Size += NumberSize(Value);
  }
  template <typename T>
  void NumberOrNull(const char *Name, const T &Value) {
    Number(Name, Value);
  }
  void Bool(const char *, bool) { Size++; }
  void Text(const char *, const std::string &Value) { Size += NumberSize(Value.size()) + Value.size(); }
  void Name(const char *Key, bool Has, const std::string &Value) {
    Size++;
    if (Has) Text(Key, Value);
  }
  void Guid(const char *, bool Has, const EFI_GUID &) { Size += 1 + (Has ? sizeof(EFI_GUID) : 0); }
  void Status(EFI_STATUS Value) { Size += NumberSize(Value); }
  void Hex(const char *, const std::vector<uint8_t> &Bytes) { Size += NumberSize(Bytes.size()) + Bytes.size(); }
};

// Writes fields at At and moves it on. The space must already have been measured by Sizer and
// reserved by Room.
struct Encoder {
  uint8_t *At;
  void Put(uint64_t Value) {
    // The top bit marks that more bytes follow. 300 (0x12C) becomes 0xAC, its low seven bits with
    // the mark, then 0x02.
    while (Value >= 0x80) {
      *At++ = static_cast<uint8_t>(Value) | 0x80;
      Value >>= 7;
    }
    *At++ = static_cast<uint8_t>(Value);
  }
  void PutBytes(const void *Data, size_t Size) {
    // An empty vector may give a null data pointer, which memcpy must not be passed even for zero
    // bytes.
    if (Size != 0) std::memcpy(At, Data, Size);
    At += Size;
  }
  template <typename T>
  void Number(const char *, const T &Value) {
    Put(Value);
  }
  template <typename T>
  void NumberOrNull(const char *, const T &Value) {
    Put(Value);
  }
  void Bool(const char *, bool Value) { *At++ = Value ? 1 : 0; }
  void Text(const char *, const std::string &Value) {
    Put(Value.size());
    PutBytes(Value.data(), Value.size());
  }
  void Name(const char *Key, bool Has, const std::string &Value) {
    Bool(Key, Has);
    if (Has) Text(Key, Value);
  }
  // One flag byte, then the GUID's bytes as they lie in memory, only when there is one.
  void Guid(const char *Key, bool Has, const EFI_GUID &Value) {
    Bool(Key, Has);
    if (Has) PutBytes(&Value, sizeof Value);
  }
  void Status(EFI_STATUS Value) { Put(Value); }
  void Hex(const char *, const std::vector<uint8_t> &Bytes) {
    Put(Bytes.size());
    PutBytes(Bytes.data(), Bytes.size());
  }
};

// Reads back what Encoder wrote, in the same order, into a fresh event. Fields behind a false flag
// are not touched and so keep their defaults.
struct Decoder {
  const uint8_t *At;
  uint64_t Get() {
    uint64_t Value = 0;
    // Only a byte with a clear top bit ends the loop, so At must stand at the start of a number.
    // 0xAC 0x02 gives 0x2C, then 2 << 7 = 256, together 300.
    for (unsigned Shift = 0;; Shift += 7) {
      uint8_t Byte = *At++;
      Value |= static_cast<uint64_t>(Byte & 0x7F) << Shift;
      if ((Byte & 0x80) == 0) return Value;
    }
  }
  template <typename T>
  void Number(const char *, T &Value) {
    // The narrowing loses nothing, as the number was stored from a field of the same width.
    Value = static_cast<T>(Get());
  }
  template <typename T>
  void NumberOrNull(const char *Key, T &Value) {
    Number(Key, Value);
  }
  void Bool(const char *, bool &Value) { Value = *At++ != 0; }
  void Text(const char *, std::string &Value) {
    size_t Size = Get();
    Value.assign(reinterpret_cast<const char *>(At), Size);
    At += Size;
  }
  void Name(const char *Key, bool &Has, std::string &Value) {
    Bool(Key, Has);
    if (Has) Text(Key, Value);
  }
  void Guid(const char *Key, bool &Has, EFI_GUID &Value) {
    Bool(Key, Has);
    if (Has) {
      // Copied rather than read through a cast pointer: events are packed without padding, so the
      // GUID may lie at any address.
      std::memcpy(&Value, At, sizeof Value);
      At += sizeof Value;
    }
  }
  void Status(EFI_STATUS &Value) { Value = Get(); }
  void Hex(const char *, std::vector<uint8_t> &Bytes) {
    size_t Size = Get();
    Bytes.assign(At, At + Size);
    At += Size;
  }
};

// Builds one line: "op" first, then each field as ,"name":value.
class LineWriter {
 public:
  explicit LineWriter(std::string &Out) : Out_(Out) {}

  // Must come first, as it opens the object and every later field begins with a comma.
  void Op(TraceOp Op) {
    Out_ += "{\"op\":\"";
    Out_ += TraceOpName(Op);
    Out_ += '"';
  }
  template <typename T>
  void Number(const char *Name, const T &Value) {
    Key(Name);
    Digits(Value);
  }
  template <typename T>
  void NumberOrNull(const char *Name, const T &Value) {
    // Only the JSON line turns 0 into null; the store keeps it as a plain 0, so an event read back
    // gives the same line.
    if (Value != 0) {
      Number(Name, Value);
    } else {
      Null(Name);
    }
  }
  void Bool(const char *Name, bool Value) {
    Key(Name);
    Out_ += Value ? "true" : "false";
  }
  void Text(const char *Name, const std::string &Value) {
    Key(Name);
    StringValue(Value);
  }
  void Name(const char *Key, bool Has, const std::string &Value) {
    if (Has) {
      Text(Key, Value);
    } else {
      Null(Key);
    }
  }
  void Guid(const char *Key, bool Has, const EFI_GUID &Value) {
    if (Has) {
      Text(Key, textrules::GuidText(Value));
    } else {
      Null(Key);
    }
  }
  void Status(EFI_STATUS Value) { Text("status", textrules::StatusText(Value)); }
  // Two uppercase digits a byte without separators: the bytes 0x0F and 0xA0 give "0FA0", and no
  // bytes give "".
  void Hex(const char *Name, const std::vector<uint8_t> &Bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    Key(Name);
    Out_ += '"';
    for (uint8_t Byte : Bytes) {
      Out_ += kDigits[Byte >> 4];
      Out_ += kDigits[Byte & 0xF];
    }
    Out_ += '"';
  }
  void End() { Out_ += '}'; }

 private:
  void Key(const char *Name) {
    Out_ += ",\"";
    Out_ += Name;
    Out_ += "\":";
  }
  void Null(const char *Name) {
    Key(Name);
    Out_ += "null";
  }
  void Digits(uint64_t Value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. They are filled in
    // from the end, and the do loop makes sure that 0 still gives one digit.
    char Text[20];
    char *End = Text + sizeof Text;
    char *At = End;
    do {
      *--At = static_cast<char>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    Out_.append(At, static_cast<size_t>(End - At));
  }
  // Printable ASCII without quotes or backslashes is written as it is; any
  // other text goes through the JSON library, so that escapes match it and
  // a message cut inside a multi-byte character gets U+FFFD for the broken
  // bytes rather than stopping the trace.
  void StringValue(const std::string &Value) {
    for (char C : Value) {
      unsigned char U = static_cast<unsigned char>(C);
      if (U < 0x20 || U >= 0x7F || C == '"' || C == '\\') {
        Out_ += nlohmann::json(Value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
    }
    Out_ += '"';
    Out_ += Value;
    Out_ += '"';
  }

  std::string &Out_;
};

}  // namespace

// The names and the enum expand from the same list, so the op's value is its index here.
const char *TraceOpName(TraceOp Op) { return kOpNames[static_cast<size_t>(Op)]; }

// The match is exact, including case.
std::optional<TraceOp> TraceOpNamed(std::string_view Name) {
  for (size_t I = 0; I < std::size(kOpNames); I++) {
    if (Name == kOpNames[I]) return static_cast<TraceOp>(I);
  }
  return std::nullopt;
}

// A PostCode event with Code 3158 gives {"op":"PostCode","code":3158}.
std::string ToJsonLine(const TraceEvent &Event) {
  std::string Out;
  LineWriter W(Out);
  W.Op(Event.Op);
  VisitFields(Event, W);
  W.End();
  return Out;
}

Trace::Trace(Trace &&Other) noexcept { *this = std::move(Other); }

Trace &Trace::operator=(Trace &&Other) noexcept {
  Keep_ = Other.Keep_;
  Blocks_ = std::move(Other.Blocks_);
  Count_ = Other.Count_;
  Sink_ = Other.Sink_;
  Pending_ = std::move(Other.Pending_);
  StreamFailed_ = Other.StreamFailed_;
  InDriver_ = Other.InDriver_;
  Calls_ = Other.Calls_;
  StopAfter_ = Other.StopAfter_;
  AtStop_ = std::move(Other.AtStop_);
  Stopped_ = Other.Stopped_;
  // The source is left without events or a sink, so it can't send the moved lines a second time.
  // An EventRange taken from it before the move still points at its own, now empty, block list.
  Other.Blocks_.clear();
  Other.Count_ = 0;
  Other.Sink_ = nullptr;
  Other.Pending_.clear();
  return *this;
}

void Trace::StreamTo(TraceSink *Sink) {
  Sink_ = Sink;
  // Pending_ holds at most 65535 bytes before a line is added, so a line of up to 4096 bytes fits
  // without growing the string.
  if (Sink_ != nullptr) Pending_.reserve(kFlushBytes + 4096);
}

bool Trace::Flush() {
  if (Sink_ != nullptr && !StreamFailed_ && !Pending_.empty()) {
    StreamFailed_ = !Sink_->Write(Pending_.data(), Pending_.size());
  }
  // Cleared after a failure too, so refused lines are not kept or tried again.
  Pending_.clear();
  return !StreamFailed_;
}

uint8_t *Trace::Room(size_t Size) {
  // Used is not advanced here; Record does that once the event is encoded. If 10 bytes are free
  // and 11 are needed, a new block starts and the 10 stay unused, beyond the Used mark where the
  // iterator stops.
  if (Blocks_.empty() || Blocks_.back().Capacity - Blocks_.back().Used < Size) {
    Block New;
    New.Capacity = Size > kBlockBytes ? Size : kBlockBytes;
    // Left uninitialised: a block's pages are touched only as it fills.
    New.Bytes.reset(new uint8_t[New.Capacity]);
    Blocks_.push_back(std::move(New));
  }
  Block &Last = Blocks_.back();
  return Last.Bytes.get() + Last.Used;
}

void Trace::StopAfterCalls(uint64_t Calls, std::function<void()> AtStop) {
  // Record tests for equality after counting a call, so a count already reached, or 0, never stops
  // the run.
  StopAfter_ = Calls;
  AtStop_ = std::move(AtStop);
}

template <typename Fields>
void Trace::Record(TraceOp Op, const Fields &Each) {
  // Each is run up to three times, for the size, the bytes and the line, and must hand over the
  // same fields each time.
  if (Stopped_) return;
  // Worked out before InDriver_ changes, so the first ModuleEntry isn't counted itself.
  // ModuleEntry, Log, Notify, MmioRead32 makes two calls. InDriver_ stays set after ModuleExit, so
  // calls made by handlers later count as well.
  bool Call = InDriver_ && Op != TraceOp::ModuleExit && Op != TraceOp::Notify;
  InDriver_ |= Op == TraceOp::ModuleEntry;
  if (Call) Calls_++;
  if (Keep_) {
    Sizer Size;
    Each(Size);
    uint8_t *At = Room(1 + Size.Size);
    *At = static_cast<uint8_t>(Op);
    Encoder Out{At + 1};
    Each(Out);
    Blocks_.back().Used += 1 + Size.Size;
    Count_++;
  }
  if (Sink_ != nullptr && !StreamFailed_) {
    LineWriter W(Pending_);
    W.Op(Op);
    Each(W);
    W.End();
    Pending_ += '\n';
    // Tested only after the line's end, so the sink gets whole lines.
    if (Pending_.size() >= kFlushBytes) Flush();
  }
  if (Call && StopAfter_ == Calls_) {
    // Set before AtStop_ runs, so that anything the callback tries to record is already ignored.
    // The last line may still wait in Pending_ for a Flush.
    Stopped_ = true;
    if (AtStop_) AtStop_();
  }
}

void Trace::Add(const TraceEvent &Event) {
  Record(Event.Op, [&](auto &V) { VisitFields(Event, V); });
}

// Op must be one of the four Mmio ops; with another one the event would be read back by a
// different field list.
void Trace::AddMmio(TraceOp Op, uint32_t Address, uint32_t Value) {
  Record(Op, [&](auto &V) { MmioFields(V, Address, Value); });
}

// Op must be IoWrite8, PortRead or PortWrite, for the same reason.
void Trace::AddPortAccess(TraceOp Op, uint16_t Port, uint32_t Value) {
  Record(Op, [&](auto &V) { PortAccessFields(V, Port, Value); });
}

TraceEvent Trace::EventRange::Iterator::operator*() const {
  const Block &In = (*Blocks_)[Block_];
  Decoder From{In.Bytes.get() + Offset_};
  TraceEvent Event(static_cast<TraceOp>(*From.At++));
  VisitFields(Event, From);
  // Remembered so that the step to the next event need not decode this one again.
  Next_ = static_cast<size_t>(From.At - In.Bytes.get());
  return Event;
}

Trace::EventRange::Iterator &Trace::EventRange::Iterator::operator++() {
  // 0 means not decoded yet. It can't be a real position, as an event takes at least its op byte.
  // Decoding is the only way to find the event's length.
  if (Next_ == 0) (void)**this;
  Offset_ = Next_;
  Next_ = 0;
  // Past the last event of the last block this gives the block count and offset 0, which is what
  // end() holds.
  if (Offset_ >= (*Blocks_)[Block_].Used) {
    Block_++;
    Offset_ = 0;
  }
  return *this;
}

}  // namespace sim
