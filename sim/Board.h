// A board as the model runs it: the platform tables, the PCI tree, the
// protocols, faults, clock, CMOS, the messages other modules log first, the
// events the firmware signals and the SSDT files. Loaded from a board file
// (BoardLoader.h); every field has the board file's default.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/PlatformTableLayout.h"
#include "KelVrtUefi/Guid.h"
#include "KelVrtUefi/Status.h"

namespace sim {

struct PciFunction {
  uint8_t Dev = 0;
  uint8_t Fn = 0;
  uint32_t Id = 0;     // register 0x00, vendor in bits 0-15
  uint32_t Class = 0;  // register 0x08, revision in bits 0-7
  std::array<uint8_t, 3> Bus{0, 0, 0};  // starting registers 0x18-0x1A
  std::map<uint16_t, uint8_t> Regs;     // other configuration bytes
  uint8_t BusReserve = 0;               // buses the bus driver keeps below a hot-plug bridge
  std::vector<PciFunction> Behind;      // devices on the secondary bus
};

// The "$AD0" table's fields, each of the table's own type, all 0 unless set.
struct ThunderboltFields {
#define SIM_HOST_FIELD(CName, BoardName) decltype(THUNDERBOLT_TABLE::CName) CName = 0;
  KEL_VRT_THUNDERBOLT_TABLE_FIELDS(SIM_HOST_FIELD)
#undef SIM_HOST_FIELD
};

struct MultiBridgeEntryDesc {
  uint8_t Tag = 0;
  uint16_t BusBase = 0;
  uint16_t BusLimit = 0;
};

enum class FaultCall { LocateProtocol, CreateEventEx, AddSsdtTable };

struct Fault {
  FaultCall Call = FaultCall::LocateProtocol;
  std::optional<EFI_GUID> Guid;  // LocateProtocol only: the protocol
  unsigned Nth = 1;              // counts calls of that kind (and GUID) from 1
  EFI_STATUS Status = 0;
};

struct Protocols {
  bool Table = true;
  bool Pcd = true;
  bool PiPcd = true;
  bool DebugPrint = true;
};

struct RtcRegisters {  // as stored, BCD
  uint8_t Month = 0x12;
  uint8_t Day = 0x22;
  uint8_t Hour = 0x10;
  uint8_t Minute = 0x30;
};

enum class SsdtKind { Thunderbolt, QEvent, Rtd3 };

struct SsdtFile {
  std::string Source = "built-in";  // where the bytes came from
  std::vector<uint8_t> Aml;         // empty until loaded
  bool Absent = false;              // the firmware holds no file of this kind
};

// What happens after the entry point returns, in the board's order: the
// two event groups the firmware signals, and the PCI bus driver numbering
// the buses (which the driver does not call, so it is no trace line).
enum class BoardEvent { ReadyToBoot, ExitBootServices, EnumerateBuses };

struct Board {
  std::string Name;
  uint32_t PcieMmioBase = KEL_VRT_BOARD_DEFAULT_PCIE_MMIO_BASE;
  uint16_t CommandPort = KEL_VRT_BOARD_DEFAULT_COMMAND_PORT;
  uint8_t QEventSelect = 0;
  std::optional<ThunderboltFields> Thunderbolt = ThunderboltFields{};
  std::optional<std::vector<MultiBridgeEntryDesc>> MultiBridge;  // at most 16
  std::optional<uint8_t> AuxKeepGpios;                            // the "$AD1" table when set
  std::map<uint8_t, std::vector<PciFunction>> Pci;                // root bus -> devices
  uint32_t RootPortAslName = KEL_VRT_BOARD_DEFAULT_ROOT_PORT_ASL_NAME;  // "GPP0"
  std::map<uint8_t, uint8_t> EventPinToGpe;                       // pins not listed map to themselves
  std::map<uint32_t, uint32_t> Pcd;                               // tokens not listed read 0
  std::set<uint32_t> PcdAbsent;  // tokens the PCD database does not have
  Protocols Installed;
  std::vector<Fault> Faults;
  RtcRegisters Rtc;
  std::array<uint8_t, 256> Cmos{};
  // Registers of the bank that do not keep what is written: each reads its
  // byte here from the start, whatever the bank image or a write puts there.
  std::map<uint8_t, uint8_t> CmosUnkept;
  std::vector<std::string> HookMessages;
  std::vector<BoardEvent> Events{BoardEvent::ReadyToBoot, BoardEvent::ExitBootServices};
  // The bus driver numbers the buses before the entry point runs (a driver
  // loaded after it); at most one of this and EnumerateBuses in Events.
  bool EnumerateBusesBeforeEntry = false;
  std::map<SsdtKind, SsdtFile> Ssdt;  // all three kinds, built-in unless the board names a file
  // The machine hangs in the driver's call of this number (counted as
  // Trace::StopAfterCalls counts them): the run ends there.
  std::optional<uint64_t> StopAfterCalls;
  // Not from a board file: a reset after this many CMOS data writes freezes
  // the bank as the hardware would keep it (PortDevices).
  std::optional<unsigned> ResetAfterCmosWrites;
};

}  // namespace sim
