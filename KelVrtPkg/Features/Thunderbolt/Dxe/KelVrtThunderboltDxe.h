// The Thunderbolt platform driver: its entry, the two boot-phase handlers,
// the SSDT name-patch callback and the record handed to it.
#pragma once
#include "cfgpcdbuf/KelCfgPcdBufLib.h"
#include "platform/PlatformTables.h"
#include "platform/KelVrtTableProtocol.h"
#include "uefi/BootServices.h"

constexpr EFI_GUID THUNDERBOLT_ACPI_DEVICE_GUID = {
    0x2BB5FD7A, 0x5C26, 0x4B8C, {0x8B, 0xF3, 0x6A, 0x98, 0xBD, 0xA1, 0x0F, 0xBB}};
constexpr EFI_GUID THUNDERBOLTQEVENT_ACPI_DEVICE_GUID = {
    0xF5693339, 0xC6EA, 0x438A, {0x8B, 0x61, 0xBB, 0xD4, 0xE6, 0x13, 0x9B, 0x2B}};
constexpr EFI_GUID THUNDERBOLTRTD3_ACPI_DEVICE_GUID = {
    0x4680339A, 0x509A, 0x4241, {0xB3, 0xD3, 0xE6, 0x11, 0xD0, 0x50, 0x98, 0xBB}};

constexpr UINT32 POST_CODE_ENTRY_START = 0xC56;
constexpr UINT32 POST_CODE_ENTRY_END = 0xC57;
constexpr UINT32 POST_CODE_READY_TO_BOOT_START = 0xC5C;
constexpr UINT32 POST_CODE_READY_TO_BOOT_END = 0xC5D;

// The names the driver's log lines carry for its routines; the simulator
// names the notify functions by the same texts.
constexpr CHAR8 mEntryPointName[] = "KelVrtThunderboltDxeEntryPoint";
constexpr CHAR8 mMmioName[] = "KelVrtThunderboltDxeMmio";
constexpr CHAR8 mLateName[] = "KelVrtThunderboltLate";
constexpr CHAR8 mExitBootServicesName[] = "KelVrtThunderboltExitBootServices";
constexpr CHAR8 mSsdtCallBackName[] = "KelVrtThunderboltSsdtCallBack";

// A 4-character name as one 32-bit value, first character in bits 0-7.
constexpr UINT32 Signature32(CHAR8 A, CHAR8 B, CHAR8 C, CHAR8 D) {
  return (UINT32)(UINT8)A | ((UINT32)(UINT8)B << 8) | ((UINT32)(UINT8)C << 16) | ((UINT32)(UINT8)D << 24);
}

// The probe of the root port's child: one class read and this stall per try,
// until something answers or the tries are used up.
constexpr UINT32 PROBE_STALL_US = 100000;
constexpr UINT32 PROBE_MAX_TRIES = 5;

// Exit boot services: the byte written to CommandPort + 1 ahead of the
// table's ResourceCommand, and the ExitSkipLevel below which an enabled
// skip level holds the command back.
constexpr UINT8 RESOURCE_COMMAND_PREFIX = 0x21;
constexpr UINT8 EXIT_SKIP_LEVEL_THRESHOLD = 3;

// What holds the resource command back once a bridge answers below the root
// port, in the order the handler's rule tests it.
enum EXIT_COMMAND_HOLD { ExitCommandSent, ExitCommandHeldByRtd3, ExitCommandHeldBySkip, ExitCommandHeldBySkipLevel };
inline EXIT_COMMAND_HOLD ExitCommandHold(const THUNDERBOLT_TABLE *Thunderbolt) {
  if (Thunderbolt->Rtd3Level != 0) {
    return ExitCommandHeldByRtd3;
  }
  if (Thunderbolt->ExitSkip != 0) {
    return ExitCommandHeldBySkip;
  }
  if (Thunderbolt->ExitSkipLevelEnable != 0 && Thunderbolt->ExitSkipLevel < EXIT_SKIP_LEVEL_THRESHOLD) {
    return ExitCommandHeldBySkipLevel;
  }
  return ExitCommandSent;
}

