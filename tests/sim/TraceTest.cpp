// The trace recorder: every op's line, the packed events read back as they
// were recorded, and the streamed lines equal to the kept ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/Trace.h"
#include "support/BoardBuilders.h"

namespace {

using sim::TraceEvent;
using sim::TraceOp;

// Collects streamed blocks; refuses every block after the first Accept.
class StringSink : public sim::TraceSink {
 public:
  // By default the limit is SIZE_MAX, so a sink made without an argument takes every block.
  explicit StringSink(size_t Accept = SIZE_MAX) : Accept_(Accept) {}
  bool Write(const char *Data, size_t Size) override {
    // The call is counted before the limit is tested, so a refused block counts as well: with
    // Accept 1, the first refusal leaves Calls at 2.
    Calls++;
    if (Calls > Accept_) return false;
    Text.append(Data, Size);
    return true;
  }
  std::string Text;
  size_t Calls = 0;

 private:
  size_t Accept_;
};

TraceEvent Event(TraceOp Op) { return TraceEvent(Op); }

// In text the first three fields are printed as numbers and the eight bytes in array order, which
// gives 2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB.
const EFI_GUID kGuid = {0x2BB5FD7A, 0x5C26, 0x4B8C, {0x8B, 0xF3, 0x6A, 0x98, 0xBD, 0xA1, 0x0F, 0xBB}};

// Expected holds the line without its newline; the test that uses it appends one for each event.
struct Line {
  TraceEvent Recorded;
  const char *Expected;
};

// One line of every op, its fields at values that need every byte of their
// packed form (the widest numbers, nulls, texts that need escapes).
std::vector<Line> EveryOp() {
  std::vector<Line> Lines;
  // The event is taken by value, so the list has its own copy and E can be reused for the next op.
  auto Add = [&](TraceEvent E, const char *Expected) { Lines.push_back({std::move(E), Expected}); };
  TraceEvent E = Event(TraceOp::HookMessage);
  E.Text = "PeiCore.Entry(0xFFE8C000) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63]\n";
  Add(E, R"({"op":"HookMessage","text":"PeiCore.Entry(0xFFE8C000) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63]\n"})");
  Add(Event(TraceOp::ModuleEntry), R"({"op":"ModuleEntry"})");
  // Assigning a fresh event clears what the last op set. Without it the text of HookMessage would
  // stay in this event and in those after it.
  E = Event(TraceOp::ModuleExit);
  E.Status = EFIERR(14);
  Add(E, R"({"op":"ModuleExit","status":"Not Found"})");
  E = Event(TraceOp::Notify);
  // The largest 64-bit number must be printed in full and unsigned; a detour through a signed or
  // floating-point type would change it.
  E.Event = UINT64_MAX;
  // An absent text is printed as null, which keeps it distinct from an empty string.
  E.HasText = false;
  Add(E, R"({"op":"Notify","event":18446744073709551615,"function":null})");
  E = Event(TraceOp::LocateProtocol);
  E.WithGuid(&kGuid);
  // This status has no name to print, so the line shows its low 32 bits as eight hex digits. The
  // error bit at the top does not appear.
  E.Status = 0x8000000000000063ull;
  Add(E, R"({"op":"LocateProtocol","guid":"2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB","status":"00000063"})");
  E = Event(TraceOp::CreateEventEx);
  E.Type = 0x200;
  E.Tpl = 8;
  E.Text = "KelVrtThunderboltLate";
  E.ContextNull = true;
  // Event 0 is printed as null, and so is the group, for which no GUID was set. Status is left
  // alone and reads as Success.
  E.Event = 0;
  Add(E, R"({"op":"CreateEventEx","type":512,"tpl":8,"function":"KelVrtThunderboltLate","context_null":true,)"
         R"("group":null,"event":null,"status":"Success"})");
  E = Event(TraceOp::CloseEvent);
  E.Event = 2;
  Add(E, R"({"op":"CloseEvent","event":2,"status":"Success"})");
  E = Event(TraceOp::GetTablePtr);
  E.Text = "$AD0";
  E.Found = true;
  Add(E, R"({"op":"GetTablePtr","signature":"$AD0","found":true})");
  const std::pair<TraceOp, const char *> kMmio[] = {
      {TraceOp::MmioRead8, R"({"op":"MmioRead8","address":4294967295,"value":128})"},
      {TraceOp::MmioRead32, R"({"op":"MmioRead32","address":4294967295,"value":128})"},
      {TraceOp::MmioWrite8, R"({"op":"MmioWrite8","address":4294967295,"value":128})"},
      {TraceOp::MmioWrite32, R"({"op":"MmioWrite32","address":4294967295,"value":128})"}};
  for (const auto &[Op, Expected] : kMmio) {
    E = Event(Op);
    // The highest 32-bit address and a value with bit 7 set would show a sign extension in any of
    // the four ops.
    E.Address = 0xFFFFFFFF;
    E.Value = 0x80;
    Add(E, Expected);
  }
  E = Event(TraceOp::PciRead8);
  // The bus needs all 16 bits here, because a trace line keeps an out-of-range bus number as the
  // caller passed it.
  E.Bus = 0xFFFF;
  E.Device = 255;
  E.Function = 7;
  E.Register = 0xFFF;
  E.Value = 0xFF;
  Add(E, R"({"op":"PciRead8","bus":65535,"device":255,"function":7,"register":4095,"value":255})");
  Add(tbtest::PortAccess(TraceOp::IoWrite8, 0xB2, 0xC1), R"({"op":"IoWrite8","port":178,"value":193})");
  Add(tbtest::PortAccess(TraceOp::PortRead, 0xFFFF, 0), R"({"op":"PortRead","port":65535,"value":0})");
  Add(tbtest::PortAccess(TraceOp::PortWrite, 0x72, 0x98), R"({"op":"PortWrite","port":114,"value":152})");
  E = Event(TraceOp::PostCode);
  E.Code = 0xC5D;
  Add(E, R"({"op":"PostCode","code":3165})");
  E = Event(TraceOp::SetGpio);
  E.Pin = 0x54;
  E.Level = 1;
  Add(E, R"({"op":"SetGpio","pin":84,"level":1})");
  E = Event(TraceOp::Stall);
  E.Microseconds = 100000;
  Add(E, R"({"op":"Stall","microseconds":100000})");
  E = Event(TraceOp::EventPinToGpe);
  E.Pin = 5;
  E.Value = 0x1A;
  Add(E, R"({"op":"EventPinToGpe","pin":5,"value":26})");
  E = Event(TraceOp::RootPortAslName);
  E.Device = 2;
  E.Function = 1;
  // Read from the low byte up, the value is 'G' 0x47, 'P' 0x50, 'P' 0x50, '5' 0x35: a
  // four-character name stored as one number, and printed as a number.
  E.Value = 0x35505047;
  Add(E, R"({"op":"RootPortAslName","device":2,"function":1,"value":894455879})");
  E = Event(TraceOp::ByteToHexAscii);
  E.Byte = 0x16;
  E.Value = 0x3631;
  Add(E, R"({"op":"ByteToHexAscii","byte":22,"value":13873})");
  E = Event(TraceOp::AddSsdtTable);
  // A null GUID pointer is recorded as "no GUID" and comes out as null in the line.
  E.WithGuid(nullptr);
  E.Status = EFIERR(9);
  Add(E, R"({"op":"AddSsdtTable","guid":null,"status":"Out of Resources"})");
  E = Event(TraceOp::SsdtWrite);
  E.WithGuid(&kGuid);
  E.Offset = 0xA4;
  // Byte spans are printed as two upper-case hex digits a byte with no separator, so the leading
  // 0x00 must still appear as "00".
  E.Before = {0x00, 0xAB};
  E.After = {0x5A, 0x02};
  Add(E, R"({"op":"SsdtWrite","guid":"2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB","offset":164,"before":"00AB","after":"5A02"})");
  E = Event(TraceOp::SsdtOverrun);
  E.WithGuid(&kGuid);
  E.Offset = 374;
  Add(E, R"({"op":"SsdtOverrun","guid":"2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB","offset":374})");
  E = Event(TraceOp::PcdGet32);
  E.Token = 0x510;
  E.Value = UINT32_MAX;
  Add(E, R"({"op":"PcdGet32","token":1296,"value":4294967295})");
  E = Event(TraceOp::DebugPrint);
  E.Level = 0x80000000;
  E.Text = "quote \" backslash \\ tab\t\r\n";
  Add(E, R"({"op":"DebugPrint","level":2147483648,"text":"quote \" backslash \\ tab\t\r\n"})");
  E = Event(TraceOp::Log);
  E.Level = 0x40;
  // 0xC3 opens a two-byte UTF-8 sequence that the text never completes. The line shows the
  // replacement character U+FFFD (EF BF BD) in its place so that it stays valid JSON, while the
  // event read back must still hold the original byte.
  E.Text = std::string("cut \xC3", 5);
  Add(E, "{\"op\":\"Log\",\"level\":64,\"text\":\"cut \xEF\xBF\xBD\"}");
  return Lines;
}

