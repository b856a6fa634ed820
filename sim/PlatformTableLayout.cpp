// The platform tables' field lists, and the build and read back of the
// packed tables.
#include "sim/PlatformTableLayout.h"

#include <cstring>

#include "sim/Board.h"

namespace sim {

namespace {

// Header bytes 0x00-0x0F: the signature, then the length.
template <typename Table>
void WriteHeader(Table &T, uint32_t Signature) {
  // The length is the whole packed type, header included. Callers clear the table before this
  // call; clearing it afterwards would wipe the signature and length.
  uint32_t Length = sizeof(Table);
  std::memcpy(T.Header, &Signature, 4);
  std::memcpy(T.Header + 4, &Length, 4);
}

}  // namespace

// Each list entry becomes one TableField initializer, and the trailing comma lets the entries run
// together inside a braced list. Width and offset are taken from the packed struct, so they follow
// any change to its layout.
#define SIM_DESCRIBE(Table, CName, BoardName) \
  TableField{#CName, BoardName, sizeof(Table::CName), OFFSET_OF(Table, CName)},
#define SIM_DESCRIBE_MAIN(CName, BoardName) SIM_DESCRIBE(PLATFORM_MAIN_TABLE, CName, BoardName)
#define SIM_DESCRIBE_THUNDERBOLT(CName, BoardName) SIM_DESCRIBE(THUNDERBOLT_TABLE, CName, BoardName)
// Takes HostName only to match the three-argument entries of this list; a TableField has no place
// for it.
#define SIM_DESCRIBE_ENTRY(CName, HostName, BoardName) SIM_DESCRIBE(MULTI_BRIDGE_ENTRY, CName, BoardName)
#define SIM_DESCRIBE_AUX(CName, BoardName) SIM_DESCRIBE(THUNDERBOLT_AUX_TABLE, CName, BoardName)

const std::vector<TableField> kMainTableFields = {KEL_VRT_MAIN_TABLE_FIELDS(SIM_DESCRIBE_MAIN)};
const std::vector<TableField> kThunderboltTableFields = {KEL_VRT_THUNDERBOLT_TABLE_FIELDS(SIM_DESCRIBE_THUNDERBOLT)};
const std::vector<TableField> kMultiBridgeEntryFields = {KEL_VRT_MULTI_BRIDGE_ENTRY_FIELDS(SIM_DESCRIBE_ENTRY)};
const std::vector<TableField> kAuxTableFields = {KEL_VRT_AUX_TABLE_FIELDS(SIM_DESCRIBE_AUX)};

const TableField *FindTableField(const std::vector<TableField> &Fields, const char *CName) {
  for (const TableField &Field : Fields) {
    if (std::strcmp(Field.CName, CName) == 0) return &Field;
  }
  return nullptr;
}

uint32_t LoadTableField(const void *Table, const TableField &Field) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Table) + Field.Offset;
  uint32_t Value = 0;
  // Assembling single bytes avoids unaligned loads from the packed table and does not depend on
  // the host's byte order: bytes 34 12 with Width 2 give 0x1234. Width must not exceed 4, or the
  // shift would pass the end of the 32-bit value.
  for (unsigned I = 0; I < Field.Width; I++) Value |= static_cast<uint32_t>(Bytes[I]) << (8 * I);
  return Value;
}

void StoreTableField(void *Table, const TableField &Field, uint32_t Value) {
  uint8_t *Bytes = static_cast<uint8_t *>(Table) + Field.Offset;
  // Bits above the field's width are dropped without notice: 0x1FF stored in a one-byte field
  // becomes 0xFF. Max() gives the limit to compare with beforehand.
  for (unsigned I = 0; I < Field.Width; I++) Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
}

THUNDERBOLT_TABLE BuildThunderboltTable(const ThunderboltFields &Fields) {
  THUNDERBOLT_TABLE Table;
  std::memset(&Table, 0, sizeof Table);
  WriteHeader(Table, THUNDERBOLT_TABLE_SIGNATURE);
#define SIM_BUILD_FIELD(CName, BoardName) Table.CName = Fields.CName;
  KEL_VRT_THUNDERBOLT_TABLE_FIELDS(SIM_BUILD_FIELD)
#undef SIM_BUILD_FIELD
  return Table;
}

