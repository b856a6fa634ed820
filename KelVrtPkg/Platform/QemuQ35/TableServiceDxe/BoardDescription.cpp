// Reading the board description into QEMU_BOARD, and the flat Key=Value
// files by the same line rules.
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"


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
    case BoardFaultIndexOutOfRange: return "index out of range (multi_bridge 0-15, event_pin_to_gpe 0-255)";
    case BoardFaultNotATableValue: return "a table is null (multi_bridge also []); give its fields as TABLE.FIELD=VALUE";
    case BoardFaultTableAndFields: return "the table is given as null (or []) and by its fields too";
    case BoardFaultEntryGap: return "multi_bridge entries run from 0 without a gap; an entry before this one is missing";
    case BoardFaultEntryWithoutBusBase: return "multi_bridge entry without bus_base";
    case BoardFaultEntryWithoutBusLimit: return "multi_bridge entry without bus_limit";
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

// Length bytes of A are the whole of the NUL-ended B.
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
  // A bare "0x" is too short for the prefix, is read as decimal and fails at the x.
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
    // Pinning the result keeps a long digit string from wrapping round to a small, acceptable
    // number. Later digits are still checked, so a bad one is still reported as not a number.
    if (Result > 0xFFFFFFFFULL) {
      Result = 0x100000000ULL;
    }
  }
  *Value = Result;
  return TRUE;
}

// Short names are refused, not padded: "GPP" fails, "GPP_" passes.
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

// Returns FALSE so that callers can return its result directly. Key may point into the description
// text, which has no terminator there: use KeyLength, and keep the text alive as long as the
// error.
static BOOLEAN Fail(BOARD_ERROR *Error, BOARD_FAULT Fault, UINTN Line, const CHAR8 *Key, UINTN KeyLength) {
  *Error = {Fault, Line, Key, KeyLength};
  return FALSE;
}

// ---- The lines: what every Key=Value file of the platform shares.

// One "Key=Value" line, blanks around both taken off.
typedef BOOLEAN (*KEY_VALUE_APPLY)(VOID *Context, const CHAR8 *Key, UINTN KeyLength, const CHAR8 *Value,
                                   UINTN ValueLength, UINTN Line, BOARD_ERROR *Error);

static BOOLEAN SplitLine(const CHAR8 *Line, UINTN Length, UINTN Number, KEY_VALUE_APPLY Apply, VOID *Context,
                         BOARD_ERROR *Error) {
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
  return Apply(Context, Line, KeyEnd, Line + Start, Length - Start, Number, Error);
}

static BOOLEAN ForEachKeyValue(const CHAR8 *Text, UINTN Size, KEY_VALUE_APPLY Apply, VOID *Context,
                               BOARD_ERROR *Error) {
  *Error = {BoardFaultNone, 0, NULL, 0};
  // A byte-order mark is no part of the first key (editors add one).
  UINTN Start = 0;
  if (Size >= 3 && (UINT8)Text[0] == 0xEF && (UINT8)Text[1] == 0xBB && (UINT8)Text[2] == 0xBF) {
    Start = 3;
  }
  if (Size == Start) {
    return Fail(Error, BoardFaultEmpty, 0, NULL, 0);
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
    if (End > First && Text[First] != '#' && !SplitLine(Text + First, End - First, LineNumber, Apply, Context, Error)) {
      return FALSE;
    }
    Start = I + 1;
    LineNumber++;
  }
  return TRUE;
}

static UINT32 AcpiNameValue(const CHAR8 *Value) {
  return KEL_VRT_SIGNATURE_32(Value[0], Value[1], Value[2], Value[3]);
}

// ---- Flat Key=Value files (keys from a BOARD_KEY table)

struct FLAT_KEYS {
  const BOARD_KEY *Keys;
  UINTN KeyCount;
  BOOLEAN *Seen;
  VOID *Fields;
};

