// Port I/O of the guest images: the q35 platform's accesses and ports, and
// the ones only the tests use (the report console and isa-debug-exit).
#pragma once
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/Q35PortIo.h"

constexpr UINT16 REPORT_PORT = 0xE9;      // isa-debugcon: the guests' report
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;  // isa-debug-exit
constexpr UINT8 DEBUG_EXIT_PASS = 0x10;   // QEMU exits with 0x21
constexpr UINT8 DEBUG_EXIT_FAIL = 0x11;   // QEMU exits with 0x23
