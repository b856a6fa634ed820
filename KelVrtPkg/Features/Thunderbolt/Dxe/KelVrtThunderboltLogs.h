// Every message the driver logs, written once: the driver's log sites use
// these names, and the tools that read its logs take the texts from here
// (tbsim's account by these names; the QEMU checks in e2e/host read this
// list, one X(name, "format") a line). "%a" is the routine's name (KelVrtThunderboltRules.h), the rest as
// the driver's print formatter takes it.
#pragma once

// X(name, format) for each message, in the order of the driver's source.
#define KEL_VRT_THUNDERBOLT_LOGS(X) \
  X(LOG_SAVE_LIST_FULL, "FEA-DXE-%a-Bus number save list full\n") \
  X(LOG_FOUND_MULTI_BRIDGE_2, "FEA-DXE-%a-5-Found Multi-Bridge (ChildBus + 2)\n") \
  X(LOG_FOUND_MULTI_BRIDGE_3, "FEA-DXE-%a-5-Found Multi-Bridge (ChildBus + 3)\n") \
  X(LOG_FOUND_KV, "FEA-DXE-%a-5-Found KV (ChildBus + 6)\n") \
  X(LOG_FOUND_TORVA, "FEA-DXE-%a-5-Found TORVA (ChildBus + 6)\n") \
  X(LOG_FOUND_DEVICE, "FEA-DXE-%a-5-Found Device (ChildBus + 1)\n") \
  X(LOG_SCAN_STEP_1, "FEA-DXE-%a-1-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_2, "FEA-DXE-%a-2-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_3, "FEA-DXE-%a-3-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_4, "FEA-DXE-%a-4-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_5, "FEA-DXE-%a-5-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_6, "FEA-DXE-%a-6-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_7, "FEA-DXE-%a-7-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_8, "FEA-DXE-%a-8-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_9, "FEA-DXE-%a-9-Bus = %X-[%X:%X]\n") \
  X(LOG_SCAN_STEP_A, "FEA-DXE-%a-A-Bus = %X\n") \
  X(LOG_START, "FEA-DXE-%a-Start\n") \
  X(LOG_MULTI_BRIDGE_NUM, "FEA-DXE-%a-MultiBridgeNum = %d\n") \
  X(LOG_NOT_SUPPORTED, "FEA-DXE-%a-Thunderbolt is NOT supported\n") \
  X(LOG_END_3_SUCCESS, "FEA-DXE-%a-End-3-SUCCESS\n") \
  X(LOG_SUPPORTED, "FEA-DXE-%a-Thunderbolt is supported\n") \
  X(LOG_END_1_FAIL, "FEA-DXE-%a-End-1-FAIL FAIL FAIL\n") \
  X(LOG_RESTORE_BUS_NUMBERS, "FEA-DXE-%a-Restore the original Bus number\n") \
  X(LOG_ROOT_PORT_BUS_SET, "FEA-DXE-%a-Set TB RootPortBus = %X\n") \
  X(LOG_SCAN_RAN_OUT, "FEA-DXE-%a-End-2-FAIL FAIL FAIL\n") \
  X(LOG_PROBE_CLASS_CODE, "FEA-DXE-%a-Thunderbolt RootBridge ClassCode = 0x%X Retry %d ms.\n") \
  X(LOG_NOT_SUPPORTED_BUT_PRESENT, "FEA-DXE-%a-Thunderbolt is NOT supported, but TB exist\n") \
  X(LOG_DISABLE_RTD3_POWER_GPIO, "FEA-DXE-%a-Disable RTD3 PWR GPIO\n") \
  X(LOG_ROOT_PORT_BUS_CLEARED, "FEA-DXE-%a-Set TB RootPortBus to 0\n") \
  X(LOG_PROBE_BUS, "FEA-DXE-%a-Get TB RootPortBus = %X\n") \
  X(LOG_CREATE_READY_TO_BOOT_EVENT, "FEA-DXE-%a-CreateEventEx-gEfiEventReadyToBootGuid\n") \
  X(LOG_FOR_LATE, "FEA-DXE-%a-For-KelVrtThunderboltLate\n") \
  X(LOG_END_STATUS_AT_LINE, "FEA-DXE-%a(%d)-End-Status = %r\n") \
  X(LOG_CREATE_EXIT_EVENT, "FEA-DXE-%a-CreateEventEx-gEfiEventExitBootServicesGuid\n") \
  X(LOG_FOR_EXIT, "FEA-DXE-%a-For-KelVrtThunderboltExitBootServices\n") \
  X(LOG_DISABLE_FORCE_POWER_GPIO, "FEA-DXE-%a-Disable ForcePWR GPIO\n") \
  X(LOG_INITIALIZE_DRIVER_LIB, "FEA-DXE-%a-VrtInitializeDriverLib\n") \
  X(LOG_END_1_NO_SERVICE, "FEA-DXE-%a-End-1-LocateProtocol-gKelVrtTableProtocolGuid-FAIL\n") \
  X(LOG_CALL_MMIO, "FEA-DXE-%a-KelVrtThunderboltDxeMmio\n") \
  X(LOG_ENTRY_END_STATUS, "FEA-DXE-%a-End-2-Status = %r\n") \
  X(LOG_ADD_THUNDERBOLT_SSDT, "FEA-DXE-%a-AddSsdtTable-THUNDERBOLT_ACPI_DEVICE_GUID\n") \
  X(LOG_ADD_QEVENT_SSDT, "FEA-DXE-%a-AddSsdtTable-THUNDERBOLTQEVENT_ACPI_DEVICE_GUID\n") \
  X(LOG_ADD_RTD3_SSDT, "FEA-DXE-%a-AddSsdtTable-THUNDERBOLTRTD3_ACPI_DEVICE_GUID\n") \
  X(LOG_FROM, "FEA-DXE-%a-From-") \
  X(LOG_FROM_READY_TO_BOOT_EVENT, "KelVrtThunderboltDxeEntryPoint-CreateEventEx-gEfiEventReadyToBootGuid\n") \
  X(LOG_IF_NOT_LATE_INVOKED, "FEA-DXE-%a-if (!TBInitlateInvoked)\n") \
  X(LOG_LOCATE_SERVICE, "FEA-DXE-%a-LocateProtocol-gKelVrtTableProtocolGuid\n") \
  X(LOG_END_1_STATUS, "FEA-DXE-%a-End-1-Status=%r\n") \
  X(LOG_END_3_STATUS, "FEA-DXE-%a-End-3-Status=%r\n") \
  X(LOG_DO_RESOURCE_ASSIGN, "FEA-DXE-%a-Do TB resource assign\n") \
  X(LOG_FROM_EXIT_EVENT, "KelVrtThunderboltDxeEntryPoint-CreateEventEx-gEfiEventExitBootServicesGuid\n") \
  X(LOG_IF_NOT_EXIT_INVOKED, "FEA-DXE-%a-if (!TBExitBootInvoked)\n") \
  X(LOG_EXIT_END_STATUS, "FEA-DXE-%a-End-2-Status=%r\n") \
  X(LOG_NAME_UPDATED, "\t%a(%d) %a is updated\n")

// What every message of a routine begins with, "FEA-DXE-<routine>-", and
// what its last message then goes on with.
constexpr CHAR8 LOG_LINE_PREFIX[] = "FEA-DXE-";
constexpr CHAR8 LOG_ROUTINE_END[] = "End-";

#define KEL_VRT_LOG_FORMAT(Name, Format) constexpr CHAR8 Name[] = Format;
KEL_VRT_THUNDERBOLT_LOGS(KEL_VRT_LOG_FORMAT)
#undef KEL_VRT_LOG_FORMAT
