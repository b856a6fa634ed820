// The runtime routines the compiler calls on its own for zeroing and copying
// structures. Marked no_builtin so that the optimiser does not recognise
// their loops as memset or memcpy and turn them back into calls to
// themselves; byte loops, since the copies are small and size counts here.
#include "KelVrtUefi/Base.h"

extern "C" {

__attribute__((no_builtin)) VOID *memset(VOID *Destination, int Value, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
#pragma clang loop vectorize(disable) interleave(disable) unroll(disable)
  for (UINTN I = 0; I < Length; I++) {
    To[I] = (UINT8)Value;
  }
  return Destination;
}

__attribute__((no_builtin)) VOID *memcpy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
#pragma clang loop vectorize(disable) interleave(disable) unroll(disable)
  for (UINTN I = 0; I < Length; I++) {
    To[I] = From[I];
  }
  return Destination;
}
}
