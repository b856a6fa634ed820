/*
 * Sorts a run's trace events into lists by operation: ServiceCallsOf passes each recorded event to
 * Take, which appends the fields that matter and ignores other operations, so each list keeps
 * trace order.
 */
#include "sim/ServiceCalls.h"

namespace sim {

void ServiceCalls::Take(const TraceEvent &E) {
  switch (E.Op) {
    case TraceOp::IoWrite8:
      IoWrites.push_back({E.Port, static_cast<uint8_t>(E.Value)});
      break;
    case TraceOp::SetGpio:
      GpioCalls.push_back({E.Pin, static_cast<uint8_t>(E.Level)});
      break;
    case TraceOp::Stall:
      Stalls.push_back(E.Microseconds);
      break;
    case TraceOp::PostCode:
      PostCodes.push_back(E.Code);
      break;
    default:
      break;
  }
}

ServiceCalls ServiceCallsOf(const Trace &TraceLog) {
  ServiceCalls Calls;
  for (const TraceEvent &E : TraceLog.Events()) Calls.Take(E);
  return Calls;
}

}  // namespace sim
