// The earlier phases' entry lines and the bank snapshots of the QEMU boots.
#include "e2e/guest/EarlierPhases.h"

#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"
#include "breadcrumb/DebugHook.h"
#include "e2e/guest/StandIn.h"

VOID LogEarlierPhases(const CHAR8 *ModuleName, const CHAR8 *FileGuid) {
  DebugHookPrint(DEBUG_HOOK_LEVEL, "PeiCore.Entry(0xFFE80000) [%a]\n", gPeiCoreFileGuid);
  DebugHookPrint(DEBUG_HOOK_LEVEL, "%a.Entry() [%a]\n", ModuleName, FileGuid);
}

VOID ReportBank(const CHAR8 *When) {
  UINT8 Image[EXTENDED_CMOS_IMAGE_SIZE];
  BOOLEAN Stable = ReadExtendedCmosBank(Image);
  Report("E2E BANK when=%a stable=%d hex=", When, Stable ? 1 : 0);
  ReportHex(Image, sizeof(Image));
  Report("\n");
}
