// EFI_GUID in its in-memory layout; inside the firmware kit, the kit's own.
#ifndef KEL_VRT_UEFI_GUID_H_
#define KEL_VRT_UEFI_GUID_H_
#include "KelVrtUefi/Base.h"

#ifdef KEL_VRT_IN_KIT
#include <Uefi/UefiBaseType.h>
#else
typedef struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
KEL_VRT_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
#endif

#ifdef KEL_VRT_CXX
inline BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) {
      return FALSE;
    }
  }
  return TRUE;
}
#endif

#endif  // KEL_VRT_UEFI_GUID_H_
