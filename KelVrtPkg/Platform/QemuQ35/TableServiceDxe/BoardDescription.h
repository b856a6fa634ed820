// The board description of the QEMU q35 reference platform: "Key=Value"
// lines (QEMU's fw_cfg file opt/kelvrt/board) that give the table values,
// the Thunderbolt root port, the command port and which SSDT files the
// board has. A real board takes the same facts from its own configuration
// (setup variables, PCDs, its board-specific code); only the reading
// differs.
//
// Rules: one key per line, '#' starts a comment line, blank lines and
// spaces around key and value are ignored, CR LF line ends are accepted, a
// UTF-8 byte-order mark at the start is taken as nothing (editors add one).
// Numbers are decimal or 0x hexadecimal and must fit the field (device
// 0-31, function 0-7, the SSDT keys 0 or 1); RootPortAslName is a 4-character
// ACPI name (A-Z or _ first, then A-Z, 0-9 or _). A key given twice, a key
// not known, a required key left out and an empty description are errors.
// The reader takes its keys from a table (BOARD_KEY), so any other
// Key=Value file a platform keeps reads by the same rules.
#pragma once
#include "KelVrtPlatformTables.h"
#include "KelVrtUefi/Base.h"

struct QEMU_BOARD {
  UINT32 RootPortAslName;  // the root port's name in the platform's DSDT
  UINT8 RootPortDevice;
  UINT8 RootPortFunction;
  UINT16 CommandPort;
  UINT8 QEventSelect;
  UINT8 TbEnable;
  UINT8 PortTag;
  UINT8 EventType;
  UINT8 EventPin;
  UINT8 Rtd3Level;
  UINT8 ResourceCommand;
  UINT8 ExitSkipLevel;
  UINT8 ExitSkipLevelEnable;
  UINT8 ExitSkip;
  UINT8 KeepGpios;
  // "$A07": a board with a second root bridge gives the first bus of its
  // window (the first bridge's window ends below it; 0: one root bridge,
  // buses 0-0xFF), and which entry holds the Thunderbolt root port.
  UINT8 SecondRootBridgeBus;
  UINT8 MultiBridgeIndex;
  UINT32 ForcePowerGpio;
  UINT32 Rtd3PowerGpio;
  // Which SSDT files the board's flash has; AddSsdtTable answers Not Found
  // for the others.
  UINT8 ThunderboltSsdt;
  UINT8 QEventSsdt;
  UINT8 Rtd3Ssdt;
};

enum BOARD_FAULT : UINT8 {
  BoardFaultNone,
  BoardFaultEmpty,
  BoardFaultNotKeyValue,
  BoardFaultUnknownKey,
  BoardFaultRepeatedKey,
  BoardFaultNotANumber,
  BoardFaultOutOfRange,
  BoardFaultNotAnAcpiName,
  BoardFaultMissingKey,
};

// Where a description was wrong: the line (from 1; 0 for the whole file),
// the key as written (Key, KeyLength; the missing key's name for
// BoardFaultMissingKey) and what was wrong.
struct BOARD_ERROR {
  BOARD_FAULT Fault;
  UINTN Line;
  const CHAR8 *Key;
  UINTN KeyLength;
};

// Reads Size bytes of Text into Board. On an error Board is left partly
// filled and Error says where; the board must then not be used.
BOOLEAN ParseBoardDescription(const CHAR8 *Text, UINTN Size, QEMU_BOARD *Board, BOARD_ERROR *Error);
const CHAR8 *BoardFaultText(BOARD_FAULT Fault);

// Copies Length bytes of a description (a key as written) into Out, Size
// bytes with the NUL, so that it can be logged: a byte outside printable
// ASCII (0x20-0x7E) and the backslash become \xNN, so no control byte
// reaches whoever reads the log; text that does not fit ends in "...".
VOID BoardTextEscape(const CHAR8 *Text, UINTN Length, CHAR8 *Out, UINTN Size);

// One key of a Key=Value file: the field of the structure it fills, its
// range, whether it must be given and the value it has when it is not.
enum BOARD_KEY_KIND : UINT8 { BoardKeyNumber, BoardKeyAcpiName };

struct BOARD_KEY {
  const CHAR8 *Name;
  BOARD_KEY_KIND Kind;
  UINT8 Width;  // bytes of the field
  UINT16 Offset;
  UINT32 Max;
  BOOLEAN Required;
  UINT32 Default;
};

// A key is named after its field, so that the two cannot part.
#define BOARD_KEY_OF(Type, Field, Kind, Max, Required, Default) \
  {#Field, Kind, sizeof(Type::Field), OFFSET_OF(Type, Field), Max, Required, Default}

// Reads Size bytes of Text into Fields, the structure Keys (KeyCount of
// them) describe, by the rules above; every field starts at its key's
// default. Seen is KeyCount BOOLEANs of scratch the caller gives.
BOOLEAN ParseKeyValueText(const CHAR8 *Text, UINTN Size, const BOARD_KEY *Keys, UINTN KeyCount, BOOLEAN *Seen,
                          VOID *Fields, BOARD_ERROR *Error);

// The service's configuration tables as the board describes them. One root
// bridge: the multi-bridge table has one entry, so the default bus window
// (base 0, span 105) applies. RootPortBus starts at 0 (the driver predicts
// it).
struct BOARD_TABLES {
  PLATFORM_MAIN_TABLE Main;
  THUNDERBOLT_TABLE Thunderbolt;
  MULTI_BRIDGE_TABLE MultiBridge;
  THUNDERBOLT_AUX_TABLE Aux;
};
VOID FillBoardTables(const QEMU_BOARD *Board, UINT32 PcieMmioBase, BOARD_TABLES *Tables);