// A table without a usable root port: the prediction stops at once
// ("-End-1-FAIL") when its device or function is 0.
inline BOOLEAN RootPortUnusable(const THUNDERBOLT_TABLE *Thunderbolt) {
  return Thunderbolt->RootPortDevice == 0 || Thunderbolt->RootPortFunction == 0;
}

// The first field the exit handler needs and finds 0, in the order it tests
// them (TbEnable, the root port, RootPortBus); ExitTableComplete when none is.
enum EXIT_TABLE_FIELD {
  ExitTableComplete,
  ExitTableTbEnableZero,
  ExitTableRootPortDeviceZero,
  ExitTableRootPortFunctionZero,
  ExitTableRootPortBusZero
};
inline EXIT_TABLE_FIELD ExitTableZeroField(const THUNDERBOLT_TABLE *Thunderbolt) {
  if (Thunderbolt->TbEnable == 0) {
    return ExitTableTbEnableZero;
  }
  if (Thunderbolt->RootPortDevice == 0) {
    return ExitTableRootPortDeviceZero;
  }
  if (Thunderbolt->RootPortFunction == 0) {
    return ExitTableRootPortFunctionZero;
  }
  if (Thunderbolt->RootPortBus == 0) {
    return ExitTableRootPortBusZero;
  }
  return ExitTableComplete;
}

// Tails of the prediction's log lines, "FEA-DXE-<routine>-<tail>", spelled
// as the driver's log sites spell them (a test holds the two together).
constexpr CHAR8 LOG_LINE_PREFIX[] = "FEA-DXE-";
constexpr CHAR8 LOG_ROOT_PORT_BUS_SET[] = "Set TB RootPortBus = ";
constexpr CHAR8 LOG_SCAN_RAN_OUT[] = "End-2-FAIL";
constexpr CHAR8 LOG_SAVE_LIST_FULL[] = "Bus number save list full";
// The steps of the entry point as its log lines mark them: the prediction's
// restore of the bus numbers, the end of a routine, and the probe's reads
// after the entry point logs the bus it probes.
constexpr CHAR8 LOG_RESTORE_BUS_NUMBERS[] = "Restore the original Bus number";
constexpr CHAR8 LOG_ROUTINE_END[] = "End-";
constexpr CHAR8 LOG_PROBE_BUS[] = "Get TB RootPortBus = ";

// The SSDT names the callback rewrites in place (their four characters),
// and M334, the buffer whose four data bytes it fills. M334 must be
// declared as a named buffer of exactly four bytes: after the name come
// BufferOp, a one-byte package length, BytePrefix and the size 4.
constexpr UINT32 SSDT_NAME_GPPX = Signature32('G', 'P', 'P', 'X');
constexpr UINT32 SSDT_NAME_PCI0 = Signature32('P', 'C', 'I', '0');
constexpr UINT32 SSDT_NAME_LPC0 = Signature32('L', 'P', 'C', '0');
constexpr UINT32 SSDT_NAME_EC0 = Signature32('E', 'C', '0', '_');
constexpr UINT32 SSDT_NAME_M042 = Signature32('M', '0', '4', '2');
constexpr UINT32 SSDT_NAME_OKEC = Signature32('O', 'K', 'E', 'C');
constexpr UINT32 SSDT_NAME_XL11 = Signature32('X', 'L', '1', '1');
constexpr UINT32 SSDT_NAME_XQ51 = Signature32('X', 'Q', '5', '1');
constexpr UINT32 SSDT_NAME_XQ52 = Signature32('X', 'Q', '5', '2');
constexpr UINT32 SSDT_NAME_XPR0 = Signature32('X', 'P', 'R', '0');
constexpr UINT32 SSDT_NAME_XPR3 = Signature32('X', 'P', 'R', '3');
constexpr UINT32 SSDT_NAME_XS0W = Signature32('X', 'S', '0', 'W');
constexpr UINT32 SSDT_NAME_YS0W = Signature32('Y', 'S', '0', 'W');
constexpr UINT32 SSDT_NAME_XDSD = Signature32('X', 'D', 'S', 'D');
constexpr UINT32 SSDT_NAME_XRMV = Signature32('X', 'R', 'M', 'V');
constexpr UINT32 SSDT_NAME_XDSW = Signature32('X', 'D', 'S', 'W');
constexpr UINT32 SSDT_NAME_XPRW = Signature32('X', 'P', 'R', 'W');
constexpr UINT32 SSDT_RENAMED_NAMES[] = {
    SSDT_NAME_GPPX, SSDT_NAME_PCI0, SSDT_NAME_LPC0, SSDT_NAME_EC0,  SSDT_NAME_M042, SSDT_NAME_OKEC,
    SSDT_NAME_XL11, SSDT_NAME_XQ51, SSDT_NAME_XQ52, SSDT_NAME_XPR0, SSDT_NAME_XPR3, SSDT_NAME_XS0W,
    SSDT_NAME_YS0W, SSDT_NAME_XDSD, SSDT_NAME_XRMV, SSDT_NAME_XDSW, SSDT_NAME_XPRW};
