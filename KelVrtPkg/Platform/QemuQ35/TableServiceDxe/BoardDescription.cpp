// Reading the board description into QEMU_BOARD, and the tables made from it.
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"

#define QEMU_BOARD_KEY(Field, Kind, Max, Required, Default) \
  BOARD_KEY_OF(QEMU_BOARD, Field, Kind, Max, Required, Default)

static const BOARD_KEY mBoardKeys[] = {
    QEMU_BOARD_KEY(RootPortAslName, BoardKeyAcpiName, 0, TRUE, 0),
    QEMU_BOARD_KEY(RootPortDevice, BoardKeyNumber, 31, TRUE, 0),
    QEMU_BOARD_KEY(RootPortFunction, BoardKeyNumber, 7, TRUE, 0),
    QEMU_BOARD_KEY(CommandPort, BoardKeyNumber, 0xFFFF, TRUE, 0),
    QEMU_BOARD_KEY(QEventSelect, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(TbEnable, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(PortTag, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(EventType, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(EventPin, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(Rtd3Level, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(ResourceCommand, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(ExitSkipLevel, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(ExitSkipLevelEnable, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(ExitSkip, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(KeepGpios, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(SecondRootBridgeBus, BoardKeyNumber, 0xFF, FALSE, 0),
    QEMU_BOARD_KEY(MultiBridgeIndex, BoardKeyNumber, MULTI_BRIDGE_MAX_ENTRIES - 1, FALSE, 0),
    QEMU_BOARD_KEY(ForcePowerGpio, BoardKeyNumber, 0xFFFFFFFF, FALSE, 0),
    QEMU_BOARD_KEY(Rtd3PowerGpio, BoardKeyNumber, 0xFFFFFFFF, FALSE, 0),
    QEMU_BOARD_KEY(ThunderboltSsdt, BoardKeyNumber, 1, FALSE, 1),
    QEMU_BOARD_KEY(QEventSsdt, BoardKeyNumber, 1, FALSE, 1),
    QEMU_BOARD_KEY(Rtd3Ssdt, BoardKeyNumber, 1, FALSE, 1),
};
constexpr UINTN BOARD_KEY_COUNT = sizeof(mBoardKeys) / sizeof(mBoardKeys[0]);

const CHAR8 *BoardFaultText(BOARD_FAULT Fault) {
  switch (Fault) {
    case BoardFaultNone: return "no fault";
    case BoardFaultEmpty: return "the board description is empty";
    case BoardFaultNotKeyValue: return "not a Key=Value line";
    case BoardFaultUnknownKey: return "unknown key";
    case BoardFaultRepeatedKey: return "key given twice";
    case BoardFaultNotANumber: return "not a decimal or 0x hexadecimal number";
    case BoardFaultOutOfRange: return "value too large for the field";
    case BoardFaultNotAnAcpiName: return "not an ACPI name (A-Z or _ first, then A-Z, 0-9 or _)";
    case BoardFaultMissingKey: return "required key missing";
  }
  return "?";
}

VOID BoardTextEscape(const CHAR8 *Text, UINTN Length, CHAR8 *Out, UINTN Size) {
  static const CHAR8 Hex[] = "0123456789ABCDEF";
  if (Size == 0) {
    return;
  }
  UINTN At = 0;
  for (UINTN I = 0; I < Length; I++) {
    UINT8 C = (UINT8)Text[I];
    BOOLEAN Plain = C >= 0x20 && C <= 0x7E && C != '\\';
    UINTN Need = Plain ? 1 : 4;
    // What is left after this byte needs room for "..." behind it.
    UINTN Room = I + 1 < Length ? 3 : 0;
    if (At + Need + Room > Size - 1) {
      for (UINTN D = 0; D < 3 && At < Size - 1; D++) {
        Out[At++] = '.';
      }
      break;
    }
    if (Plain) {
      Out[At++] = (CHAR8)C;
    } else {
      Out[At++] = '\\';
      Out[At++] = 'x';
      Out[At++] = Hex[C >> 4];
      Out[At++] = Hex[C & 0xF];
    }
  }
  Out[At] = 0;
}

static BOOLEAN IsBlank(CHAR8 C) { return C == ' ' || C == '\t'; }

static BOOLEAN SameText(const CHAR8 *A, UINTN Length, const CHAR8 *B) {
  UINTN I = 0;
  while (I < Length && B[I] != 0 && A[I] == B[I]) {
    I++;
  }
  return I == Length && B[I] == 0;
}

// Decimal or 0x hexadecimal; a value past 32 bits reads as 2^32, which no
// field takes.
static BOOLEAN ParseNumber(const CHAR8 *Text, UINTN Length, UINT64 *Value) {
  UINT32 Base = 10;
  UINTN I = 0;
  if (Length > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    I = 2;
  }
  if (I == Length) {
    return FALSE;
  }
  UINT64 Result = 0;
  for (; I < Length; I++) {
    CHAR8 C = Text[I];
    UINT32 Digit = C >= '0' && C <= '9'   ? (UINT32)(C - '0')
                   : C >= 'a' && C <= 'f' ? (UINT32)(C - 'a' + 10)
                   : C >= 'A' && C <= 'F' ? (UINT32)(C - 'A' + 10)
                                          : 99;
    if (Digit >= Base) {
      return FALSE;
    }
    Result = Result * Base + Digit;
    if (Result > 0xFFFFFFFFULL) {
      Result = 0x100000000ULL;
    }
  }
  *Value = Result;
  return TRUE;
}

static BOOLEAN IsAcpiName(const CHAR8 *Text, UINTN Length) {
  if (Length != 4) {
    return FALSE;
  }
  for (UINTN I = 0; I < 4; I++) {
    CHAR8 C = Text[I];
    if (!((C >= 'A' && C <= 'Z') || C == '_' || (I > 0 && C >= '0' && C <= '9'))) {
      return FALSE;
    }
  }
  return TRUE;
}

static VOID StoreField(VOID *Fields, const BOARD_KEY *Key, UINT32 Value) {
  UINT8 *Field = (UINT8 *)Fields + Key->Offset;
  for (UINTN I = 0; I < Key->Width; I++) {
    Field[I] = (UINT8)(Value >> (8 * I));
  }
}

static BOOLEAN Fail(BOARD_ERROR *Error, BOARD_FAULT Fault, UINTN Line, const CHAR8 *Key, UINTN KeyLength) {
  *Error = {Fault, Line, Key, KeyLength};
  return FALSE;
}

// One "Key=Value" line (blanks around both already allowed for).
static BOOLEAN ApplyLine(const CHAR8 *Line, UINTN Length, UINTN Number, const BOARD_KEY *Keys, UINTN KeyCount,
                         BOOLEAN *Seen, VOID *Fields, BOARD_ERROR *Error) {
  UINTN Equals = 0;
  while (Equals < Length && Line[Equals] != '=') {
    Equals++;
  }
  UINTN KeyEnd = Equals;
  while (KeyEnd > 0 && IsBlank(Line[KeyEnd - 1])) {
    KeyEnd--;
  }
  if (Equals == Length || KeyEnd == 0) {
    return Fail(Error, BoardFaultNotKeyValue, Number, Line, KeyEnd);
  }
  UINTN Start = Equals + 1;
  while (Start < Length && IsBlank(Line[Start])) {
    Start++;
  }
  const CHAR8 *Value = Line + Start;
  UINTN ValueLength = Length - Start;
  UINTN K = 0;
  while (K < KeyCount && !SameText(Line, KeyEnd, Keys[K].Name)) {
    K++;
  }
  if (K == KeyCount) {
    return Fail(Error, BoardFaultUnknownKey, Number, Line, KeyEnd);
  }
  if (Seen[K]) {
    return Fail(Error, BoardFaultRepeatedKey, Number, Line, KeyEnd);
  }
  Seen[K] = TRUE;
  const BOARD_KEY *Key = &Keys[K];
  if (Key->Kind == BoardKeyAcpiName) {
    if (!IsAcpiName(Value, ValueLength)) {
      return Fail(Error, BoardFaultNotAnAcpiName, Number, Line, KeyEnd);
    }
    StoreField(Fields, Key,
               (UINT32)(UINT8)Value[0] | ((UINT32)(UINT8)Value[1] << 8) | ((UINT32)(UINT8)Value[2] << 16) |
                   ((UINT32)(UINT8)Value[3] << 24));
    return TRUE;
  }
  UINT64 Parsed = 0;
  if (!ParseNumber(Value, ValueLength, &Parsed)) {
    return Fail(Error, BoardFaultNotANumber, Number, Line, KeyEnd);
  }
  if (Parsed > Key->Max) {
    return Fail(Error, BoardFaultOutOfRange, Number, Line, KeyEnd);
  }
  StoreField(Fields, Key, (UINT32)Parsed);
  return TRUE;
}

BOOLEAN ParseKeyValueText(const CHAR8 *Text, UINTN Size, const BOARD_KEY *Keys, UINTN KeyCount, BOOLEAN *Seen,
                          VOID *Fields, BOARD_ERROR *Error) {
  *Error = {BoardFaultNone, 0, NULL, 0};
  // A byte-order mark is no part of the first key (editors add one).
  UINTN Start = 0;
  if (Size >= 3 && (UINT8)Text[0] == 0xEF && (UINT8)Text[1] == 0xBB && (UINT8)Text[2] == 0xBF) {
    Start = 3;
  }
  if (Size == Start) {
    return Fail(Error, BoardFaultEmpty, 0, NULL, 0);
  }
  for (UINTN K = 0; K < KeyCount; K++) {
    Seen[K] = FALSE;
    StoreField(Fields, &Keys[K], Keys[K].Default);
  }
  UINTN LineNumber = 1;
  for (UINTN I = Start; I <= Size; I++) {
    if (I < Size && Text[I] != '\n') {
      continue;
    }
    UINTN First = Start;
    UINTN End = I;
    if (End > First && Text[End - 1] == '\r') {
      End--;
    }
    while (First < End && IsBlank(Text[First])) {
      First++;
    }
    while (End > First && IsBlank(Text[End - 1])) {
      End--;
    }
    if (End > First && Text[First] != '#' &&
        !ApplyLine(Text + First, End - First, LineNumber, Keys, KeyCount, Seen, Fields, Error)) {
      return FALSE;
    }
    Start = I + 1;
    LineNumber++;
  }
  for (UINTN K = 0; K < KeyCount; K++) {
    if (Keys[K].Required && !Seen[K]) {
      const CHAR8 *Name = Keys[K].Name;
      UINTN Length = 0;
      while (Name[Length] != 0) {
        Length++;
      }
      return Fail(Error, BoardFaultMissingKey, 0, Name, Length);
    }
  }
  return TRUE;
}

BOOLEAN ParseBoardDescription(const CHAR8 *Text, UINTN Size, QEMU_BOARD *Board, BOARD_ERROR *Error) {
  BOOLEAN Seen[BOARD_KEY_COUNT];
  return ParseKeyValueText(Text, Size, mBoardKeys, BOARD_KEY_COUNT, Seen, Board, Error);
}

static VOID SetSignature(UINT8 *Header, UINT32 Signature) {
  for (UINTN I = 0; I < 4; I++) {
    Header[I] = (UINT8)(Signature >> (8 * I));
  }
}

VOID FillBoardTables(const QEMU_BOARD *Board, UINT32 PcieMmioBase, BOARD_TABLES *Tables) {
  *Tables = {};
  Tables->Main.PcieMmioBase = PcieMmioBase;
  Tables->Main.QEventSelect = Board->QEventSelect;
  Tables->Main.CommandPort = Board->CommandPort;

  THUNDERBOLT_TABLE *Tb = &Tables->Thunderbolt;
  SetSignature(Tb->Header, THUNDERBOLT_TABLE_SIGNATURE);
  Tb->TbEnable = Board->TbEnable;
  Tb->PortTag = Board->PortTag;
  Tb->MultiBridgeIndex = Board->MultiBridgeIndex;
  Tb->RootPortDevice = Board->RootPortDevice;
  Tb->RootPortFunction = Board->RootPortFunction;
  Tb->ForcePowerGpio = Board->ForcePowerGpio;
  Tb->EventType = Board->EventType;
  Tb->EventPin = Board->EventPin;
  Tb->Rtd3Level = Board->Rtd3Level;
  Tb->Rtd3PowerGpio = Board->Rtd3PowerGpio;
  Tb->RootPortBus = 0;
  Tb->ResourceCommand = Board->ResourceCommand;
  Tb->ExitSkipLevel = Board->ExitSkipLevel;
  Tb->ExitSkipLevelEnable = Board->ExitSkipLevelEnable;
  Tb->ExitSkip = Board->ExitSkip;

  SetSignature(Tables->MultiBridge.Header, MULTI_BRIDGE_TABLE_SIGNATURE);
  UINTN Bridges = 1;
  if (Board->SecondRootBridgeBus == 0) {
    Tables->MultiBridge.Entry[0] = {0, {0, 0}, 0, 0xFF, 0};
  } else {
    Tables->MultiBridge.Entry[0] = {0, {0, 0}, 0, (UINT16)(Board->SecondRootBridgeBus - 1), 0};
    Tables->MultiBridge.Entry[1] = {0, {0, 0}, Board->SecondRootBridgeBus, 0xFF, 0};
    Bridges = 2;
  }
  for (UINTN I = Bridges; I < MULTI_BRIDGE_MAX_ENTRIES; I++) {
    Tables->MultiBridge.Entry[I].EntryTag = MULTI_BRIDGE_END_TAG;
  }
  SetSignature(Tables->Aux.Header, THUNDERBOLT_AUX_TABLE_SIGNATURE);
  Tables->Aux.KeepGpios = Board->KeepGpios;
}
