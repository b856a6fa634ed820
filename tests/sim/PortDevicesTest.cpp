// The model's clock and CMOS ports, and the host seams that trace them.
#include <gtest/gtest.h>

#include "support/PortFixture.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"

namespace {

// The clock fields are given as month, day, hour, minute and read back at registers 8, 7, 4 and 2.
// The top bit of the index is ignored: 0x88 & 0x7F = 8, so it reads the month again. Registers 0
// and 9 read as zero.
TEST(PortDevices, ClockRegistersAndIndexMask) {
  std::array<uint8_t, 256> Cmos{};
  sim::PortDevices Ports({0x11, 0x05, 0x23, 0x45}, Cmos);
  const struct {
    uint8_t Index;
    uint8_t Value;
  } Reads[] = {{8, 0x11}, {7, 0x05}, {4, 0x23}, {2, 0x45}, {0x88, 0x11}, {0, 0}, {9, 0}};
  for (const auto &Read : Reads) {
    SCOPED_TRACE(+Read.Index);
    Ports.Write(0x70, Read.Index);
    EXPECT_EQ(Ports.Read(0x71), Read.Value);
  }
  Ports.Write(0x70, 2);
  Ports.Write(0x71, 0x59);
  EXPECT_EQ(Ports.Rtc().Minute, 0x59);
}

// Index 0xFF reaches cell 0xFF, so port 0x72 keeps all eight bits, unlike port 0x70.
TEST(PortDevices, ExtendedBankAndOtherPorts) {
  std::array<uint8_t, 256> Cmos{};
  Cmos[0xFF] = 0x12;
  sim::PortDevices Ports({}, Cmos);
  Ports.Write(0x72, 0xFF);
  EXPECT_EQ(Ports.Read(0x73), 0x12);
  Ports.Write(0x73, 0x34);
  EXPECT_EQ(Ports.Cmos()[0xFF], 0x34);
  Ports.Write(0x72, 0x00);
  EXPECT_EQ(Ports.Read(0x73), 0x00);

  // A port the model does not implement drops writes and reads as all ones.
  Ports.Write(0x80, 0x99);
  EXPECT_EQ(Ports.Read(0x80), 0xFF);
  EXPECT_EQ(Ports.Read(0x74), 0xFF);
  Ports.Cmos()[0xFF] = 0x34;
  // Comparing the whole bank shows that the stray write to port 0x80 changed no cell.
  EXPECT_EQ(Ports.Cmos(), ([] {
              std::array<uint8_t, 256> C{};
              C[0xFF] = 0x34;
              return C;
            })());
}

// A register that does not keep what is written (QEMU's second clock chip
// keeps its century at 0xB2 and 0xB7) reads its own byte from the start,
// over the bank image, and after every write; its neighbours are memory.
TEST(PortDevices, UnkeptRegistersReadTheirOwnByte) {
  std::array<uint8_t, 256> Cmos{};
  Cmos[0xB2] = 0x55;
  Cmos[0xB3] = 0x66;
  sim::PortDevices Ports({}, Cmos, {{0xB2, 0x20}});
  // Leaves the register selected, so a following write to 0x73 goes to the register just read.
  auto ReadBack = [&](uint8_t Register) {
    Ports.Write(0x72, Register);
    return Ports.Read(0x73);
  };
  EXPECT_EQ(ReadBack(0xB2), 0x20);
  Ports.Write(0x73, 0x77);
  EXPECT_EQ(ReadBack(0xB2), 0x20);
  EXPECT_EQ(ReadBack(0xB3), 0x66);
  Ports.Write(0x73, 0x88);
  EXPECT_EQ(ReadBack(0xB3), 0x88);
  // The two data writes are 0x77, which register 0xB2 drops, and 0x88, which 0xB3 keeps.
  EXPECT_EQ(Ports.CmosDataWrites(), 2u) << "a dropped write is still a write to the data port";
  EXPECT_EQ(Ports.Cmos()[0xB2], 0x20) << "the bank image shows what a reader reads";
}

class HostSeams : public PortFixture {};

// The trace prints decimal: 0x72 is 114, 0x10 is 16 and 0xAB is 171.
TEST_F(HostSeams, PortAccessIsTracedWithTheValueRead) {
  IoWrite8(0x72, 0x10);
  IoWrite8(0x73, 0xAB);
  EXPECT_EQ(IoRead8(0x73), 0xAB);
  EXPECT_EQ(tbtest::JsonLines(Trace_),
            "{\"op\":\"PortWrite\",\"port\":114,\"value\":16}\n"
            "{\"op\":\"PortWrite\",\"port\":115,\"value\":171}\n"
            "{\"op\":\"PortRead\",\"port\":115,\"value\":171}\n");
}

// Accesses are still traced when no ports are attached. Without a trace log either, the calls must
// simply return, and the last one has no result to check.
TEST_F(HostSeams, WithoutPortsReadsAllOnes) {
  sim::gActive.Ports = nullptr;
  EXPECT_EQ(IoRead8(0x71), 0xFF);
  IoWrite8(0x70, 1);
  EXPECT_EQ(PortOps(), (std::vector<std::string>{"R71=FF", "W70=01"}));
  sim::gActive.TraceLog = nullptr;
  EXPECT_EQ(IoRead8(0x71), 0xFF);
  DebugHookObserveText(0x40, "abc", 3);
}

// The count ends the text, not a terminator: 3 of the 6 characters are logged.
TEST_F(HostSeams, LogTextIsExactlyCountCharacters) {
  DebugHookObserveText(0x40, "abcdef", 3);
  EXPECT_EQ(tbtest::JsonLines(Trace_), "{\"op\":\"Log\",\"level\":64,\"text\":\"abc\"}\n");
}

}  // namespace
