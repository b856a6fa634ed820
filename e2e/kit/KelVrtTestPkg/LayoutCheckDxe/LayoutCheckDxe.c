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

#include "platform/KelVrtSsdtFileGuids.h"
#include "platform/KelVrtTableProtocol.h"
#include "platform/PlatformTables.h"

//
// The table service: every member the driver calls, and its length.
//
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, MainTable) == 0x008, "MainTable");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, IoWrite8) == 0x030, "IoWrite8");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, MmioRead8) == 0x048, "MmioRead8");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, MmioRead32) == 0x058, "MmioRead32");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, MmioWrite8) == 0x068, "MmioWrite8");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, MmioWrite32) == 0x078, "MmioWrite32");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, PciRead8) == 0x0F8, "PciRead8");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, PostCode) == 0x240, "PostCode");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, ByteToHexAscii) == 0x2B0, "ByteToHexAscii");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, SetGpio) == 0x300, "SetGpio");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, Stall) == 0x348, "Stall");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, EventPinToGpe) == 0x370, "EventPinToGpe");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, RootPortAslName) == 0x390, "RootPortAslName");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, GetTablePtr) == 0x3C0, "GetTablePtr");
STATIC_ASSERT (OFFSET_OF (KEL_VRT_TABLE_PROTOCOL, AddSsdtTable) == 0x420, "AddSsdtTable");
STATIC_ASSERT (sizeof (KEL_VRT_TABLE_PROTOCOL) == 0x428, "KEL_VRT_TABLE_PROTOCOL size");

//
// The tables GetTablePtr hands out, packed: offset and width of each field.
//
#define FIELD_AT(Type, Field, Offset, Width) \
  STATIC_ASSERT (OFFSET_OF (Type, Field) == (Offset) && sizeof (((Type *)0)->Field) == (Width), #Type "." #Field)

FIELD_AT (PLATFORM_MAIN_TABLE, PcieMmioBase, 0x33, 4);
FIELD_AT (PLATFORM_MAIN_TABLE, QEventSelect, 0x77, 1);
FIELD_AT (PLATFORM_MAIN_TABLE, CommandPort, 0x7E, 2);
STATIC_ASSERT (sizeof (PLATFORM_MAIN_TABLE) == 0x80, "PLATFORM_MAIN_TABLE size");

FIELD_AT (THUNDERBOLT_TABLE, TbEnable, 0x10, 1);
FIELD_AT (THUNDERBOLT_TABLE, PortTag, 0x11, 1);
FIELD_AT (THUNDERBOLT_TABLE, MultiBridgeIndex, 0x12, 1);
FIELD_AT (THUNDERBOLT_TABLE, RootPortDevice, 0x13, 1);
FIELD_AT (THUNDERBOLT_TABLE, RootPortFunction, 0x14, 1);
FIELD_AT (THUNDERBOLT_TABLE, ForcePowerGpio, 0x15, 4);
FIELD_AT (THUNDERBOLT_TABLE, EventType, 0x19, 1);
FIELD_AT (THUNDERBOLT_TABLE, EventPin, 0x1A, 1);
FIELD_AT (THUNDERBOLT_TABLE, Rtd3Level, 0x1B, 1);
FIELD_AT (THUNDERBOLT_TABLE, Rtd3PowerGpio, 0x1C, 4);
FIELD_AT (THUNDERBOLT_TABLE, RootPortBus, 0x21, 2);
FIELD_AT (THUNDERBOLT_TABLE, ResourceCommand, 0x23, 1);
FIELD_AT (THUNDERBOLT_TABLE, ExitSkipLevel, 0x24, 1);
FIELD_AT (THUNDERBOLT_TABLE, ExitSkipLevelEnable, 0x26, 1);
FIELD_AT (THUNDERBOLT_TABLE, ExitSkip, 0x27, 1);
STATIC_ASSERT (sizeof (THUNDERBOLT_TABLE) == 0x28, "THUNDERBOLT_TABLE size");

FIELD_AT (MULTI_BRIDGE_ENTRY, EntryTag, 0, 1);
FIELD_AT (MULTI_BRIDGE_ENTRY, BusBase, 3, 2);
FIELD_AT (MULTI_BRIDGE_ENTRY, BusLimit, 5, 2);
STATIC_ASSERT (sizeof (MULTI_BRIDGE_ENTRY) == 8, "MULTI_BRIDGE_ENTRY size");
FIELD_AT (MULTI_BRIDGE_TABLE, Entry, 0x10, 16 * 8);
STATIC_ASSERT (sizeof (MULTI_BRIDGE_TABLE) == 0x90, "MULTI_BRIDGE_TABLE size");

FIELD_AT (THUNDERBOLT_AUX_TABLE, KeepGpios, 0x10, 1);
STATIC_ASSERT (sizeof (THUNDERBOLT_AUX_TABLE) == 0x11, "THUNDERBOLT_AUX_TABLE size");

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
