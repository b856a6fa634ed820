// Assembling the modelled platform from a board.
#include "sim/Platform.h"

#include "sim/ActiveModel.h"

namespace sim {

Platform::Platform(const Board &B)
    : Board_(B),
      Faults_(Board_.Faults),
      Pci_(Board_.Pci),
      Ports_(Board_.Rtc, Board_.Cmos, Board_.CmosUnkept),
      BootServices_(Trace_, Faults_),
      Service_(Board_, Trace_, Faults_, Pci_),
      Protocols_(Board_.Pcd, Board_.PcdAbsent, Trace_) {
  if (Board_.ResetAfterCmosWrites.has_value()) {
    Ports_.ResetAfterCmosWrites(*Board_.ResetAfterCmosWrites);
  }
  if (Board_.Installed.Table) {
    BootServices_.InstallProtocol(gKelVrtTableProtocolGuid, Service_.Interface());
  }
  if (Board_.Installed.Pcd) {
    BootServices_.InstallProtocol(gPcdProtocolGuid, Protocols_.Pcd());
  }
  if (Board_.Installed.PiPcd) {
    BootServices_.InstallProtocol(gEfiPcdProtocolGuid, Protocols_.PiPcd());
  }
  if (Board_.Installed.DebugPrint) {
    BootServices_.InstallProtocol(gDebugPrintProtocolGuid, Protocols_.DebugPrint());
  }
}

Platform::~Platform() { Deactivate(); }

void Platform::Activate() {
  gActive.TraceLog = &Trace_;
  gActive.Ports = &Ports_;
  BootServices_.MakeActive();
  Service_.MakeActive();
  Protocols_.MakeActive();
}

void Platform::Deactivate() {
  // Clears the seams only if they still point here, so destroying a platform that was never
  // activated leaves the active one connected.
  if (gActive.TraceLog == &Trace_) {
    gActive = ActiveModel{};
  }
  BootServices_.MakeInactive();
  Service_.MakeInactive();
  Protocols_.MakeInactive();
}

}  // namespace sim
