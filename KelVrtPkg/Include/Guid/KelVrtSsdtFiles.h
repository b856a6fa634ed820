// The firmware files of the three SSDTs AddSsdtTable is asked for: installed
// always, with the query-event methods, with runtime D3. Each GUID is an
// initializer here and, in the project's C++ code, a constant of the name
// KelVrtPkg.dec gives it; inside the firmware kit that name is the module's
// own from its AutoGen. Builds as C11 and C++.
#ifndef KEL_VRT_SSDT_FILE_GUIDS_H_
#define KEL_VRT_SSDT_FILE_GUIDS_H_
#include "KelVrtUefi/Guid.h"

#define KEL_VRT_THUNDERBOLT_SSDT_FILE_GUID \
  { 0x2BB5FD7A, 0x5C26, 0x4B8C, { 0x8B, 0xF3, 0x6A, 0x98, 0xBD, 0xA1, 0x0F, 0xBB } }
#define KEL_VRT_QEVENT_SSDT_FILE_GUID \
  { 0xF5693339, 0xC6EA, 0x438A, { 0x8B, 0x61, 0xBB, 0xD4, 0xE6, 0x13, 0x9B, 0x2B } }
#define KEL_VRT_RTD3_SSDT_FILE_GUID \
  { 0x4680339A, 0x509A, 0x4241, { 0xB3, 0xD3, 0xE6, 0x11, 0xD0, 0x50, 0x98, 0xBB } }

#ifdef KEL_VRT_CXX
constexpr EFI_GUID THUNDERBOLT_ACPI_DEVICE_GUID = KEL_VRT_THUNDERBOLT_SSDT_FILE_GUID;
constexpr EFI_GUID THUNDERBOLTQEVENT_ACPI_DEVICE_GUID = KEL_VRT_QEVENT_SSDT_FILE_GUID;
constexpr EFI_GUID THUNDERBOLTRTD3_ACPI_DEVICE_GUID = KEL_VRT_RTD3_SSDT_FILE_GUID;
#else
extern EFI_GUID THUNDERBOLT_ACPI_DEVICE_GUID;
extern EFI_GUID THUNDERBOLTQEVENT_ACPI_DEVICE_GUID;
extern EFI_GUID THUNDERBOLTRTD3_ACPI_DEVICE_GUID;
#endif

#endif  // KEL_VRT_SSDT_FILE_GUIDS_H_
