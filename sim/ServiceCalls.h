// What the driver asked the platform table service to do that a test or the
// account lists: port writes, GPIOs, stalls and post codes. The trace is the
// one record of a run; these lists are read from it.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/Trace.h"

namespace sim {

struct IoWrite {
  uint16_t Port = 0;
  uint8_t Value = 0;
};

struct GpioCall {
  uint32_t Pin = 0;
  uint8_t Level = 0;
};

struct ServiceCalls {
  std::vector<IoWrite> IoWrites;
  std::vector<GpioCall> GpioCalls;
  std::vector<uint32_t> Stalls;  // microseconds
  std::vector<uint32_t> PostCodes;

  // Adds the event when it is one of these calls, so that a reader that walks
  // the trace for other facts gathers the lists in the same pass.
  void Take(const TraceEvent &E);
};

ServiceCalls ServiceCallsOf(const Trace &TraceLog);

}  // namespace sim