static BOOLEAN ApplyFlatKey(VOID *Context, const CHAR8 *Key, UINTN KeyLength, const CHAR8 *Value, UINTN ValueLength,
                            UINTN Line, BOARD_ERROR *Error) {
  FLAT_KEYS *Flat = (FLAT_KEYS *)Context;
  UINTN K = 0;
  while (K < Flat->KeyCount && !SameText(Key, KeyLength, Flat->Keys[K].Name)) {
    K++;
  }
  if (K == Flat->KeyCount) {
    return Fail(Error, BoardFaultUnknownKey, Line, Key, KeyLength);
  }
  if (Flat->Seen[K]) {
    return Fail(Error, BoardFaultRepeatedKey, Line, Key, KeyLength);
  }
  Flat->Seen[K] = TRUE;
  const BOARD_KEY *Entry = &Flat->Keys[K];
  if (Entry->Kind == BoardKeyAcpiName) {
    if (!IsAcpiName(Value, ValueLength)) {
      return Fail(Error, BoardFaultNotAnAcpiName, Line, Key, KeyLength);
    }
    StoreField(Flat->Fields, Entry, AcpiNameValue(Value));
    return TRUE;
  }
  UINT64 Parsed = 0;
  if (!ParseNumber(Value, ValueLength, &Parsed)) {
    return Fail(Error, BoardFaultNotANumber, Line, Key, KeyLength);
  }
  if (Parsed > Entry->Max) {
    return Fail(Error, BoardFaultOutOfRange, Line, Key, KeyLength);
  }
  StoreField(Flat->Fields, Entry, (UINT32)Parsed);
  return TRUE;
}

