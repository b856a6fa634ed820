// The PCD protocol (its 32-bit read answers from the board), the PI PCD
// protocol (present only) and the debug-print protocol of the model.
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "sim/Trace.h"

namespace sim {

constexpr size_t kDebugPrintBufferSize = 1024;

class ProtocolModels {
 public:
  // Pcd: the token values (others read 0); Absent: the tokens the database
  // does not have.
  ProtocolModels(const std::map<uint32_t, uint32_t> &Pcd, const std::set<uint32_t> &Absent, Trace &TraceLog);
  ProtocolModels(const ProtocolModels &) = delete;
  ProtocolModels &operator=(const ProtocolModels &) = delete;
  ~ProtocolModels();

  // The interfaces' functions reach these models while they are active.
  void MakeActive();
  void MakeInactive();

  PCD_PROTOCOL *Pcd() { return &Pcd_; }
  void *PiPcd() { return &PiPcd_; }
  DEBUG_PRINT_PROTOCOL *DebugPrint() { return &DebugPrint_; }

  uint32_t Get32(UINTN Token);
  // The token after *Token, as the kit's PCD driver answers in the default
  // token space: Not Found for a token the database does not have. Not
  // traced: it reads nothing of the platform.
  EFI_STATUS GetNextToken(const EFI_GUID *Guid, UINTN *Token);
  void Print(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);

 private:
  const std::map<uint32_t, uint32_t> &Values_;
  const std::set<uint32_t> &Absent_;
  Trace &Trace_;
  PCD_PROTOCOL Pcd_{};
  PCD_PROTOCOL PiPcd_{};  // nothing of it is called
  DEBUG_PRINT_PROTOCOL DebugPrint_{};
};

}  // namespace sim
