// The real-time clock and the extended CMOS bank behind their index/data ports.
#include "sim/PortDevices.h"

namespace sim {

namespace {
// Models two index/data port pairs: a write to an index port selects a register, and a data port
// access then reads or writes that register in a byte array. Each pair has its own index, which a
// data access leaves unchanged. The constructor fills the arrays, Read and Write work on them, and
// Rtc() copies the clock's stamp back out.
constexpr uint16_t kRtcIndexPort = 0x70;
constexpr uint16_t kRtcDataPort = 0x71;
constexpr uint16_t kCmosIndexPort = 0x72;
constexpr uint16_t kCmosDataPort = 0x73;
constexpr uint8_t kRtcMonth = 8;
constexpr uint8_t kRtcDay = 7;
constexpr uint8_t kRtcHours = 4;
constexpr uint8_t kRtcMinutes = 2;
}  // namespace

PortDevices::PortDevices(const RtcRegisters &Rtc, const std::array<uint8_t, 256> &Cmos,
                         const std::map<uint8_t, uint8_t> &Unkept)
    : Cmos_(Cmos) {
  for (const auto &[Register, Byte] : Unkept) {
    Cmos_[Register] = Byte;
    Unkept_[Register] = true;
  }
  Rtc_[kRtcMonth] = Rtc.Month;
  Rtc_[kRtcDay] = Rtc.Day;
  Rtc_[kRtcHours] = Rtc.Hour;
  Rtc_[kRtcMinutes] = Rtc.Minute;
}

uint8_t PortDevices::Read(uint16_t Port) {
  switch (Port) {
    case kRtcIndexPort:
      return RtcIndex_;
    case kRtcDataPort:
      // Write masks the index to at most 0x7F, which keeps it inside the 128-byte array.
      return Rtc_[RtcIndex_];
    case kCmosIndexPort:
      return CmosIndex_;
    case kCmosDataPort:
      return Cmos_[CmosIndex_];
    default:
      return 0xFF;
  }
}

void PortDevices::Write(uint16_t Port, uint8_t Value) {
  switch (Port) {
    case kRtcIndexPort:
      // Bit 7 of the clock's index port is the NMI mask, not part of the index.
      RtcIndex_ = Value & 0x7F;
      break;
    case kRtcDataPort:
      Rtc_[RtcIndex_] = Value;
      break;
    case kCmosIndexPort:
      CmosIndex_ = Value;
      break;
    case kCmosDataPort:
      // Counted before either check, so a write dropped by an unkept register still uses up the
      // limit.
      CmosDataWrites_++;
      if (Unkept_[CmosIndex_]) break;
      // With a limit of 2 the second write is still stored (2 <= 2) and the third is dropped.
      if (!ResetAfter_.has_value() || CmosDataWrites_ <= *ResetAfter_) Cmos_[CmosIndex_] = Value;
      break;
    default:
      break;
  }
}

RtcRegisters PortDevices::Rtc() const {
  RtcRegisters R;
  R.Month = Rtc_[kRtcMonth];
  R.Day = Rtc_[kRtcDay];
  R.Hour = Rtc_[kRtcHours];
  R.Minute = Rtc_[kRtcMinutes];
  return R;
}

}  // namespace sim
