// The members of the platform table service for QEMU q35. Each says what a
// real board does instead where the two differ.
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/TableService.h"

#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/FwCfg.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/Q35PortIo.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AcpiTableChecksum.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "Guid/KelVrtSsdtFiles.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

static KEL_VRT_TABLE_PROTOCOL mService;
static QEMU_BOARD mBoard;
static EFI_BOOT_SERVICES *mBootServices;
static EFI_ACPI_TABLE_PROTOCOL *mAcpiTable;
static TABLE_SERVICE_READ_SSDT mReadSsdt;

// Room for one table as read and one as patched; ours are a few hundred
// bytes. The firmware copies what it installs, so both serve every call.
constexpr UINTN SSDT_MAX = 16384;
static UINT8 mOriginal[SSDT_MAX];
static UINT8 mPatched[SSDT_MAX];

VOID EFIAPI ServiceLog(const CHAR8 *Format, ...) {
  CHAR8 Text[256];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiVSPrint(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  for (UINTN I = 0; I < Length; I++) {
    IoWrite8(FIRMWARE_DEBUG_PORT, (UINT8)Text[I]);
  }
}

// ---- Configuration space: q35 decodes the whole PCI Express window
// (ECAM) as memory, so the accesses are plain loads and stores. A chipset
// whose window needs no more than that does the same; one that must
// flush posted writes reads the register back after each write.

static UINT8 EFIAPI ServiceMmioRead8(UINT32 Address) { return *(volatile UINT8 *)(UINTN)Address; }
static UINT32 EFIAPI ServiceMmioRead32(UINT32 Address) { return *(volatile UINT32 *)(UINTN)Address; }
static VOID EFIAPI ServiceMmioWrite8(UINT32 Address, UINT8 Value) { *(volatile UINT8 *)(UINTN)Address = Value; }
static VOID EFIAPI ServiceMmioWrite32(UINT32 Address, UINT32 Value) { *(volatile UINT32 *)(UINTN)Address = Value; }

static UINT8 EFIAPI ServicePciRead8(KEL_VRT_TABLE_PROTOCOL *This, UINT16 Bus, UINT8 Device, UINT8 Function,
                                    UINT16 Register) {
  (VOID) This;
  if (Bus > 255 || Device > 31 || Function > 7 || Register > 0xFFF) {
    return 0xFF;
  }
  return ServiceMmioRead8(PcieConfigAddress(&mBoard.Main, Bus, Device, Function, Register));
}

// ---- Ports, progress codes, GPIOs, delays

static VOID EFIAPI ServiceIoWrite8(UINT16 Port, UINT8 Value) { IoWrite8(Port, Value); }

// The low byte goes to port 0x80, the POST code display of a PC; a board
// with a two-byte display decodes 0x80-0x81 and takes the word, one with a
// progress-code protocol reports it there too.
static VOID EFIAPI ServicePostCode(UINT32 Code) { IoWrite8(POST_CODE_PORT, (UINT8)Code); }

static UINT32 EFIAPI ServiceByteToHexAscii(UINT8 Value) { return ByteToHexAsciiValue(Value); }

// q35 has no power controls for a Thunderbolt controller: the call is only
// logged. A real board drives the chipset's GPIO pad named by Pin (its pad
// configuration register, or the GPIO protocol of its silicon code) to Level.
static VOID EFIAPI ServiceSetGpio(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Pin, UINT8 Level) {
  (VOID) This;
  ServiceLog("KelVrtTableServiceDxe: SetGpio pin 0x%X level %d (no GPIO on q35)\n", Pin, Level);
}

static VOID EFIAPI ServiceStall(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Microseconds) {
  (VOID) This;
  mBootServices->Stall(Microseconds);
}

// The board's event_pin_to_gpe: q35 has no such routing, so each pin maps
// to the event of its own number unless the board says otherwise. A real
// board maps the pin through its chipset's GPIO-to-GPE routing (the _Lxx
// number of the pad's group).
static UINT8 EFIAPI ServiceEventPinToGpe(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Pin) {
  (VOID) This;
  return BoardEventPinToGpe(&mBoard, Pin);
}

// One Thunderbolt root port: its name in the DSDT, from the board. A real
// board looks the name up by device and function in its DSDT's table of
// root ports.
static UINT32 EFIAPI ServiceRootPortAslName(KEL_VRT_TABLE_PROTOCOL *This, UINT8 Device, UINT8 Function) {
  (VOID) This;
  (VOID) Device;
  (VOID) Function;
  return mBoard.RootPortAslName;
}

static VOID *EFIAPI ServiceGetTablePtr(KEL_VRT_TABLE_PROTOCOL *This, UINT32 Signature) {
  (VOID) This;
  // A table the board does not have is not found.
  return Signature == THUNDERBOLT_TABLE_SIGNATURE && mBoard.HasThunderbolt      ? (VOID *)&mBoard.Thunderbolt
         : Signature == MULTI_BRIDGE_TABLE_SIGNATURE && mBoard.HasMultiBridge ? (VOID *)&mBoard.MultiBridge
         : Signature == THUNDERBOLT_AUX_TABLE_SIGNATURE && mBoard.HasAux      ? (VOID *)&mBoard.Aux
                                                                               : NULL;
}

// ---- SSDTs

static const CHAR8 *SsdtName(const EFI_GUID *File) {
  return CompareGuid(File, &THUNDERBOLT_ACPI_DEVICE_GUID)         ? "THUNDERBOLT_ACPI_DEVICE_GUID"
         : CompareGuid(File, &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID) ? "THUNDERBOLTQEVENT_ACPI_DEVICE_GUID"
         : CompareGuid(File, &THUNDERBOLTRTD3_ACPI_DEVICE_GUID)   ? "THUNDERBOLTRTD3_ACPI_DEVICE_GUID"
                                                                  : "(not an SSDT file of the driver)";
}

struct SSDT_NAMES {
  KEL_VRT_SSDT_CALLBACK Callback;
  VOID *Context;
};

// The walker reads the unchanged table; the callback rewrites the copy
// that is installed, name by name.
static VOID OfferName(VOID *Context, UINTN Offset) {
  SSDT_NAMES *Names = (SSDT_NAMES *)Context;
  Names->Callback(NULL, mPatched + Offset, Names->Context);
}

static UINT32 TableLength(const UINT8 *Table) {
  return (UINT32)Table[4] | ((UINT32)Table[5] << 8) | ((UINT32)Table[6] << 16) | ((UINT32)Table[7] << 24);
}

// Reads the file (which SSDT files the board has is what its flash holds:
// a file the volume lacks is Not Found), offers each AML name to the driver's callback while the
// table is built, makes the checksum valid again and installs the table
// through the firmware's ACPI table protocol. A real board does the same,
// with its own flash's files.
static EFI_STATUS EFIAPI ServiceAddSsdtTable(KEL_VRT_TABLE_PROTOCOL *This, const EFI_GUID *File, UINT64 Reserved,
                                             KEL_VRT_SSDT_CALLBACK Callback, VOID *Context) {
  (VOID) This;
  (VOID) Reserved;
  UINTN Size = 0;
  EFI_STATUS Status = mReadSsdt(File, mOriginal, sizeof(mOriginal), &Size);
  if (EFI_ERROR(Status)) {
    ServiceLog("KelVrtTableServiceDxe: SSDT file %a: %r\n", SsdtName(File), Status);
    return Status;
  }
  // A section may be padded: the table's own length counts.
  UINT32 Length = Size >= ACPI_TABLE_HEADER_SIZE ? TableLength(mOriginal) : 0;
  // A length past the bytes read is a cut table: refused, never read past.
  if (Length < ACPI_TABLE_HEADER_SIZE || Length > Size) {
    ServiceLog("KelVrtTableServiceDxe: SSDT file %a is no ACPI table (header length %u, %ld bytes read): %r\n",
               SsdtName(File), Length, Size, EFI_VOLUME_CORRUPTED);
    return EFI_VOLUME_CORRUPTED;
  }
  for (UINTN I = 0; I < Length; I++) {
    mPatched[I] = mOriginal[I];
  }
  SSDT_NAMES Names = {Callback, Context};
  Status = AmlWalkNames(mOriginal, Length, Callback != NULL ? OfferName : NULL, &Names);
  if (!EFI_ERROR(Status)) {
    SetAcpiTableChecksum(mPatched, Length);
    UINTN Key = 0;
    Status = mAcpiTable->InstallAcpiTable(mAcpiTable, mPatched, Length, &Key);
  }
  ServiceLog("KelVrtTableServiceDxe: SSDT file %a installed: %r\n", SsdtName(File), Status);
  return Status;
}

// ---- The chipset

// Configuration mechanism #1, used only to find the PCI Express window.
static UINT32 LegacyConfigRead32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  PortWrite32(PCI_CONFIG_ADDRESS_PORT,
              0x80000000U | (Bus << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC));
  return PortRead32(PCI_CONFIG_DATA_PORT);
}

