# cmake --install (make install) and the Debian package (CPack, make deb):
# the tools in bin/; under share/kelvrt/ the package a platform copies into
# its workspace (KelVrtPkg/ as the tree lays it out, with the images, .depex
# files, AML tables and DSC/FDF fragments the build made), Guid.xref and the
# example boards; the
# guides under share/doc/kelvrt-thunderbolt/. The package's own files are the
# component KelVrtPkg, which the kit's platform build installs alone.
# The package installs what the build already made: its install step builds
# nothing (make install and make deb build first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS tbsim tbcrumbs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where the build has them: tbcrumbs linked statically for an initramfs, and
# the UEFI shell application that dumps the bank.
if(TARGET tbcrumbs-static)
  install(TARGETS tbcrumbs-static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(KELVRT_CRUMB_DUMP_IMAGE)
  install(FILES ${KELVRT_CRUMB_DUMP_IMAGE} DESTINATION ${KELVRT_SHARE})
endif()

# The package as the tree holds it (KelVrtPkg/: the DEC, Include/, Library/,
# the modules with their INFs and sources, Acpi/), less the build's own glue,
# and beside it what the build made from it: the fragments, each module's
# image and .depex beside its INF, the tables as AML.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/KelVrtPkg/ DESTINATION ${KELVRT_PKG} COMPONENT KelVrtPkg
        PATTERN CMakeLists.txt EXCLUDE PATTERN *.cmake EXCLUDE PATTERN *.in EXCLUDE PATTERN *.sh EXCLUDE
        PATTERN BuiltinTables.h EXCLUDE)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtPkg.dsc.inc ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtPkg.fdf.inc
              ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtPkg.rules.fdf.inc
        DESTINATION ${KELVRT_PKG} COMPONENT KelVrtPkg)
if(TB_FIRMWARE)
  foreach(MODULE IN LISTS KELVRT_MODULES)
    file(RELATIVE_PATH INF ${CMAKE_SOURCE_DIR} ${${MODULE}_INF})
    get_filename_component(DIR ${INF} DIRECTORY)
    install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${${MODULE}_PE32}
                  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${${MODULE}_DEPEX_FILE} DESTINATION ${KELVRT_SHARE}/${DIR}
            COMPONENT KelVrtPkg)
  endforeach()
endif()
kelvrt_ssdt_files(KELVRT_SSDT_AMLS)
install(FILES ${KELVRT_SSDT_AMLS} DESTINATION ${KELVRT_PKG}/Acpi COMPONENT KelVrtPkg)

install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref DESTINATION ${KELVRT_SHARE})
file(GLOB KELVRT_EXAMPLE_BOARDS ${CMAKE_SOURCE_DIR}/boards/*.json)
install(FILES ${KELVRT_EXAMPLE_BOARDS} DESTINATION ${KELVRT_SHARE}/boards)
install(FILES ${CMAKE_SOURCE_DIR}/docs/porting.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${KELVRT_DOC})
install(FILES ${CMAKE_SOURCE_DIR}/e2e/guest/linux/PlatformScope.asl DESTINATION ${KELVRT_DOC}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvrt-thunderbolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KelVrt")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Thunderbolt DXE driver package, board simulator (tbsim) and breadcrumb decoder (tbcrumbs)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KelVrt firmware team")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# Install into a temporary prefix, run the installed tools, and check that
# the Debian package holds the same files.
if(TB_FIRMWARE)
  tb_require_program(KELVRT_CPACK cmake cpack)
  tb_require_program(KELVRT_DPKG_DEB dpkg dpkg-deb)
  tb_require_program(KELVRT_DPKG_SHLIBDEPS dpkg-dev dpkg-shlibdeps)
  add_test(NAME package_install
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/package/InstallTest.py --build ${CMAKE_BINARY_DIR}
            --work ${CMAKE_BINARY_DIR}/package-install --version ${PROJECT_VERSION}
            --cmake ${CMAKE_COMMAND} --cpack ${KELVRT_CPACK} --dpkg-deb ${KELVRT_DPKG_DEB}
            --cc ${CMAKE_C_COMPILER} --cxx ${CMAKE_CXX_COMPILER})
  set_tests_properties(package_install PROPERTIES TIMEOUT 120)
endif()
