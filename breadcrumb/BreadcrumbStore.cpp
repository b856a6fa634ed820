// Placeholder: replaced by the breadcrumb store.
#include "breadcrumb/BreadcrumbStore.h"
VOID RecordSourceLine(const CHAR8 *Path, UINT32 Line) { (VOID) Path; (VOID) Line; }
