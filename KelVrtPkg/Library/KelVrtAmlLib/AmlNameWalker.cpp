// A recursive-descent reader of AML term lists that offers every NameSeg of every NameString.
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"

namespace {

// Deeper nesting than this is taken as a malformed table; it bounds the stack.
constexpr UINTN AML_MAX_DEPTH = 64;

constexpr UINT8 AML_ZERO_OP = 0x00;
constexpr UINT8 AML_ONE_OP = 0x01;
constexpr UINT8 AML_ALIAS_OP = 0x06;
constexpr UINT8 AML_NAME_OP = 0x08;
constexpr UINT8 AML_BYTE_PREFIX = 0x0A;
constexpr UINT8 AML_WORD_PREFIX = 0x0B;
constexpr UINT8 AML_DWORD_PREFIX = 0x0C;
constexpr UINT8 AML_STRING_PREFIX = 0x0D;
constexpr UINT8 AML_QWORD_PREFIX = 0x0E;
constexpr UINT8 AML_SCOPE_OP = 0x10;
constexpr UINT8 AML_BUFFER_OP = 0x11;
constexpr UINT8 AML_PACKAGE_OP = 0x12;
constexpr UINT8 AML_VAR_PACKAGE_OP = 0x13;
constexpr UINT8 AML_METHOD_OP = 0x14;
constexpr UINT8 AML_EXTERNAL_OP = 0x15;
constexpr UINT8 AML_DUAL_NAME_PREFIX = 0x2E;
constexpr UINT8 AML_MULTI_NAME_PREFIX = 0x2F;
constexpr UINT8 AML_EXT_OP_PREFIX = 0x5B;
constexpr UINT8 AML_ROOT_CHAR = 0x5C;
constexpr UINT8 AML_PARENT_PREFIX_CHAR = 0x5E;
constexpr UINT8 AML_MATCH_OP = 0x89;
constexpr UINT8 AML_IF_OP = 0xA0;
constexpr UINT8 AML_ELSE_OP = 0xA1;
constexpr UINT8 AML_WHILE_OP = 0xA2;
constexpr UINT8 AML_ONES_OP = 0xFF;

// Second bytes after AML_EXT_OP_PREFIX.
constexpr UINT8 AML_EXT_MUTEX_OP = 0x01;
constexpr UINT8 AML_EXT_EVENT_OP = 0x02;
constexpr UINT8 AML_EXT_ACQUIRE_OP = 0x23;
constexpr UINT8 AML_EXT_FATAL_OP = 0x32;
constexpr UINT8 AML_EXT_REGION_OP = 0x80;
constexpr UINT8 AML_EXT_FIELD_OP = 0x81;
constexpr UINT8 AML_EXT_DEVICE_OP = 0x82;
constexpr UINT8 AML_EXT_PROCESSOR_OP = 0x83;
constexpr UINT8 AML_EXT_POWER_RES_OP = 0x84;
constexpr UINT8 AML_EXT_THERMAL_ZONE_OP = 0x85;
constexpr UINT8 AML_EXT_INDEX_FIELD_OP = 0x86;
constexpr UINT8 AML_EXT_BANK_FIELD_OP = 0x87;
constexpr UINT8 AML_EXT_DATA_REGION_OP = 0x88;

// Field list elements other than a NamedField.
constexpr UINT8 AML_FIELD_RESERVED = 0x00;
constexpr UINT8 AML_FIELD_ACCESS = 0x01;
constexpr UINT8 AML_FIELD_CONNECT = 0x02;
constexpr UINT8 AML_FIELD_EXTENDED_ACCESS = 0x03;

// Operand shape of the opcodes whose operands are all terms.
constexpr INT32 AML_NOT_SIMPLE = -1;

struct AML_WALK {
  const UINT8 *Table;
  UINTN Pos;
  UINTN Depth;
  AML_NAME_VISITOR Visitor;
  VOID *Context;
};

BOOLEAN IsLeadNameChar(UINT8 Char) { return (Char >= 'A' && Char <= 'Z') || Char == '_'; }

BOOLEAN IsNameChar(UINT8 Char) { return IsLeadNameChar(Char) || (Char >= '0' && Char <= '9'); }

BOOLEAN SkipBytes(AML_WALK *Walk, UINTN Count, UINTN End) {
  if (Count > End - Walk->Pos) {
    return FALSE;
  }
  Walk->Pos += Count;
  return TRUE;
}

BOOLEAN ReadByte(AML_WALK *Walk, UINTN End, UINT8 *Value) {
  if (Walk->Pos >= End) {
    return FALSE;
  }
  *Value = Walk->Table[Walk->Pos++];
  return TRUE;
}

// PkgLength: the lead byte's bits 7-6 count the bytes that follow. Alone, its
// bits 5-0 are the length; with followers, its bits 3-0 are the low nibble.
BOOLEAN ReadPkgLength(AML_WALK *Walk, UINTN End, UINTN *Length) {
  UINT8 Lead;
  if (!ReadByte(Walk, End, &Lead)) {
    return FALSE;
  }
  UINTN Followers = Lead >> 6;
  if (Followers == 0) {
    *Length = Lead & 0x3F;
    return TRUE;
  }
  if ((Lead & 0x30) != 0) {
    return FALSE;
  }
  UINTN Value = Lead & 0x0F;
  for (UINTN Index = 0; Index < Followers; Index++) {
    UINT8 Next;
    if (!ReadByte(Walk, End, &Next)) {
      return FALSE;
    }
    Value |= (UINTN)Next << (4 + 8 * Index);
  }
  *Length = Value;
  return TRUE;
}

// A package length counts from its own first byte; the package must end
// inside its parent.
BOOLEAN ReadPackageEnd(AML_WALK *Walk, UINTN End, UINTN *PackageEnd) {
  UINTN Start = Walk->Pos;
  UINTN Length;
  if (!ReadPkgLength(Walk, End, &Length)) {
    return FALSE;
  }
  if (Length < Walk->Pos - Start || Length > End - Start) {
    return FALSE;
  }
  *PackageEnd = Start + Length;
  return TRUE;
}

BOOLEAN ReadNameSeg(AML_WALK *Walk, UINTN End) {
  UINTN Start = Walk->Pos;
  if (!SkipBytes(Walk, 4, End)) {
    return FALSE;
  }
  const UINT8 *Seg = Walk->Table + Start;
  if (!IsLeadNameChar(Seg[0]) || !IsNameChar(Seg[1]) || !IsNameChar(Seg[2]) || !IsNameChar(Seg[3])) {
    return FALSE;
  }
  if (Walk->Visitor != NULL) {
    Walk->Visitor(Walk->Context, Start);
  }
  return TRUE;
}

// NameString: an optional root or run of parent prefixes, then a NameSeg,
// a dual or multi NamePath, or the NullName.
BOOLEAN ReadNameString(AML_WALK *Walk, UINTN End) {
  if (Walk->Pos >= End) {
    return FALSE;
  }
  if (Walk->Table[Walk->Pos] == AML_ROOT_CHAR) {
    Walk->Pos++;
  } else {
    while (Walk->Pos < End && Walk->Table[Walk->Pos] == AML_PARENT_PREFIX_CHAR) {
      Walk->Pos++;
    }
  }
  UINT8 Lead;
  if (!ReadByte(Walk, End, &Lead)) {
    return FALSE;
  }
  UINTN Segments;
  if (Lead == AML_ZERO_OP) {
    return TRUE;
  } else if (Lead == AML_DUAL_NAME_PREFIX) {
    Segments = 2;
  } else if (Lead == AML_MULTI_NAME_PREFIX) {
    UINT8 Count;
    if (!ReadByte(Walk, End, &Count) || Count == 0) {
      return FALSE;
    }
    Segments = Count;
  } else {
    Walk->Pos--;
    Segments = 1;
  }
  for (UINTN Index = 0; Index < Segments; Index++) {
    if (!ReadNameSeg(Walk, End)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsNameStringStart(UINT8 Byte) {
  return IsLeadNameChar(Byte) || Byte == AML_ROOT_CHAR || Byte == AML_PARENT_PREFIX_CHAR ||
         Byte == AML_DUAL_NAME_PREFIX || Byte == AML_MULTI_NAME_PREFIX;
}

BOOLEAN ReadTerm(AML_WALK *Walk, UINTN End);

BOOLEAN ReadTerms(AML_WALK *Walk, UINTN Count, UINTN End) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!ReadTerm(Walk, End)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Terms up to End, which must be met exactly.
BOOLEAN ReadTermList(AML_WALK *Walk, UINTN End) {
  while (Walk->Pos < End) {
    if (!ReadTerm(Walk, End)) {
      return FALSE;
    }
  }
  return Walk->Pos == End;
}

BOOLEAN ReadStringData(AML_WALK *Walk, UINTN End) {
  while (Walk->Pos < End) {
    if (Walk->Table[Walk->Pos++] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ReadFieldList(AML_WALK *Walk, UINTN End) {
  while (Walk->Pos < End) {
    UINT8 Lead = Walk->Table[Walk->Pos];
    UINTN Width;
    if (IsLeadNameChar(Lead)) {
      if (!ReadNameSeg(Walk, End) || !ReadPkgLength(Walk, End, &Width)) {
        return FALSE;
      }
    } else if (Lead == AML_FIELD_RESERVED) {
      Walk->Pos++;
      if (!ReadPkgLength(Walk, End, &Width)) {
        return FALSE;
      }
    } else if (Lead == AML_FIELD_ACCESS) {
      if (!SkipBytes(Walk, 3, End)) {
        return FALSE;
      }
    } else if (Lead == AML_FIELD_EXTENDED_ACCESS) {
      if (!SkipBytes(Walk, 4, End)) {
        return FALSE;
      }
    } else if (Lead == AML_FIELD_CONNECT) {
      Walk->Pos++;
      if (Walk->Pos < End && Walk->Table[Walk->Pos] == AML_BUFFER_OP) {
        if (!ReadTerm(Walk, End)) {
          return FALSE;
        }
      } else if (!ReadNameString(Walk, End)) {
        return FALSE;
      }
    } else {
      return FALSE;
    }
  }
  return TRUE;
}

// Operand count of the one-byte opcodes whose operands are all terms.
INT32 SimpleOperandCount(UINT8 Op) {
  switch (Op) {
  case AML_ZERO_OP: case AML_ONE_OP: case AML_ONES_OP:
  case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:  // Local0-7
  case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E:             // Arg0-6
  case 0x9F:  // Continue
  case 0xA3:  // Noop
  case 0xA5:  // Break
  case 0xCC:  // BreakPoint
    return 0;
  case 0x71:  // RefOf
  case 0x75:  // Increment
  case 0x76:  // Decrement
  case 0x83:  // DerefOf
  case 0x87:  // SizeOf
  case 0x8E:  // ObjectType
  case 0x92:  // LNot
  case 0xA4:  // Return
    return 1;
  case 0x70:  // Store
  case 0x80:  // Not
  case 0x81:  // FindSetLeftBit
  case 0x82:  // FindSetRightBit
  case 0x86:  // Notify
  case 0x90:  // LAnd
  case 0x91:  // LOr
  case 0x93:  // LEqual
  case 0x94:  // LGreater
  case 0x95:  // LLess
  case 0x96:  // ToBuffer
  case 0x97:  // ToDecimalString
  case 0x98:  // ToHexString
  case 0x99:  // ToInteger
  case 0x9D:  // CopyObject
    return 2;
  case 0x72:  // Add
  case 0x73:  // Concatenate
  case 0x74:  // Subtract
  case 0x77:  // Multiply
  case 0x79:  // ShiftLeft
  case 0x7A:  // ShiftRight
  case 0x7B:  // And
  case 0x7C:  // Nand
  case 0x7D:  // Or
  case 0x7E:  // Nor
  case 0x7F:  // Xor
  case 0x84:  // ConcatenateResTemplate
  case 0x85:  // Mod
  case 0x88:  // Index
  case 0x9C:  // ToString
    return 3;
  case 0x78:  // Divide
  case 0x9E:  // Mid
    return 4;
  default:
    return AML_NOT_SIMPLE;
  }
}

// Operand count of the extended opcodes whose operands are all terms.
INT32 SimpleExtOperandCount(UINT8 Op) {
  switch (Op) {
  case 0x30:  // Revision
  case 0x31:  // Debug
  case 0x33:  // Timer
    return 0;
  case 0x21:  // Stall
  case 0x22:  // Sleep
  case 0x24:  // Signal
  case 0x26:  // Reset
  case 0x27:  // Release
  case 0x2A:  // Unload
    return 1;
  case 0x12:  // CondRefOf
  case 0x20:  // Load
  case 0x25:  // Wait
  case 0x28:  // FromBCD
  case 0x29:  // ToBCD
    return 2;
  case 0x1F:  // LoadTable
    return 6;
  default:
    return AML_NOT_SIMPLE;
  }
}

// CreateBitField, CreateByteField, CreateWordField, CreateDWordField,
// CreateQWordField: source, index, then the new field's name.
BOOLEAN IsCreateFieldOp(UINT8 Op) { return Op == 0x8A || Op == 0x8B || Op == 0x8C || Op == 0x8D || Op == 0x8F; }

// An opcode with a package length that holds a name and then a term list,
// with Fixed bytes of raw data between the name and the list.
BOOLEAN ReadNamedScope(AML_WALK *Walk, UINTN End, UINTN Fixed) {
  UINTN PackageEnd;
  return ReadPackageEnd(Walk, End, &PackageEnd) && ReadNameString(Walk, PackageEnd) &&
         SkipBytes(Walk, Fixed, PackageEnd) && ReadTermList(Walk, PackageEnd);
}

BOOLEAN ReadFieldOp(AML_WALK *Walk, UINTN End, UINTN Names, BOOLEAN HasBankValue) {
  UINTN PackageEnd;
  if (!ReadPackageEnd(Walk, End, &PackageEnd)) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Names; Index++) {
    if (!ReadNameString(Walk, PackageEnd)) {
      return FALSE;
    }
  }
  if (HasBankValue && !ReadTerm(Walk, PackageEnd)) {
    return FALSE;
  }
  return SkipBytes(Walk, 1, PackageEnd) && ReadFieldList(Walk, PackageEnd);
}

BOOLEAN ReadExtOp(AML_WALK *Walk, UINTN End) {
  UINT8 Op;
  if (!ReadByte(Walk, End, &Op)) {
    return FALSE;
  }
  INT32 Operands = SimpleExtOperandCount(Op);
  if (Operands != AML_NOT_SIMPLE) {
    return ReadTerms(Walk, (UINTN)Operands, End);
  }
  switch (Op) {
  case AML_EXT_MUTEX_OP:
    return ReadNameString(Walk, End) && SkipBytes(Walk, 1, End);
  case AML_EXT_EVENT_OP:
    return ReadNameString(Walk, End);
  case 0x13:  // CreateField: source, bit index, bit count, name
    return ReadTerms(Walk, 3, End) && ReadNameString(Walk, End);
  case AML_EXT_ACQUIRE_OP:
    return ReadTerm(Walk, End) && SkipBytes(Walk, 2, End);
  case AML_EXT_FATAL_OP:
    return SkipBytes(Walk, 5, End) && ReadTerm(Walk, End);
  case AML_EXT_REGION_OP:
    return ReadNameString(Walk, End) && SkipBytes(Walk, 1, End) && ReadTerms(Walk, 2, End);
  case AML_EXT_FIELD_OP:
    return ReadFieldOp(Walk, End, 1, FALSE);
  case AML_EXT_INDEX_FIELD_OP:
    return ReadFieldOp(Walk, End, 2, FALSE);
  case AML_EXT_BANK_FIELD_OP:
    return ReadFieldOp(Walk, End, 2, TRUE);
  case AML_EXT_DEVICE_OP:
  case AML_EXT_THERMAL_ZONE_OP:
    return ReadNamedScope(Walk, End, 0);
  case AML_EXT_PROCESSOR_OP:  // ProcId, PblkAddr (dword), PblkLen
    return ReadNamedScope(Walk, End, 6);
  case AML_EXT_POWER_RES_OP:  // SystemLevel, ResourceOrder (word)
    return ReadNamedScope(Walk, End, 3);
  case AML_EXT_DATA_REGION_OP:
    return ReadNameString(Walk, End) && ReadTerms(Walk, 3, End);
  default:
    return FALSE;
  }
}

BOOLEAN ReadBuffer(AML_WALK *Walk, UINTN End) {
  UINTN PackageEnd;
  if (!ReadPackageEnd(Walk, End, &PackageEnd) || !ReadTerm(Walk, PackageEnd)) {
    return FALSE;
  }
  Walk->Pos = PackageEnd;  // the rest is raw data
  return TRUE;
}

// Package elements are data objects or names; their count is not checked
// against the declared number, which may exceed the elements listed.
BOOLEAN ReadPackage(AML_WALK *Walk, UINTN End, BOOLEAN Variable) {
  UINTN PackageEnd;
  if (!ReadPackageEnd(Walk, End, &PackageEnd)) {
    return FALSE;
  }
  BOOLEAN CountRead = Variable ? ReadTerm(Walk, PackageEnd) : SkipBytes(Walk, 1, PackageEnd);
  return CountRead && ReadTermList(Walk, PackageEnd);
}

// Match: package, then twice a match operator byte and an operand, then the start index.
BOOLEAN ReadMatch(AML_WALK *Walk, UINTN End) {
  return ReadTerm(Walk, End) && SkipBytes(Walk, 1, End) && ReadTerm(Walk, End) && SkipBytes(Walk, 1, End) &&
         ReadTerm(Walk, End) && ReadTerm(Walk, End);
}

BOOLEAN ReadOpcodeTerm(AML_WALK *Walk, UINTN End, UINT8 Op) {
  INT32 Operands = SimpleOperandCount(Op);
  if (Operands != AML_NOT_SIMPLE) {
    return ReadTerms(Walk, (UINTN)Operands, End);
  }
  if (IsCreateFieldOp(Op)) {
    return ReadTerms(Walk, 2, End) && ReadNameString(Walk, End);
  }
  switch (Op) {
  case AML_ALIAS_OP:
    return ReadNameString(Walk, End) && ReadNameString(Walk, End);
  case AML_NAME_OP:
    return ReadNameString(Walk, End) && ReadTerm(Walk, End);
  case AML_BYTE_PREFIX:
    return SkipBytes(Walk, 1, End);
  case AML_WORD_PREFIX:
    return SkipBytes(Walk, 2, End);
  case AML_DWORD_PREFIX:
    return SkipBytes(Walk, 4, End);
  case AML_QWORD_PREFIX:
    return SkipBytes(Walk, 8, End);
  case AML_STRING_PREFIX:
    return ReadStringData(Walk, End);
  case AML_SCOPE_OP:
    return ReadNamedScope(Walk, End, 0);
  case AML_METHOD_OP:  // method flags
    return ReadNamedScope(Walk, End, 1);
  case AML_BUFFER_OP:
    return ReadBuffer(Walk, End);
  case AML_PACKAGE_OP:
    return ReadPackage(Walk, End, FALSE);
  case AML_VAR_PACKAGE_OP:
    return ReadPackage(Walk, End, TRUE);
  case AML_EXTERNAL_OP:  // object type, argument count
    return ReadNameString(Walk, End) && SkipBytes(Walk, 2, End);
  case AML_MATCH_OP:
    return ReadMatch(Walk, End);
  case AML_IF_OP:
  case AML_WHILE_OP: {
    UINTN PackageEnd;
    return ReadPackageEnd(Walk, End, &PackageEnd) && ReadTerm(Walk, PackageEnd) && ReadTermList(Walk, PackageEnd);
  }
  case AML_ELSE_OP: {
    UINTN PackageEnd;
    return ReadPackageEnd(Walk, End, &PackageEnd) && ReadTermList(Walk, PackageEnd);
  }
  case AML_EXT_OP_PREFIX:
    return ReadExtOp(Walk, End);
  default:
    return FALSE;
  }
}

// One term. A NameString in term position is a reference or a method call
// whose argument count the stream does not tell; its arguments, if any, are
// read as the terms that follow it.
BOOLEAN ReadTerm(AML_WALK *Walk, UINTN End) {
  if (Walk->Pos >= End || Walk->Depth >= AML_MAX_DEPTH) {
    return FALSE;
  }
  Walk->Depth++;
  BOOLEAN Sound;
  UINT8 Op = Walk->Table[Walk->Pos];
  if (IsNameStringStart(Op)) {
    Sound = ReadNameString(Walk, End);
  } else {
    Walk->Pos++;
    Sound = ReadOpcodeTerm(Walk, End, Op);
  }
  Walk->Depth--;
  return Sound;
}

BOOLEAN WalkTable(const UINT8 *Table, UINTN Length, AML_NAME_VISITOR Visitor, VOID *Context) {
  AML_WALK Walk = {Table, ACPI_TABLE_HEADER_SIZE, 0, Visitor, Context};
  return ReadTermList(&Walk, Length);
}

}  // namespace

EFI_STATUS AmlWalkNames(const UINT8 *Table, UINTN Length, AML_NAME_VISITOR Visitor, VOID *Context) {
  if (Table == NULL || Length < ACPI_TABLE_HEADER_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Check the whole table first, so that a malformed one offers no name.
  if (!WalkTable(Table, Length, NULL, NULL)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Visitor != NULL) {
    WalkTable(Table, Length, Visitor, Context);
  }
  return EFI_SUCCESS;
}
