// The project's own SSDTs, as iasl built them, kept in the program.
#pragma once
#include "KelVrtUefi/Base.h"

extern const UINT8 gThunderboltSsdtAml[];
extern const UINTN gThunderboltSsdtAmlSize;
extern const UINT8 gQEventSsdtAml[];
extern const UINTN gQEventSsdtAmlSize;
extern const UINT8 gRtd3SsdtAml[];
extern const UINTN gRtd3SsdtAmlSize;
