// Boot steps of a platform image: signalling the ready-to-boot group, leaving
// boot services, finding the published ACPI tables.
#include "e2e/guest/StandIn.h"

// 64 KiB: no allocation between GetMemoryMap and ExitBootServices.
static UINT64 mMemoryMap[8192];

static VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}

EFI_STATUS SignalReadyToBoot(EFI_BOOT_SERVICES *BootServices) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, NULL,
                                                  &gEfiEventReadyToBootGuid, &Event);
  if (!EFI_ERROR(Status)) {
    Status = BootServices->SignalEvent(Event);
    BootServices->CloseEvent(Event);
  }
  return Status;
}

// Nothing may allocate between GetMemoryMap and ExitBootServices, so the
// report stays on the debug console from here on.
EFI_STATUS ExitBootServicesNow(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle) {
  ReportUseConsole(NULL);
  EFI_STATUS Status = EFI_NOT_READY;
  for (UINTN Try = 0; Try < 4 && EFI_ERROR(Status); Try++) {
    UINTN Size = sizeof(mMemoryMap);
    UINTN MapKey = 0;
    UINTN DescriptorSize = 0;
    UINT32 DescriptorVersion = 0;
    Status = BootServices->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)mMemoryMap, &MapKey, &DescriptorSize,
                                        &DescriptorVersion);
    if (!EFI_ERROR(Status)) {
      Status = BootServices->ExitBootServices(ImageHandle, MapKey);
    }
  }
  return Status;
}

UINT64 ReadQword(const UINT8 *Bytes) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < 8; I++) {
    Value |= (UINT64)Bytes[I] << (8 * I);
  }
  return Value;
}

const ACPI_DESCRIPTION_HEADER *FindXsdt(EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN I = 0; I < SystemTable->NumberOfTableEntries; I++) {
    if (CompareGuid(&SystemTable->ConfigurationTable[I].VendorGuid, &gEfiAcpi20TableGuid)) {
      const ACPI_RSDP *Rsdp = (const ACPI_RSDP *)SystemTable->ConfigurationTable[I].VendorTable;
      return (const ACPI_DESCRIPTION_HEADER *)(UINTN)Rsdp->XsdtAddress;
    }
  }
  return NULL;
}
