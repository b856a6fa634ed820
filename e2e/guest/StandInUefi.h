// UEFI and ACPI declarations only the stand-in platform needs: the ACPI
// table protocol, the ACPI configuration table and the system description
// table layouts it walks, and protocol installation constants.
#pragma once
#include "acpi/AcpiTableChecksum.h"
#include "uefi/BootServices.h"

constexpr UINT32 EFI_NATIVE_INTERFACE = 0;

constexpr EFI_GUID gEfiAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};
constexpr EFI_GUID gEfiAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct EFI_ACPI_TABLE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, VOID *AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize, UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);
struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};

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
