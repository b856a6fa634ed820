// The recorder of the driver's boot-service and PCD calls (see the header).
#include "e2e/guest/BootServiceRecorder.h"

#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/LoadedImage.h"
#include "e2e/guest/DriverFunctions.h"
#include "e2e/guest/TraceMarks.h"

typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
constexpr UINT32 BY_REGISTER_NOTIFY = 1;
// A device path node naming a file in a firmware volume: type, subtype,
// length, then the file's GUID.
constexpr UINT8 MEDIA_DEVICE_PATH = 4;
constexpr UINT8 MEDIA_PIWG_FW_FILE = 6;

static EFI_BOOT_SERVICES *mBS;
static EFI_LOCATE_PROTOCOL mLocateProtocol;
static EFI_CREATE_EVENT_EX mCreateEventEx;
static EFI_CLOSE_EVENT mCloseEvent;
static UINTN mDriverBase = 0;
static UINTN mDriverEnd = 0;
static EFI_GUID mDriverFile;
static EFI_EVENT mImageEvent;
static VOID *mImageRegistration;

BOOLEAN CalledByDriver(const VOID *ReturnAddress) {
  UINTN Address = (UINTN)ReturnAddress;
  return Address >= mDriverBase && Address < mDriverEnd;
}

static VOID PutGuid(UINT32 *Words, const EFI_GUID *Guid) {
  const UINT8 *Bytes = (const UINT8 *)Guid;
  for (UINTN Word = 0; Word < 4; Word++) {
    Words[Word] = 0;
    for (UINTN Byte = 0; Guid != NULL && Byte < 4; Byte++) {
      Words[Word] |= (UINT32)Bytes[4 * Word + Byte] << (8 * Byte);
    }
  }
}

static VOID PutQword(UINT32 *Words, UINT64 Value) {
  Words[0] = (UINT32)Value;
  Words[1] = (UINT32)(Value >> 32);
}

// The name of a function of the driver's image, packed four characters a
// word; none for one the build's table does not name.
static VOID PutFunction(UINT32 *Words, const VOID *Function) {
  UINTN Address = (UINTN)Function;
  BOOLEAN Inside = Address >= mDriverBase && Address < mDriverEnd;
  UINT32 Offset = Inside ? (UINT32)(Address - mDriverBase) : BOOT_SERVICE_OUTSIDE;
  Words[0] = Offset;
  const CHAR8 *Name = "";
  for (UINTN I = 0; Inside && I < gDriverFunctionCount; I++) {
    if (gDriverFunctions[I].Offset == Offset) {
      Name = gDriverFunctions[I].Name;
    }
  }
  BOOLEAN Ended = FALSE;
  for (UINTN I = 0; I < 4 * BOOT_SERVICE_NAME_WORDS; I++) {
    if (I % 4 == 0) {
      Words[1 + I / 4] = 0;
    }
    Ended = Ended || Name[I] == '\0';
    Words[1 + I / 4] |= (UINT32)(Ended ? 0 : (UINT8)Name[I]) << (8 * (I % 4));
  }
}

// The PCD protocol's Get32 as the driver finds it (the firmware's, or what
// the test put there before), with the driver's calls marked.
static PCD_GET32 mPcdGet32;

static UINT32 EFIAPI RecordedPcdGet32(UINTN TokenNumber) {
  UINT32 Value = mPcdGet32(TokenNumber);
  RecordPcdGet32(__builtin_return_address(0), TokenNumber, Value);
  return Value;
}

// Wrapped when the driver locates the protocol, so that the recorder is the
// outermost of whatever else has replaced the member by then.
static VOID WrapPcdGet32(PCD_PROTOCOL *Pcd) {
  if (Pcd != NULL && Pcd->Get32 != RecordedPcdGet32) {
    mPcdGet32 = Pcd->Get32;
    Pcd->Get32 = RecordedPcdGet32;
  }
}

static EFI_STATUS EFIAPI RecordLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  EFI_STATUS Status = mLocateProtocol(Protocol, Registration, Interface);
  if (CalledByDriver(__builtin_return_address(0))) {
    UINT32 Words[6];
    PutGuid(Words, Protocol);
    PutQword(Words + 4, Status);
    TraceMark(TraceBootService, BootServiceLocateProtocol, Words, 6);
    if (!EFI_ERROR(Status) && Protocol != NULL && Interface != NULL && CompareGuid(Protocol, &gPcdProtocolGuid)) {
      WrapPcdGet32((PCD_PROTOCOL *)*Interface);
    }
  }
  return Status;
}

