// Placeholder: replaced by the debug message hook.
#include "breadcrumb/DebugHook.h"
BOOLEAN EFIAPI DebugHookPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) { (VOID) ErrorLevel; return Format == NULL; }
