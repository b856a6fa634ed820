// The host side's one description of the platform tables: for each field
// its C name, its board-file name, its width and its offset, with the build
// of the packed tables from a board and the read back. The loader, the
// model's table service, the run's results and tbsim's account all use it,
// so a new field is one line in a field list of KelVrtBoardFields.h.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "KelVrtBoardFields.h"
#include "KelVrtPlatformTables.h"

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
