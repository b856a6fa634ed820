// A fixture that runs the recorder on the model's port devices and reads the
// traced port accesses back in a compact form.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/ActiveModel.h"
#include "sim/PortDevices.h"
#include "sim/Trace.h"
#include "support/BoardBuilders.h"

class PortFixture : public ::testing::Test {
 protected:
  void SetUp() override { Activate(); }
  void TearDown() override { sim::gActive = {}; }

  // Starts the devices afresh from Cmos and Rtc and clears the trace.
  void Activate() {
    Ports_ = std::make_unique<sim::PortDevices>(Rtc, Cmos);
    Trace_ = sim::Trace();
    sim::gActive.TraceLog = &Trace_;
    sim::gActive.Ports = Ports_.get();
  }

  const std::array<uint8_t, 256> &CmosNow() const { return Ports_->Cmos(); }

  // Every port access as "W72=98" or "R73=00" (hex), Log lines as "Log".
  std::vector<std::string> PortOps() const {
    std::vector<std::string> Ops;
    for (const sim::TraceEvent &Event : Trace_.Events()) {
      const sim::TraceOp Op = Event.Op;
      if (Op == sim::TraceOp::Log) {
        Ops.push_back("Log");
        continue;
      }
      char Text[16];
      std::snprintf(Text, sizeof(Text), "%c%02X=%02X", Op == sim::TraceOp::PortRead ? 'R' : 'W',
                    unsigned{Event.Port}, Event.Value);
      Ops.push_back(Text);
    }
    return Ops;
  }

  static std::vector<std::string> CmosWriteOps(uint8_t Register, uint8_t Value) {
    return {Hex('W', 0x72, Register), Hex('W', 0x73, Value)};
  }
  static std::vector<std::string> CmosReadOps(uint8_t Register, uint8_t Value) {
    return {Hex('W', 0x72, Register), Hex('R', 0x73, Value)};
  }
  static std::string Hex(char Kind, unsigned Port, unsigned Value) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "%c%02X=%02X", Kind, Port, Value);
    return Text;
  }
  // The registers where Now differs from Want, as "A0: 55 want A1"; empty when equal.
  static std::string CmosDiff(const std::array<uint8_t, 256> &Now, const std::array<uint8_t, 256> &Want) {
    std::string Diff;
    for (unsigned R = 0; R < 256; R++) {
      if (Now[R] != Want[R]) {
        char Text[32];
        std::snprintf(Text, sizeof(Text), "%02X: %02X want %02X; ", R, Now[R], Want[R]);
        Diff += Text;
      }
    }
    return Diff;
  }
  static void Append(std::vector<std::string> &To, const std::vector<std::string> &Ops) {
    To.insert(To.end(), Ops.begin(), Ops.end());
  }

  sim::RtcRegisters Rtc;
  std::array<uint8_t, 256> Cmos{};
  sim::Trace Trace_;
  std::unique_ptr<sim::PortDevices> Ports_;
};
