// The board description of the QEMU q35 reference platform (QEMU's fw_cfg
// file opt/kelvrt/board): the facts the service serves, in the board
// file's own field names and with its defaults, so that one board file
// (tbsim --service-description writes this text from it) configures both
// tbsim and a QEMU boot. A real board takes the same facts from its own
// configuration (setup variables, PCDs, its board-specific code); only the
// reading differs.
//
// One "path=value" line a field, the path the board file's (field names
// from KelVrtBoardFields.h):
//   platform.pcie_mmio_base, platform.command_port, platform.qevent_select
//   thunderbolt.FIELD (tb_enable, port_tag, ... exit_skip), or
//   thunderbolt=null for no "$AD0" table
//   multi_bridge.N.tag, multi_bridge.N.bus_base, multi_bridge.N.bus_limit
//   (N from 0, entries 0 to the last without a gap, each with bus_base and
//   bus_limit; tag default 0), multi_bridge=[] for a table without
//   entries, multi_bridge=null (the default) for none
//   aux.keep_gpios, or aux=null (the default) for no "$AD1" table
//   root_port_asl_name=NAME (4 characters: A-Z or _ first, then A-Z, 0-9
//   or _)
//   event_pin_to_gpe.PIN=EVENT (pins not listed map to themselves)
// A field left out has the board file's default (KelVrtBoardFields.h).
//
// Rules: '#' starts a comment line, blank lines and spaces around path and
// value are ignored, CR LF line ends are accepted, a UTF-8 byte-order mark
// at the start is taken as nothing (editors add one). Numbers (values and
// the N and PIN of a path) are decimal or 0x hexadecimal and must fit the
// field. A path given twice, a path not known, a table given as null and
// by its fields, an empty description are errors.
//
// The Key=Value reader beneath (ParseKeyValueText, keys from a BOARD_KEY
// table) reads any other flat Key=Value file a platform keeps by the same
// line rules.
#pragma once
#include "KelVrtBoardFields.h"
#include "KelVrtPlatformTables.h"
#include "KelVrtUefi/Base.h"

// The board, kept as the tables the service hands out: each table has its
// signature and length in its header, "$A07" its end mark.
struct QEMU_BOARD {
  PLATFORM_MAIN_TABLE Main;
  BOOLEAN HasThunderbolt;
  THUNDERBOLT_TABLE Thunderbolt;
  BOOLEAN HasMultiBridge;
  UINT8 MultiBridgeCount;  // entries before the end mark
  MULTI_BRIDGE_TABLE MultiBridge;
  BOOLEAN HasAux;
  THUNDERBOLT_AUX_TABLE Aux;
  UINT32 RootPortAslName;  // the root port's name in the platform's DSDT
  UINT8 EventPinToGpe[256];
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
  BoardFaultIndexOutOfRange,
  BoardFaultNotATableValue,
  BoardFaultTableAndFields,
  BoardFaultEntryGap,
  BoardFaultEntryWithoutBusBase,
  BoardFaultEntryWithoutBusLimit,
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

// The event a pin maps to.
UINT8 BoardEventPinToGpe(const QEMU_BOARD *Board, UINT8 Pin);

// Copies Length bytes of a description (a key as written) into Out, Size
// bytes with the NUL, so that it can be logged: a byte outside printable
// ASCII (0x20-0x7E) and the backslash become \xNN, so no control byte
// reaches whoever reads the log; text that does not fit ends in "...".
VOID BoardTextEscape(const CHAR8 *Text, UINTN Length, CHAR8 *Out, UINTN Size);

// One key of a flat Key=Value file: the field of the structure it fills,
// its range, whether it must be given and the value it has when it is not.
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
