# The real boot: the reference table service, the driver image and the SSDT
# files added to OVMF's own DXE volume, dispatched by OVMF, with the test's
# observer beside them; a boot application for the run without Linux; the
# Linux boots on the same firmware.

# The observer: a boot-service driver of the test that logs the earlier
# phases' entry lines, puts the recorder around the reference service the
# moment it is published, reports, and reads the test switches (fw_cfg
# opt/kelvrt/test) by the board description's reader.
kelvrt_fw_object(${E2E_GUEST_DIR}/Observer.cpp OBSERVER_OBJECT)
kelvrt_fw_object(${E2E_GUEST_DIR}/TestSwitches.cpp TEST_SWITCHES_OBJECT)
kelvrt_fw_object_path(${KELVRT_SERVICE_DIR}/FwCfg.cpp FWCFG_OBJECT)
kelvrt_fw_object_path(${KELVRT_SERVICE_DIR}/BoardDescription.cpp BOARD_DESCRIPTION_OBJECT)
set(OBSERVER_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/KelVrtObserverDxe.efi)
kelvrt_fw_image(${OBSERVER_IMAGE} efi_boot_service_driver ObserverMain
  ${OBSERVER_OBJECT} ${TEST_SWITCHES_OBJECT} ${RECORDER_OBJECTS} ${EARLIER_PHASES_OBJECTS} ${FWCFG_OBJECT}
  ${BOARD_DESCRIPTION_OBJECT} ${KELVRT_KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

kelvrt_fw_object(${E2E_GUEST_DIR}/BootApplication.cpp BOOT_APPLICATION_OBJECT)
kelvrt_fw_object_path(${E2E_GUEST_DIR}/StandInReport.cpp REPORT_OBJECT)
set(BOOT_APPLICATION_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/BootApplication.efi)
kelvrt_fw_image(${BOOT_APPLICATION_IMAGE} efi_application BootApplicationMain
  ${BOOT_APPLICATION_OBJECT} ${BOOT_STEPS_OBJECT} ${REPORT_OBJECT} ${E2E_BANK_OBJECTS}
  ${KELVRT_KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})

# The firmware files: the reference service and the driver (GUID, name and
# dependency expression from their INFs, names resolved through
# KelVrtPkg.dec: cmake/PackageFacts.cmake), the observer (dispatched at
# once: TRUE), and the three SSDTs as FREEFORM files of one RAW section under
# their DEC GUIDs, where the service reads them.
kelvrt_read_inf(${CMAKE_CURRENT_SOURCE_DIR}/kit/KelVrtTestPkg/ObserverDxe/KelVrtObserverDxe.inf KELVRT_OBSERVER)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVRT_OBSERVER_INF})
set(OBSERVER_FILE_GUID ${KELVRT_OBSERVER_FILE_GUID})
kelvrt_fv_driver_args(KELVRT_SERVICE ${KELVRT_SERVICE_IMAGE} SERVICE_FV_FILE)
kelvrt_fv_driver_args(KELVRT_DRIVER ${KELVRT_DRIVER_IMAGE} DRIVER_FV_FILE)
kelvrt_ssdt_file_args(--freeform SSDT_FV_FILES)
kelvrt_ssdt_file_args(--expect-freeform SSDT_FV_EXPECT)
kelvrt_ssdt_files(KELVRT_SSDT_AMLS)
set(OVMF_CODE_IMAGE /usr/share/OVMF/OVMF_CODE_4M.fd)
set(FIRMWARE_VOLUME_TOOL ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/FirmwareVolume.py)

# kelvrt_patched_firmware(<image> <comment> [WITHOUT <table>]): OVMF's code
# image with the observer, the service, the driver and the SSDT files (all,
# or all but one) added to its DXE volume.
function(kelvrt_patched_firmware IMAGE COMMENT)
  cmake_parse_arguments(PATCH "" "WITHOUT" "" ${ARGN})
  kelvrt_ssdt_file_args(--freeform FREEFORM WITHOUT "${PATCH_WITHOUT}")
  add_custom_command(OUTPUT ${IMAGE}
    COMMAND ${PYTHON3} ${FIRMWARE_VOLUME_TOOL} add ${OVMF_CODE_IMAGE} ${IMAGE}
            --file ${OBSERVER_FILE_GUID} ${KELVRT_OBSERVER_BASE_NAME} ${OBSERVER_IMAGE} "${KELVRT_OBSERVER_DEPEX_POSTFIX}"
            ${SERVICE_FV_FILE} ${DRIVER_FV_FILE} ${FREEFORM}
    DEPENDS ${FIRMWARE_VOLUME_TOOL} ${OBSERVER_IMAGE} ${KELVRT_SERVICE_IMAGE} ${KELVRT_DRIVER_IMAGE}
            ${OVMF_CODE_IMAGE} ${KELVRT_SSDT_AMLS}
    COMMENT "firmware volume: ${COMMENT}"
    VERBATIM)
