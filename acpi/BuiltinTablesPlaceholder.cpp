// Stand-in until the iasl-built tables are generated.
#include "acpi/BuiltinTables.h"
const UINT8 gThunderboltSsdtAml[1] = {0};
const UINTN gThunderboltSsdtAmlSize = 0;
const UINT8 gQEventSsdtAml[1] = {0};
const UINTN gQEventSsdtAmlSize = 0;
const UINT8 gRtd3SsdtAml[1] = {0};
const UINTN gRtd3SsdtAmlSize = 0;
