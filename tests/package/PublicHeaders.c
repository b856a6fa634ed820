// The package's public headers on their own, compiled as C11 and as C++
// with every warning an error (tests/CMakeLists.txt): every offset, width
// and size the driver reads, checked from the includer's side with the
// compiler's own offsetof; in C, the GUIDs defined the way the kit's AutoGen
// defines them and the kit's CompareGuid declared beside the headers, which
// a C++ helper seen by C would clash with.
#include <stddef.h>

#include "platform/KelVrtSsdtFileGuids.h"
#include "platform/KelVrtTableProtocol.h"
#include "platform/PlatformTables.h"

#ifdef __cplusplus
#define CHECK(Expression, Message) static_assert(Expression, Message)
#define ALIGNMENT(Type) alignof(Type)
#else
#define CHECK(Expression, Message) _Static_assert(Expression, Message)
#define ALIGNMENT(Type) _Alignof(Type)
#endif

// Field at its offset with its width in bytes.
#define AT(Type, Field, Offset, Width)                                                          \
  CHECK(offsetof(Type, Field) == (Offset) && sizeof(((Type *)0)->Field) == (Width), #Type "." \
        #Field " at " #Offset ", " #Width " bytes")
// A table the service may place at any byte: packed, of its size.
#define PACKED_SIZE(Type, Size) CHECK(sizeof(Type) == (Size) && ALIGNMENT(Type) == 1, #Type " packed, " #Size)

AT(KEL_VRT_TABLE_PROTOCOL, MainTable, 0x008, 8);
AT(KEL_VRT_TABLE_PROTOCOL, IoWrite8, 0x030, 8);
AT(KEL_VRT_TABLE_PROTOCOL, MmioRead8, 0x048, 8);
AT(KEL_VRT_TABLE_PROTOCOL, MmioRead32, 0x058, 8);
AT(KEL_VRT_TABLE_PROTOCOL, MmioWrite8, 0x068, 8);
AT(KEL_VRT_TABLE_PROTOCOL, MmioWrite32, 0x078, 8);
AT(KEL_VRT_TABLE_PROTOCOL, PciRead8, 0x0F8, 8);
AT(KEL_VRT_TABLE_PROTOCOL, PostCode, 0x240, 8);
AT(KEL_VRT_TABLE_PROTOCOL, ByteToHexAscii, 0x2B0, 8);
AT(KEL_VRT_TABLE_PROTOCOL, SetGpio, 0x300, 8);
AT(KEL_VRT_TABLE_PROTOCOL, Stall, 0x348, 8);
AT(KEL_VRT_TABLE_PROTOCOL, EventPinToGpe, 0x370, 8);
AT(KEL_VRT_TABLE_PROTOCOL, RootPortAslName, 0x390, 8);
AT(KEL_VRT_TABLE_PROTOCOL, GetTablePtr, 0x3C0, 8);
AT(KEL_VRT_TABLE_PROTOCOL, AddSsdtTable, 0x420, 8);
CHECK(sizeof(KEL_VRT_TABLE_PROTOCOL) == 0x428, "KEL_VRT_TABLE_PROTOCOL ends after AddSsdtTable");

AT(PLATFORM_MAIN_TABLE, PcieMmioBase, 0x33, 4);
AT(PLATFORM_MAIN_TABLE, QEventSelect, 0x77, 1);
AT(PLATFORM_MAIN_TABLE, CommandPort, 0x7E, 2);
PACKED_SIZE(PLATFORM_MAIN_TABLE, 0x80);

AT(THUNDERBOLT_TABLE, TbEnable, 0x10, 1);
AT(THUNDERBOLT_TABLE, PortTag, 0x11, 1);
AT(THUNDERBOLT_TABLE, MultiBridgeIndex, 0x12, 1);
AT(THUNDERBOLT_TABLE, RootPortDevice, 0x13, 1);
AT(THUNDERBOLT_TABLE, RootPortFunction, 0x14, 1);
AT(THUNDERBOLT_TABLE, ForcePowerGpio, 0x15, 4);
AT(THUNDERBOLT_TABLE, EventType, 0x19, 1);
AT(THUNDERBOLT_TABLE, EventPin, 0x1A, 1);
AT(THUNDERBOLT_TABLE, Rtd3Level, 0x1B, 1);
AT(THUNDERBOLT_TABLE, Rtd3PowerGpio, 0x1C, 4);
AT(THUNDERBOLT_TABLE, RootPortBus, 0x21, 2);
AT(THUNDERBOLT_TABLE, ResourceCommand, 0x23, 1);
AT(THUNDERBOLT_TABLE, ExitSkipLevel, 0x24, 1);
AT(THUNDERBOLT_TABLE, ExitSkipLevelEnable, 0x26, 1);
AT(THUNDERBOLT_TABLE, ExitSkip, 0x27, 1);
PACKED_SIZE(THUNDERBOLT_TABLE, 0x28);

AT(MULTI_BRIDGE_ENTRY, EntryTag, 0, 1);
AT(MULTI_BRIDGE_ENTRY, BusBase, 3, 2);
AT(MULTI_BRIDGE_ENTRY, BusLimit, 5, 2);
PACKED_SIZE(MULTI_BRIDGE_ENTRY, 8);
AT(MULTI_BRIDGE_TABLE, Entry, 0x10, 16 * 8);
PACKED_SIZE(MULTI_BRIDGE_TABLE, 0x90);

AT(THUNDERBOLT_AUX_TABLE, KeepGpios, 0x10, 1);
PACKED_SIZE(THUNDERBOLT_AUX_TABLE, 0x11);

CHECK(sizeof(EFI_GUID) == 16 && sizeof(EFI_STATUS) == 8, "EFI_GUID and EFI_STATUS widths");
CHECK(THUNDERBOLT_TABLE_SIGNATURE == 0x30444124 && MULTI_BRIDGE_TABLE_SIGNATURE == 0x37304124 &&
          THUNDERBOLT_AUX_TABLE_SIGNATURE == 0x31444124,
      "$AD0, $A07, $AD1 with the first character in bits 0-7");
CHECK(MULTI_BRIDGE_END_TAG == 0xFF && MULTI_BRIDGE_MAX_ENTRIES == 16, "multi-bridge end tag and entries");

#ifdef KEL_VRT_CHECK_WRONG_OFFSET
// Must fail to compile: the checks above can fail.
AT(THUNDERBOLT_TABLE, ExitSkip, 0x26, 1);
#endif

#ifndef __cplusplus
// As a module's AutoGen.c defines the GUIDs the headers declare.
EFI_GUID gKelVrtTableProtocolGuid = KEL_VRT_TABLE_PROTOCOL_GUID;
EFI_GUID THUNDERBOLT_ACPI_DEVICE_GUID = KEL_VRT_THUNDERBOLT_SSDT_FILE_GUID;
EFI_GUID THUNDERBOLTQEVENT_ACPI_DEVICE_GUID = KEL_VRT_QEVENT_SSDT_FILE_GUID;
EFI_GUID THUNDERBOLTRTD3_ACPI_DEVICE_GUID = KEL_VRT_RTD3_SSDT_FILE_GUID;

// The kit's BaseMemoryLib declares this; the headers must leave the name free.
BOOLEAN EFIAPI CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
#endif

// Members as a service written in C fills them: its EFIAPI functions have
// the members' types.
VOID *EFIAPI ServiceGetTablePtr(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Signature) {
  return Signature == THUNDERBOLT_TABLE_SIGNATURE ? (VOID *)This->MainTable : NULL;
}
EFI_STATUS EFIAPI ServiceAddSsdtTable(KEL_VRT_TABLE_PROTOCOL *This, const EFI_GUID *File, UINT64 Reserved,
                                      KEL_VRT_SSDT_CALLBACK Callback, VOID *Context) {
  (void)This;
  (void)File;
  (void)Reserved;
  (void)Callback;
  (void)Context;
  return 0;
}
void FillService(KEL_VRT_TABLE_PROTOCOL *Service) {
  Service->GetTablePtr = ServiceGetTablePtr;
  Service->AddSsdtTable = ServiceAddSsdtTable;
}
