// The platform's configuration tables as the driver reads them (packed,
// little-endian, fields at fixed offsets), and, for the project's C++ code,
// the rules derived from them: configuration addresses, the bridge count and
// the bus window. The tables build as C11 and C++, inside the firmware kit on
// its own base types.
#ifndef KEL_VRT_PLATFORM_TABLES_H_
#define KEL_VRT_PLATFORM_TABLES_H_
#include "KelVrtUefi/Base.h"

// Four characters as one 32-bit value, the first in bits 0-7: table
// signatures, ACPI names and PCD names are handed over in this form.
#define KEL_VRT_SIGNATURE_32(A, B, C, D) \
  ((UINT32)(UINT8)(A) | ((UINT32)(UINT8)(B) << 8) | ((UINT32)(UINT8)(C) << 16) | ((UINT32)(UINT8)(D) << 24))

#ifdef KEL_VRT_CXX
constexpr UINT32 Signature32(CHAR8 A, CHAR8 B, CHAR8 C, CHAR8 D) { return KEL_VRT_SIGNATURE_32(A, B, C, D); }

// Signatures passed to GetTablePtr.
constexpr UINT32 THUNDERBOLT_TABLE_SIGNATURE = Signature32('$', 'A', 'D', '0');
constexpr UINT32 MULTI_BRIDGE_TABLE_SIGNATURE = Signature32('$', 'A', '0', '7');
constexpr UINT32 THUNDERBOLT_AUX_TABLE_SIGNATURE = Signature32('$', 'A', 'D', '1');

constexpr UINT8 MULTI_BRIDGE_END_TAG = 0xFF;
constexpr UINTN MULTI_BRIDGE_MAX_ENTRIES = 16;
#else
#define THUNDERBOLT_TABLE_SIGNATURE KEL_VRT_SIGNATURE_32('$', 'A', 'D', '0')
#define MULTI_BRIDGE_TABLE_SIGNATURE KEL_VRT_SIGNATURE_32('$', 'A', '0', '7')
#define THUNDERBOLT_AUX_TABLE_SIGNATURE KEL_VRT_SIGNATURE_32('$', 'A', 'D', '1')

#define MULTI_BRIDGE_END_TAG ((UINT8)0xFF)
#define MULTI_BRIDGE_MAX_ENTRIES 16
#endif
KEL_VRT_STATIC_ASSERT(THUNDERBOLT_TABLE_SIGNATURE == 0x30444124, "$AD0, first character in bits 0-7");
KEL_VRT_STATIC_ASSERT(MULTI_BRIDGE_TABLE_SIGNATURE == 0x37304124, "$A07");
KEL_VRT_STATIC_ASSERT(THUNDERBOLT_AUX_TABLE_SIGNATURE == 0x31444124, "$AD1");

#pragma pack(push, 1)

typedef struct PLATFORM_MAIN_TABLE {
  UINT8 Reserved00[0x33];
  UINT32 PcieMmioBase;  // 0x33
  UINT8 Reserved37[0x77 - 0x37];
  UINT8 QEventSelect;  // 0x77
  UINT8 Reserved78[0x7E - 0x78];
  UINT16 CommandPort;  // 0x7E
} PLATFORM_MAIN_TABLE;
KEL_VRT_STATIC_ASSERT(OFFSET_OF(PLATFORM_MAIN_TABLE, PcieMmioBase) == 0x33, "PcieMmioBase");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(PLATFORM_MAIN_TABLE, QEventSelect) == 0x77, "QEventSelect");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(PLATFORM_MAIN_TABLE, CommandPort) == 0x7E, "CommandPort");
KEL_VRT_STATIC_ASSERT(sizeof(PLATFORM_MAIN_TABLE) == 0x80, "PlatformMainTable size");

typedef struct THUNDERBOLT_TABLE {
  UINT8 Header[0x10];
  UINT8 TbEnable;             // 0x10
  UINT8 PortTag;              // 0x11
  UINT8 MultiBridgeIndex;     // 0x12
  UINT8 RootPortDevice;       // 0x13
  UINT8 RootPortFunction;     // 0x14
  UINT32 ForcePowerGpio;      // 0x15
  UINT8 EventType;            // 0x19
  UINT8 EventPin;             // 0x1A
  UINT8 Rtd3Level;            // 0x1B
  UINT32 Rtd3PowerGpio;       // 0x1C
  UINT8 Reserved20;           // 0x20
  UINT16 RootPortBus;         // 0x21
  UINT8 ResourceCommand;      // 0x23
  UINT8 ExitSkipLevel;        // 0x24
  UINT8 Reserved25;           // 0x25
  UINT8 ExitSkipLevelEnable;  // 0x26
  UINT8 ExitSkip;             // 0x27
} THUNDERBOLT_TABLE;
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, TbEnable) == 0x10, "TbEnable");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, PortTag) == 0x11, "PortTag");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, MultiBridgeIndex) == 0x12, "MultiBridgeIndex");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, RootPortDevice) == 0x13, "RootPortDevice");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, RootPortFunction) == 0x14, "RootPortFunction");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, ForcePowerGpio) == 0x15, "ForcePowerGpio");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, EventType) == 0x19, "EventType");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, EventPin) == 0x1A, "EventPin");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, Rtd3Level) == 0x1B, "Rtd3Level");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, Rtd3PowerGpio) == 0x1C, "Rtd3PowerGpio");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, RootPortBus) == 0x21, "RootPortBus");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, ResourceCommand) == 0x23, "ResourceCommand");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, ExitSkipLevel) == 0x24, "ExitSkipLevel");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, ExitSkipLevelEnable) == 0x26, "ExitSkipLevelEnable");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_TABLE, ExitSkip) == 0x27, "ExitSkip");
KEL_VRT_STATIC_ASSERT(sizeof(THUNDERBOLT_TABLE) == 0x28, "ThunderboltTable size");

