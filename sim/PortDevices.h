// The model's port devices: the real-time clock (0x70/0x71) and the extended
// CMOS bank (0x72/0x73) the breadcrumb store lives in.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "sim/Board.h"

namespace sim {

class PortDevices {
 public:
  // Unkept: registers of the bank that read their own byte and drop writes.
  PortDevices(const RtcRegisters &Rtc, const std::array<uint8_t, 256> &Cmos,
              const std::map<uint8_t, uint8_t> &Unkept = {});

  // Untraced device access. Any other port reads 0xFF and drops writes.
  uint8_t Read(uint16_t Port);
  void Write(uint16_t Port, uint8_t Value);

  const std::array<uint8_t, 256> &Cmos() const { return Cmos_; }
  std::array<uint8_t, 256> &Cmos() { return Cmos_; }
  // The clock's registers 0-127 (8 month, 7 day, 4 hours, 2 minutes, BCD).
  const std::array<uint8_t, 128> &RtcRegs() const { return Rtc_; }
  std::array<uint8_t, 128> &RtcRegs() { return Rtc_; }
  // The clock's stamp registers in the board's form.
  RtcRegisters Rtc() const;

  // A reset after the Limit-th write to the CMOS data port: from then on the
  // bank keeps what it held at that moment (the boot is not interrupted, but
  // nothing it writes reaches the bank any more).
  void ResetAfterCmosWrites(unsigned Limit) { ResetAfter_ = Limit; }
  // Writes to the CMOS data port so far (also those after a reset).
  unsigned CmosDataWrites() const { return CmosDataWrites_; }

 private:
  std::array<uint8_t, 128> Rtc_{};
  std::array<uint8_t, 256> Cmos_{};
  uint8_t RtcIndex_ = 0;
  uint8_t CmosIndex_ = 0;
  unsigned CmosDataWrites_ = 0;
  std::optional<unsigned> ResetAfter_;
  std::array<bool, 256> Unkept_{};
};

}  // namespace sim
