// PCD reads and debug prints of the model, each traced.
#include "sim/Protocols.h"

#include <string>

#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

namespace sim {

namespace {

// Answers PCD reads, token lookups and debug prints made through C-style function tables. The
// table functions have no context argument, so they forward to the one ProtocolModels object held
// in mActiveProtocols; MakeActive has to run before a call through the tables. Get32 and Print
// also add an event to the trace.
ProtocolModels *mActiveProtocols = nullptr;

UINT32 EFIAPI ModelPcdGet32(UINTN Token) { return mActiveProtocols->Get32(Token); }

EFI_STATUS EFIAPI ModelPcdGetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  return mActiveProtocols->GetNextToken(Guid, Token);
}

VOID EFIAPI ModelDebugPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  mActiveProtocols->Print(ErrorLevel, Format, Marker);
}

}  // namespace

ProtocolModels::ProtocolModels(const std::map<uint32_t, uint32_t> &Pcd, const std::set<uint32_t> &Absent,
                               Trace &TraceLog)
    : Values_(Pcd), Absent_(Absent), Trace_(TraceLog) {
  Pcd_.Get32 = ModelPcdGet32;
  Pcd_.GetNextToken = ModelPcdGetNextToken;
  DebugPrint_.Print = ModelDebugPrint;
}

ProtocolModels::~ProtocolModels() { MakeInactive(); }

void ProtocolModels::MakeActive() { mActiveProtocols = this; }

void ProtocolModels::MakeInactive() {
  // Another object may have become active since, so destroying an older one must not clear the
  // newer one's pointer.
  if (mActiveProtocols == this) {
    mActiveProtocols = nullptr;
  }
}

uint32_t ProtocolModels::Get32(UINTN Token) {
  uint32_t Value = 0;
  // The map's keys are 32 bits wide; with a 64-bit UINTN, token 0x100000005 would otherwise be cut
  // to 5 and read that token's value.
  if (Token <= UINT32_MAX) {
    auto Found = Values_.find(static_cast<uint32_t>(Token));
    Value = Found != Values_.end() ? Found->second : 0;
  }
  TraceEvent Line(TraceOp::PcdGet32);
  Line.Value = Value;
  Line.Token = Token;
  Trace_.Add(std::move(Line));
  return Value;
}

EFI_STATUS ProtocolModels::GetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  // Only the default token space holds tokens here; token 0 asks for the first.
  UINTN Next = *Token + 1;
  // An absent token ends the search instead of being skipped: with 6 absent, asking from 5 gives
  // Not Found even if 7 exists. The range test comes before the cast, so a larger number is not
  // narrowed first.
  if (Guid != nullptr || Next > UINT32_MAX || Absent_.count(static_cast<uint32_t>(Next)) != 0) {
    *Token = 0;
    return EFI_NOT_FOUND;
  }
  *Token = Next;
  return EFI_SUCCESS;
}

void ProtocolModels::Print(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Buffer[kDebugPrintBufferSize];
  UINTN Count = 0;
  Buffer[0] = 0;
  if (Format != nullptr) {
    Count = AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  }
  TraceEvent Line(TraceOp::DebugPrint);
  Line.Level = ErrorLevel;
  // The length comes from Count, which stays 0 for a null Format and gives an empty text.
  Line.Text = std::string(Buffer, Count);
  Trace_.Add(std::move(Line));
}

}  // namespace sim