typedef struct MULTI_BRIDGE_ENTRY {
  UINT8 EntryTag;     // 0
  UINT8 Reserved1[2];
  UINT16 BusBase;     // 3
  UINT16 BusLimit;    // 5
  UINT8 Reserved7;
} MULTI_BRIDGE_ENTRY;
KEL_VRT_STATIC_ASSERT(OFFSET_OF(MULTI_BRIDGE_ENTRY, BusBase) == 3, "BusBase");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(MULTI_BRIDGE_ENTRY, BusLimit) == 5, "BusLimit");
KEL_VRT_STATIC_ASSERT(sizeof(MULTI_BRIDGE_ENTRY) == 8, "MultiBridge entry size");

typedef struct MULTI_BRIDGE_TABLE {
  UINT8 Header[0x10];
  MULTI_BRIDGE_ENTRY Entry[MULTI_BRIDGE_MAX_ENTRIES];  // 0x10
} MULTI_BRIDGE_TABLE;
KEL_VRT_STATIC_ASSERT(OFFSET_OF(MULTI_BRIDGE_TABLE, Entry) == 0x10, "MultiBridge entries");
KEL_VRT_STATIC_ASSERT(sizeof(MULTI_BRIDGE_TABLE) == 0x10 + 16 * 8, "MultiBridge table size");

typedef struct THUNDERBOLT_AUX_TABLE {
  UINT8 Header[0x10];
  UINT8 KeepGpios;  // 0x10
} THUNDERBOLT_AUX_TABLE;
KEL_VRT_STATIC_ASSERT(OFFSET_OF(THUNDERBOLT_AUX_TABLE, KeepGpios) == 0x10, "KeepGpios");
KEL_VRT_STATIC_ASSERT(sizeof(THUNDERBOLT_AUX_TABLE) == 0x11, "ThunderboltAuxTable size");

#pragma pack(pop)

#ifdef KEL_VRT_CXX

// The bus window of the Thunderbolt segment's root bridge.
struct BUS_WINDOW {
  UINT16 Base;
  UINT8 Span;
};

constexpr UINT16 DEFAULT_BUS_WINDOW_BASE = 0;
constexpr UINT8 DEFAULT_BUS_SPAN = 105;

// PcieMmioBase + bus*0x100000 + device*0x8000 + function*0x1000 + register,
// summed in 32 bits.
UINT32 PcieConfigAddress(const PLATFORM_MAIN_TABLE *Main, UINT32 Bus, UINT32 Device, UINT32 Function,
                         UINT32 Register);

// Entries before the first end tag, at most 16; 0 without a table.
UINT8 GetBridgeCount(const MULTI_BRIDGE_TABLE *MultiBridge);

// The window entry MultiBridgeIndex names when both tables exist, the count
// is above 1 and the index is in range; otherwise base 0, span 105.
BUS_WINDOW GetBusWindow(const THUNDERBOLT_TABLE *Thunderbolt, const MULTI_BRIDGE_TABLE *MultiBridge,
                        UINT8 BridgeCount);

// A function is a PCI-to-PCI bridge when class, sub-class and programming
// interface of its class register are 06 04 00 (any revision).
constexpr UINT32 PCI_CLASS_MASK = 0xFFFFFF00;
constexpr UINT32 PCI_CLASS_P2P_BRIDGE = 0x06040000;
constexpr UINT32 PCI_NOTHING_ANSWERS = 0xFFFFFFFF;
inline BOOLEAN IsPciToPciBridge(UINT32 ClassRegister) {
  return (ClassRegister & PCI_CLASS_MASK) == PCI_CLASS_P2P_BRIDGE;
}

// A function routes configuration cycles to its secondary bus when class and
// sub-class are 06 04, whatever the programming interface (a subtractive
// bridge, 01, routes too): what bus numbering and the platform go by.
inline BOOLEAN IsBridgeForRouting(UINT32 ClassRegister) { return (ClassRegister >> 16) == 0x0604; }

constexpr UINT32 PCI_REG_ID = 0x00;
constexpr UINT32 PCI_REG_CLASS = 0x08;
constexpr UINT32 PCI_REG_PRIMARY_BUS = 0x18;
constexpr UINT32 PCI_REG_SECONDARY_BUS = 0x19;
constexpr UINT32 PCI_REG_SUBORDINATE_BUS = 0x1A;
#endif  // KEL_VRT_CXX

#endif  // KEL_VRT_PLATFORM_TABLES_H_
