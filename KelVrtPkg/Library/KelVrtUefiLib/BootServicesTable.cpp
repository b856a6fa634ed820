// The driver-wide boot-services table pointer.
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

EFI_BOOT_SERVICES *gBS = NULL;
