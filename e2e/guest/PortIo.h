// Port I/O of the guest images: the ports QEMU's command line gives them and
// the 16- and 32-bit accesses the driver's own seam (uefi/IoPort.h, bytes
// only) does not have.
#pragma once
#include "uefi/IoPort.h"

constexpr UINT16 REPORT_PORT = 0xE9;      // isa-debugcon: the guests' report
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;  // isa-debug-exit
constexpr UINT8 DEBUG_EXIT_PASS = 0x10;   // QEMU exits with 0x21
constexpr UINT8 DEBUG_EXIT_FAIL = 0x11;   // QEMU exits with 0x23
constexpr UINT16 FW_CFG_SELECTOR_PORT = 0x510;
constexpr UINT16 FW_CFG_DATA_PORT = 0x511;
constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;

inline VOID PortWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %0, %w1" : : "a"(Value), "Nd"(Port)); }
inline VOID PortWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }
inline UINT32 PortRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
