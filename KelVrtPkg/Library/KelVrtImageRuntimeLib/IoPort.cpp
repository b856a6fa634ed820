// Port I/O of the firmware image: the in and out instructions behind KelVrtPkg/Library/KelVrtUefiLib/IoPort.h.
#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