endfunction()

set(PATCHED_FIRMWARE ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_KELVRT.fd)
kelvrt_patched_firmware(${PATCHED_FIRMWARE} "the observer, the service, the driver and the SSDTs into OVMF's DXE volume")
# The same volume without the query-event SSDT file: the service answers Not
# Found for it, as on a board whose flash lacks it.
set(PATCHED_FIRMWARE_NO_QEVENT ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_KELVRT_NO_QEVENT.fd)
kelvrt_patched_firmware(${PATCHED_FIRMWARE_NO_QEVENT} "the same, without the query-event SSDT file" WITHOUT QEventSsdt)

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
  extended_cmos_bank_objects e2e_standin)

add_test(NAME e2e_observer_pe_header
  COMMAND ${PYTHON3} ${KELVRT_CHECK_PE_HEADER} ${OBSERVER_IMAGE} --subsystem 11)
# The tool's checks in four groups, each its own test so that they run side
# by side: the patched image, what add writes and refuses, corrupt images,
# and how the output is written.
foreach(GROUP image requests corrupt writes)
  add_test(NAME firmware_volume_tool_${GROUP}
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/TestFirmwareVolume.py --group ${GROUP}
            --original ${OVMF_CODE_IMAGE} --patched ${PATCHED_FIRMWARE}
            --work ${CMAKE_CURRENT_BINARY_DIR}/fvtool
            --expect ${OBSERVER_FILE_GUID} ${KELVRT_OBSERVER_BASE_NAME}
            --expect ${KELVRT_SERVICE_FILE_GUID} ${KELVRT_SERVICE_BASE_NAME}
            --expect ${KELVRT_DRIVER_FILE_GUID} ${KELVRT_DRIVER_BASE_NAME}
            ${SSDT_FV_EXPECT})
  set_tests_properties(firmware_volume_tool_${GROUP} PROPERTIES TIMEOUT 90 COST 60)
endforeach()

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
# The volume holds the depex the driver's INF states, and a changed copy of
# the INF changes it.
add_test(NAME firmware_volume_depex_from_inf
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/package/DepexVolumeTest.py --source ${CMAKE_SOURCE_DIR}
          --build ${CMAKE_BINARY_DIR} --ovmf ${OVMF_CODE_IMAGE} --patched ${PATCHED_FIRMWARE} --work ${CMAKE_CURRENT_BINARY_DIR}/depex-from-inf
          --cmake ${CMAKE_COMMAND})
set_tests_properties(firmware_volume_depex_from_inf PROPERTIES TIMEOUT 60)

# kelvrt_fv_boot_test(<test> <board of e2e/boards> <firmware image> <work folder>
# [KIT_DISPATCH]): OVMF dispatches the drivers from its volume and the boot
# application checks what they did; KIT_DISPATCH, for the kit's DEBUG build,
# also checks the dispatcher's log.
function(kelvrt_fv_boot_test NAME BOARD FIRMWARE WORK)
  set(DISPATCH "")
  if(ARGV4 STREQUAL "KIT_DISPATCH")
    # The kit-built firmware also holds the layout check, built from source.
    set(DISPATCH --dispatch-log ${KELVRT_SERVICE_FILE_GUID} ${KELVRT_DRIVER_FILE_GUID}
        --log-line "KelVrtLayoutCheck: all 4 GUIDs equal the AutoGen ones")
  endif()
  add_test(NAME ${NAME}
    COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunFirmwareVolumeBoot.py --board ${BOARD} ${DISPATCH}
            --firmware ${FIRMWARE} --boot-application ${BOOT_APPLICATION_IMAGE}
            --driver-image ${KELVRT_DRIVER_IMAGE} --dsdt ${CMAKE_SOURCE_DIR}/tests/acpi/TestDsdt.asl
            --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF} --tbsim $<TARGET_FILE:tbsim>
            --work ${CMAKE_CURRENT_BINARY_DIR}/${WORK} --timeout 60)
  set_tests_properties(${NAME} PROPERTIES TIMEOUT 90)