TEST(Trace, EveryOpIsKeptAndStreamedAsItsLine) {
  std::vector<Line> Lines = EveryOp();
  sim::Trace Trace;
  StringSink Sink;
  // The sink is attached before the first event, so the stream and the kept events cover the same
  // lines.
  Trace.StreamTo(&Sink);
  std::string Expected;
  for (const Line &L : Lines) {
    Trace.Add(L.Recorded);
    Expected += std::string(L.Expected) + "\n";
  }
  // Lines reach the sink in blocks, so the last ones may still be waiting until Flush. Comparing
  // the text before it could miss them.
  ASSERT_TRUE(Trace.Flush());
  // This compares exact text, so the order of fields, the spacing and the escapes all count. The
  // next check asks the same of the lines made from the kept events.
  EXPECT_EQ(Sink.Text, Expected);
  EXPECT_EQ(tbtest::JsonLines(Trace), Expected);
  EXPECT_EQ(Trace.Events().size(), Lines.size());
  // Read back, each event has the typed fields it was recorded with.
  std::vector<TraceEvent> Back = tbtest::EventList(Trace);
  ASSERT_EQ(Back.size(), Lines.size());
  for (size_t I = 0; I < Back.size(); I++) {
    SCOPED_TRACE(Lines[I].Expected);
    const TraceEvent &Was = Lines[I].Recorded;
    const TraceEvent &Is = Back[I];
    EXPECT_EQ(Is.Op, Was.Op);
    EXPECT_EQ(Is.Text, Was.Text);
    EXPECT_EQ(Is.HasText, Was.HasText);
    EXPECT_EQ(Is.HasGuid, Was.HasGuid);
    // EFI_GUID is a plain C structure without an equality operator, so its bytes are compared.
    EXPECT_EQ(std::memcmp(&Is.Guid, &Was.Guid, sizeof Is.Guid), 0);
    EXPECT_EQ(Is.Status, Was.Status);
    EXPECT_EQ(Is.Event, Was.Event);
    EXPECT_EQ(Is.Address, Was.Address);
    EXPECT_EQ(Is.Value, Was.Value);
    EXPECT_EQ(Is.Port, Was.Port);
    EXPECT_EQ(Is.Bus, Was.Bus);
    EXPECT_EQ(Is.Register, Was.Register);
    EXPECT_EQ(Is.Before, Was.Before);
    EXPECT_EQ(Is.After, Was.After);
  }
}

