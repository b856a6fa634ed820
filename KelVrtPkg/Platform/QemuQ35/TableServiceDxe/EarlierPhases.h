// What a board's earlier phases leave in the breadcrumbs before any DXE
// driver runs. On a real board the hook is every module's debug library, so
// the PEI core's entry line opens each boot: it initialises the area on a
// blank bank and moves the previous boot's record into the history. On QEMU
// only our images use the hook, so the reference service (and the quick
// boot's stand-in, which publishes the same service) logs those lines itself
// before it publishes the service.
#pragma once
#include "KelVrtUefi/Base.h"

// Registry form, from the build (ModuleGuids.cpp.in, TableServiceDxe.cmake).
extern const CHAR8 gPeiCoreFileGuid[];
extern const CHAR8 gServiceFileGuid[];
constexpr const CHAR8 *SERVICE_MODULE_NAME = "KelVrtTableServiceDxe";

// The PEI core's entry line, then a module-entry line for the platform image
// (its name and FILE_GUID), both through DebugHookPrint.
VOID LogEarlierPhases(const CHAR8 *ModuleName, const CHAR8 *FileGuid);