BOOLEAN ParseKeyValueText(const CHAR8 *Text, UINTN Size, const BOARD_KEY *Keys, UINTN KeyCount, BOOLEAN *Seen,
                          VOID *Fields, BOARD_ERROR *Error) {
  for (UINTN K = 0; K < KeyCount; K++) {
    Seen[K] = FALSE;
    StoreField(Fields, &Keys[K], Keys[K].Default);
  }
  FLAT_KEYS Flat = {Keys, KeyCount, Seen, Fields};
  if (!ForEachKeyValue(Text, Size, ApplyFlatKey, &Flat, Error)) {
    return FALSE;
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

// ---- The board description: paths in the board file's names

// A field of a packed table, named as the board file names it.
struct TABLE_FIELD {
  const CHAR8 *Name;
  UINT8 Width;
  UINT8 Offset;
};

#define QEMU_TABLE_FIELD(Table, CName, BoardName) {BoardName, sizeof(Table::CName), OFFSET_OF(Table, CName)},
#define QEMU_MAIN_FIELD(CName, BoardName) QEMU_TABLE_FIELD(PLATFORM_MAIN_TABLE, CName, BoardName)
#define QEMU_THUNDERBOLT_FIELD(CName, BoardName) QEMU_TABLE_FIELD(THUNDERBOLT_TABLE, CName, BoardName)
#define QEMU_ENTRY_FIELD(CName, HostName, BoardName) QEMU_TABLE_FIELD(MULTI_BRIDGE_ENTRY, CName, BoardName)
#define QEMU_AUX_FIELD(CName, BoardName) QEMU_TABLE_FIELD(THUNDERBOLT_AUX_TABLE, CName, BoardName)

static const TABLE_FIELD mMainFields[] = {KEL_VRT_MAIN_TABLE_FIELDS(QEMU_MAIN_FIELD)};
static const TABLE_FIELD mThunderboltFields[] = {KEL_VRT_THUNDERBOLT_TABLE_FIELDS(QEMU_THUNDERBOLT_FIELD)};
static const TABLE_FIELD mEntryFields[] = {KEL_VRT_MULTI_BRIDGE_ENTRY_FIELDS(QEMU_ENTRY_FIELD)};
static const TABLE_FIELD mAuxFields[] = {KEL_VRT_AUX_TABLE_FIELDS(QEMU_AUX_FIELD)};
#define QEMU_COUNT(Array) (sizeof(Array) / sizeof((Array)[0]))
constexpr UINTN ENTRY_BUS_BASE = 1;  // mEntryFields' order: tag, bus_base, bus_limit
constexpr UINTN ENTRY_BUS_LIMIT = 2;

// A key as written, kept for a fault found after the last line.
struct WHERE {
  const CHAR8 *Key;
  UINTN KeyLength;
  UINTN Line;
};

// A table given by its fields (or as a whole, null or []); which fields.
struct TABLE_SEEN {
  BOOLEAN Whole;
  BOOLEAN AnyField;
  BOOLEAN Field[16];
};

struct DESCRIPTION {
  QEMU_BOARD *Board;
  TABLE_SEEN Main;
  TABLE_SEEN Thunderbolt;
  TABLE_SEEN Aux;
  TABLE_SEEN MultiBridge;  // Whole and AnyField only
  BOOLEAN EmptyList;       // multi_bridge=[]
  TABLE_SEEN Entry[MULTI_BRIDGE_MAX_ENTRIES];
  WHERE EntryAt[MULTI_BRIDGE_MAX_ENTRIES];  // each entry's first key
  BOOLEAN AslName;
  BOOLEAN Pin[256];
};

static_assert(QEMU_COUNT(mThunderboltFields) <= 16 && QEMU_COUNT(mMainFields) <= 16, "TABLE_SEEN holds the fields");

// The part of a key before the first '.', and what follows it.
struct PATH {
  const CHAR8 *Head;
  UINTN HeadLength;
  const CHAR8 *Rest;  // NULL: no '.'
  UINTN RestLength;
};

static PATH SplitPath(const CHAR8 *Key, UINTN Length) {
  UINTN Dot = 0;
  while (Dot < Length && Key[Dot] != '.') {
    Dot++;
  }
  if (Dot == Length) {
    return {Key, Length, NULL, 0};
  }
  return {Key, Dot, Key + Dot + 1, Length - Dot - 1};
}

// Stores Value into the field of Fields that Name names, in Table.
static BOOLEAN ApplyField(const TABLE_FIELD *Fields, UINTN Count, TABLE_SEEN *Seen, VOID *Table, const CHAR8 *Name,
                          UINTN NameLength, const CHAR8 *Value, UINTN ValueLength, const WHERE &At, BOARD_ERROR *Error) {
  UINTN F = 0;
  while (F < Count && !SameText(Name, NameLength, Fields[F].Name)) {
    F++;
  }
  if (F == Count) {
    return Fail(Error, BoardFaultUnknownKey, At.Line, At.Key, At.KeyLength);
  }
  if (Seen->Field[F]) {
    return Fail(Error, BoardFaultRepeatedKey, At.Line, At.Key, At.KeyLength);
  }
  if (Seen->Whole) {
    return Fail(Error, BoardFaultTableAndFields, At.Line, At.Key, At.KeyLength);
  }
  UINT64 Parsed = 0;
  if (!ParseNumber(Value, ValueLength, &Parsed)) {
    return Fail(Error, BoardFaultNotANumber, At.Line, At.Key, At.KeyLength);
  }
  if (Parsed > (0xFFFFFFFFULL >> (32 - 8 * Fields[F].Width))) {
    return Fail(Error, BoardFaultOutOfRange, At.Line, At.Key, At.KeyLength);
  }
  Seen->Field[F] = TRUE;
  Seen->AnyField = TRUE;
  UINT8 *Bytes = (UINT8 *)Table + Fields[F].Offset;
  for (UINTN I = 0; I < Fields[F].Width; I++) {
    Bytes[I] = (UINT8)(Parsed >> (8 * I));
  }
  return TRUE;
}

// "TABLE=null" (and "multi_bridge=[]").
static BOOLEAN ApplyWhole(TABLE_SEEN *Seen, BOOLEAN ListAllowed, BOOLEAN *EmptyList, const CHAR8 *Value,
                          UINTN ValueLength, const WHERE &At, BOARD_ERROR *Error) {
  BOOLEAN Null = SameText(Value, ValueLength, "null");
  BOOLEAN Empty = ListAllowed && SameText(Value, ValueLength, "[]");
  if (!Null && !Empty) {
    return Fail(Error, BoardFaultNotATableValue, At.Line, At.Key, At.KeyLength);
  }
  if (Seen->Whole) {
    return Fail(Error, BoardFaultRepeatedKey, At.Line, At.Key, At.KeyLength);
  }
  if (Seen->AnyField) {
    return Fail(Error, BoardFaultTableAndFields, At.Line, At.Key, At.KeyLength);
  }
  Seen->Whole = TRUE;
  if (EmptyList != NULL) {
    *EmptyList = Empty;
  }
  return TRUE;
}

// "N.FIELD" of a multi_bridge entry.
static BOOLEAN ApplyEntry(DESCRIPTION *D, const CHAR8 *Path, UINTN Length, const CHAR8 *Value, UINTN ValueLength,
                          const WHERE &At, BOARD_ERROR *Error) {
  PATH Index = SplitPath(Path, Length);
  UINT64 N = 0;
  if (Index.Rest == NULL || !ParseNumber(Index.Head, Index.HeadLength, &N)) {
    return Fail(Error, BoardFaultUnknownKey, At.Line, At.Key, At.KeyLength);
  }
  if (N >= MULTI_BRIDGE_MAX_ENTRIES) {
    return Fail(Error, BoardFaultIndexOutOfRange, At.Line, At.Key, At.KeyLength);
  }
  if (D->MultiBridge.Whole) {
    return Fail(Error, BoardFaultTableAndFields, At.Line, At.Key, At.KeyLength);
  }
  if (!ApplyField(mEntryFields, QEMU_COUNT(mEntryFields), &D->Entry[N], &D->Board->MultiBridge.Entry[N], Index.Rest,
                  Index.RestLength, Value, ValueLength, At, Error)) {
    return FALSE;
  }
  if (D->EntryAt[N].Key == NULL) {
    D->EntryAt[N] = At;
  }
  D->MultiBridge.AnyField = TRUE;
  return TRUE;
}

static BOOLEAN ApplyPin(DESCRIPTION *D, const CHAR8 *Pin, UINTN PinLength, const CHAR8 *Value, UINTN ValueLength,
                        const WHERE &At, BOARD_ERROR *Error) {
  UINT64 N = 0;
  if (!ParseNumber(Pin, PinLength, &N)) {
    return Fail(Error, BoardFaultUnknownKey, At.Line, At.Key, At.KeyLength);
  }
  if (N > 0xFF) {
    return Fail(Error, BoardFaultIndexOutOfRange, At.Line, At.Key, At.KeyLength);
  }
  if (D->Pin[N]) {
    return Fail(Error, BoardFaultRepeatedKey, At.Line, At.Key, At.KeyLength);
  }
  UINT64 Event = 0;
  if (!ParseNumber(Value, ValueLength, &Event)) {
    return Fail(Error, BoardFaultNotANumber, At.Line, At.Key, At.KeyLength);
  }
  if (Event > 0xFF) {
    return Fail(Error, BoardFaultOutOfRange, At.Line, At.Key, At.KeyLength);
  }
  D->Pin[N] = TRUE;
  D->Board->EventPinToGpe[N] = (UINT8)Event;
  return TRUE;
}

static BOOLEAN ApplyBoardKey(VOID *Context, const CHAR8 *Key, UINTN KeyLength, const CHAR8 *Value, UINTN ValueLength,
                             UINTN Line, BOARD_ERROR *Error) {
  DESCRIPTION *D = (DESCRIPTION *)Context;
  QEMU_BOARD *B = D->Board;
  WHERE At = {Key, KeyLength, Line};
  PATH P = SplitPath(Key, KeyLength);
  BOOLEAN Leaf = P.Rest == NULL;
  if (SameText(P.Head, P.HeadLength, "platform") && !Leaf) {
    return ApplyField(mMainFields, QEMU_COUNT(mMainFields), &D->Main, &B->Main, P.Rest, P.RestLength, Value,
                      ValueLength, At, Error);
  }
  if (SameText(P.Head, P.HeadLength, "thunderbolt")) {
    return Leaf ? ApplyWhole(&D->Thunderbolt, FALSE, NULL, Value, ValueLength, At, Error)
                : ApplyField(mThunderboltFields, QEMU_COUNT(mThunderboltFields), &D->Thunderbolt, &B->Thunderbolt,
                             P.Rest, P.RestLength, Value, ValueLength, At, Error);
  }
  if (SameText(P.Head, P.HeadLength, "aux")) {
    return Leaf ? ApplyWhole(&D->Aux, FALSE, NULL, Value, ValueLength, At, Error)
                : ApplyField(mAuxFields, QEMU_COUNT(mAuxFields), &D->Aux, &B->Aux, P.Rest, P.RestLength, Value,
                             ValueLength, At, Error);
  }
  if (SameText(P.Head, P.HeadLength, "multi_bridge")) {
    return Leaf ? ApplyWhole(&D->MultiBridge, TRUE, &D->EmptyList, Value, ValueLength, At, Error)
                : ApplyEntry(D, P.Rest, P.RestLength, Value, ValueLength, At, Error);
  }
  if (SameText(P.Head, P.HeadLength, "event_pin_to_gpe") && !Leaf) {
    return ApplyPin(D, P.Rest, P.RestLength, Value, ValueLength, At, Error);
  }
  if (SameText(Key, KeyLength, "root_port_asl_name")) {
    if (D->AslName) {
      return Fail(Error, BoardFaultRepeatedKey, Line, Key, KeyLength);
    }
    if (!IsAcpiName(Value, ValueLength)) {
      return Fail(Error, BoardFaultNotAnAcpiName, Line, Key, KeyLength);
    }
    D->AslName = TRUE;
    B->RootPortAslName = AcpiNameValue(Value);
    return TRUE;
  }
  return Fail(Error, BoardFaultUnknownKey, Line, Key, KeyLength);
}

static VOID SetHeader(UINT8 *Header, UINT32 Signature, UINT32 Length) {
  for (UINTN I = 0; I < 4; I++) {
    Header[I] = (UINT8)(Signature >> (8 * I));
    Header[4 + I] = (UINT8)(Length >> (8 * I));
  }
}

// The board file's defaults: KelVrtBoardFields.h.
static VOID SetDefaults(QEMU_BOARD *B) {
  *B = {};
  B->Main.PcieMmioBase = KEL_VRT_BOARD_DEFAULT_PCIE_MMIO_BASE;
  B->Main.CommandPort = KEL_VRT_BOARD_DEFAULT_COMMAND_PORT;
  SetHeader(B->Thunderbolt.Header, THUNDERBOLT_TABLE_SIGNATURE, sizeof(B->Thunderbolt));
  SetHeader(B->MultiBridge.Header, MULTI_BRIDGE_TABLE_SIGNATURE, sizeof(B->MultiBridge));
  SetHeader(B->Aux.Header, THUNDERBOLT_AUX_TABLE_SIGNATURE, sizeof(B->Aux));
  B->RootPortAslName = KEL_VRT_BOARD_DEFAULT_ROOT_PORT_ASL_NAME;
  for (UINTN Pin = 0; Pin < 256; Pin++) {
    B->EventPinToGpe[Pin] = (UINT8)Pin;
  }
}

// After the last line: which tables there are, and the "$A07" entries
// whole and without a gap.
static BOOLEAN FinishTables(DESCRIPTION *D, BOARD_ERROR *Error) {
  QEMU_BOARD *B = D->Board;
  B->HasThunderbolt = !D->Thunderbolt.Whole;
  B->HasAux = D->Aux.AnyField;
  B->HasMultiBridge = D->MultiBridge.AnyField || D->EmptyList;
  UINTN Count = 0;
  for (UINTN N = 0; N < MULTI_BRIDGE_MAX_ENTRIES; N++) {
    if (D->Entry[N].AnyField) {
      Count = N + 1;
    }
  }
  for (UINTN N = 0; N < Count; N++) {
    const WHERE &At = D->EntryAt[N];
    if (!D->Entry[N].AnyField) {
      const WHERE &Next = D->EntryAt[Count - 1];
      return Fail(Error, BoardFaultEntryGap, Next.Line, Next.Key, Next.KeyLength);
    }
    if (!D->Entry[N].Field[ENTRY_BUS_BASE]) {
      return Fail(Error, BoardFaultEntryWithoutBusBase, At.Line, At.Key, At.KeyLength);
    }
    if (!D->Entry[N].Field[ENTRY_BUS_LIMIT]) {
      return Fail(Error, BoardFaultEntryWithoutBusLimit, At.Line, At.Key, At.KeyLength);
    }
  }
  B->MultiBridgeCount = (UINT8)Count;
  if (Count < MULTI_BRIDGE_MAX_ENTRIES) {
    B->MultiBridge.Entry[Count].EntryTag = MULTI_BRIDGE_END_TAG;
  }
  return TRUE;
}

BOOLEAN ParseBoardDescription(const CHAR8 *Text, UINTN Size, QEMU_BOARD *Board, BOARD_ERROR *Error) {
  SetDefaults(Board);
  DESCRIPTION D = {};
  D.Board = Board;
  return ForEachKeyValue(Text, Size, ApplyBoardKey, &D, Error) && FinishTables(&D, Error);
}

UINT8 BoardEventPinToGpe(const QEMU_BOARD *Board, UINT8 Pin) { return Board->EventPinToGpe[Pin]; }
