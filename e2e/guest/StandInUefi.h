// UEFI and ACPI declarations only the guest images need: the ACPI
// configuration table and the system description table layouts they walk.
#pragma once
#include "KelVrtPkg/Library/KelVrtAmlLib/AcpiTableChecksum.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/PlatformProtocols.h"

constexpr EFI_GUID gEfiAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} PACKED;
static_assert(sizeof(ACPI_DESCRIPTION_HEADER) == 36, "ACPI table header");
static_assert(OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum) == ACPI_TABLE_CHECKSUM_OFFSET, "checksum byte");

struct ACPI_RSDP {
  CHAR8 Signature[8];
  UINT8 Checksum;
  CHAR8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
} PACKED;
static_assert(OFFSET_OF(ACPI_RSDP, XsdtAddress) == 24, "XSDT address");

constexpr UINT32 ACPI_SSDT_SIGNATURE = 0x54445353;  // "SSDT"
