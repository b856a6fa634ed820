# The firmware kit's own platform build: OVMF's X64 DSC and FDF with the
# porting guide's lines, the package as `cmake --install` lays it out, and the
# kit's `build` (e2e/kit/KitPlatformBuild.py), with the test's modules
# through a test-only package. It runs during the build, beside the other
# compiles, as soon as the package's files are made; the boots of the
# firmware it makes are tests like the others.
#
# KELVRT_KIT_DIR: the kit's source with its BaseTools built (make setup
# fetches one into its cache; EDK2=DIR names a workspace of one's own).
# KELVRT_KIT_WORK: the folder of the kit's workspace, kept from build to
# build so that only what changed is redone.
set(KELVRT_KIT_DIR "" CACHE PATH "the firmware kit's source, BaseTools built")
set(KELVRT_KIT_WORK "" CACHE PATH "the kit platform build's workspace folder")
if(NOT EXISTS "${KELVRT_KIT_DIR}/BaseTools/Source/C/bin/GenFw")
  message(FATAL_ERROR "KELVRT_KIT_DIR=${KELVRT_KIT_DIR} is not the firmware kit with its BaseTools built: "
                      "make setup prepares it (or make EDK2=DIR for a workspace of one's own)")
endif()
if(NOT KELVRT_KIT_WORK)
  set(KELVRT_KIT_WORK ${CMAKE_CURRENT_BINARY_DIR}/kit/platform)
endif()

set(KIT_DIR ${CMAKE_CURRENT_BINARY_DIR}/kit)
set(KIT_PREFIX ${KIT_DIR}/prefix)
set(KIT_PACKAGE ${KIT_PREFIX}/${KELVRT_PKG})
set(KIT_TEST_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/kit/KelVrtTestPkg)
set(KIT_TEST_PACKAGE ${KIT_DIR}/KelVrtTestPkg)
set(KIT_FIRMWARE ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_KIT.fd)
set(KIT_PLATFORM_BUILD ${CMAKE_CURRENT_SOURCE_DIR}/kit/KitPlatformBuild.py)
set(KIT_FLAGS ${CMAKE_CURRENT_SOURCE_DIR}/kit/OvmfBuildFlags.txt)
set(KIT_GUIDE ${CMAKE_SOURCE_DIR}/docs/porting.md)
# The FFS files of this tree's kit build, copied out of the kit's workspace
# (which other trees share): the volume tool's files are compared with them.
set(KIT_FFS_DIR ${KIT_DIR}/Ffs)

# The observer's .depex, beside its image in the test package.
set(OBSERVER_DEPEX ${KIT_DIR}/${KELVRT_OBSERVER_DEPEX_FILE})
add_custom_command(OUTPUT ${OBSERVER_DEPEX}
  COMMAND ${PYTHON3} ${FIRMWARE_VOLUME_TOOL} depex "${KELVRT_OBSERVER_DEPEX_POSTFIX}" ${OBSERVER_DEPEX}
  DEPENDS ${FIRMWARE_VOLUME_TOOL} ${KELVRT_OBSERVER_INF}
  VERBATIM)

