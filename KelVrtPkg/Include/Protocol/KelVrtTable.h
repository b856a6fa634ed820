// The platform table service as the driver sees it: members at fixed byte
// offsets of the interface, located by gKelVrtTableProtocolGuid. Builds as
// C11 and C++; inside the firmware kit on the kit's base types, with
// gKelVrtTableProtocolGuid the module's own from its AutoGen.
#ifndef KEL_VRT_TABLE_PROTOCOL_H_
#define KEL_VRT_TABLE_PROTOCOL_H_
#include "KelVrtPlatformTables.h"
#include "KelVrtUefi/Base.h"
#include "KelVrtUefi/Guid.h"
#include "KelVrtUefi/Status.h"

#define KEL_VRT_TABLE_PROTOCOL_GUID \
  { 0x3724CF01, 0x00C2, 0x9762, { 0x11, 0xB3, 0x0E, 0xA8, 0xAA, 0x89, 0x72, 0x00 } }

#ifdef KEL_VRT_CXX
constexpr EFI_GUID gKelVrtTableProtocolGuid = KEL_VRT_TABLE_PROTOCOL_GUID;
#else
extern EFI_GUID gKelVrtTableProtocolGuid;
#endif

typedef struct KEL_VRT_TABLE_PROTOCOL KEL_VRT_TABLE_PROTOCOL;

// Called by AddSsdtTable for every AML name of the table being loaded.
typedef BOOLEAN(EFIAPI *KEL_VRT_SSDT_CALLBACK)(VOID *Unused, UINT8 *Name, VOID *Context);

typedef VOID(EFIAPI *KEL_VRT_IO_WRITE8)(UINT16 Port, UINT8 Value);
typedef UINT8(EFIAPI *KEL_VRT_MMIO_READ8)(UINT32 Address);
typedef UINT32(EFIAPI *KEL_VRT_MMIO_READ32)(UINT32 Address);
typedef VOID(EFIAPI *KEL_VRT_MMIO_WRITE8)(UINT32 Address, UINT8 Value);
typedef VOID(EFIAPI *KEL_VRT_MMIO_WRITE32)(UINT32 Address, UINT32 Value);
typedef UINT8(EFIAPI *KEL_VRT_PCI_READ8)(KEL_VRT_TABLE_PROTOCOL *This, UINT16 Bus, UINT8 Device, UINT8 Function,
                                         UINT16 Register);
typedef VOID(EFIAPI *KEL_VRT_POST_CODE)(UINT32 Code);
typedef UINT32(EFIAPI *KEL_VRT_BYTE_TO_HEX_ASCII)(UINT8 Value);

#ifdef KEL_VRT_CXX
// What ByteToHexAscii answers: the byte's two upper-case hex digits as
// characters, the high digit in bits 0-7 and the low one in bits 8-15.
inline UINT32 ByteToHexAsciiValue(UINT8 Value) {
  const CHAR8 Digits[] = "0123456789ABCDEF";
  return (UINT32)(UINT8)Digits[Value >> 4] | ((UINT32)(UINT8)Digits[Value & 0xF] << 8);
}
#endif
typedef VOID(EFIAPI *KEL_VRT_SET_GPIO)(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Pin, UINT8 Level);
typedef VOID(EFIAPI *KEL_VRT_STALL)(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Microseconds);
typedef UINT8(EFIAPI *KEL_VRT_EVENT_PIN_TO_GPE)(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Pin);
typedef UINT32(EFIAPI *KEL_VRT_ROOT_PORT_ASL_NAME)(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Device, UINT8 Function);
typedef VOID *(EFIAPI *KEL_VRT_GET_TABLE_PTR)(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Signature);
typedef EFI_STATUS(EFIAPI *KEL_VRT_ADD_SSDT_TABLE)(KEL_VRT_TABLE_PROTOCOL *This, const EFI_GUID *File,
                                                   UINT64 Reserved, KEL_VRT_SSDT_CALLBACK Callback,
                                                   VOID *Context);

// Members the driver does not use are padding here; their slots belong to the
// service.
struct KEL_VRT_TABLE_PROTOCOL {
  UINT8 Reserved000[0x008];
  PLATFORM_MAIN_TABLE *MainTable;  // 0x008
  UINT8 Reserved010[0x030 - 0x010];
  KEL_VRT_IO_WRITE8 IoWrite8;  // 0x030
  UINT8 Reserved038[0x048 - 0x038];
  KEL_VRT_MMIO_READ8 MmioRead8;  // 0x048
  UINT8 Reserved050[0x058 - 0x050];
  KEL_VRT_MMIO_READ32 MmioRead32;  // 0x058
  UINT8 Reserved060[0x068 - 0x060];
  KEL_VRT_MMIO_WRITE8 MmioWrite8;  // 0x068
  UINT8 Reserved070[0x078 - 0x070];
  KEL_VRT_MMIO_WRITE32 MmioWrite32;  // 0x078
  UINT8 Reserved080[0x0F8 - 0x080];
  KEL_VRT_PCI_READ8 PciRead8;  // 0x0F8
  UINT8 Reserved100[0x240 - 0x100];
  KEL_VRT_POST_CODE PostCode;  // 0x240
  UINT8 Reserved248[0x2B0 - 0x248];
  KEL_VRT_BYTE_TO_HEX_ASCII ByteToHexAscii;  // 0x2B0
  UINT8 Reserved2B8[0x300 - 0x2B8];
  KEL_VRT_SET_GPIO SetGpio;  // 0x300
  UINT8 Reserved308[0x348 - 0x308];
  KEL_VRT_STALL Stall;  // 0x348
  UINT8 Reserved350[0x370 - 0x350];
  KEL_VRT_EVENT_PIN_TO_GPE EventPinToGpe;  // 0x370
  UINT8 Reserved378[0x390 - 0x378];
  KEL_VRT_ROOT_PORT_ASL_NAME RootPortAslName;  // 0x390
  UINT8 Reserved398[0x3C0 - 0x398];
  KEL_VRT_GET_TABLE_PTR GetTablePtr;  // 0x3C0
  UINT8 Reserved3C8[0x420 - 0x3C8];
  KEL_VRT_ADD_SSDT_TABLE AddSsdtTable;  // 0x420
};
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, MainTable) == 0x008, "MainTable");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, IoWrite8) == 0x030, "IoWrite8");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, MmioRead8) == 0x048, "MmioRead8");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, MmioRead32) == 0x058, "MmioRead32");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, MmioWrite8) == 0x068, "MmioWrite8");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, MmioWrite32) == 0x078, "MmioWrite32");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, PciRead8) == 0x0F8, "PciRead8");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, PostCode) == 0x240, "PostCode");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, ByteToHexAscii) == 0x2B0, "ByteToHexAscii");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, SetGpio) == 0x300, "SetGpio");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, Stall) == 0x348, "Stall");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, EventPinToGpe) == 0x370, "EventPinToGpe");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, RootPortAslName) == 0x390, "RootPortAslName");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, GetTablePtr) == 0x3C0, "GetTablePtr");
KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, AddSsdtTable) == 0x420, "AddSsdtTable");
KEL_VRT_STATIC_ASSERT(sizeof(KEL_VRT_TABLE_PROTOCOL) == 0x428, "the interface ends after AddSsdtTable");

#endif  // KEL_VRT_TABLE_PROTOCOL_H_
