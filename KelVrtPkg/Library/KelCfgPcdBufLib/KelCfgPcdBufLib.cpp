// The library constructor: a presence check of both PCD protocols, reported
// through the platform's debug-print protocol (no breadcrumb).
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"

DEBUG_PRINT_PROTOCOL *gKelDebugPrintProtocol = NULL;

VOID EFIAPI LibraryErrorPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if (gKelDebugPrintProtocol == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gDebugPrintProtocolGuid, NULL, (VOID **)&gKelDebugPrintProtocol);
    if (EFI_ERROR(Status)) {
      // A failed lookup may still have written the out pointer.
      gKelDebugPrintProtocol = NULL;
      return;
    }
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  gKelDebugPrintProtocol->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

EFI_STATUS EFIAPI KelCfgPcdBufLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  VOID *Pcd = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPcdProtocolGuid, NULL, &Pcd);
  if (EFI_ERROR(Status)) {
    LibraryErrorPrint(LIBRARY_ERROR_LEVEL, "[%a] LocateProtocol: gPcdProtocolGuid, Status: %r\n",
                      "KelCfgPcdBufLibDxeConstructor", Status);
    return Status;
  }
  VOID *PiPcd = NULL;
  Status = gBS->LocateProtocol(&gEfiPcdProtocolGuid, NULL, &PiPcd);
  if (EFI_ERROR(Status)) {
    LibraryErrorPrint(LIBRARY_ERROR_LEVEL, "[%a] LocateProtocol: gEfiPcdProtocolGuid, Status: %r\n",
                      "KelCfgPcdBufLibDxeConstructor", Status);
    return Status;
  }
  return EFI_SUCCESS;
}
