// Runs the driver on one board: loads it as a fresh image, hands the hook
// the board's messages, calls the module entry, signals the board's events,
// and collects what the platform ends with.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/BootServicesModel.h"
#include "sim/PciConfigSpace.h"
#include "sim/TableServiceModel.h"
#include "sim/Trace.h"

namespace sim {

struct RunResult {
  Trace TraceLog;
  EFI_STATUS EntryStatus = EFI_SUCCESS;
  // The "$AD0" table as the driver left it (it writes RootPortBus and may
  // clear the root port's device and function); empty without the table.
  std::optional<ThunderboltFields> Thunderbolt;
  std::vector<uint8_t> ThunderboltBytes;
  std::vector<uint8_t> MultiBridgeBytes;  // empty without the table
  std::vector<uint8_t> AuxBytes;          // empty without the table
  // The functions whose bus-number registers differ, when the module entry
  // returns, from what they held when it was called ("0:01.1/00.0" form).
  std::vector<std::string> BusChangedAtEntryReturn;
  // When the board has the bus driver number the buses: how many trace
  // events came before it (it is no line of its own), and the bridges it
  // wrote.
  std::optional<size_t> BusesEnumeratedAt;
  unsigned BridgesEnumerated = 0;
  // The driver's calls in the trace; with the board's stop_after_calls
  // reached, the run stopped after that call and everything below is as it
  // stood then.
  uint64_t DriverCalls = 0;
  bool Stopped = false;
  unsigned CmosDataWrites = 0;  // writes to the CMOS data port in the whole run
  std::array<uint8_t, 256> Cmos{};
  PciConfigSpace Pci;
  std::vector<PublishedSsdt> Ssdts;
  std::vector<EventRecord> Events;
};

// The event group the firmware signals for a board event (ReadyToBoot or
// ExitBootServices; EnumerateBuses signals none).
const EFI_GUID &BoardEventGroup(BoardEvent Event);
const char *BoardEventName(BoardEvent Event);

// Puts the driver-wide globals back as a freshly loaded image has them.
void ResetDriverGlobals();

// What a run does with its trace: keeps the events (the account, the
// enumeration and the tests read them), streams the lines to Stream as they
// happen, or both. A stream that fails ends the board's hook messages early:
// the run's outcome is then no use.
struct TraceOptions {
  bool KeepEvents = true;
  TraceSink *Stream = nullptr;
};

RunResult RunBoard(const Board &B, const TraceOptions &Options = {});

}  // namespace sim
