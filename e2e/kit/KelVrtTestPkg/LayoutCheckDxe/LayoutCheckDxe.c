/** @file
  The package's public headers as a platform's table service written in C
  includes them: after the kit's <Uefi.h>, on the kit's own base types.

  A wrong offset or size fails this module's compile. At its entry it
  compares the GUIDs the headers give as initializers with those the kit's
  AutoGen made from KelVrtPkg.dec for this module, logs one line for the run
  and one for the outcome, and returns EFI_SUCCESS when all are equal.
**/

#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "Guid/KelVrtSsdtFiles.h"
#include "Protocol/KelVrtTable.h"
#include "KelVrtPlatformTables.h"

#include "PublicLayout.h"

//
// Every offset, width and size of the public layouts (PublicLayout.h).
//
#define FIELD_AT(Type, Field, Offset, Width) \
  STATIC_ASSERT (OFFSET_OF (Type, Field) == (Offset) && sizeof (((Type *)0)->Field) == (Width), #Type "." #Field);
#define SIZE_OF(Type, Size, Packed)  STATIC_ASSERT (sizeof (Type) == (Size), #Type " size");

KEL_VRT_PUBLIC_LAYOUT (FIELD_AT, SIZE_OF)

//
// The signatures GetTablePtr is asked for, as the kit spells them.
//
STATIC_ASSERT (THUNDERBOLT_TABLE_SIGNATURE == SIGNATURE_32 ('$', 'A', 'D', '0'), "$AD0");
STATIC_ASSERT (MULTI_BRIDGE_TABLE_SIGNATURE == SIGNATURE_32 ('$', 'A', '0', '7'), "$A07");
STATIC_ASSERT (THUNDERBOLT_AUX_TABLE_SIGNATURE == SIGNATURE_32 ('$', 'A', 'D', '1'), "$AD1");
STATIC_ASSERT (MULTI_BRIDGE_END_TAG == 0xFF && MULTI_BRIDGE_MAX_ENTRIES == 16, "multi-bridge end tag and entries");

typedef struct {
  CONST CHAR8       *Name;
  EFI_GUID          FromHeader;
  CONST EFI_GUID    *FromAutoGen;
} LAYOUT_CHECK_GUID;

STATIC CONST LAYOUT_CHECK_GUID  mGuids[] = {
  { "gKelVrtTableProtocolGuid",           KEL_VRT_TABLE_PROTOCOL_GUID,        &gKelVrtTableProtocolGuid           },
  { "THUNDERBOLT_ACPI_DEVICE_GUID",       KEL_VRT_THUNDERBOLT_SSDT_FILE_GUID, &THUNDERBOLT_ACPI_DEVICE_GUID       },
  { "THUNDERBOLTQEVENT_ACPI_DEVICE_GUID", KEL_VRT_QEVENT_SSDT_FILE_GUID,      &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID },
  { "THUNDERBOLTRTD3_ACPI_DEVICE_GUID",   KEL_VRT_RTD3_SSDT_FILE_GUID,        &THUNDERBOLTRTD3_ACPI_DEVICE_GUID   },
};

/**
  Logs that the check ran, then compares every GUID of the headers with the
  module's AutoGen one.

  @param[in]  ImageHandle  This image.
  @param[in]  SystemTable  The system table.

  @retval EFI_SUCCESS               Every GUID is equal.
  @retval EFI_INCOMPATIBLE_VERSION  A header gives another value than KelVrtPkg.dec.
**/
EFI_STATUS
EFIAPI
KelVrtLayoutCheckEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINTN  Index;
  UINTN  Differing;

  DEBUG ((DEBUG_INFO, "KelVrtLayoutCheck: ran; the table service and table layouts held at compile time\n"));
  Differing = 0;
  for (Index = 0; Index < ARRAY_SIZE (mGuids); Index++) {
    if (!CompareGuid (&mGuids[Index].FromHeader, mGuids[Index].FromAutoGen)) {
      DEBUG ((
        DEBUG_ERROR,
        "KelVrtLayoutCheck: %a is %g in the headers and %g in AutoGen\n",
        mGuids[Index].Name,
        &mGuids[Index].FromHeader,
        mGuids[Index].FromAutoGen
        ));
      Differing++;
    }
  }

  if (Differing != 0) {
    DEBUG ((DEBUG_ERROR, "KelVrtLayoutCheck: %u of %u GUIDs differ\n", (UINT32)Differing, (UINT32)ARRAY_SIZE (mGuids)));
    return EFI_INCOMPATIBLE_VERSION;
  }

  DEBUG ((DEBUG_INFO, "KelVrtLayoutCheck: all %u GUIDs equal the AutoGen ones\n", (UINT32)ARRAY_SIZE (mGuids)));
  return EFI_SUCCESS;
}
