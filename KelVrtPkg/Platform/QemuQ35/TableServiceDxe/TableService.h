// The platform table service of the QEMU q35 reference platform: every
// member of KEL_VRT_TABLE_PROTOCOL, the tables the board description gives,
// and AddSsdtTable over SSDT files read through a reader the caller gives
// (the DXE driver reads its own firmware volume).
#pragma once
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/PlatformProtocols.h"
#include "Protocol/KelVrtTable.h"

// Copies the SSDT kept in the firmware file File into Buffer; Not Found
// when there is no such file, Buffer Too Small when it does not fit.
typedef EFI_STATUS (*TABLE_SERVICE_READ_SSDT)(const EFI_GUID *File, UINT8 *Buffer, UINTN Capacity, UINTN *Size);

// Fills the service for Board (its tables, PcieMmioBase included, as
// ReadBoardFromFwCfg checked them) and installs it under gKelVrtTableProtocolGuid
// on a new handle. *Service is the published interface.
EFI_STATUS TableServicePublish(EFI_BOOT_SERVICES *BootServices, const QEMU_BOARD *Board,
                               EFI_ACPI_TABLE_PROTOCOL *AcpiTable, TABLE_SERVICE_READ_SSDT ReadSsdt,
                               KEL_VRT_TABLE_PROTOCOL **Service);

// The PCI Express window from q35's PCIEXBAR (host bridge register 0x60,
// read through ports 0xCF8/0xCFC); 0 when it is off or above 4 GiB. A
// real board knows its window from its chipset code or a PCD.
UINT32 FindPcieWindow(VOID);

// The board description from QEMU's fw_cfg file opt/kelvrt/board. FALSE
// when it is missing or wrong, with Why saying what and where (the line and
// the key), or when its platform.pcie_mmio_base is not PcieWindow (the
// chipset's; 0: not checked). A real board reads its own configuration
// instead.
BOOLEAN ReadBoardFromFwCfg(UINT32 PcieWindow, QEMU_BOARD *Board, CHAR8 *Why, UINTN WhySize);

// The service's log: QEMU's debug console port 0x402, where OVMF logs too.
// A real board logs through its DebugLib.
VOID EFIAPI ServiceLog(const CHAR8 *Format, ...);