ThunderboltFields ReadThunderboltTable(const THUNDERBOLT_TABLE &Table) {
  ThunderboltFields Fields;
#define SIM_READ_FIELD(CName, BoardName) Fields.CName = Table.CName;
  KEL_VRT_THUNDERBOLT_TABLE_FIELDS(SIM_READ_FIELD)
#undef SIM_READ_FIELD
  return Fields;
}

PlatformTables BuildPlatformTables(const Board &B) {
  PlatformTables Tables;
  std::memset(&Tables.Main, 0, sizeof Tables.Main);
#define SIM_BUILD_MAIN(CName, BoardName) Tables.Main.CName = B.CName;
  KEL_VRT_MAIN_TABLE_FIELDS(SIM_BUILD_MAIN)
#undef SIM_BUILD_MAIN

  if (B.Thunderbolt) Tables.Thunderbolt = BuildThunderboltTable(*B.Thunderbolt);

  if (B.MultiBridge) {
    MULTI_BRIDGE_TABLE &Table = Tables.MultiBridge.emplace();
    std::memset(&Table, 0, sizeof Table);
    WriteHeader(Table, MULTI_BRIDGE_TABLE_SIGNATURE);
    size_t Count = B.MultiBridge->size() < MULTI_BRIDGE_MAX_ENTRIES ? B.MultiBridge->size() : MULTI_BRIDGE_MAX_ENTRIES;
    for (size_t I = 0; I < Count; I++) {
      const MultiBridgeEntryDesc &Entry = (*B.MultiBridge)[I];
#define SIM_BUILD_ENTRY(CName, HostName, BoardName) Table.Entry[I].CName = Entry.HostName;
      KEL_VRT_MULTI_BRIDGE_ENTRY_FIELDS(SIM_BUILD_ENTRY)
#undef SIM_BUILD_ENTRY
    }
    if (Count < MULTI_BRIDGE_MAX_ENTRIES) Table.Entry[Count].EntryTag = MULTI_BRIDGE_END_TAG;
  }

  if (B.AuxKeepGpios) {
    THUNDERBOLT_AUX_TABLE &Table = Tables.Aux.emplace();
    std::memset(&Table, 0, sizeof Table);
    WriteHeader(Table, THUNDERBOLT_AUX_TABLE_SIGNATURE);
    Table.KeepGpios = *B.AuxKeepGpios;
  }
  return Tables;
}

void ReadMainTable(const PLATFORM_MAIN_TABLE &Table, Board &B) {
#define SIM_READ_MAIN(CName, BoardName) B.CName = Table.CName;
  KEL_VRT_MAIN_TABLE_FIELDS(SIM_READ_MAIN)
#undef SIM_READ_MAIN
}

MultiBridgeEntryDesc ReadMultiBridgeEntry(const MULTI_BRIDGE_ENTRY &Packed) {
  MultiBridgeEntryDesc Entry;
#define SIM_READ_ENTRY(CName, HostName, BoardName) Entry.HostName = Packed.CName;
  KEL_VRT_MULTI_BRIDGE_ENTRY_FIELDS(SIM_READ_ENTRY)
#undef SIM_READ_ENTRY
  return Entry;
}

void ReadPlatformTables(const PlatformTables &Tables, Board &B) {
  ReadMainTable(Tables.Main, B);
  // Each optional part is reset before it is read, so a board that held a table loses it when
  // Tables has none, instead of keeping stale values.
  B.Thunderbolt.reset();
  if (Tables.Thunderbolt) B.Thunderbolt = ReadThunderboltTable(*Tables.Thunderbolt);
  B.MultiBridge.reset();
  if (Tables.MultiBridge) {
    std::vector<MultiBridgeEntryDesc> &Entries = B.MultiBridge.emplace();
    // GetBridgeCount sets how many entries are real; the unused slots behind them must not become
    // board entries.
    for (UINT8 I = 0; I < GetBridgeCount(&*Tables.MultiBridge); I++) {
      Entries.push_back(ReadMultiBridgeEntry(Tables.MultiBridge->Entry[I]));
    }
  }
  B.AuxKeepGpios.reset();
  if (Tables.Aux) B.AuxKeepGpios = Tables.Aux->KeepGpios;
}

}  // namespace sim
