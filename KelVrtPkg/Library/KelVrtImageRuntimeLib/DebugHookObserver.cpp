// The firmware image's text observer of the debug hook: nothing watches the
// formatted text on real hardware.
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

VOID DebugHookObserveText(UINTN ErrorLevel, const CHAR8 *Text, UINTN Count) {
  (VOID) ErrorLevel;
  (VOID) Text;
  (VOID) Count;
}
