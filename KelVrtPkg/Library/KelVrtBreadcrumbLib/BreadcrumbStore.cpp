// The boot breadcrumb store in extended CMOS: register access, the clear, the
// boot history and the source location of the last log site.
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"

#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"

namespace {

// Folders whose messages are not ours to record: a path holding one of these
// from its second character on leaves the breadcrumb as it is. The four are
// MDEPKG, MDEMODULEPKG, INTELFRAMEWORKPKG and INTELFRAMEWORKMODULEPKG: two
// stems, each followed by PKG or MODULEPKG, so that a position is tested by
// its first character once and only a matching stem goes on.
constexpr CHAR8 mMdeStem[] = "MDE";
constexpr CHAR8 mIntelFrameworkStem[] = "INTELFRAMEWORK";
constexpr CHAR8 mPackageEnd[] = "PKG";
constexpr CHAR8 mModulePackageEnd[] = "MODULEPKG";

constexpr UINTN mForwardScanLimit = 252;  // last index the forward scan looks at
constexpr UINTN mLongPathBaseName = 253;  // where the base name starts when no end was seen
constexpr UINTN mBackwardScanLimit = 255;

// A path character matches a package letter in either case. The path's zero
// byte matches no letter, so a match never reads beyond it.
BOOLEAN NameMatchesAt(const CHAR8 *Path, const CHAR8 *Name) {
  for (UINTN K = 0; Name[K] != 0; K++) {
    if ((((UINT8)Path[K] - (UINT8)Name[K]) & 0xDF) != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Out of line and called only where a stem's first letter stands.
__attribute__((noinline)) BOOLEAN ExcludedPackageAt(const CHAR8 *Path) {
  const CHAR8 *Rest;
  switch (Path[0] & 0xDF) {  // the first letter in either case
    case 'M':
      if (!NameMatchesAt(Path, mMdeStem)) {
        return FALSE;
      }
      Rest = Path + sizeof(mMdeStem) - 1;
      break;
    case 'I':
      if (!NameMatchesAt(Path, mIntelFrameworkStem)) {
        return FALSE;
      }
      Rest = Path + sizeof(mIntelFrameworkStem) - 1;
      break;
    default:
      return FALSE;
  }
  return NameMatchesAt(Rest, mPackageEnd) || NameMatchesAt(Rest, mModulePackageEnd);
}

BOOLEAN IsPathSeparator(CHAR8 Character) { return Character == '/' || Character == '\\'; }

// Where the base name starts, after the last separator before End; 0 when
// the scan meets none.
UINTN BaseNameStart(const CHAR8 *Path, UINTN End) {
  for (UINTN Seen = 0; Seen < mBackwardScanLimit && Seen < End; Seen++) {
    UINTN Index = End - 1 - Seen;
    if (IsPathSeparator(Path[Index])) {
      return Index + 1;
    }
  }
  return 0;
}

VOID CopyRecord(UINTN From, UINTN To) {
  for (UINTN Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) {
    CmosWrite(BreadcrumbRegister(To, Byte), CmosRead(BreadcrumbRegister(From, Byte)));
  }
}

}  // namespace

UINT8 CmosRead(UINT8 Register) {
  IoWrite8(CMOS_EXT_INDEX_PORT, Register);
  return IoRead8(CMOS_EXT_DATA_PORT);
}

VOID CmosWrite(UINT8 Register, UINT8 Value) {
  IoWrite8(CMOS_EXT_INDEX_PORT, Register);
  IoWrite8(CMOS_EXT_DATA_PORT, Value);
}

// Control bytes and record 0 to zero: the header bytes, Reserved, the name,
// the line. Records 1 to 3 stay.
VOID ClearBreadcrumbArea(VOID) {
  CmosWrite(CMOS_BREADCRUMB_ENABLE, 0);
  CmosWrite(CMOS_HISTORY_COUNT, 0);
  for (UINTN Byte = BREADCRUMB_GUID_PREFIX; Byte <= BREADCRUMB_GUID_SUM; Byte++) {
    CmosWrite(BreadcrumbRegister(0, Byte), 0);
  }
  for (UINTN Byte = BREADCRUMB_MONTH; Byte <= BREADCRUMB_HOUR_MINUTE; Byte++) {
    CmosWrite(BreadcrumbRegister(0, Byte), 0);
  }
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_RESERVED), 0);
  for (UINTN I = 0; I < BREADCRUMB_FILE_NAME_SIZE; I++) {
    CmosWrite(BreadcrumbRegister(0, BREADCRUMB_FILE_NAME + I), 0);
  }
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH), 0);
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_LINE_LOW), 0);
}

// A new boot: record 0 (the last boot's breadcrumb) joins the history, or a
// blank area is initialised.
VOID RotateBreadcrumbHistory(VOID) {
  if (CmosRead(CMOS_BREADCRUMB_ENABLE) == 0) {
    ClearBreadcrumbArea();
    CmosWrite(CMOS_BREADCRUMB_ENABLE, 1);
    return;
  }
  UINT8 Count = CmosRead(CMOS_HISTORY_COUNT);
  UINTN Target;
  if (Count < BREADCRUMB_HISTORY_DEPTH) {
    CmosWrite(CMOS_HISTORY_COUNT, (UINT8)(Count + 1));
    Target = (UINTN)Count + 1;
  } else {
    // Full (or stray contents above 3, left as they are): drop the oldest.
    CopyRecord(2, 1);
    CopyRecord(3, 2);
    Target = BREADCRUMB_HISTORY_DEPTH;
  }
  CopyRecord(0, Target);
}

BOOLEAN GetSourceLocation(const CHAR8 *Path, UINT32 Line, SOURCE_LOCATION *Location) {
  if (Path == NULL || Location == NULL) {
    return FALSE;
  }
  if (CmosRead(CMOS_BREADCRUMB_ENABLE) == 0) {
    return FALSE;
  }

  UINTN BaseName = 0;  // an empty path gives an empty name
  if (Path[0] != 0) {
    BaseName = mLongPathBaseName;
    for (UINTN I = 1; I <= mForwardScanLimit; I++) {
      CHAR8 Letter = (CHAR8)(Path[I] & 0xDF);
      if ((Letter == 'M' || Letter == 'I') && ExcludedPackageAt(Path + I)) {
        return FALSE;
      }
      if (Path[I] == 0) {
        BaseName = BaseNameStart(Path, I);
        break;
      }
    }
  }

  for (UINTN I = 0; I < BREADCRUMB_FILE_NAME_SIZE; I++) {
    Location->FileName[I] = 0;
  }
  for (UINTN I = 0; I < BREADCRUMB_FILE_NAME_SIZE; I++) {
    CHAR8 Character = Path[BaseName + I];
    if (Character == '.' || Character == 0) {
      break;
    }
    Location->FileName[I] = Character;
  }
  Location->Line = (UINT16)Line;
  return TRUE;
}

VOID RecordSourceLine(const CHAR8 *Path, UINT32 Line) {
  SOURCE_LOCATION Location;
  if (!GetSourceLocation(Path, Line, &Location)) {
    return;
  }
  for (UINTN I = 0; I < BREADCRUMB_FILE_NAME_SIZE; I++) {
    CmosWrite(BreadcrumbRegister(0, BREADCRUMB_FILE_NAME + I), (UINT8)Location.FileName[I]);
  }
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH), (UINT8)(Location.Line >> 8));
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_LINE_LOW), (UINT8)Location.Line);
}