# Every file the package component installs, and the test package's.
kelvrt_ssdt_files(KIT_SSDT_AMLS KIT_SSDT_SOURCES)
file(GLOB KIT_TEST_SOURCES CONFIGURE_DEPENDS ${KIT_TEST_SOURCE}/*.* ${KIT_TEST_SOURCE}/*/*.*)
file(GLOB_RECURSE KIT_PACKAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/KelVrtPkg/*)
set(KIT_INPUTS ${KELVRT_PACKAGE_DEC} ${KELVRT_DRIVER_INF} ${KELVRT_SERVICE_INF} ${KELVRT_DEPEX_FILES}
    ${KELVRT_DRIVER_IMAGE} ${KELVRT_SERVICE_IMAGE} ${KIT_SSDT_AMLS} ${KIT_SSDT_SOURCES} ${KIT_PACKAGE_SOURCES}
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtPkg.dsc.inc ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtPkg.fdf.inc
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtPkg.rules.fdf.inc
    ${KIT_TEST_SOURCES} ${OBSERVER_IMAGE} ${OBSERVER_DEPEX} ${KIT_PLATFORM_BUILD} ${KIT_FLAGS} ${KIT_GUIDE})

# The kit's own parallelism: the Makefile's JOBS, or every core.
set(KELVRT_KIT_JOBS "" CACHE STRING "jobs of the kit's platform build (empty: every core)")
if(KELVRT_KIT_JOBS)
  set(KIT_JOBS ${KELVRT_KIT_JOBS})
else()
  cmake_host_system_information(RESULT KIT_JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
add_custom_command(OUTPUT ${KIT_FIRMWARE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KIT_PREFIX} ${KIT_TEST_PACKAGE}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${KIT_PREFIX} --component KelVrtPkg
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${KIT_TEST_SOURCE} ${KIT_TEST_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E copy ${OBSERVER_IMAGE} ${OBSERVER_DEPEX} ${KIT_TEST_PACKAGE}/ObserverDxe
  COMMAND ${PYTHON3} ${KIT_PLATFORM_BUILD} --kit ${KELVRT_KIT_DIR} --package ${KIT_PACKAGE}
          --guide ${KIT_GUIDE} --flags ${KIT_FLAGS} --test-package ${KIT_TEST_PACKAGE}
          --work ${KELVRT_KIT_WORK} --out ${KIT_FIRMWARE} --keep-ffs ${KIT_FFS_DIR} --jobs ${KIT_JOBS}
  DEPENDS ${KIT_INPUTS}
  COMMENT "the firmware kit's platform build: OVMF with the porting guide's lines (log: ${KELVRT_KIT_WORK}/build.log)"
  VERBATIM)
add_custom_target(e2e_kit_firmware ALL DEPENDS ${KIT_FIRMWARE})
add_dependencies(e2e_kit_firmware driver_image table_service_image module_depex e2e_firmware_volume)

# The kit-built firmware boots as the porter's would: the DXE core loads the
# service, then the driver, whose start succeeds; the same checks as the
# firmware-volume boot; and Linux loads the tables.
kelvrt_fv_boot_test(e2e_kit_build_boot quick ${KIT_FIRMWARE} run-kit KIT_DISPATCH)
# A board with two "$A07" windows: the driver reads PCD tokens 1297 and 1296,
# which the kit's PCD database lacks; a DEBUG PCD driver asserts on such a
# read, so the boot shows the driver asks first and keeps the service's
# names.
kelvrt_fv_boot_test(e2e_kit_build_multi_bridge multi-bridge ${KIT_FIRMWARE} run-kit-multi KIT_DISPATCH)
add_test(NAME e2e_kit_build_linux_boot
  COMMAND ${PYTHON3} ${E2E_HOST_DIR}/RunLinuxBoot.py --board command
          --firmware ${KIT_FIRMWARE} --initramfs ${INITRAMFS}
          --kernel ${LINUX_KERNEL} --platform-asl ${E2E_GUEST_DIR}/linux/PlatformScope.asl
          --driver-image ${KELVRT_DRIVER_IMAGE}
          --tbcrumbs $<TARGET_FILE:tbcrumbs> --guid-xref ${E2E_GUID_XREF} --tbsim $<TARGET_FILE:tbsim>
          --work ${CMAKE_CURRENT_BINARY_DIR}/run-kit-linux --timeout 90)
set_tests_properties(e2e_kit_build_linux_boot PROPERTIES TIMEOUT 120)

# Our firmware-volume tool against the kit's: each FFS file the tool writes
# for the package's modules and SSDT files, byte for byte against the one the
# kit's build wrote for the same INF or FILE statement, every allowed
# difference named in the script.
add_test(NAME kit_ffs_files_equal_ours
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/package/KitFfsCompare.py --kit-ffs ${KIT_FFS_DIR}
          --package ${KIT_PACKAGE} --fv-tool ${FIRMWARE_VOLUME_TOOL})
set_tests_properties(kit_ffs_files_equal_ours PROPERTIES TIMEOUT 60)
