// The whole modelled platform of one board: trace, faults, configuration
// space, port devices, boot services, the table service and the protocols,
// installed as the board says.
#pragma once
#include "sim/Board.h"
#include "sim/BootServicesModel.h"
#include "sim/Faults.h"
#include "sim/PciConfigSpace.h"
#include "sim/PortDevices.h"
#include "sim/Protocols.h"
#include "sim/TableServiceModel.h"
#include "sim/Trace.h"

namespace sim {

class Platform {
 public:
  explicit Platform(const Board &B);
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;
  ~Platform();

  // Points the firmware seams (sim::gActive) and the interfaces' functions at
  // this platform; only one platform is active at a time.
  void Activate();
  void Deactivate();

  const Board &GetBoard() const { return Board_; }
  Trace &TraceLog() { return Trace_; }
  PciConfigSpace &Pci() { return Pci_; }
  PortDevices &Ports() { return Ports_; }
  BootServicesModel &BootServices() { return BootServices_; }
  TableService &Service() { return Service_; }
  ProtocolModels &Protocols() { return Protocols_; }
  EFI_SYSTEM_TABLE *SystemTable() { return BootServices_.SystemTable(); }

 private:
  Board Board_;
  Trace Trace_;
  FaultPlan Faults_;
  PciConfigSpace Pci_;
  PortDevices Ports_;
  BootServicesModel BootServices_;
  TableService Service_;
  ProtocolModels Protocols_;
};

// Activates a platform for a scope and deactivates it on the way out.
class ActivePlatformScope {
 public:
  explicit ActivePlatformScope(Platform &P) : Platform_(P) { Platform_.Activate(); }
  ~ActivePlatformScope() { Platform_.Deactivate(); }
  ActivePlatformScope(const ActivePlatformScope &) = delete;
  ActivePlatformScope &operator=(const ActivePlatformScope &) = delete;

 private:
  Platform &Platform_;
};

}  // namespace sim
