// What the guest images of the QEMU boots share: the record of what the
// driver did through the platform table service, the report, and the
// firmware's bus numbering.
#pragma once
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/TableService.h"
#include "e2e/guest/PortIo.h"
#include "e2e/guest/StandInUefi.h"

enum STAND_IN_PHASE : UINT8 { PhaseSetup, PhaseEntry, PhaseReadyToBoot, PhaseExitBootServices, PhaseAfterExit };

enum STAND_IN_OP : UINT8 {
  OpMmioRead8,
  OpMmioRead32,
  OpMmioWrite8,
  OpMmioWrite32,
  OpPciRead8,
  OpIoWrite8,
  OpPostCode,
  OpSetGpio,
  OpStall,
  OpGetTablePtr,
  OpEventPinToGpe,
  OpRootPortAslName,
  OpByteToHexAscii,
  OpAddSsdtTable,
  OpSsdtWrite,
  OpDebugPrint,
};

// One call across the service, in the order the driver made them.
struct STAND_IN_EVENT {
  STAND_IN_PHASE Phase;
  STAND_IN_OP Op;
  UINT32 A;  // address, port, code, pin, signature, table index
  UINT32 B;  // value
  UINT32 C;  // a second value where the call has one
};

constexpr UINTN STAND_IN_MAX_EVENTS = 4096;  // a root port at a high device number costs many reads
extern STAND_IN_PHASE gStandInPhase;
extern STAND_IN_EVENT gStandInEvents[STAND_IN_MAX_EVENTS];
extern UINTN gStandInEventCount;
extern BOOLEAN gStandInEventsLost;
VOID RecordEvent(STAND_IN_OP Op, UINT32 A, UINT32 B, UINT32 C);
const CHAR8 *OpName(STAND_IN_OP Op);
const CHAR8 *PhaseName(STAND_IN_PHASE Phase);

// The report goes to the debug console port always, and to the firmware's
// text console while boot services last and nothing forbids allocation.
VOID ReportUseConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut);
VOID EFIAPI Report(const CHAR8 *Format, ...);
VOID ReportVa(const CHAR8 *Format, VA_LIST Marker);
VOID ReportHex(const UINT8 *Bytes, UINTN Length);
VOID ReportGuid(const EFI_GUID *Guid);
VOID ReportEventLines(VOID);

// The recorder: wraps every member of a published table service (and the
// firmware's InstallAcpiTable) so that each call the driver makes is
// recorded before it reaches the service; publishes the debug-print
// protocol, and PCD protocols where the firmware has none.
struct STAND_IN_SSDT {
  const EFI_GUID *File;
  UINT8 *Patched;  // the table as installed, NULL until it is
  UINTN Size;
  EFI_STATUS InstallStatus;
  BOOLEAN Requested;
};
constexpr UINTN STAND_IN_SSDT_COUNT = 3;
extern STAND_IN_SSDT gStandInSsdts[STAND_IN_SSDT_COUNT];
extern THUNDERBOLT_TABLE *gStandInThunderboltTable;  // the service's "$AD0"
EFI_STATUS RecorderAttach(EFI_BOOT_SERVICES *BootServices, KEL_VRT_TABLE_PROTOCOL *Service,
                          EFI_ACPI_TABLE_PROTOCOL *AcpiTable);
VOID ReportSsdt(UINTN Index);  // "E2E SSDT index= guid= length= hex=" of an installed table
// The recorder notes a post code before passing it on; a guest that wants
// to see the driver's progress sets this hook.
typedef VOID (*STAND_IN_POST_CODE_HOOK)(UINT32 Code);
extern STAND_IN_POST_CODE_HOOK gStandInPostCodeHook;

// Configuration space through the PCI Express window, as the service sees it.
UINT32 ConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register);
UINT8 ConfigRead8(UINT32 Address);
UINT32 ConfigRead32(UINT32 Address);

// Dwords of configuration space the driver wrote, with the value each held
// before its first write.
struct STAND_IN_TOUCHED {
  UINT32 Address;
  UINT32 Before;
};
constexpr UINTN STAND_IN_MAX_TOUCHED = 64;
extern STAND_IN_TOUCHED gStandInTouched[STAND_IN_MAX_TOUCHED];
extern UINTN gStandInTouchedCount;

// The bridges as the firmware numbered them, found by walking from bus 0.
struct OVMF_BRIDGE {
  UINT8 Bus, Device, Function;
  UINT32 BusRegister;  // primary, secondary, subordinate, latency timer
};
constexpr UINTN OVMF_MAX_BRIDGES = 64;  // the topology runs have switches behind switches
extern OVMF_BRIDGE gOvmfBridges[OVMF_MAX_BRIDGES];
extern UINTN gOvmfBridgeCount;
VOID ScanBridges(UINT8 Bus, UINTN Depth);
const OVMF_BRIDGE *FindBridge(UINT8 Bus, UINT8 Device, UINT8 Function);

// Boot steps the stand-in and the boot application share.
EFI_STATUS SignalReadyToBoot(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS ExitBootServicesNow(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle);
const ACPI_DESCRIPTION_HEADER *FindXsdt(EFI_SYSTEM_TABLE *SystemTable);
UINT64 ReadQword(const UINT8 *Bytes);