endfunction()
kelvrt_fv_boot_test(e2e_firmware_volume_boot quick ${PATCHED_FIRMWARE} run-fv)
# Another board, configured only through its description (e2e/boards/
# second.json: another root port, a switch ahead of it, another command port): the
# same firmware, no code changed.
kelvrt_fv_boot_test(e2e_second_board second ${PATCHED_FIRMWARE} run-second)
# A volume without one SSDT file: the driver gets Not Found and goes on.
kelvrt_fv_boot_test(e2e_missing_ssdt_file missing-qevent ${PATCHED_FIRMWARE_NO_QEVENT} run-missing-ssdt)
foreach(BOARD command rtd3)
  add_test(NAME e2e_linux_boot_${BOARD}
    COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunLinuxBoot.py --board ${BOARD}
            --firmware ${PATCHED_FIRMWARE} --initramfs ${INITRAMFS}
            --kernel ${LINUX_KERNEL} --platform-asl ${E2E_GUEST_DIR}/linux/PlatformScope.asl
            --driver-image ${KELVRT_DRIVER_IMAGE}
            --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF} --tbsim $<TARGET_FILE:tbsim>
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
            --driver-image ${KELVRT_DRIVER_IMAGE}
            --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF} --tbsim $<TARGET_FILE:tbsim>
            --work ${CMAKE_CURRENT_BINARY_DIR}/run-hang-${CASE} --timeout 90)
  set_tests_properties(e2e_hang_traced_${CASE} PROPERTIES TIMEOUT 150)
endforeach()

# tbboot, the porter's command: a board file booted on q35 through the same
# volume as the boots above, judged against tbsim's run of the board. Its
# layout file names the files it needs, as the build has them (build/tbboot/)
# and as the package installs them (relative to share/kelvrt/e2e/host/).
set(TBBOOT_SSDT_KINDS ThunderboltSsdt thunderbolt QEventSsdt qevent Rtd3Ssdt rtd3)
function(kelvrt_tbboot_layout OUT BASE TBSIM TBCRUMBS SHARE DOC)
  set(SSDTS "")
  set(FILES ${KELVRT_SSDT_FILES})
  while(FILES)
    list(POP_FRONT FILES NAME TABLE WHEN)
    list(FIND TBBOOT_SSDT_KINDS ${TABLE} AT)
    math(EXPR AT "${AT} + 1")
    list(GET TBBOOT_SSDT_KINDS ${AT} KIND)
    kelvrt_resolve_guid(${NAME} "SSDT file ${TABLE}" GUID)
    list(APPEND SSDTS "{\"kind\": \"${KIND}\", \"guid\": \"${GUID}\", \"aml\": \"${SHARE}/KelVrtPkg/Acpi/${TABLE}.aml\"}")
  endwhile()
  list(JOIN SSDTS ",\n    " SSDTS)
  set(VOLUME "")
  foreach(MODULE IN ITEMS OBSERVER SERVICE DRIVER)
    set(PE32 ${TBBOOT_${MODULE}_IMAGE_${BASE}})
    list(APPEND VOLUME "[\"${KELVRT_${MODULE}_FILE_GUID}\", \"${KELVRT_${MODULE}_BASE_NAME}\", \"${PE32}\", \"${KELVRT_${MODULE}_DEPEX_POSTFIX}\"]")
  endforeach()
  list(JOIN VOLUME ",\n    " VOLUME)
  file(GENERATE OUTPUT ${OUT} CONTENT "{
  \"tbsim\": \"${TBSIM}\",
  \"tbcrumbs\": \"${TBCRUMBS}\",
  \"guid_xref\": \"${SHARE}/Guid.xref\",
  \"pei_core_file_guid\": \"${KELVRT_PEI_CORE_FILE_GUID}\",
  \"ovmf_code\": \"${OVMF_CODE_IMAGE}\",
  \"firmware_volume_tool\": \"${TBBOOT_FV_TOOL_${BASE}}\",
  \"boot_application\": \"${TBBOOT_BOOT_APPLICATION_${BASE}}\",
  \"driver_image\": \"${TBBOOT_DRIVER_IMAGE_${BASE}}\",
  \"initramfs\": \"${TBBOOT_INITRAMFS_${BASE}}\",
  \"platform_asl\": \"${DOC}/PlatformScope.asl\",
  \"volume_files\": [
    ${VOLUME}
  ],
  \"ssdt_files\": [
    ${SSDTS}
  ]
}
")
endfunction()
# In the build tree: absolute paths.
set(TBBOOT_OBSERVER_IMAGE_BUILD ${OBSERVER_IMAGE})
set(TBBOOT_SERVICE_IMAGE_BUILD ${KELVRT_SERVICE_IMAGE})
set(TBBOOT_DRIVER_IMAGE_BUILD ${KELVRT_DRIVER_IMAGE})
set(TBBOOT_FV_TOOL_BUILD ${FIRMWARE_VOLUME_TOOL})
set(TBBOOT_BOOT_APPLICATION_BUILD ${BOOT_APPLICATION_IMAGE})
set(TBBOOT_INITRAMFS_BUILD ${INITRAMFS})
set(TBBOOT_LAYOUT ${CMAKE_BINARY_DIR}/tbboot/layout.json)
kelvrt_tbboot_layout(${TBBOOT_LAYOUT} BUILD $<TARGET_FILE:tbsim> $<TARGET_FILE:tbcrumbs> ${CMAKE_BINARY_DIR}/tbboot/share
  ${E2E_GUEST_DIR}/linux)