// The hot forms (configuration and port accesses, recorded without a
// TraceEvent) give the same lines and events as the general form.
TEST(Trace, AccessFormsMatchTheGeneralForm) {
  // Both traces get the same two accesses in the same order, one through the direct calls and one
  // through complete TraceEvents.
  sim::Trace Fast, General;
  Fast.AddPortAccess(TraceOp::PortWrite, 0x70, 0x8F);
  Fast.AddMmio(TraceOp::MmioRead32, 0xE0110008, 0x06040006);
  General.Add(tbtest::PortAccess(TraceOp::PortWrite, 0x70, 0x8F));
  TraceEvent Mmio(TraceOp::MmioRead32);
  Mmio.Address = 0xE0110008;
  Mmio.Value = 0x06040006;
  General.Add(Mmio);
  EXPECT_EQ(tbtest::JsonLines(Fast), tbtest::JsonLines(General));
  // The fixed text is needed besides the comparison above, which would also pass if both forms
  // were wrong in the same way.
  EXPECT_EQ(tbtest::JsonLines(Fast), "{\"op\":\"PortWrite\",\"port\":112,\"value\":143}\n"
                                     "{\"op\":\"MmioRead32\",\"address\":3759210504,\"value\":100925446}\n");
}

// Events go on across the store's blocks, and an event larger than a block
// (a changed span of two MiB) is kept whole.
TEST(Trace, ManyAndLargeEventsReadBackInOrder) {
  sim::Trace Trace;
  const size_t Count = 600000;  // some 2 MiB of port accesses
  TraceEvent Large(TraceOp::SsdtWrite);
  // Before and After are 2097152 bytes each, so this one event carries four MiB of data.
  Large.Before.assign(2 << 20, 0x11);
  Large.After.assign(2 << 20, 0x22);
  for (size_t I = 0; I < Count; I++) {
    // The large event goes in just before port access number 300000, so small events lie on both
    // sides of it and the reader has to find its way past it.
    if (I == Count / 2) Trace.Add(Large);
    // Even indexes are writes and odd ones reads. The port is the index cut to 16 bits, so it
    // starts again at 0 at index 65536.
    Trace.AddPortAccess(I % 2 ? TraceOp::PortRead : TraceOp::PortWrite, static_cast<uint16_t>(I), I & 0xFF);
  }
  ASSERT_EQ(Trace.Events().size(), Count + 1);
  size_t I = 0;
  size_t Mismatches = 0;
  for (const TraceEvent &E : Trace.Events()) {
    if (E.Op == TraceOp::SsdtWrite) {
      EXPECT_EQ(I, Count / 2);
      EXPECT_EQ(E.Before, Large.Before);
      EXPECT_EQ(E.After, Large.After);
      continue;
    }
    // Each differing event adds one, however many of its fields differ. A single check on the sum
    // after the loop replaces 600000 separate ones.
    Mismatches += E.Port != static_cast<uint16_t>(I) || E.Value != (I & 0xFF) ||
                  E.Op != (I % 2 ? TraceOp::PortRead : TraceOp::PortWrite);
    I++;
  }
  EXPECT_EQ(I, Count);
  EXPECT_EQ(Mismatches, 0u);
}

