# The real boot: the table service as a resident driver and the driver image
# added to OVMF's own DXE volume, dispatched by OVMF; a boot application for
# the run without Linux; the Linux boots on the same firmware.

# The table service, resident: a boot-service driver of the service code the
# stand-in uses, its fw_cfg reader (FWCFG_OBJECT, e2e/CMakeLists.txt) and its
# watch over the driver.
kelvrt_fw_object(${E2E_GUEST_DIR}/ResidentService.cpp RESIDENT_OBJECT)
set(SERVICE_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/KelVrtTableServiceDxe.efi)
kelvrt_fw_image(${SERVICE_IMAGE} efi_boot_service_driver ResidentServiceMain
  ${RESIDENT_OBJECT} ${FWCFG_OBJECT} ${SERVICE_OBJECTS} ${KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

kelvrt_fw_object(${E2E_GUEST_DIR}/BootApplication.cpp BOOT_APPLICATION_OBJECT)
kelvrt_fw_object_path(${E2E_GUEST_DIR}/StandInReport.cpp REPORT_OBJECT)
set(BOOT_APPLICATION_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/BootApplication.efi)
kelvrt_fw_image(${BOOT_APPLICATION_IMAGE} efi_application BootApplicationMain
  ${BOOT_APPLICATION_OBJECT} ${BOOT_STEPS_OBJECT} ${REPORT_OBJECT}
  ${KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

# The firmware files, as in the README's flash description. The driver's file
# GUID is its INF's FILE_GUID (KELVRT_DRIVER_FILE_GUID, cmake/DriverModule.cmake).
set(ACPI_TABLE_PROTOCOL_GUID FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C)
set(KEL_VRT_TABLE_PROTOCOL_GUID 3724CF01-00C2-9762-11B3-0EA8AA897200)
set(PCD_PROTOCOL_GUID 11B34006-D85B-4D0A-A290-D5A571310EF7)
set(OVMF_CODE_IMAGE /usr/share/OVMF/OVMF_CODE_4M.fd)
set(FIRMWARE_VOLUME_TOOL ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/FirmwareVolume.py)
set(PATCHED_FIRMWARE ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_KELVRT.fd)
add_custom_command(OUTPUT ${PATCHED_FIRMWARE}
  COMMAND ${PYTHON3} ${FIRMWARE_VOLUME_TOOL} add ${OVMF_CODE_IMAGE} ${PATCHED_FIRMWARE}
          --file ${KELVRT_SERVICE_FILE_GUID} KelVrtTableServiceDxe ${SERVICE_IMAGE}
                 "PUSH ${ACPI_TABLE_PROTOCOL_GUID} END"
          --file ${KELVRT_DRIVER_FILE_GUID} KelVrtThunderboltDxe ${KELVRT_DRIVER_IMAGE}
                 "PUSH ${KEL_VRT_TABLE_PROTOCOL_GUID} PUSH ${PCD_PROTOCOL_GUID} AND END"
  DEPENDS ${FIRMWARE_VOLUME_TOOL} ${SERVICE_IMAGE} ${KELVRT_DRIVER_IMAGE} ${OVMF_CODE_IMAGE}
  COMMENT "firmware volume: the service and the driver into OVMF's DXE volume"
  VERBATIM)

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

add_custom_target(e2e_firmware_volume ALL DEPENDS ${SERVICE_IMAGE} ${BOOT_APPLICATION_IMAGE} ${PATCHED_FIRMWARE}
  ${INITRAMFS})
add_dependencies(e2e_firmware_volume firmware_objects driver_image tb_acpi_tables_cpp e2e_standin)

add_test(NAME e2e_service_pe_header
  COMMAND ${PYTHON3} ${KELVRT_TARGET_UEFI_DIR}/CheckPeHeader.py ${SERVICE_IMAGE} --subsystem 11)
add_test(NAME firmware_volume_tool
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/TestFirmwareVolume.py
          --original ${OVMF_CODE_IMAGE} --patched ${PATCHED_FIRMWARE}
          --work ${CMAKE_CURRENT_BINARY_DIR}/fvtool
          --expect ${KELVRT_SERVICE_FILE_GUID} KelVrtTableServiceDxe
          --expect ${KELVRT_DRIVER_FILE_GUID} KelVrtThunderboltDxe)
set_tests_properties(firmware_volume_tool PROPERTIES TIMEOUT 60)

set(DRIVER_SOURCE ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp)
add_test(NAME e2e_firmware_volume_boot
  COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunFirmwareVolumeBoot.py
          --firmware ${PATCHED_FIRMWARE} --boot-application ${BOOT_APPLICATION_IMAGE}
          --driver-source ${DRIVER_SOURCE} --dsdt ${CMAKE_SOURCE_DIR}/acpi/test/TestDsdt.asl
          --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF}
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-fv --timeout 60)
set_tests_properties(e2e_firmware_volume_boot PROPERTIES TIMEOUT 90)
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
