// The earlier phases' entry lines, in the module-entry form the hook knows.
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/EarlierPhases.h"

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

VOID LogEarlierPhases(const CHAR8 *ModuleName, const CHAR8 *FileGuid) {
  DebugHookPrint(DEBUG_HOOK_LEVEL, "PeiCore.Entry(0xFFE80000) [%a]\n", gPeiCoreFileGuid);
  DebugHookPrint(DEBUG_HOOK_LEVEL, "%a.Entry() [%a]\n", ModuleName, FileGuid);
}
