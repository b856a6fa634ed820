#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
