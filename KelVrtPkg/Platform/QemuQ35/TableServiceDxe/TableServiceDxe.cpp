// KelVrtTableServiceDxe: the reference platform table service for QEMU's
// q35 machine. The dispatcher runs it once the ACPI table protocol exists
// (its depex); it reads the board description from fw_cfg, finds the PCI
// Express window, and publishes the service, whose AddSsdtTable reads the
// SSDT files from the firmware volume this driver was loaded from. A real
// board keeps this shape: its board facts come from its own configuration
// instead of fw_cfg, and its window from its chipset code.
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/TableService.h"

static EFI_FIRMWARE_VOLUME2_PROTOCOL *mVolume;

// The SSDT from its firmware file: a FREEFORM file's RAW section, or the
// body of a RAW file (which has no sections).
static EFI_STATUS ReadSsdtFromVolume(const EFI_GUID *File, UINT8 *Buffer, UINTN Capacity, UINTN *Size) {
  VOID *Data = Buffer;
  UINTN Length = Capacity;
  UINT32 Authentication = 0;
  EFI_STATUS Status = mVolume->ReadSection(mVolume, File, EFI_SECTION_RAW, 0, &Data, &Length, &Authentication);
  if (EFI_ERROR(Status)) {
    Data = Buffer;
    Length = Capacity;
    EFI_FV_FILETYPE Type = 0;
    UINT32 Attributes = 0;
    Status = mVolume->ReadFile(mVolume, File, &Data, &Length, &Type, &Attributes, &Authentication);
    if (!EFI_ERROR(Status) && Type != EFI_FV_FILETYPE_RAW) {
      Status = EFI_NOT_FOUND;
    }
  }
  if (Status == EFI_WARN_BUFFER_TOO_SMALL) {
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Length;
  return Status;
}

// The volume this image came from, through its loaded-image protocol.
static EFI_STATUS FindOwnVolume(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  EFI_STATUS Status = BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BootServices->HandleProtocol(Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&mVolume);
}

extern "C" EFI_STATUS EFIAPI TableServiceDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  UINT32 PcieMmioBase = FindPcieWindow();
  static QEMU_BOARD Board;
  CHAR8 Why[192];
  if (!ReadBoardFromFwCfg(PcieMmioBase, &Board, Why, sizeof(Why))) {
    ServiceLog("KelVrtTableServiceDxe: no service: board description %a\n", Why);
    return EFI_NOT_FOUND;
  }
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable);
  EFI_STATUS Volume = FindOwnVolume(BootServices, ImageHandle);
  if (PcieMmioBase == 0 || EFI_ERROR(Status) || EFI_ERROR(Volume)) {
    ServiceLog("KelVrtTableServiceDxe: PCI Express window 0x%08X, ACPI table protocol %r, own volume %r\n",
               PcieMmioBase, Status, Volume);
    return EFI_UNSUPPORTED;
  }
  KEL_VRT_TABLE_PROTOCOL *Service = NULL;
  Status = TableServicePublish(BootServices, &Board, AcpiTable, ReadSsdtFromVolume, &Service);
  ServiceLog("KelVrtTableServiceDxe: service published for root port %02X.%X: %r\n", Board.Thunderbolt.RootPortDevice,
             Board.Thunderbolt.RootPortFunction, Status);
  return Status;
}
