// The host side's one description of the platform tables: for each field
// its C name, its board-file name, its width and its offset, with the build
// of the packed tables from a board and the read back. The loader, the
// model's table service, the run's results and tbsim's account all use it,
// so a new field is one line in a field list here.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "KelVrtPlatformTables.h"

// The "$AD0" fields in table order: X(C name, board-file name). Width and
// offset come from THUNDERBOLT_TABLE, and so does the host field's type.
#define SIM_THUNDERBOLT_TABLE_FIELDS(X)            \
  X(TbEnable, "tb_enable")                         \
  X(PortTag, "port_tag")                           \
  X(MultiBridgeIndex, "multi_bridge_index")        \
  X(RootPortDevice, "root_port_device")            \
  X(RootPortFunction, "root_port_function")        \
  X(ForcePowerGpio, "force_power_gpio")            \
  X(EventType, "event_type")                       \
  X(EventPin, "event_pin")                         \
  X(Rtd3Level, "rtd3_level")                       \
  X(Rtd3PowerGpio, "rtd3_power_gpio")              \
  X(RootPortBus, "root_port_bus")                  \
  X(ResourceCommand, "resource_command")           \
  X(ExitSkipLevel, "exit_skip_level")              \
  X(ExitSkipLevelEnable, "exit_skip_level_enable") \
  X(ExitSkip, "exit_skip")

// PlatformMainTable's fields, board object "platform": X(C name, board name).
// The board keeps them under the same C names.
#define SIM_MAIN_TABLE_FIELDS(X)         \
  X(PcieMmioBase, "pcie_mmio_base")      \
  X(QEventSelect, "qevent_select")       \
  X(CommandPort, "command_port")

// One "$A07" entry: X(C name, host name, board name).
#define SIM_MULTI_BRIDGE_ENTRY_FIELDS(X) \
  X(EntryTag, Tag, "tag")                \
  X(BusBase, BusBase, "bus_base")        \
  X(BusLimit, BusLimit, "bus_limit")

// The "$AD1" table: X(C name, board name).
#define SIM_AUX_TABLE_FIELDS(X) X(KeepGpios, "keep_gpios")

namespace sim {

struct Board;
struct ThunderboltFields;
struct MultiBridgeEntryDesc;

// One field of a packed table.
struct TableField {
  const char *CName;      // as the firmware header names it
  const char *BoardName;  // as the board file names it
  unsigned Width;         // bytes: 1, 2 or 4
  unsigned Offset;        // from the start of the table (or entry)

  // The largest value the field holds.
  uint64_t Max() const { return (uint64_t{1} << (8 * Width)) - 1; }
};

extern const std::vector<TableField> kMainTableFields;
extern const std::vector<TableField> kThunderboltTableFields;
extern const std::vector<TableField> kMultiBridgeEntryFields;
extern const std::vector<TableField> kAuxTableFields;

// The field of that C name in a list, or null.
const TableField *FindTableField(const std::vector<TableField> &Fields, const char *CName);

// A field's value in a packed table (little-endian, Width bytes at Offset),
// and the store of one.
uint32_t LoadTableField(const void *Table, const TableField &Field);
void StoreTableField(void *Table, const TableField &Field, uint32_t Value);

// The tables a board gives the driver, packed as the firmware reads them,
// each with its signature and length in its header. A table the board does
// not have is empty.
struct PlatformTables {
  PLATFORM_MAIN_TABLE Main{};
  std::optional<THUNDERBOLT_TABLE> Thunderbolt;
  std::optional<MULTI_BRIDGE_TABLE> MultiBridge;
  std::optional<THUNDERBOLT_AUX_TABLE> Aux;

  const THUNDERBOLT_TABLE *ThunderboltTable() const { return Thunderbolt ? &*Thunderbolt : nullptr; }
  const MULTI_BRIDGE_TABLE *MultiBridgeTable() const { return MultiBridge ? &*MultiBridge : nullptr; }
  const THUNDERBOLT_AUX_TABLE *AuxTable() const { return Aux ? &*Aux : nullptr; }
};

PlatformTables BuildPlatformTables(const Board &B);
THUNDERBOLT_TABLE BuildThunderboltTable(const ThunderboltFields &Fields);

// The board's view of packed tables: the reverse of the build. "$A07"
// entries are read up to the end mark.
ThunderboltFields ReadThunderboltTable(const THUNDERBOLT_TABLE &Table);
void ReadMainTable(const PLATFORM_MAIN_TABLE &Table, Board &B);
MultiBridgeEntryDesc ReadMultiBridgeEntry(const MULTI_BRIDGE_ENTRY &Entry);
void ReadPlatformTables(const PlatformTables &Tables, Board &B);

}  // namespace sim
