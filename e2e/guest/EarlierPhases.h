// What a board's earlier phases leave in the breadcrumbs before the platform
// table service's driver runs. On a board the hook is every module's debug
// library, so the PEI core's entry line opens each boot (it initialises the
// area on a blank bank and moves the previous boot's record into the
// history) and each module's entry line stamps the record. On QEMU only the
// test's images and the driver use the hook, so the test logs those lines:
// the observer the PEI core's at its own entry and the service's when the
// service is published, the quick boot's stand-in both before it publishes
// the service itself.
#pragma once
#include "KelVrtUefi/Base.h"

// Registry form, from the build (ModuleGuids.cpp.in, e2e/CMakeLists.txt).
extern const CHAR8 gPeiCoreFileGuid[];
extern const CHAR8 gServiceBaseName[];
extern const CHAR8 gServiceFileGuid[];

// The PEI core's entry line, through DebugHookPrint.
VOID LogPeiCoreEntry(VOID);
// The reference table service's module-entry line (its BASE_NAME and
// FILE_GUID), through DebugHookPrint.
VOID LogServiceEntry(VOID);
