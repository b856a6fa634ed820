// The Thunderbolt platform driver: its entry, the two boot-phase handlers,
// the SSDT name-patch callback and the record handed to it. The rules the
// driver decides by are in KelVrtThunderboltRules.h, which comes with this
// header for the units that need both.
#pragma once
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "KelVrtBoardContract.h"
#include "KelVrtPlatformTables.h"
#include "Protocol/KelVrtTable.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

// Handed from the ready-to-boot handler through AddSsdtTable to the callback;
// one record serves every table of one run. Names hold their four characters
// in memory order, digits two characters in bits 0-15.
struct SsdtPatchContext {
  UINT32 GppxName;
  UINT32 Lpc0Name;  // kept for the layout: always 0, no placeholder takes it
  UINT32 Ec0Name;   // kept for the layout: always 0, no placeholder takes it
  UINT32 M042Name;
  UINT32 OkecName;  // kept for the layout: always 0, no placeholder takes it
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
// Whether the PCD database behind gKelPcdProtocol has the token (asked
// before each read: token numbers are the platform build's own).
BOOLEAN KelPcdTokenExists(UINTN Token);

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI KelVrtThunderboltDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID KelVrtThunderboltDxeMmio(KEL_VRT_TABLE_PROTOCOL *Service);
VOID EFIAPI KelVrtThunderboltLate(EFI_EVENT Event, VOID *Context);
VOID EFIAPI KelVrtThunderboltExitBootServices(EFI_EVENT Event, VOID *Context);
BOOLEAN EFIAPI KelVrtThunderboltSsdtCallBack(VOID *Unused, UINT8 *Name, VOID *Context);
