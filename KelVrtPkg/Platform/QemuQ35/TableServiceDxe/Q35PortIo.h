// Port I/O on QEMU's q35 machine beyond the driver's byte seam
// (KelVrtPkg/Library/KelVrtUefiLib/IoPort.h): the 16-bit fw_cfg selector and the 32-bit legacy
// configuration ports, fw_cfg's data port, and the ports the platform code
// uses.
#pragma once
#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"

constexpr UINT16 POST_CODE_PORT = 0x80;
constexpr UINT16 FIRMWARE_DEBUG_PORT = 0x402;  // QEMU's debug console, where OVMF logs
constexpr UINT16 FW_CFG_SELECTOR_PORT = 0x510;
constexpr UINT16 FW_CFG_DATA_PORT = 0x511;
constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;

#ifdef KELVRT_Q35_PORT_MODEL
// The host tests' model of these ports (tests/qemuq35/) stands in for the
// instructions.
VOID PortWrite16(UINT16 Port, UINT16 Value);
VOID PortWrite32(UINT16 Port, UINT32 Value);
UINT32 PortRead32(UINT16 Port);
UINT8 PortRead8(UINT16 Port);
#else
inline VOID PortWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %0, %w1" : : "a"(Value), "Nd"(Port)); }
inline VOID PortWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }
inline UINT32 PortRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
#endif