constexpr UINT32 SSDT_NAME_M334 = Signature32('M', '3', '3', '4');
constexpr UINT8 M334_LAYOUT[4] = {0x11, 0x07, 0x0A, 0x04};
constexpr UINTN M334_DATA_OFFSET = 8;

constexpr UINTN PCD_TOKEN_GPPX_NAME = 1296;
constexpr UINTN PCD_TOKEN_PCI0_NAME = 1297;

// Handed from the ready-to-boot handler through AddSsdtTable to the callback;
// one record serves every table of one run. Names hold their four characters
// in memory order, digits two characters in bits 0-15.
struct SsdtPatchContext {
  UINT32 GppxName;
  UINT32 Lpc0Name;
  UINT32 Ec0Name;
  UINT32 M042Name;
  UINT32 OkecName;
  UINT32 Xl11Value;
  UINT32 Xq51Value;
  UINT32 Xq52Value;
  UINT32 M334Tag;
  UINT32 M334Device;
  UINT32 M334Function;
  UINT32 M334Bus;
  UINT32 Rtd3Level;
  UINT32 M334Armed;
  UINT32 Pci0Name;
};
static_assert(sizeof(SsdtPatchContext) == 15 * 4, "fifteen words without gaps");
static_assert(OFFSET_OF(SsdtPatchContext, Xl11Value) == 5 * 4, "word 5");
static_assert(OFFSET_OF(SsdtPatchContext, M334Tag) == 8 * 4, "word 8");
static_assert(OFFSET_OF(SsdtPatchContext, Rtd3Level) == 12 * 4, "word 12");
static_assert(OFFSET_OF(SsdtPatchContext, M334Armed) == 13 * 4, "word 13");
static_assert(OFFSET_OF(SsdtPatchContext, Pci0Name) == 14 * 4, "word 14");

// Driver-wide state, as a freshly loaded image has it: all zero.
extern BOOLEAN TBInitlateInvoked;
extern BOOLEAN TBExitBootInvoked;
extern PCD_PROTOCOL *gKelPcdProtocol;

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI KelVrtThunderboltDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID KelVrtThunderboltDxeMmio(KEL_VRT_TABLE_PROTOCOL *Service);
VOID EFIAPI KelVrtThunderboltLate(EFI_EVENT Event, VOID *Context);
VOID EFIAPI KelVrtThunderboltExitBootServices(EFI_EVENT Event, VOID *Context);
BOOLEAN EFIAPI KelVrtThunderboltSsdtCallBack(VOID *Unused, UINT8 *Name, VOID *Context);