constexpr UINT32 Q35_PCIEXBAR = 0x60;
constexpr UINT32 PCIEXBAR_ENABLE = 0x1;
constexpr UINT32 PCIEXBAR_BASE_MASK = 0xFC000000;

UINT32 FindPcieWindow(VOID) {
  UINT32 Low = LegacyConfigRead32(0, 0, 0, Q35_PCIEXBAR);
  UINT32 High = LegacyConfigRead32(0, 0, 0, Q35_PCIEXBAR + 4);
  return (Low & PCIEXBAR_ENABLE) != 0 && High == 0 ? Low & PCIEXBAR_BASE_MASK : 0;
}

// ---- The board

static const CHAR8 BOARD_FILE[] = "opt/kelvrt/board";
static CHAR8 mDescription[4096];

BOOLEAN ReadBoardFromFwCfg(UINT32 PcieWindow, QEMU_BOARD *Board, CHAR8 *Why, UINTN WhySize) {
  BOOLEAN TooLarge = FALSE;
  UINTN Size = FwCfgReadFile(BOARD_FILE, (UINT8 *)mDescription, sizeof(mDescription), &TooLarge);
  if (TooLarge) {
    AsciiSPrint(Why, WhySize, "%a: larger than %ld bytes", BOARD_FILE, sizeof(mDescription));
    return FALSE;
  }
  BOARD_ERROR Error;
  if (ParseBoardDescription(mDescription, Size, Board, &Error)) {
    // The window is the chipset's: a board that names another one is not
    // this machine's.
    if (PcieWindow != 0 && Board->Main.PcieMmioBase != PcieWindow) {
      AsciiSPrint(Why, WhySize, "%a: platform.pcie_mmio_base 0x%08X is not the chipset's PCI Express window 0x%08X",
                  BOARD_FILE, Board->Main.PcieMmioBase, PcieWindow);
      return FALSE;
    }
    return TRUE;
  }
  // The key as written comes from the file: escaped, so that the log shows
  // its bytes and passes no control byte on.
  CHAR8 Key[48];
  BoardTextEscape(Error.Key, Error.Key != NULL ? Error.KeyLength : 0, Key, sizeof(Key));
  if (Error.Fault == BoardFaultEmpty) {
    AsciiSPrint(Why, WhySize, "%a: missing or empty", BOARD_FILE);
  } else if (Error.Fault == BoardFaultMissingKey) {
    AsciiSPrint(Why, WhySize, "%a: key %a: %a", BOARD_FILE, Key, BoardFaultText(Error.Fault));
  } else if (Error.KeyLength == 0) {
    AsciiSPrint(Why, WhySize, "%a line %ld: %a", BOARD_FILE, Error.Line, BoardFaultText(Error.Fault));
  } else {
    AsciiSPrint(Why, WhySize, "%a line %ld, key \"%a\": %a", BOARD_FILE, Error.Line, Key,
                BoardFaultText(Error.Fault));
  }
  return FALSE;
}

