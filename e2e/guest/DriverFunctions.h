// The driver image's functions by their offset in the image, from its link
// map at build time (e2e/host/DriverFunctions.py writes DriverFunctions.cpp):
// the recorder names a notify function the driver registers as tbsim's trace
// names it.
#pragma once
#include "KelVrtUefi/Base.h"

struct DRIVER_FUNCTION {
  UINT32 Offset;  // from the image's base
  const CHAR8 *Name;
};
extern const DRIVER_FUNCTION gDriverFunctions[];
extern const UINTN gDriverFunctionCount;
