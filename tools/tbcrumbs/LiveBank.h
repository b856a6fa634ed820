// Reading the extended CMOS bank of the running machine on Linux, through
// /dev/port: the index register at port 0x72, the data register at 0x73.
// The port access is one small interface so that a host test can drive the
// reader against a model of the bank.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbBank.h"
#include "tools/tbcrumbs/BankInput.h"

namespace crumbs {

// One byte in or out of an I/O port.
class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual uint8_t In(uint16_t Port) = 0;
  virtual void Out(uint16_t Port, uint8_t Value) = 0;
};

// The port device: Path opened read-write. IsRoot is the caller's effective
// user being root; without it nothing is opened. Throws InputError with what
// is missing and what to do.
std::unique_ptr<PortIo> OpenPortDevice(const std::string &Path, bool IsRoot);

struct LiveRead {
  Bank Bytes{};
  unsigned Attempts = 0;                // reads taken, two at least
  std::vector<unsigned> ChangingClock;  // registers outside the area that differed (0x80-0x8F clock and status)
};

// The bank as KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbBank.h reads
// a running machine's: registers 0x80-0xFF (index to 0x72, then one read of
// 0x73 per register; the data port is never written), read again until two
// reads in a row agree on the breadcrumb area, BREADCRUMB_BANK_READS reads
// at most, and then InputError names the registers that changed. Registers
// outside the area (the clock and status registers at 0x80-0x8F on a bank
// that mirrors the clock) may differ; the last read is kept. A read in which
// all 128 registers hold one value other than 0 is refused too: no bank
// answers there.
LiveRead ReadLiveBank(PortIo &Ports);

// Writes the 256-byte image to Path whole or not at all: a file (new, with
// mode 0644 less the umask, or keeping its mode) through a temporary file
// beside it renamed into place; a device, a pipe or a descriptor written
// directly. The reason ("PATH: cannot be written: ...") when it cannot be,
// empty on success.
std::string SaveBankImage(const Bank &Bytes, const std::string &Path);

}  // namespace crumbs
