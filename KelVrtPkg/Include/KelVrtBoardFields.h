// The board schema's names of the platform tables' fields: X(C name, board
// name) in table order, the board name as tbsim's board file and the QEMU
// reference service's board description both spell it (board file object
// "platform" for PlatformMainTable, "thunderbolt" for "$AD0", the entries
// of "multi_bridge" for "$A07", "aux" for "$AD1"). Width and offset come
// from the packed structures of KelVrtPlatformTables.h; both readers take
// their field lists from here, so the two cannot name a field apart.
#ifndef KEL_VRT_BOARD_FIELDS_H_
#define KEL_VRT_BOARD_FIELDS_H_
#include "KelVrtPlatformTables.h"

#define KEL_VRT_MAIN_TABLE_FIELDS(X) \
  X(PcieMmioBase, "pcie_mmio_base")  \
  X(QEventSelect, "qevent_select")   \
  X(CommandPort, "command_port")

#define KEL_VRT_THUNDERBOLT_TABLE_FIELDS(X)        \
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

// One "$A07" entry: X(C name, the simulator's field name, board name).
#define KEL_VRT_MULTI_BRIDGE_ENTRY_FIELDS(X) \
  X(EntryTag, Tag, "tag")                    \
  X(BusBase, BusBase, "bus_base")            \
  X(BusLimit, BusLimit, "bus_limit")

#define KEL_VRT_AUX_TABLE_FIELDS(X) X(KeepGpios, "keep_gpios")

// What a board that leaves a field out has. Every other field is 0; the
// "$AD0" table is there, "$A07" and "$AD1" are not; an event pin not
// listed maps to the event of its own number.
#define KEL_VRT_BOARD_DEFAULT_PCIE_MMIO_BASE 0xE0000000U
#define KEL_VRT_BOARD_DEFAULT_COMMAND_PORT 0xB2
#define KEL_VRT_BOARD_DEFAULT_ROOT_PORT_ASL_NAME KEL_VRT_SIGNATURE_32('G', 'P', 'P', '0')

#endif
