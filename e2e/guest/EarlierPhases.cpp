// The earlier phases' entry lines, in the module-entry form the hook knows.
#include "e2e/guest/EarlierPhases.h"

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"
#include "e2e/guest/TraceMarks.h"

VOID LogPeiCoreEntry(VOID) {
  TraceMark(TraceHookBegin);
  DebugHookPrint(DEBUG_HOOK_LEVEL, "PeiCore.Entry(0xFFE80000) [%a]\n", gPeiCoreFileGuid);
  TraceMark(TraceHookEnd);
}

VOID LogServiceEntry(VOID) {
  TraceMark(TraceHookBegin);
  DebugHookPrint(DEBUG_HOOK_LEVEL, "%a.Entry() [%a]\n", gServiceBaseName, gServiceFileGuid);
  TraceMark(TraceHookEnd);
}
