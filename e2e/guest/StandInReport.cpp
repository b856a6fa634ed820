// The stand-in's record of the driver's calls and its report output.
#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"
#include "e2e/guest/StandIn.h"
#include "e2e/guest/PortIo.h"
#include "e2e/guest/TraceMarks.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

// Keeps the driver's calls in a fixed array and turns them, the bank and GUIDs into report text.
// RecordEvent stamps a call with the phase held in gStandInPhase at that moment, so the phase has
// to be set before the calls that belong to it. Formatted text goes through ReportVa to the report
// port, and also to the text console once ReportUseConsole has supplied one.
STAND_IN_PHASE gStandInPhase = PhaseSetup;
STAND_IN_EVENT gStandInEvents[STAND_IN_MAX_EVENTS];
UINTN gStandInEventCount = 0;
BOOLEAN gStandInEventsLost = FALSE;
STAND_IN_EVENT_HOOK gStandInEventHook = NULL;

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mConOut = NULL;

VOID RecordEvent(STAND_IN_OP Op, UINT32 A, UINT32 B, UINT32 C) {
  // A full array drops the new call and keeps the earlier ones. The return comes before the trace
  // mark and the hook, so neither of them sees a dropped call.
  if (gStandInEventCount == STAND_IN_MAX_EVENTS) {
    gStandInEventsLost = TRUE;
    return;
  }
  gStandInEvents[gStandInEventCount++] = {gStandInPhase, Op, A, B, C};
  const UINT32 Words[] = {A, B, C};
  // Op fills the low byte and the phase the high one: an Op of 2 in phase 1 gives 0x0102. An Op
  // above 0xFF would run into the phase.
  TraceMark(TraceCall, (UINT16)(Op | (gStandInPhase << 8)), Words, 3);
  if (gStandInEventHook != NULL) {
    // The count already includes this event, so the first recorded call passes 1.
    gStandInEventHook(&gStandInEvents[gStandInEventCount - 1], gStandInEventCount);
  }
}

const CHAR8 *OpName(STAND_IN_OP Op) {
  // Indexed by the value of Op, so the order here must follow STAND_IN_OP.
  static const CHAR8 *const Names[] = {"MmioRead8", "MmioRead32",  "MmioWrite8",     "MmioWrite32",
                                       "PciRead8",  "IoWrite8",    "PostCode",       "SetGpio",
                                       "Stall",     "GetTablePtr", "EventPinToGpe",  "RootPortAslName",
                                       "ByteToHexAscii", "AddSsdtTable", "SsdtWrite", "DebugPrint"};
  return Op < sizeof(Names) / sizeof(Names[0]) ? Names[Op] : "?";
}

const CHAR8 *PhaseName(STAND_IN_PHASE Phase) {
  static const CHAR8 *const Names[] = {"setup", "entry", "ready_to_boot", "exit_boot_services", "after_exit"};
  return Phase < sizeof(Names) / sizeof(Names[0]) ? Names[Phase] : "?";
}

VOID ReportUseConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut) { mConOut = ConOut; }

static VOID ConsoleWrite(const CHAR8 *Text, UINTN Count) {
  CHAR16 Wide[128];
  UINTN Used = 0;
  // Runs one step past the text so that the last pass sends what is left: 200 characters go out as
  // 127 and then 73.
  for (UINTN I = 0; I <= Count; I++) {
    if (I == Count || Used == sizeof(Wide) / sizeof(Wide[0]) - 1) {
      Wide[Used] = 0;
      mConOut->OutputString(mConOut, Wide);
      Used = 0;
    }
    if (I < Count) {
      // The cast through UINT8 keeps a byte of 0x80 or more from being sign-extended.
      Wide[Used++] = (CHAR16)(UINT8)Text[I];
    }
  }
}

VOID ReportVa(const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Text[256];
  // Formatted once, because Marker cannot be walked a second time; both outputs read this buffer.
  UINTN Count = AsciiVSPrint(Text, sizeof(Text), Format, Marker);
  for (UINTN I = 0; I < Count; I++) {
    IoWrite8(REPORT_PORT, (UINT8)Text[I]);
  }
  if (mConOut != NULL) {
    ConsoleWrite(Text, Count);
  }
}

VOID EFIAPI Report(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  ReportVa(Format, Marker);
  VA_END(Marker);
}

// Hex digits to the debug console only: too long for the text console.
VOID ReportHex(const UINT8 *Bytes, UINTN Length) {
  static const CHAR8 Digits[] = "0123456789ABCDEF";
  for (UINTN I = 0; I < Length; I++) {
    IoWrite8(REPORT_PORT, (UINT8)Digits[Bytes[I] >> 4]);
    IoWrite8(REPORT_PORT, (UINT8)Digits[Bytes[I] & 0xF]);
  }
}

VOID ReportGuid(const EFI_GUID *Guid) {
  Report("%08X-%04X-%04X-%02X%02X-", Guid->Data1, Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1]);
  for (UINTN I = 2; I < 8; I++) {
    Report("%02X", Guid->Data4[I]);
  }
}

// One line per recorded call, in the order the driver made them.
VOID ReportEventLines(VOID) {
  for (UINTN I = 0; I < gStandInEventCount; I++) {
    const STAND_IN_EVENT *E = &gStandInEvents[I];
    Report("E2E EVENT phase=%a op=%a a=0x%X b=0x%X c=0x%X\n", PhaseName(E->Phase), OpName(E->Op), E->A, E->B,
           E->C);
  }
}

VOID ReportBank(const CHAR8 *When) {
  UINT8 Image[BREADCRUMB_BANK_SIZE];
  BOOLEAN Stable;
  {
    // The inner block ends the quiet section right after the read, before any report output.
    TRACE_QUIET Quiet;
    Stable = ReadExtendedCmosBank(Image);
  }
  Report("E2E BANK when=%a stable=%d hex=", When, Stable ? 1 : 0);
  // Reaches the port alone, so the text console shows nothing after "hex=".
  ReportHex(Image, sizeof(Image));
  Report("\n");
}
