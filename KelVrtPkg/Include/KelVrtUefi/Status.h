// EFI_STATUS: an error when its top bit is set; the names %r prints. Inside
// the firmware kit, the kit's own type and constants.
#ifndef KEL_VRT_UEFI_STATUS_H_
#define KEL_VRT_UEFI_STATUS_H_
#include "KelVrtUefi/Base.h"

#ifdef KEL_VRT_IN_KIT
#include <Uefi/UefiBaseType.h>
#else
typedef UINTN EFI_STATUS;

#define EFIERR(Code) ((EFI_STATUS)(0x8000000000000000ULL | (UINTN)(Code)))
#define EFI_ERROR(Status) (((INTN)(EFI_STATUS)(Status)) < 0)
#endif

#ifdef KEL_VRT_CXX
constexpr UINTN EFI_ERROR_BIT = 0x8000000000000000ULL;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EFIERR(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFIERR(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EFIERR(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFIERR(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFIERR(5);
constexpr EFI_STATUS EFI_NOT_READY = EFIERR(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFIERR(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EFIERR(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFIERR(9);
constexpr EFI_STATUS EFI_NOT_FOUND = EFIERR(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EFIERR(15);
constexpr EFI_STATUS EFI_TIMEOUT = EFIERR(18);
constexpr EFI_STATUS EFI_ABORTED = EFIERR(21);

// The text %r prints for a status that has a name, or null for one that is
// printed as eight hexadecimal digits of its low 32 bits.
const CHAR8 *EfiStatusName(EFI_STATUS Status);
#endif

#endif  // KEL_VRT_UEFI_STATUS_H_
