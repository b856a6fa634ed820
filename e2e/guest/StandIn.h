// The stand-in platform image for the QEMU boot: what its parts share (the
// board it describes, the record of what the driver did, the report).
#pragma once
#include "e2e/guest/PortIo.h"
#include "e2e/guest/StandInUefi.h"
#include "platform/KelVrtTableProtocol.h"

// The board as QEMU's command line builds it (e2e/host/RunQemuBoot.py,
// e2e/host/RunFirmwareVolumeBoot.py).
constexpr UINT8 ROOT_PORT_DEVICE = 2;
constexpr UINT8 ROOT_PORT_FUNCTION = 1;
constexpr UINT16 COMMAND_PORT = 0x200;  // free on q35; recorded by an isa-debugcon pair
constexpr UINT8 RESOURCE_COMMAND = 0x5C;
constexpr UINT8 PORT_TAG = 0x5A;
constexpr UINT8 EVENT_TYPE = 2;  // embedded-controller queries XQ51/XQ52
constexpr UINT8 EVENT_PIN = 0x40;
constexpr UINT32 ROOT_PORT_ASL_NAME = 0x31325052;  // "RP21"
constexpr UINT8 RTD3_LEVEL = 0;                    // the resource command goes out only without runtime D3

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
// Sees each call as it is recorded, before the service carries it out; a
// platform that stops the boot at a chosen call sets it.
typedef VOID (*STAND_IN_EVENT_HOOK)(const STAND_IN_EVENT *Event, UINTN Number);
extern STAND_IN_EVENT_HOOK gStandInEventHook;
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

// What the table service tells the driver about the board: the stand-in
// uses STAND_IN_DEFAULT_BOARD, the resident service reads a board file.
struct STAND_IN_BOARD {
  UINT32 RootPortAslName;  // the root port's name in the firmware's DSDT
  UINT8 Rtd3Level;
  UINT8 PortTag;
  UINT8 EventType;
  UINT8 EventPin;
  UINT8 ResourceCommand;
  // Where the resident service stops the boot once per power-on, so that a
  // watchdog resets the machine (0: never): at the driver's first port write
  // in its exit-boot-services handler, or at the Nth call to the service.
  UINT8 StopAtExitPortWrite;
  UINT8 StopAtServiceCall;
};
constexpr STAND_IN_BOARD STAND_IN_DEFAULT_BOARD = {ROOT_PORT_ASL_NAME, RTD3_LEVEL, PORT_TAG, EVENT_TYPE, EVENT_PIN,
                                                   RESOURCE_COMMAND, 0, 0};

// The platform table service and the protocols around it.
struct STAND_IN_SSDT {
  const EFI_GUID *File;
  const UINT8 *Aml;
  UINTN Size;
  UINT8 *Patched;  // the table as installed
  EFI_STATUS InstallStatus;
  BOOLEAN Requested;
};
constexpr UINTN STAND_IN_SSDT_COUNT = 3;
extern STAND_IN_SSDT gStandInSsdts[STAND_IN_SSDT_COUNT];
extern KEL_VRT_TABLE_PROTOCOL gStandInService;
VOID ReportSsdt(UINTN Index);  // "E2E SSDT index= guid= length= hex=" of an installed table
extern THUNDERBOLT_TABLE gStandInThunderboltTable;
EFI_STATUS StandInServiceInstall(EFI_BOOT_SERVICES *BootServices, UINT32 PcieMmioBase,
                                 EFI_ACPI_TABLE_PROTOCOL *AcpiTable, const STAND_IN_BOARD *Board);
// The service records a post code before passing it on; a platform that
// wants to see the driver's progress sets this hook.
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

// The PCI Express window from q35's PCIEXBAR (0 when it is off).
UINT32 FindPcieWindow(VOID);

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
