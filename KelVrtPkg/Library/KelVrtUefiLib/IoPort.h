// Port I/O seam: in the firmware image, in/out instructions
// (KelVrtPkg/Library/KelVrtImageRuntimeLib/IoPort.cpp); a build for another platform supplies its own.
#pragma once
#include "KelVrtUefi/Base.h"

UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
