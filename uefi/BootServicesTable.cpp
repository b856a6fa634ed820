// The driver-wide boot-services table pointer.
#include "uefi/BootServices.h"

EFI_BOOT_SERVICES *gBS = NULL;