// ---- Publishing

static VOID FillService(VOID) {
  KEL_VRT_TABLE_PROTOCOL *S = &mService;
  S->MainTable = &mBoard.Main;
  S->IoWrite8 = ServiceIoWrite8;
  S->MmioRead8 = ServiceMmioRead8;
  S->MmioRead32 = ServiceMmioRead32;
  S->MmioWrite8 = ServiceMmioWrite8;
  S->MmioWrite32 = ServiceMmioWrite32;
  S->PciRead8 = ServicePciRead8;
  S->PostCode = ServicePostCode;
  S->ByteToHexAscii = ServiceByteToHexAscii;
  S->SetGpio = ServiceSetGpio;
  S->Stall = ServiceStall;
  S->EventPinToGpe = ServiceEventPinToGpe;
  S->RootPortAslName = ServiceRootPortAslName;
  S->GetTablePtr = ServiceGetTablePtr;
  S->AddSsdtTable = ServiceAddSsdtTable;
}

EFI_STATUS TableServicePublish(EFI_BOOT_SERVICES *BootServices, const QEMU_BOARD *Board,
                               EFI_ACPI_TABLE_PROTOCOL *AcpiTable, TABLE_SERVICE_READ_SSDT ReadSsdt,
                               KEL_VRT_TABLE_PROTOCOL **Service) {
  mBootServices = BootServices;
  mBoard = *Board;
  mAcpiTable = AcpiTable;
  mReadSsdt = ReadSsdt;
  FillService();
  *Service = &mService;
  EFI_HANDLE Handle = NULL;
  return BootServices->InstallProtocolInterface(&Handle, &gKelVrtTableProtocolGuid, EFI_NATIVE_INTERFACE, &mService);
}
