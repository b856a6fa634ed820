// The earlier phases' entry lines, in the module-entry form the hook knows.
#include "e2e/guest/EarlierPhases.h"

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

VOID LogPeiCoreEntry(VOID) {
  DebugHookPrint(DEBUG_HOOK_LEVEL, "PeiCore.Entry(0xFFE80000) [%a]\n", gPeiCoreFileGuid);
}

VOID LogServiceEntry(VOID) {
  DebugHookPrint(DEBUG_HOOK_LEVEL, "%a.Entry() [%a]\n", gServiceBaseName, gServiceFileGuid);
}
