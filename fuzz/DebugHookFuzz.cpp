// The debug hook and the breadcrumb store on arbitrary message texts and
// source paths, on the model's CMOS: whatever they are given, no register
// outside the breadcrumb area changes, nor the clock's.
// Input: 256 bytes of starting CMOS, 4 bytes of line number, 1 byte of
// error level, then the message text, a NUL, and the source path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/LogSite.h"
#include "sim/ActiveModel.h"
#include "sim/Board.h"
#include "sim/PortDevices.h"

namespace {

std::set<unsigned> BreadcrumbArea() {
  std::set<unsigned> Area{CMOS_BREADCRUMB_ENABLE, CMOS_HISTORY_COUNT};
  for (UINTN Record = 0; Record <= BREADCRUMB_HISTORY_DEPTH; Record++) {
    for (UINTN Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) Area.insert(BreadcrumbRegister(Record, Byte));
  }
  return Area;
}

// Exactly the string's bytes and its NUL, so that ASan sees a read past it.
std::vector<CHAR8> Exact(const std::string &Text) { return std::vector<CHAR8>(Text.c_str(), Text.c_str() + Text.size() + 1); }

// A log site of the given file and line with the format "%a", called as the
// driver's sites call the hook (KEL_LOG): its constant is built here only
// because the line comes from the input.
void EFIAPI LogSite(const CHAR8 *Path, uint32_t Line, ...) {
  const CHAR8 Site[] = {static_cast<CHAR8>(Line & 0xFF), static_cast<CHAR8>((Line >> 8) & 0xFF), '%', 'a', 0};
  VA_LIST Marker;
  VA_START(Marker, Line);
  DebugHookVLogSite(Path, Site, Marker);
  VA_END(Marker);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const std::set<unsigned> kArea = BreadcrumbArea();
  std::vector<uint8_t> Input(Data, Data + Size);
  Input.resize(std::max<size_t>(Input.size(), 261), 0);
  std::array<uint8_t, 256> Start{};
  std::memcpy(Start.data(), Input.data(), 256);
  uint32_t Line = 0;
  std::memcpy(&Line, Input.data() + 256, 4);
  UINTN Level = Input[260] & 1 ? DEBUG_HOOK_LEVEL : Input[260];
  std::string Rest(Input.begin() + 261, Input.end());
  size_t Nul = Rest.find('\0');
  std::string Text = Rest.substr(0, Nul);
  std::string Path = Nul == std::string::npos ? "" : Rest.substr(Nul + 1);
  Path = Path.substr(0, Path.find('\0'));

  // No trace: the seams then only reach the devices, which is much faster.
  sim::PortDevices Ports(sim::RtcRegisters{}, Start);
  std::array<uint8_t, 128> Clock = Ports.RtcRegs();
  sim::gActive.TraceLog = nullptr;
  sim::gActive.Ports = &Ports;
  std::vector<CHAR8> TextBytes = Exact(Text), PathBytes = Exact(Path);
  (void)DebugHookPrint(Level, "%a", TextBytes.data());
  LogSite(PathBytes.data(), Line, TextBytes.data());
  RecordSourceLine(PathBytes.data(), Line);
  // The text as the format itself: the hook must cope with any conversion.
  if (Text.find('%') == std::string::npos) (void)DebugHookPrint(Level, TextBytes.data());
  sim::gActive = {};

  for (unsigned Register = 0; Register < 256; Register++) {
    if (kArea.count(Register)) continue;
    fuzzcheck::Check(Ports.Cmos()[Register] == Start[Register],
                     "CMOS register " + std::to_string(Register) + " outside the breadcrumb area changed");
  }
  fuzzcheck::Check(Ports.RtcRegs() == Clock, "a clock register changed");
  return 0;
}
