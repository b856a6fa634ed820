// Port I/O seam: the firmware build uses in/out instructions
// (target/uefi/IoPort.cpp), the host build the model's devices.
#pragma once
#include "uefi/Base.h"

UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
