// The package's public headers on their own, compiled as C11 and as C++
// with every warning an error (tests/CMakeLists.txt): every offset, width
// and size the driver reads, checked from the includer's side with the
// compiler's own offsetof; in C, the GUIDs defined the way the kit's AutoGen
// defines them and the kit's CompareGuid declared beside the headers, which
// a C++ helper seen by C would clash with.
#include <stddef.h>

#include "Guid/KelVrtSsdtFiles.h"
#include "Protocol/KelVrtTable.h"
#include "KelVrtPlatformTables.h"
#include "e2e/kit/KelVrtTestPkg/LayoutCheckDxe/PublicLayout.h"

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

// The one list of the public layouts, which the kit's C build of the layout
// check expands too.
#define SIZE_OF(Type, Size, Packed) \
  CHECK(sizeof(Type) == (Size) && (!(Packed) || ALIGNMENT(Type) == 1), #Type " of " #Size " bytes");
#define FIELD_AT(Type, Field, Offset, Width) AT(Type, Field, Offset, Width);
KEL_VRT_PUBLIC_LAYOUT(FIELD_AT, SIZE_OF)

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
