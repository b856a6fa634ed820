// The debug message hook: formats each message to look at it, and stamps the
// current breadcrumb when the message is a module-entry line.
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

namespace {

constexpr UINT8 mRtcMonth = 8;
constexpr UINT8 mRtcDay = 7;
constexpr UINT8 mRtcHours = 4;
constexpr UINT8 mRtcMinutes = 2;

BOOLEAN IsAsciiLetter(CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z');
}

// The text character at Index; every position at or beyond Count reads as 0.
CHAR8 TextAt(const CHAR8 *Text, UINTN Count, UINTN Index) { return Index < Count ? Text[Index] : 0; }

// A pattern letter matches itself and its lower-case form; other pattern
// characters match only themselves.
BOOLEAN PatternMatchesAt(const CHAR8 *Text, UINTN Count, UINTN Index, const CHAR8 *Pattern) {
  for (UINTN K = 0; Pattern[K] != 0; K++) {
    CHAR8 Character = TextAt(Text, Count, Index + K);
    BOOLEAN Match = IsAsciiLetter(Pattern[K]) ? ((((UINT8)Character - (UINT8)Pattern[K]) & 0xDF) == 0)
                                              : Character == Pattern[K];
    if (!Match) {
      return FALSE;
    }
  }
  return TRUE;
}

// The pattern's first character is tested in the loop itself, the rest only
// where it matched: most positions of a message fail at the first.
BOOLEAN PatternFound(const CHAR8 *Text, UINTN Count, const CHAR8 *Pattern) {
  CHAR8 First = Pattern[0];
  BOOLEAN FirstIsLetter = IsAsciiLetter(First);
  for (UINTN I = 0; I < Count; I++) {
    BOOLEAN Match = FirstIsLetter ? ((((UINT8)Text[I] - (UINT8)First) & 0xDF) == 0) : Text[I] == First;
    if (Match && PatternMatchesAt(Text, Count, I, Pattern)) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT8 BcdToNumber(UINT8 Bcd) { return (UINT8)((Bcd >> 4) * 10 + (Bcd & 0x0F)); }

// One clock register, read as BCD. Out of line: the time stamp reads four.
__attribute__((noinline)) UINT8 ReadRtcNumber(UINT8 Register) {
  IoWrite8(RTC_INDEX_PORT, Register);
  return BcdToNumber(IoRead8(RTC_DATA_PORT));
}

// Month, day, hour and minute of the clock into record 0's three time bytes.
VOID StampTime(VOID) {
  UINT8 Month = ReadRtcNumber(mRtcMonth);
  UINT8 Day = ReadRtcNumber(mRtcDay);
  UINT8 Hour = ReadRtcNumber(mRtcHours);
  UINT8 Minute = ReadRtcNumber(mRtcMinutes);
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_MONTH), Month);
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_DAY_HOUR), (UINT8)((UINT8)(Day << 3) ^ ((Hour >> 2) & 7)));
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_HOUR_MINUTE), (UINT8)((Hour & 3) * 64 + Minute));
}

VOID ClearSourceLocation(VOID) {
  for (UINTN I = 0; I < BREADCRUMB_FILE_NAME_SIZE; I++) {
    CmosWrite(BreadcrumbRegister(0, BREADCRUMB_FILE_NAME + I), 0);
  }
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH), 0);
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_LINE_LOW), 0);
}

// A module-entry line: history first for the PEI core, then the GUID bytes,
// the time and a cleared source location, in that order.
VOID RecordModuleEntry(const CHAR8 *Text, UINTN Count) {
  if (IsPeiCoreEntry(Text, Count)) {
    RotateBreadcrumbHistory();
  }
  UINT8 Prefix[DEBUG_HOOK_GUID_PREFIX_SIZE];
  UINT8 Sum;
  ReadGuidField(Text, Count, FindGuidField(Text, Count), Prefix, &Sum);
  for (UINTN K = 0; K < DEBUG_HOOK_GUID_PREFIX_SIZE; K++) {
    CmosWrite(BreadcrumbRegister(0, BREADCRUMB_GUID_PREFIX + K), Prefix[K]);
  }
  CmosWrite(BreadcrumbRegister(0, BREADCRUMB_GUID_SUM), Sum);
  StampTime();
  ClearSourceLocation();
}

}  // namespace

BOOLEAN EFIAPI DebugHookPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  BOOLEAN Done = DebugHookVPrint(ErrorLevel, Format, Marker);
  VA_END(Marker);
  return Done;
}

BOOLEAN DebugHookVPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  if (Format == NULL) {
    return TRUE;
  }
  CHAR8 Buffer[DEBUG_HOOK_BUFFER_SIZE];
  UINTN Count = AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  DebugHookObserveText(ErrorLevel, Buffer, Count);

  if (Count == 0 || !PatternFound(Buffer, Count, ".ENTRY(")) {
    return FALSE;
  }
  RecordModuleEntry(Buffer, Count);
  return TRUE;
}

VOID DebugHookVLogSite(const CHAR8 *File, const CHAR8 *Site, VA_LIST Marker) {
  if (!DebugHookVPrint(DEBUG_HOOK_LEVEL, Site + 2, Marker)) {
    RecordSourceLine(File, (UINT32)(UINT8)Site[0] | (UINT32)(UINT8)Site[1] << 8);
  }
}

BOOLEAN IsPeiCoreEntry(const CHAR8 *Text, UINTN Count) {
  return Count != 0 && PatternFound(Text, Count, "PEICORE.ENTRY(");
}
