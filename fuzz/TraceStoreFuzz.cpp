// The trace recorder on arbitrary events: every event read back from the
// packed store gives the line it was recorded as, and the streamed lines
// are the kept events' lines, in order.
// Input: a sequence of events, each an op byte, a byte of flags, eight
// bytes for every number field and a length byte and that many bytes for
// each text and byte span; what runs short is zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "sim/Trace.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  bool Done() const { return At_ >= Size_; }
  uint8_t Byte() { return At_ < Size_ ? Data_[At_++] : 0; }
  uint64_t Number() {
    uint64_t Value = 0;
    for (int I = 0; I < 8; I++) Value = Value << 8 | Byte();
    return Value;
  }
  std::string Text() {
    size_t Length = Byte();
    std::string Out;
    while (Length-- > 0 && !Done()) Out += static_cast<char>(Byte());
    return Out;
  }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t At_ = 0;
};

class StringSink : public sim::TraceSink {
 public:
  bool Write(const char *Data, size_t Size) override {
    Text.append(Data, Size);
    return true;
  }
  std::string Text;
};

constexpr uint8_t kOps = static_cast<uint8_t>(sim::TraceOp::PortWrite) + 1;

sim::TraceEvent ReadEvent(Reader &In) {
  sim::TraceEvent E(static_cast<sim::TraceOp>(In.Byte() % kOps));
  uint8_t Flags = In.Byte();
  E.Found = Flags & 1;
  E.ContextNull = Flags & 2;
  E.HasGuid = Flags & 4;
  E.HasText = Flags & 8;
  E.Device = static_cast<uint8_t>(In.Number());
  E.Function = static_cast<uint8_t>(In.Number());
  E.Byte = static_cast<uint8_t>(In.Number());
  E.Port = static_cast<uint16_t>(In.Number());
  E.Bus = static_cast<uint16_t>(In.Number());
  E.Register = static_cast<uint16_t>(In.Number());
  E.Address = static_cast<uint32_t>(In.Number());
  E.Value = static_cast<uint32_t>(In.Number());
  E.Code = static_cast<uint32_t>(In.Number());
  E.Pin = static_cast<uint32_t>(In.Number());
  E.Microseconds = static_cast<uint32_t>(In.Number());
  E.Type = static_cast<uint32_t>(In.Number());
  E.Level = In.Number();
  E.Tpl = In.Number();
  E.Token = In.Number();
  E.Event = In.Number();
  E.Offset = In.Number();
  E.Status = In.Number();
  uint64_t Guid[2] = {In.Number(), In.Number()};
  std::memcpy(&E.Guid, Guid, sizeof E.Guid);
  E.Text = In.Text();
  std::string Before = In.Text(), After = In.Text();
  E.Before.assign(Before.begin(), Before.end());
  E.After.assign(After.begin(), After.end());
  return E;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader In(Data, Size);
  sim::Trace Trace;
  StringSink Sink;
  Trace.StreamTo(&Sink);
  std::vector<std::string> Recorded;
  while (!In.Done()) {
    sim::TraceEvent E = ReadEvent(In);
    Recorded.push_back(sim::ToJsonLine(E));
    // The access forms, as the seams record them, too.
    if (E.Op == sim::TraceOp::PortRead || E.Op == sim::TraceOp::PortWrite || E.Op == sim::TraceOp::IoWrite8) {
      Trace.AddPortAccess(E.Op, E.Port, E.Value);
    } else if (E.Op == sim::TraceOp::MmioRead32 || E.Op == sim::TraceOp::MmioWrite32) {
      Trace.AddMmio(E.Op, E.Address, E.Value);
    } else {
      Trace.Add(E);
    }
  }
  fuzzcheck::Check(Trace.Flush(), "the sink took every block");
  fuzzcheck::Check(Trace.Events().size() == Recorded.size(), "one kept event for each recorded");
  std::string Kept;
  size_t I = 0;
  for (const sim::TraceEvent &E : Trace.Events()) {
    std::string Line = sim::ToJsonLine(E);
    fuzzcheck::Check(I < Recorded.size(), "no more events read back than recorded");
    if (Line != Recorded[I]) fuzzcheck::Fail("event " + std::to_string(I) + " reads back as " + Line + ", recorded as " + Recorded[I]);
    Kept += Line + "\n";
    I++;
  }
  fuzzcheck::Check(I == Recorded.size(), "every kept event is read back");
  fuzzcheck::Check(Sink.Text == Kept, "the streamed lines are the kept events' lines");
  return 0;
}
