# The Thunderbolt driver: build/bin/KelVrtThunderboltDxe.efi from the shared
# firmware objects (cmake/FirmwareImage.cmake) and the image runtime's entry
# and observer, beside its INF (read and copied by cmake/DriverModule.cmake)
# and its .depex. Included into the top directory with the other modules'
# files, so that every custom command's output stays in one directory.
set(KELVRT_DRIVER_IMAGE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${KELVRT_DRIVER_PE32})
kelvrt_fw_image(${KELVRT_DRIVER_IMAGE} efi_boot_service_driver _ModuleEntryPoint
  ${KELVRT_FW_OBJECTS} ${KELVRT_TARGET_DRIVER_OBJECTS})
add_custom_target(driver_image ALL DEPENDS ${KELVRT_DRIVER_IMAGE})
add_dependencies(driver_image firmware_objects)

# The PE header of the image: machine, magic, subsystem, relocations.
add_test(NAME driver_image_pe_header
  COMMAND ${PYTHON3} ${KELVRT_CHECK_PE_HEADER} ${KELVRT_DRIVER_IMAGE} --subsystem 11)
# The image's log sites are the messages of the driver's one list, each at
# the source line that logs it by name: what the QEMU checks rely on.
add_test(NAME driver_image_log_sites
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/package/LogSitesTest.py --image ${KELVRT_DRIVER_IMAGE}
          --source ${CMAKE_SOURCE_DIR})
