// Port I/O seam: in the firmware image, in/out instructions
// (target/uefi/IoPort.cpp); a build for another platform supplies its own.
#pragma once
#include "uefi/Base.h"

UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
