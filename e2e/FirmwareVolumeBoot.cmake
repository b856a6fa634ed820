# The real boot: the table service as a resident driver and the driver image
# added to OVMF's own DXE volume, dispatched by OVMF; a boot application for
# the run without Linux; the Linux boots on the same firmware.

# The table service, resident: a boot-service driver of the service code the
# stand-in uses, its fw_cfg reader (FWCFG_OBJECT, e2e/CMakeLists.txt) and its
# watch over the driver.
kelvrt_fw_object(${CMAKE_CURRENT_SOURCE_DIR}/ResidentService.cpp RESIDENT_OBJECT)
set(SERVICE_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/KelVrtTableServiceDxe.efi)
kelvrt_fw_image(${SERVICE_IMAGE} efi_boot_service_driver ResidentServiceMain
  ${RESIDENT_OBJECT} ${FWCFG_OBJECT} ${SERVICE_OBJECTS} ${KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

kelvrt_fw_object(${CMAKE_CURRENT_SOURCE_DIR}/BootApplication.cpp BOOT_APPLICATION_OBJECT)
kelvrt_fw_object_path(${CMAKE_CURRENT_SOURCE_DIR}/StandInReport.cpp REPORT_OBJECT)
set(BOOT_APPLICATION_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/BootApplication.efi)
kelvrt_fw_image(${BOOT_APPLICATION_IMAGE} efi_application BootApplicationMain
  ${BOOT_APPLICATION_OBJECT} ${BOOT_STEPS_OBJECT} ${REPORT_OBJECT}
  ${KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

# The firmware files, as in the README's flash description. The driver's file
# GUID is its INF's FILE_GUID (KELVRT_DRIVER_FILE_GUID, cmake/DriverModule.cmake).
set(KELVRT_SERVICE_FILE_GUID 115BF96B-3561-4DB2-94CC-9648101B91FD)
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

# The kernel of the Linux boots: the newest one installed.
file(GLOB LINUX_KERNELS /boot/vmlinuz-*)
if(NOT LINUX_KERNELS)
  message(FATAL_ERROR "no /boot/vmlinuz-* for the Linux boots: make setup installs linux-image-cloud-amd64")
endif()
list(SORT LINUX_KERNELS COMPARE NATURAL)
list(GET LINUX_KERNELS -1 LINUX_KERNEL)
message(STATUS "Linux boots: ${LINUX_KERNEL}")

# The initramfs of the Linux boots: busybox and our /init.
set(INITRAMFS ${CMAKE_CURRENT_BINARY_DIR}/initramfs.cpio)
add_custom_command(OUTPUT ${INITRAMFS}
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/MakeInitramfs.sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/init ${INITRAMFS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/MakeInitramfs.sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/init
  COMMENT "initramfs: busybox and /init"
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
set_tests_properties(firmware_volume_tool PROPERTIES TIMEOUT 90)

# The reader's single-bit-flip property runs on Debian's python3-hypothesis:
# the first python3 that imports it, ours or the system's.
foreach(CANDIDATE ${PYTHON3} /usr/bin/python3)
  execute_process(COMMAND ${CANDIDATE} -c "import hypothesis" RESULT_VARIABLE NO_HYPOTHESIS
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT NO_HYPOTHESIS)
    set(PYTHON3_HYPOTHESIS ${CANDIDATE})
    break()
  endif()
endforeach()
if(NOT PYTHON3_HYPOTHESIS)
  message(FATAL_ERROR "python3 cannot import hypothesis (the firmware-volume property test): make setup installs "
                      "python3-hypothesis")
endif()
add_test(NAME firmware_volume_flips
  COMMAND ${PYTHON3_HYPOTHESIS} ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/PropertyFirmwareVolume.py
          --image ${OVMF_CODE_IMAGE} --examples 300)
set_tests_properties(firmware_volume_flips PROPERTIES TIMEOUT 120)

set(DRIVER_SOURCE ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp)
add_test(NAME e2e_firmware_volume_boot
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/RunFirmwareVolumeBoot.py
          --firmware ${PATCHED_FIRMWARE} --boot-application ${BOOT_APPLICATION_IMAGE}
          --driver-source ${DRIVER_SOURCE} --dsdt ${CMAKE_SOURCE_DIR}/acpi/test/TestDsdt.asl
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-fv --timeout 60)
set_tests_properties(e2e_firmware_volume_boot PROPERTIES TIMEOUT 90)
foreach(BOARD command rtd3)
  add_test(NAME e2e_linux_boot_${BOARD}
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/RunLinuxBoot.py --board ${BOARD}
            --firmware ${PATCHED_FIRMWARE} --initramfs ${INITRAMFS}
            --kernel ${LINUX_KERNEL} --platform-asl ${CMAKE_CURRENT_SOURCE_DIR}/linux/PlatformScope.asl
            --driver-source ${DRIVER_SOURCE}
            --work ${CMAKE_CURRENT_BINARY_DIR}/run-linux-${BOARD} --timeout 90)
  set_tests_properties(e2e_linux_boot_${BOARD} PROPERTIES TIMEOUT 120)
endforeach()
