// Reading the extended CMOS bank of the running machine on Linux, through
// /dev/port: the index register at port 0x72, the data register at 0x73.
// The port access is one small interface so that a host test can drive the
// reader against a model of the bank.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/tbcrumbs/BankInput.h"

namespace crumbs {

// One byte in or out of an I/O port.
class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual uint8_t In(uint16_t Port) = 0;
  virtual void Out(uint16_t Port, uint8_t Value) = 0;
};

// The registers the reader takes: the upper 128 of the extended bank, which
// hold the breadcrumb area. Image bytes 0x00-0x7F are left 0.
constexpr unsigned kLiveFirstRegister = 0x80;
// How many times the bank is read before a breadcrumb register that keeps
// changing is reported.
constexpr unsigned kLiveReadAttempts = 3;

// The port device: Path opened read-write. IsRoot is the caller's effective
// user being root; without it nothing is opened. Throws InputError with what
// is missing and what to do.
std::unique_ptr<PortIo> OpenPortDevice(const std::string &Path, bool IsRoot);

struct LiveRead {
  Bank Bytes{};
  unsigned Attempts = 0;                // reads compared, two at least
  std::vector<unsigned> ChangingClock;  // registers outside the area that differed (0x80-0x8F clock and status)
};

// Reads registers 0x80-0xFF twice (index to 0x72, then one read of 0x73 per
// register; the data port is never written) and compares the breadcrumb
// registers of the two reads. When they differ, something wrote the bank
// in between: the pair of reads is taken again, up to kLiveReadAttempts
// reads in all, and then InputError names the registers that changed.
// Registers outside the area (the clock and status registers at 0x80-0x8F
// on a bank that mirrors the clock) may differ; the last read is kept.
// A read in which all 128 registers hold one value other than 0 is refused
// too: no bank answers there.
LiveRead ReadLiveBank(PortIo &Ports);

// The register belongs to the breadcrumb area (0x90-0x99, 0xA0-0xFF).
bool IsBreadcrumbRegister(unsigned Register);

// Writes the 256-byte image to Path whole or not at all: a file (new, with
// mode 0644 less the umask, or keeping its mode) through a temporary file
// beside it renamed into place; a device, a pipe or a descriptor written
// directly. The reason ("PATH: cannot be written: ...") when it cannot be,
// empty on success.
std::string SaveBankImage(const Bank &Bytes, const std::string &Path);

}  // namespace crumbs
