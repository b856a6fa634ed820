# The real boot: the reference table service, the driver image and the SSDT
# files added to OVMF's own DXE volume, dispatched by OVMF, with the test's
# observer beside them; a boot application for the run without Linux; the
# Linux boots on the same firmware.

# The observer: a boot-service driver of the test that puts the recorder
# around the reference service the moment it is published, and reports.
kelvrt_fw_object(${E2E_GUEST_DIR}/Observer.cpp OBSERVER_OBJECT)
kelvrt_fw_object_path(${KELVRT_SERVICE_DIR}/FwCfg.cpp FWCFG_OBJECT)
kelvrt_fw_object_path(${KELVRT_SERVICE_DIR}/BoardDescription.cpp BOARD_DESCRIPTION_OBJECT)
set(OBSERVER_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/KelVrtObserverDxe.efi)
kelvrt_fw_image(${OBSERVER_IMAGE} efi_boot_service_driver ObserverMain
  ${OBSERVER_OBJECT} ${RECORDER_OBJECTS} ${FWCFG_OBJECT} ${BOARD_DESCRIPTION_OBJECT} ${KELVRT_KIT_OBJECTS}
  ${KELVRT_TARGET_RUNTIME_OBJECTS})

kelvrt_fw_object(${E2E_GUEST_DIR}/BootApplication.cpp BOOT_APPLICATION_OBJECT)
kelvrt_fw_object_path(${E2E_GUEST_DIR}/StandInReport.cpp REPORT_OBJECT)
set(BOOT_APPLICATION_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/BootApplication.efi)
kelvrt_fw_image(${BOOT_APPLICATION_IMAGE} efi_application BootApplicationMain
  ${BOOT_APPLICATION_OBJECT} ${BOOT_STEPS_OBJECT} ${REPORT_OBJECT} ${KELVRT_EXTENDED_CMOS_BANK_OBJECTS}
  ${KELVRT_KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

# The firmware files: the reference service and the driver (FILE_GUIDs from
# their INFs, cmake/DriverModule.cmake and TableServiceDxe.cmake), the
# observer (dispatched at once: TRUE), and the three SSDTs as FREEFORM files
# of one RAW section, where the service reads them.
set(OBSERVER_FILE_GUID 5D0A3C1E-7B4F-4E21-9A3D-2C6B8E0F4A17)
set(ACPI_TABLE_PROTOCOL_GUID FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C)
set(KEL_VRT_TABLE_PROTOCOL_GUID 3724CF01-00C2-9762-11B3-0EA8AA897200)
set(PCD_PROTOCOL_GUID 11B34006-D85B-4D0A-A290-D5A571310EF7)
set(THUNDERBOLT_ACPI_DEVICE_GUID 2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB)
set(THUNDERBOLTQEVENT_ACPI_DEVICE_GUID F5693339-C6EA-438A-8B61-BBD4E6139B2B)
set(THUNDERBOLTRTD3_ACPI_DEVICE_GUID 4680339A-509A-4241-B3D3-E611D05098BB)
set(OVMF_CODE_IMAGE /usr/share/OVMF/OVMF_CODE_4M.fd)
set(FIRMWARE_VOLUME_TOOL ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/FirmwareVolume.py)
set(SSDT_FILE_ThunderboltSsdt ${THUNDERBOLT_ACPI_DEVICE_GUID})
set(SSDT_FILE_QEventSsdt ${THUNDERBOLTQEVENT_ACPI_DEVICE_GUID})
set(SSDT_FILE_Rtd3Ssdt ${THUNDERBOLTRTD3_ACPI_DEVICE_GUID})

# kelvrt_patched_firmware(<image> <comment> <SSDT names...>): OVMF's code
# image with the three drivers and the SSDT files named (ThunderboltSsdt,
# QEventSsdt, Rtd3Ssdt) added to its DXE volume.
function(kelvrt_patched_firmware IMAGE COMMENT)
  set(FREEFORM)
  set(AMLS)
  foreach(SSDT ${ARGN})
    list(APPEND FREEFORM --freeform ${SSDT_FILE_${SSDT}} ${TB_ACPI_AML_DIR}/${SSDT}.aml)
    list(APPEND AMLS ${TB_ACPI_AML_DIR}/${SSDT}.aml)
  endforeach()
  add_custom_command(OUTPUT ${IMAGE}
    COMMAND ${PYTHON3} ${FIRMWARE_VOLUME_TOOL} add ${OVMF_CODE_IMAGE} ${IMAGE}
            --file ${OBSERVER_FILE_GUID} KelVrtObserverDxe ${OBSERVER_IMAGE} "TRUE END"
            --file ${KELVRT_SERVICE_FILE_GUID} KelVrtTableServiceDxe ${KELVRT_SERVICE_IMAGE}
                   "PUSH ${ACPI_TABLE_PROTOCOL_GUID} END"
            --file ${KELVRT_DRIVER_FILE_GUID} KelVrtThunderboltDxe ${KELVRT_DRIVER_IMAGE}
                   "PUSH ${KEL_VRT_TABLE_PROTOCOL_GUID} PUSH ${PCD_PROTOCOL_GUID} AND END"
            ${FREEFORM}
    DEPENDS ${FIRMWARE_VOLUME_TOOL} ${OBSERVER_IMAGE} ${KELVRT_SERVICE_IMAGE} ${KELVRT_DRIVER_IMAGE}
            ${OVMF_CODE_IMAGE} ${AMLS}
    COMMENT "firmware volume: ${COMMENT}"
    VERBATIM)
endfunction()

set(PATCHED_FIRMWARE ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_KELVRT.fd)
kelvrt_patched_firmware(${PATCHED_FIRMWARE} "the observer, the service, the driver and the SSDTs into OVMF's DXE volume"
  ThunderboltSsdt QEventSsdt Rtd3Ssdt)
# The same volume without the query-event SSDT file: the service answers Not
# Found for it, as on a board whose flash lacks it.
set(PATCHED_FIRMWARE_NO_QEVENT ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_KELVRT_NO_QEVENT.fd)
kelvrt_patched_firmware(${PATCHED_FIRMWARE_NO_QEVENT} "the same, without the query-event SSDT file"
  ThunderboltSsdt Rtd3Ssdt)

# The kernel of the Linux boots: the newest one installed whose build has
# /dev/port (CONFIG_DEVPORT), through which Linux reads the breadcrumb bank.
file(GLOB LINUX_KERNELS /boot/vmlinuz-*)
list(SORT LINUX_KERNELS COMPARE NATURAL)
set(LINUX_KERNEL)
foreach(KERNEL ${LINUX_KERNELS})
  string(REPLACE "/boot/vmlinuz-" "/boot/config-" KERNEL_CONFIG ${KERNEL})
  if(EXISTS ${KERNEL_CONFIG})
    file(STRINGS ${KERNEL_CONFIG} DEVPORT REGEX "^CONFIG_DEVPORT=y")
    if(DEVPORT)
      set(LINUX_KERNEL ${KERNEL})
    endif()
  endif()
endforeach()
if(NOT LINUX_KERNEL)
  message(FATAL_ERROR "no /boot/vmlinuz-* with /dev/port (CONFIG_DEVPORT) for the Linux boots: "
                      "make setup installs linux-image-amd64")
endif()
message(STATUS "Linux boots: ${LINUX_KERNEL}")

# The initramfs of the Linux boots: busybox and our /init.
set(INITRAMFS ${CMAKE_CURRENT_BINARY_DIR}/initramfs.cpio)
add_custom_command(OUTPUT ${INITRAMFS}
  COMMAND sh ${E2E_GUEST_DIR}/linux/MakeInitramfs.sh ${E2E_GUEST_DIR}/linux/init $<TARGET_FILE:tbcrumbs-static>
          ${E2E_GUID_XREF} ${INITRAMFS}
  DEPENDS ${E2E_GUEST_DIR}/linux/MakeInitramfs.sh ${E2E_GUEST_DIR}/linux/init tbcrumbs-static ${E2E_GUID_XREF}
  COMMENT "initramfs: busybox, /init and tbcrumbs"
  VERBATIM)

add_custom_target(e2e_firmware_volume ALL DEPENDS ${OBSERVER_IMAGE} ${BOOT_APPLICATION_IMAGE} ${PATCHED_FIRMWARE}
  ${PATCHED_FIRMWARE_NO_QEVENT} ${INITRAMFS})
add_dependencies(e2e_firmware_volume firmware_objects driver_image table_service_image tb_acpi_tables_cpp
  e2e_standin)

add_test(NAME e2e_observer_pe_header
  COMMAND ${PYTHON3} ${KELVRT_TARGET_UEFI_DIR}/CheckPeHeader.py ${OBSERVER_IMAGE} --subsystem 11)
add_test(NAME firmware_volume_tool
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/TestFirmwareVolume.py
          --original ${OVMF_CODE_IMAGE} --patched ${PATCHED_FIRMWARE}
          --work ${CMAKE_CURRENT_BINARY_DIR}/fvtool
          --expect ${OBSERVER_FILE_GUID} KelVrtObserverDxe
          --expect ${KELVRT_SERVICE_FILE_GUID} KelVrtTableServiceDxe
          --expect ${KELVRT_DRIVER_FILE_GUID} KelVrtThunderboltDxe
          --expect-freeform ${THUNDERBOLT_ACPI_DEVICE_GUID} ${TB_ACPI_AML_DIR}/ThunderboltSsdt.aml
          --expect-freeform ${THUNDERBOLTQEVENT_ACPI_DEVICE_GUID} ${TB_ACPI_AML_DIR}/QEventSsdt.aml
          --expect-freeform ${THUNDERBOLTRTD3_ACPI_DEVICE_GUID} ${TB_ACPI_AML_DIR}/Rtd3Ssdt.aml)
set_tests_properties(firmware_volume_tool PROPERTIES TIMEOUT 60)

set(DRIVER_SOURCE ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp)
add_test(NAME e2e_firmware_volume_boot
  COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunFirmwareVolumeBoot.py
          --firmware ${PATCHED_FIRMWARE} --boot-application ${BOOT_APPLICATION_IMAGE}
          --driver-source ${DRIVER_SOURCE} --dsdt ${CMAKE_SOURCE_DIR}/acpi/test/TestDsdt.asl
          --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF}
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-fv --timeout 60)
set_tests_properties(e2e_firmware_volume_boot PROPERTIES TIMEOUT 90)
# Another board, configured only through its description (Board.py's
# "second": another root port behind a switch, another command port): the
# same firmware, no code changed.
add_test(NAME e2e_second_board
  COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunFirmwareVolumeBoot.py --board second
          --firmware ${PATCHED_FIRMWARE} --boot-application ${BOOT_APPLICATION_IMAGE}
          --driver-source ${DRIVER_SOURCE} --dsdt ${CMAKE_SOURCE_DIR}/acpi/test/TestDsdt.asl
          --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF}
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-second --timeout 60)
set_tests_properties(e2e_second_board PROPERTIES TIMEOUT 90)
# A volume without one SSDT file: the driver gets Not Found and goes on.
add_test(NAME e2e_missing_ssdt_file
  COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunFirmwareVolumeBoot.py --board missing-qevent
          --firmware ${PATCHED_FIRMWARE_NO_QEVENT} --boot-application ${BOOT_APPLICATION_IMAGE}
          --driver-source ${DRIVER_SOURCE} --dsdt ${CMAKE_SOURCE_DIR}/acpi/test/TestDsdt.asl
          --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF}
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-missing-ssdt --timeout 60)
set_tests_properties(e2e_missing_ssdt_file PROPERTIES TIMEOUT 90)
foreach(BOARD command rtd3)
  add_test(NAME e2e_linux_boot_${BOARD}
    COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunLinuxBoot.py --board ${BOARD}
            --firmware ${PATCHED_FIRMWARE} --initramfs ${INITRAMFS}
            --kernel ${LINUX_KERNEL} --platform-asl ${E2E_GUEST_DIR}/linux/PlatformScope.asl
            --driver-source ${DRIVER_SOURCE}
            --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF}
            --work ${CMAKE_CURRENT_BINARY_DIR}/run-linux-${BOARD} --timeout 90)
  set_tests_properties(e2e_linux_boot_${BOARD} PROPERTIES TIMEOUT 120)
endforeach()
# A hang traced after the fact: boot 1 stops inside the exit handler, a
# watchdog resets the machine (or a power cycle carries the bank over), and
# Linux in boot 2 reads the file and line of the hang from the bank itself.
foreach(CASE reset power-cycle)
  add_test(NAME e2e_hang_traced_${CASE}
    COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunHangBoot.py --case ${CASE} --board command
            --firmware ${PATCHED_FIRMWARE} --initramfs ${INITRAMFS}
            --kernel ${LINUX_KERNEL} --platform-asl ${E2E_GUEST_DIR}/linux/PlatformScope.asl
            --driver-source ${DRIVER_SOURCE}
            --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF}
            --work ${CMAKE_CURRENT_BINARY_DIR}/run-hang-${CASE} --timeout 90)
  set_tests_properties(e2e_hang_traced_${CASE} PROPERTIES TIMEOUT 150)
endforeach()
