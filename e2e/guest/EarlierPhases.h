// What a board's earlier phases leave in the breadcrumbs before any DXE
// driver runs. On a real board the hook is every module's debug library, so
// the PEI core's entry line opens each boot: it initialises the area on a
// blank bank and moves the previous boot's record into the history. In QEMU
// only our images use the hook, so the platform image that runs first logs
// those lines itself.
#pragma once
#include "uefi/Base.h"

// Registry form, from the build (guest/ModuleGuids.cpp.in).
extern const CHAR8 gPeiCoreFileGuid[];
extern const CHAR8 gServiceFileGuid[];
constexpr const CHAR8 *SERVICE_MODULE_NAME = "KelVrtTableServiceDxe";

// The PEI core's entry line, then a module-entry line for the platform image
// (its name and FILE_GUID in registry form), both through DebugHookPrint.
VOID LogEarlierPhases(const CHAR8 *ModuleName, const CHAR8 *FileGuid);

// The extended CMOS bank as the report's "E2E BANK when=<When> stable=<0|1>
// hex=<the 256-byte image>" line, for the host to decode with tbcrumbs.
VOID ReportBank(const CHAR8 *When);
