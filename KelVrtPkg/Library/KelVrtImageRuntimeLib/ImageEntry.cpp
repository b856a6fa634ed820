// The image entry symbol the PE header names. The driver's module entry has
// C++ linkage, so its object symbol is decorated; this undecorated
// _ModuleEntryPoint hands over to it unchanged.
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) __asm__(
    "_ModuleEntryPoint");

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return _ModuleEntryPoint(ImageHandle, SystemTable);
}