// A stream that fails takes nothing more and says so; a trace that only
// streams keeps nothing.
TEST(Trace, FailedStreamStopsAndStreamOnlyKeepsNothing) {
  sim::Trace Trace;
  // Keeping is switched off before anything is added, so the store has to be empty at the end
  // although the stream did receive lines.
  Trace.KeepEvents(false);
  StringSink Sink(/*Accept=*/1);
  Trace.StreamTo(&Sink);
  // At 42 bytes a line this makes about 4.2 million bytes, enough for several blocks. The refusal
  // can then come while events are still being added, well before Flush.
  for (int I = 0; I < 100000; I++) Trace.AddPortAccess(TraceOp::PortWrite, 0x72, 0x98);
  EXPECT_FALSE(Trace.Flush());
  EXPECT_TRUE(Trace.StreamFailed());
  // One call was accepted and one refused. Neither the later events nor Flush may offer the sink
  // another block.
  EXPECT_EQ(Sink.Calls, 2u) << "no block is offered after the refused one";
  EXPECT_GT(Sink.Text.size(), 0u);
  EXPECT_EQ(Sink.Text.back(), '\n') << "blocks hold whole lines";
  EXPECT_TRUE(Trace.Events().empty());
}

// A stop counts the driver's calls: the lines after ModuleEntry but for the
// firmware's own (ModuleExit, Notify). The stopping call is the last line
// kept and streamed; the stop's action runs once, right after it.
TEST(Trace, StopAfterCallsCountsTheDriversCallsOnly) {
  // Four entries count as calls: PostCode, the PortWrite after Notify, Stall and CloseEvent. The
  // three lines before ModuleEntry do not, though one of them is a PortWrite too.
  const std::vector<TraceOp> Ops = {TraceOp::HookMessage, TraceOp::Log,         TraceOp::PortWrite,
                                    TraceOp::ModuleEntry, TraceOp::PostCode,    TraceOp::ModuleExit,
                                    TraceOp::Notify,      TraceOp::PortWrite,   TraceOp::Stall,
                                    TraceOp::Notify,      TraceOp::CloseEvent};
  struct Case {
    uint64_t Calls;
    size_t Kept;  // lines of Ops kept
  } Cases[] = {{1, 5}, {2, 8}, {3, 9}, {4, 11}, {5, 11}};
  // Kept includes the uncounted lines that precede the stopping call. Stopping after call 2 keeps
  // 8 lines, up to the second PortWrite, with ModuleExit and Notify among them. A limit of 5 is
  // never reached, so all 11 stay.
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "stop after call " << C.Calls);
    sim::Trace T;
    StringSink Sink;
    T.StreamTo(&Sink);
    size_t Stops = 0, LinesAtStop = 0;
    // The action reads the trace's size from inside the stop. Finding C.Kept there shows that the
    // stopping event was already stored when the action ran.
    T.StopAfterCalls(C.Calls, [&] {
      Stops++;
      LinesAtStop = T.Events().size();
    });
    // Every op is added even after the stop, so the checks below also show that later events are
    // dropped and do not run the action again.
    for (TraceOp Op : Ops) T.Add(Event(Op));
    T.Flush();
    bool Reached = C.Calls <= 4;
    EXPECT_EQ(T.Stopped(), Reached);
    EXPECT_EQ(Stops, Reached ? 1u : 0u);
    if (Reached) {
      EXPECT_EQ(LinesAtStop, C.Kept);
    }
    // Counting ends with the stopping call. If the limit is never reached, the count is the four
    // calls that Ops contains.
    EXPECT_EQ(T.DriverCalls(), std::min<uint64_t>(C.Calls, 4));
    std::vector<TraceOp> Kept;
    for (const TraceEvent &E : T.Events()) Kept.push_back(E.Op);
    EXPECT_EQ(Kept, std::vector<TraceOp>(Ops.begin(), Ops.begin() + C.Kept));
    // Each streamed line ends in one newline, so counting them tells whether the stream was cut at
    // the same event as the kept list.
    EXPECT_EQ(static_cast<size_t>(std::count(Sink.Text.begin(), Sink.Text.end(), '\n')), C.Kept);
  }
}

}  // namespace