static EFI_STATUS EFIAPI RecordCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                             EFI_EVENT *Event) {
  EFI_STATUS Status = mCreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  if (CalledByDriver(__builtin_return_address(0))) {
    UINT32 Words[12 + BOOT_SERVICE_NAME_WORDS + 1];
    Words[0] = Type;
    Words[1] = (UINT32)NotifyTpl;
    Words[2] = NotifyContext == NULL;
    PutGuid(Words + 3, EventGroup);
    PutQword(Words + 7, EFI_ERROR(Status) || Event == NULL ? 0 : (UINT64)(UINTN)*Event);
    PutQword(Words + 9, Status);
    PutFunction(Words + 11, (const VOID *)NotifyFunction);
    TraceMark(TraceBootService, BootServiceCreateEventEx, Words, sizeof(Words) / sizeof(Words[0]));
  }
  return Status;
}

static EFI_STATUS EFIAPI RecordCloseEvent(EFI_EVENT Event) {
  EFI_STATUS Status = mCloseEvent(Event);
  if (CalledByDriver(__builtin_return_address(0))) {
    UINT32 Words[4];
    PutQword(Words, (UINT64)(UINTN)Event);
    PutQword(Words + 2, Status);
    TraceMark(TraceBootService, BootServiceCloseEvent, Words, 4);
  }
  return Status;
}

VOID RecordPcdGet32(const VOID *ReturnAddress, UINTN Token, UINT32 Value) {
  if (CalledByDriver(ReturnAddress)) {
    const UINT32 Words[2] = {(UINT32)Token, Value};
    TraceMark(TraceBootService, BootServicePcdGet32, Words, 2);
  }
}

VOID BootServiceRecorderAttach(EFI_BOOT_SERVICES *BootServices) {
  mBS = BootServices;
  mLocateProtocol = BootServices->LocateProtocol;
  mCreateEventEx = BootServices->CreateEventEx;
  mCloseEvent = BootServices->CloseEvent;
  BootServices->LocateProtocol = RecordLocateProtocol;
  BootServices->CreateEventEx = RecordCreateEventEx;
  BootServices->CloseEvent = RecordCloseEvent;
  BootServices->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ((EFI_CALCULATE_CRC32)BootServices->CalculateCrc32)(BootServices, BootServices->Hdr.HeaderSize, &Crc);
  BootServices->Hdr.CRC32 = Crc;
}

EFI_STATUS BootServiceRecorderWatchImage(EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = mBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (!EFI_ERROR(Status)) {
    mDriverBase = (UINTN)Loaded->ImageBase;
    mDriverEnd = mDriverBase + (UINTN)Loaded->ImageSize;
  }
  Report("E2E DRIVER_IMAGE base=0x%lX size=0x%lX status=%r\n", (UINT64)mDriverBase,
         (UINT64)(mDriverEnd - mDriverBase), Status);
  return Status;
}

static BOOLEAN IsDriverFile(EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(mBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->FilePath == NULL) {
    return FALSE;
  }
  const UINT8 *Node = (const UINT8 *)Loaded->FilePath;
  return Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE &&
         CompareGuid((const EFI_GUID *)(Node + 4), &mDriverFile);
}

// Runs as each image is loaded, before it is started.
static VOID EFIAPI ImageLoaded(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  for (;;) {
    EFI_HANDLE Image = NULL;
    UINTN Size = sizeof(Image);
    if (EFI_ERROR(((EFI_LOCATE_HANDLE)mBS->LocateHandle)(BY_REGISTER_NOTIFY, NULL, mImageRegistration, &Size,
                                                          &Image))) {
      return;
    }
    if (IsDriverFile(Image)) {
      BootServiceRecorderWatchImage(Image);
      mBS->CloseEvent(Event);
      return;
    }
  }
}

static BOOLEAN ParseGuid(const CHAR8 *Text, EFI_GUID *Guid) {
  // Registry form: the bytes of Data1, Data2 and Data3 are little-endian.
  static const UINT8 ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  UINT8 *Bytes = (UINT8 *)Guid;
  UINTN Digit = 0;
  for (const CHAR8 *C = Text; *C != '\0'; C++) {
    UINT8 Value = *C >= '0' && *C <= '9' ? *C - '0' : *C >= 'A' && *C <= 'F' ? *C - 'A' + 10
                : *C >= 'a' && *C <= 'f' ? *C - 'a' + 10 : 0xFF;
    if (Value == 0xFF) {
      continue;  // the dashes
    }
    if (Digit == 32) {
      return FALSE;
    }
    UINT8 *Byte = &Bytes[ORDER[Digit / 2]];
    *Byte = Digit % 2 == 0 ? (UINT8)(Value << 4) : (UINT8)(*Byte | Value);
    Digit++;
  }
  return Digit == 32;
}

EFI_STATUS BootServiceRecorderFindDriver(const CHAR8 *FileGuid) {
  if (!ParseGuid(FileGuid, &mDriverFile)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = mBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ImageLoaded, NULL, &mImageEvent);
  if (!EFI_ERROR(Status)) {
    Status = ((EFI_REGISTER_PROTOCOL_NOTIFY)mBS->RegisterProtocolNotify)(&gEfiLoadedImageProtocolGuid, mImageEvent,
                                                                         &mImageRegistration);
  }
  return Status;
}
