// The live bank reader: /dev/port gives port P at file offset P, one byte
// per access.
#include "tools/tbcrumbs/LiveBank.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/OutputTargets.h"

namespace crumbs {

namespace {

// Owns the descriptor and closes it on destruction; copying is deleted because two owners would
// close it twice.
class DevPort : public PortIo {
 public:
  DevPort(int Fd, std::string Path) : Fd_(Fd), Path_(std::move(Path)) {}
  ~DevPort() override { close(Fd_); }
  DevPort(const DevPort &) = delete;
  DevPort &operator=(const DevPort &) = delete;

  uint8_t In(uint16_t Port) override {
    uint8_t Value = 0;
    // pread takes the port as its offset, so no seek is needed and no file position carries over
    // between accesses. A read of 0 bytes counts as a failure too.
    if (pread(Fd_, &Value, 1, Port) != 1) Fail("read", Port);
    return Value;
  }
  void Out(uint16_t Port, uint8_t Value) override {
    if (pwrite(Fd_, &Value, 1, Port) != 1) Fail("write", Port);
  }

 private:
  [[noreturn]] void Fail(const char *What, uint16_t Port) const {
    char Text[64];
    std::snprintf(Text, sizeof Text, ": cannot %s port 0x%02X: ", What, Port);
    // A transfer of 0 bytes sets no errno, so EIO stands in when errno is 0.
    throw InputError(Path_ + Text + std::strerror(errno ? errno : EIO));
  }

  int Fd_;
  std::string Path_;
};

std::vector<unsigned> Differing(const Bank &A, const Bank &B, bool Area) {
  std::vector<unsigned> Found;
  for (unsigned Register = BREADCRUMB_BANK_FIRST_READ; Register <= BREADCRUMB_BANK_LAST_READ; Register++) {
    if (A[Register] != B[Register] && IsBreadcrumbAreaRegister(Register) == Area) Found.push_back(Register);
  }
  return Found;
}

std::string RegisterList(const std::vector<unsigned> &Registers) {
  std::string Text;
  char Piece[8];
  // Only the first eight are spelled out; ten registers give eight numbers and "and 2 more".
  for (std::size_t I = 0; I < Registers.size() && I < 8; I++) {
    std::snprintf(Piece, sizeof Piece, "%s0x%02X", I == 0 ? "" : ", ", Registers[I]);
    Text += Piece;
  }
  if (Registers.size() > 8) Text += " and " + std::to_string(Registers.size() - 8) + " more";
  return Text;
}

// Every register reading one value other than 0 is no bank: a floating bus
// (0xFF, an upper bank the chipset has not enabled) or another device at
// the ports. A bank never written holds zeros, and is decoded.
void RefuseUniform(const Bank &Read) {
  const uint8_t First = Read[BREADCRUMB_BANK_FIRST_READ];
  for (unsigned Register = BREADCRUMB_BANK_FIRST_READ + 1; Register <= BREADCRUMB_BANK_LAST_READ; Register++) {
    if (Read[Register] != First) return;
  }
  if (First == 0) return;
  char Text[160];
  std::snprintf(Text, sizeof Text,
                "every register 0x%02X-0x%02X reads 0x%02X: nothing answers as a CMOS bank at ports 0x%02X/0x%02X (an "
                "upper bank the chipset has not enabled, or another device there)",
                BREADCRUMB_BANK_FIRST_READ, BREADCRUMB_BANK_LAST_READ, First, CMOS_EXT_INDEX_PORT, CMOS_EXT_DATA_PORT);
  throw InputError(Text);
}

}  // namespace

std::unique_ptr<PortIo> OpenPortDevice(const std::string &Path, bool IsRoot) {
  // Checked before the root test, so that a user without root learns the device is missing instead
  // of being told to retry as root.
  if (access(Path.c_str(), F_OK) != 0) {
    throw InputError(Path + ": missing: the kernel gives no port device (it needs CONFIG_DEVPORT), so the bank "
                            "cannot be read from Linux here");
  }
  if (!IsRoot) throw InputError("--read-port reads I/O ports through " + Path + " and must run as root");
  // Write access is needed even to read the bank, because selecting a register is a port write.
  int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) throw InputError(Path + ": cannot be opened: " + std::strerror(errno));
  return std::make_unique<DevPort>(Fd, Path);
}

LiveRead ReadLiveBank(PortIo &Ports) {
  LiveRead Result;
  Bank Previous{};
  UINTN Reads = 0;
  auto ReadRegister = [&Ports](UINT8 Register) {
    Ports.Out(CMOS_EXT_INDEX_PORT, Register);
    return Ports.In(CMOS_EXT_DATA_PORT);
  };
  bool Agreed = ReadBreadcrumbBank(ReadRegister, Result.Bytes.data(), Previous.data(), &Reads);
  Result.Attempts = static_cast<unsigned>(Reads);
  if (!Agreed) {
    throw InputError("the breadcrumb registers changed between reads of the bank (" +
                     RegisterList(Differing(Previous, Result.Bytes, true)) + ", " + std::to_string(Reads) +
                     " reads): something else is writing ports 0x72/0x73; read again when it is idle");
  }
  Result.ChangingClock = Differing(Previous, Result.Bytes, false);
  RefuseUniform(Result.Bytes);
  return Result;
}

std::string SaveBankImage(const Bank &Bytes, const std::string &Path) {
  std::string Why;
  std::optional<sim::OutputTarget> Target = sim::ResolveOutput(Path, &Why);
  if (Target.has_value()) Why = sim::WriteOutputWhole(*Target, Bytes.data(), Bytes.size(), 0644);
  return Why.empty() ? "" : Path + ": " + Why;
}

}  // namespace crumbs
