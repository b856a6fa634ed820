/** @file
  The offsets, widths and sizes of the package's public layouts that a
  board's table service relies on, as one list for every compiler that
  checks them: the kit's C build of the layout check and the host's C11 and
  C++ compile of the headers. An includer defines FIELD_AT(Type, Field,
  Offset, Width) and SIZE_OF(Type, Size, Packed) before expanding
  KEL_VRT_PUBLIC_LAYOUT.
**/

#ifndef KEL_VRT_PUBLIC_LAYOUT_H_
#define KEL_VRT_PUBLIC_LAYOUT_H_

/* Expands to one check per row, with nothing between the rows, so the includer's two macros must
   bring their own terminators. Offsets and widths are in bytes, and the protocol's rows hold only
   where pointers are 8 bytes wide. Each size closes its layout: AddSsdtTable at 0x420 plus 8 gives
   0x428, and Entry at 0x10 plus 16 * 8 gives 0x90. Packed is 1 for the tables, which place wide
   fields at odd offsets such as PcieMmioBase at 0x33, and 0 for the protocol. Bytes without a row,
   such as 0x20 of THUNDERBOLT_TABLE, are covered only by the total size. */
#define KEL_VRT_PUBLIC_LAYOUT(FIELD_AT, SIZE_OF)                                  \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, MainTable, 0x008, 8)                          \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, IoWrite8, 0x030, 8)                           \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, MmioRead8, 0x048, 8)                          \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, MmioRead32, 0x058, 8)                         \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, MmioWrite8, 0x068, 8)                         \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, MmioWrite32, 0x078, 8)                        \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, PciRead8, 0x0F8, 8)                           \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, PostCode, 0x240, 8)                           \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, ByteToHexAscii, 0x2B0, 8)                     \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, SetGpio, 0x300, 8)                            \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, Stall, 0x348, 8)                              \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, EventPinToGpe, 0x370, 8)                      \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, RootPortAslName, 0x390, 8)                    \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, GetTablePtr, 0x3C0, 8)                        \
  FIELD_AT (KEL_VRT_TABLE_PROTOCOL, AddSsdtTable, 0x420, 8)                       \
  SIZE_OF (KEL_VRT_TABLE_PROTOCOL, 0x428, 0)                                      \
  FIELD_AT (PLATFORM_MAIN_TABLE, PcieMmioBase, 0x33, 4)                           \
  FIELD_AT (PLATFORM_MAIN_TABLE, QEventSelect, 0x77, 1)                           \
  FIELD_AT (PLATFORM_MAIN_TABLE, CommandPort, 0x7E, 2)                            \
  SIZE_OF (PLATFORM_MAIN_TABLE, 0x80, 1)                                          \
  FIELD_AT (THUNDERBOLT_TABLE, TbEnable, 0x10, 1)                                 \
  FIELD_AT (THUNDERBOLT_TABLE, PortTag, 0x11, 1)                                  \
  FIELD_AT (THUNDERBOLT_TABLE, MultiBridgeIndex, 0x12, 1)                         \
  FIELD_AT (THUNDERBOLT_TABLE, RootPortDevice, 0x13, 1)                           \
  FIELD_AT (THUNDERBOLT_TABLE, RootPortFunction, 0x14, 1)                         \
  FIELD_AT (THUNDERBOLT_TABLE, ForcePowerGpio, 0x15, 4)                           \
  FIELD_AT (THUNDERBOLT_TABLE, EventType, 0x19, 1)                                \
  FIELD_AT (THUNDERBOLT_TABLE, EventPin, 0x1A, 1)                                 \
  FIELD_AT (THUNDERBOLT_TABLE, Rtd3Level, 0x1B, 1)                                \
  FIELD_AT (THUNDERBOLT_TABLE, Rtd3PowerGpio, 0x1C, 4)                            \
  FIELD_AT (THUNDERBOLT_TABLE, RootPortBus, 0x21, 2)                              \
  FIELD_AT (THUNDERBOLT_TABLE, ResourceCommand, 0x23, 1)                          \
  FIELD_AT (THUNDERBOLT_TABLE, ExitSkipLevel, 0x24, 1)                            \
  FIELD_AT (THUNDERBOLT_TABLE, ExitSkipLevelEnable, 0x26, 1)                      \
  FIELD_AT (THUNDERBOLT_TABLE, ExitSkip, 0x27, 1)                                 \
  SIZE_OF (THUNDERBOLT_TABLE, 0x28, 1)                                            \
  FIELD_AT (MULTI_BRIDGE_ENTRY, EntryTag, 0, 1)                                   \
  FIELD_AT (MULTI_BRIDGE_ENTRY, BusBase, 3, 2)                                    \
  FIELD_AT (MULTI_BRIDGE_ENTRY, BusLimit, 5, 2)                                   \
  SIZE_OF (MULTI_BRIDGE_ENTRY, 8, 1)                                              \
  FIELD_AT (MULTI_BRIDGE_TABLE, Entry, 0x10, 16 * 8)                              \
  SIZE_OF (MULTI_BRIDGE_TABLE, 0x90, 1)                                           \
  FIELD_AT (THUNDERBOLT_AUX_TABLE, KeepGpios, 0x10, 1)                            \
  SIZE_OF (THUNDERBOLT_AUX_TABLE, 0x11, 1)

#endif
