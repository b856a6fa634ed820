// The boot application of the firmware-volume boot: what OVMF's boot manager
// starts from the disk once it signalled ready-to-boot. It lists the SSDTs
// the firmware now publishes, signals ready-to-boot once more (the driver
// must only log), leaves boot services and ends QEMU. It judges nothing; the
// test script reads the report.
#include "e2e/guest/StandIn.h"
#include "e2e/guest/PortIo.h"

static VOID ReportPublishedSsdts(EFI_SYSTEM_TABLE *SystemTable) {
  const ACPI_DESCRIPTION_HEADER *Xsdt = FindXsdt(SystemTable);
  if (Xsdt == NULL) {
    Report("E2E BOOT_APPLICATION no_xsdt\n");
    return;
  }
  UINTN Entries = (Xsdt->Length - sizeof(ACPI_DESCRIPTION_HEADER)) / 8;
  const UINT8 *Entry = (const UINT8 *)Xsdt + sizeof(ACPI_DESCRIPTION_HEADER);
  for (UINTN I = 0; I < Entries; I++) {
    const ACPI_DESCRIPTION_HEADER *Table = (const ACPI_DESCRIPTION_HEADER *)(UINTN)ReadQword(Entry + 8 * I);
    if (Table->Signature != ACPI_SSDT_SIGNATURE) {
      continue;
    }
    CHAR8 Id[9];
    for (UINTN J = 0; J < 8; J++) {
      Id[J] = Table->OemTableId[J] >= 0x20 && Table->OemTableId[J] < 0x7F ? Table->OemTableId[J] : '_';
    }
    Id[8] = 0;
    Report("E2E XSDT_SSDT position=%d table=%a length=%d hex=", I, Id, Table->Length);
    ReportHex((const UINT8 *)Table, Table->Length);
    Report("\n");
  }
}

extern "C" EFI_STATUS EFIAPI BootApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  ReportUseConsole(SystemTable->ConOut);
  Report("E2E BOOT_APPLICATION start\n");
  BootServices->SetWatchdogTimer(0, 0, 0, NULL);
  ReportPublishedSsdts(SystemTable);
  EFI_STATUS Status = SignalReadyToBoot(BootServices);
  Report("E2E BOOT_APPLICATION ready_to_boot_again status=%r\n", Status);
  Report("E2E BOOT_APPLICATION exit_boot_services\n");
  Status = ExitBootServicesNow(BootServices, ImageHandle);
  Report("E2E BOOT_APPLICATION exit_boot_services status=%r\n", Status);
  IoWrite8(DEBUG_EXIT_PORT, EFI_ERROR(Status) ? DEBUG_EXIT_FAIL : DEBUG_EXIT_PASS);
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}
