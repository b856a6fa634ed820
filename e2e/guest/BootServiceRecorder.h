// The recorder of the driver's own calls outside the platform table service:
// the boot services LocateProtocol, CreateEventEx and CloseEvent, and the
// PCD protocol's Get32. Each is handed on unchanged; a call whose return
// address lies in the driver's loaded image is marked with its arguments and
// answer for QEMU's memory trace (TraceBootService), so that the host can
// set it beside tbsim's line of the same kind. The firmware and the other
// drivers make the same calls and are not marked.
#pragma once
#include "e2e/guest/StandIn.h"

// Which call a TraceBootService mark holds (its own value).
enum BOOT_SERVICE_CALL : UINT16 {
  BootServiceLocateProtocol = 0,  // words: the GUID (4), the status (2)
  BootServiceCreateEventEx = 1,   // type, TPL, context is NULL, group GUID (4), event (2), status (2),
                                  // the notify function's offset in the driver's image, its name (12)
  BootServiceCloseEvent = 2,      // event (2), status (2)
  BootServicePcdGet32 = 3,        // token, value
};
constexpr UINT8 BOOT_SERVICE_NAME_WORDS = 12;   // a notify function's name, up to 48 characters
constexpr UINT32 BOOT_SERVICE_OUTSIDE = 0xFFFFFFFF;  // a notify function outside the driver's image

// Replaces the three members of the boot-services table (its CRC32 made
// again) before the driver is loaded.
VOID BootServiceRecorderAttach(EFI_BOOT_SERVICES *BootServices);
// The driver's image, from its handle once it is loaded (the stand-in loads
// it itself).
EFI_STATUS BootServiceRecorderWatchImage(EFI_HANDLE Image);
// The driver's image found as the dispatcher loads it: the first loaded
// image whose file is FileGuid (registry form) in a firmware volume.
EFI_STATUS BootServiceRecorderFindDriver(const CHAR8 *FileGuid);
// The driver's FILE_GUID, from the build (ModuleGuids.cpp.in).
extern const CHAR8 gDriverFileGuid[];
// Whether a return address lies in the driver's image.
BOOLEAN CalledByDriver(const VOID *ReturnAddress);
// A PCD Get32 the driver made, marked (ReturnAddress: the outermost
// wrapper's own). The recorder wraps the PCD protocol's Get32 itself when
// the driver locates the protocol.
VOID RecordPcdGet32(const VOID *ReturnAddress, UINTN Token, UINT32 Value);