# The build tree's share/ holds the tables and Guid.xref where the installed one has them.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tbboot/share/KelVrtPkg)
file(CREATE_LINK ${TB_ACPI_AML_DIR} ${CMAKE_BINARY_DIR}/tbboot/share/KelVrtPkg/Acpi SYMBOLIC)
file(CREATE_LINK ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref ${CMAKE_BINARY_DIR}/tbboot/share/Guid.xref SYMBOLIC)
set(TBBOOT_MODULES ${E2E_HOST_DIR})
set(TBBOOT_LAYOUT_PATH ${TBBOOT_LAYOUT})
set(TBBOOT_PYTHON ${PYTHON3})
configure_file(${E2E_HOST_DIR}/tbboot.in ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tbboot @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(tbboot_files ALL DEPENDS ${OBSERVER_IMAGE} ${BOOT_APPLICATION_IMAGE} ${INITRAMFS})
add_dependencies(tbboot_files tbsim tbcrumbs driver_image table_service_image)

# A board file written by hand, not one of ours, booted through tbboot; the
# derivation's refusals (no QEMU), the machines it derives as QEMU presents
# them (QEMU stopped, no firmware), and the command's own stops.
add_test(NAME e2e_tbboot_porter_board
  COMMAND ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tbboot ${CMAKE_SOURCE_DIR}/tests/e2e/boards/porter-q35.json
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-tbboot-porter --timeout 90
          --firmware-cache ${CMAKE_BINARY_DIR}/tbboot/firmware)
set_tests_properties(e2e_tbboot_porter_board PROPERTIES TIMEOUT 120)
add_test(NAME qemu_board_derivation
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/QemuBoardTest.py --qemu --topologies
          --tbboot ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tbboot)
set_tests_properties(qemu_board_derivation PROPERTIES TIMEOUT 90)

# The driver's configuration space on real boots: each configuration board
# booted through tbboot's path, judged by its verdict and by what the board
# is meant to give (e2e/host/RunConfigBoots.py holds the pairwise table of
# which boot covers which values; three go on to Linux).
foreach(BOARD second-root-bridge gpe-rtd3 second-form index-out-of-range skip-level tb-disabled)
  add_test(NAME e2e_config_${BOARD}
    COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunConfigBoots.py --layout ${TBBOOT_LAYOUT} --board ${BOARD}
            --firmware-cache ${CMAKE_BINARY_DIR}/tbboot/firmware
            --work ${CMAKE_CURRENT_BINARY_DIR}/run-config-${BOARD} --timeout 90)
  set_tests_properties(e2e_config_${BOARD} PROPERTIES TIMEOUT 150)
endforeach()

# The bus prediction on several q35 topologies (e2e/host/Topologies.py), each
# its own boot through tbboot's path so that ctest runs them side by side:
# OVMF's numbering, tbsim's enumeration and the driver's prediction set
# against each other. `make e2e-topologies` runs a larger seeded batch.
foreach(TOPOLOGY holds switch-ahead switch-behind pci-bridge hotplug-reserve)
  add_test(NAME e2e_topology_${TOPOLOGY}
    COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunTopologies.py --layout ${TBBOOT_LAYOUT}
            --firmware-cache ${CMAKE_BINARY_DIR}/tbboot/firmware
            --work ${CMAKE_CURRENT_BINARY_DIR}/topologies --fixed ${TOPOLOGY} --jobs 1)
  set_tests_properties(e2e_topology_${TOPOLOGY} PROPERTIES TIMEOUT 300)
endforeach()

# tbboot as the package installs it: the command in bin/, its modules and
# layout under share/kelvrt/e2e/host/, the guest images beside them, the
# firmware-volume tool under share/kelvrt/tools/; the layout's paths are
# relative to its folder, so any prefix works.
set(TBBOOT_HOST_DEST ${KELVRT_SHARE}/e2e/host)
function(tbboot_relative OUT TO)
  file(RELATIVE_PATH REL /prefix/${TBBOOT_HOST_DEST} /prefix/${TO})
  set(${OUT} ${REL} PARENT_SCOPE)
endfunction()
tbboot_relative(TBBOOT_SHARE_INSTALL ${KELVRT_SHARE})
tbboot_relative(TBBOOT_DOC_INSTALL ${KELVRT_DOC}/examples)
tbboot_relative(TBBOOT_TBSIM_INSTALL ${CMAKE_INSTALL_BINDIR}/tbsim)
tbboot_relative(TBBOOT_TBCRUMBS_INSTALL ${CMAKE_INSTALL_BINDIR}/tbcrumbs)
foreach(MODULE SERVICE DRIVER)
  file(RELATIVE_PATH INF ${CMAKE_SOURCE_DIR} ${KELVRT_${MODULE}_INF})
  get_filename_component(DIR ${INF} DIRECTORY)
  tbboot_relative(TBBOOT_${MODULE}_IMAGE_INSTALL ${KELVRT_SHARE}/${DIR}/${KELVRT_${MODULE}_BASE_NAME}.efi)
endforeach()
set(TBBOOT_OBSERVER_IMAGE_INSTALL ../KelVrtObserverDxe.efi)
set(TBBOOT_BOOT_APPLICATION_INSTALL ../BootApplication.efi)
set(TBBOOT_INITRAMFS_INSTALL ../initramfs.cpio)
set(TBBOOT_FV_TOOL_INSTALL ../../tools/FirmwareVolume.py)
set(TBBOOT_INSTALLED_LAYOUT ${CMAKE_BINARY_DIR}/tbboot/install/layout.json)
kelvrt_tbboot_layout(${TBBOOT_INSTALLED_LAYOUT} INSTALL ${TBBOOT_TBSIM_INSTALL} ${TBBOOT_TBCRUMBS_INSTALL}
  ${TBBOOT_SHARE_INSTALL} ${TBBOOT_DOC_INSTALL})
file(RELATIVE_PATH TBBOOT_MODULES /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TBBOOT_HOST_DEST})
set(TBBOOT_LAYOUT_PATH ${TBBOOT_MODULES}/layout.json)
set(TBBOOT_PYTHON /usr/bin/python3)
configure_file(${E2E_HOST_DIR}/tbboot.in ${CMAKE_BINARY_DIR}/tbboot/install/tbboot @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/tbboot/install/tbboot DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TBBOOT_INSTALLED_LAYOUT}
  ${E2E_HOST_DIR}/TbBoot.py ${E2E_HOST_DIR}/QemuBoard.py ${E2E_HOST_DIR}/QemuConfigSpace.py ${E2E_HOST_DIR}/LinuxBoot.py
  ${E2E_HOST_DIR}/Harness.py ${E2E_HOST_DIR}/Board.py ${E2E_HOST_DIR}/DriverChecks.py ${E2E_HOST_DIR}/RealBoot.py
  ${E2E_HOST_DIR}/Bank.py ${E2E_HOST_DIR}/RunLinuxBoot.py ${E2E_HOST_DIR}/CallTrace.py
  DESTINATION ${TBBOOT_HOST_DEST})
install(FILES ${OBSERVER_IMAGE} ${BOOT_APPLICATION_IMAGE} ${INITRAMFS} DESTINATION ${KELVRT_SHARE}/e2e)
# The QEMU boots' own board files, which the modules read, and which boot
# with tbboot as examples of q35 boards.
file(GLOB TBBOOT_E2E_BOARDS ${CMAKE_CURRENT_SOURCE_DIR}/boards/*.json)
install(FILES ${TBBOOT_E2E_BOARDS} DESTINATION ${KELVRT_SHARE}/e2e/boards)
install(FILES ${FIRMWARE_VOLUME_TOOL} DESTINATION ${KELVRT_SHARE}/tools)
