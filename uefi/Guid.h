// EFI_GUID in its in-memory layout.
#pragma once
#include "uefi/Base.h"

// Holds an identifier as 16 bytes without padding, which lets CompareGuid match two of them byte
// by byte; it dereferences both pointers, so neither may be null.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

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
