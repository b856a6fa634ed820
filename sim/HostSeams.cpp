// The firmware seams in the host build: port I/O to the model's devices and
// the hook's formatted text, each recorded in the active trace.
#include <string>

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"
#include "sim/ActiveModel.h"
#include "sim/PortDevices.h"
#include "sim/Trace.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"

sim::ActiveModel sim::gActive;

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value = sim::gActive.Ports != nullptr ? sim::gActive.Ports->Read(Port) : 0xFF;
  if (sim::gActive.TraceLog != nullptr) {
    sim::gActive.TraceLog->AddPortAccess(sim::TraceOp::PortRead, Port, Value);
  }
  return Value;
}

// The write is done before its line is recorded, as every other call's
// effect is, so that a stop right after it (Trace::StopAfterCalls) keeps it.
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  if (sim::gActive.Ports != nullptr) {
    sim::gActive.Ports->Write(Port, Value);
  }
  if (sim::gActive.TraceLog != nullptr) {
    sim::gActive.TraceLog->AddPortAccess(sim::TraceOp::PortWrite, Port, Value);
  }
}

VOID DebugHookObserveText(UINTN ErrorLevel, const CHAR8 *Text, UINTN Count) {
  if (sim::gActive.TraceLog != nullptr) {
    sim::TraceEvent Line(sim::TraceOp::Log);
    Line.Level = ErrorLevel;
    Line.Text = std::string(Text, Count);
    sim::gActive.TraceLog->Add(std::move(Line));
  }
}
