// What the firmware code's seams reach in the host build while the model
// runs the driver: the trace and the port devices. One model at a time.
#pragma once

namespace sim {

class Trace;
class PortDevices;

struct ActiveModel {
  Trace *TraceLog = nullptr;   // every seam call is recorded here when set
  PortDevices *Ports = nullptr;  // IoRead8/IoWrite8 reach these when set
};

extern ActiveModel gActive;

}  // namespace sim
