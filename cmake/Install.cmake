# cmake --install (make install) and the Debian package (CPack, make deb):
# the tools in bin/; under share/kelvrt/ the package a platform copies into
# its workspace (KelVrtPkg/ as the tree lays it out, with the images, .depex
# files, AML tables and DSC/FDF fragments the build made), Guid.xref and the
# example boards; the guides, the copyright file and the changelog under
# share/doc/kelvrt-thunderbolt/. The package's own files are the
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
# The README and the pages it links, laid out as in the source tree so that
# their links hold.
file(GLOB KELVRT_DOC_PAGES ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${KELVRT_DOC})
install(FILES ${KELVRT_DOC_PAGES} DESTINATION ${KELVRT_DOC}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/e2e/README.md DESTINATION ${KELVRT_DOC}/e2e)

# The Debian package's own documents, in every install alike: the licence as
# a machine-readable copyright file (made from LICENSE, so the two cannot
# differ) and the changelog, compressed as Debian's policy asks (gzip -9, no
# name or time in the header, so an unchanged changelog gives the same bytes).
set(KELVRT_MAINTAINER "KelVrt firmware team <firmware@kelvrt.example>")
set(KELVRT_CHANGELOG ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/LICENSE ${KELVRT_CHANGELOG})
file(STRINGS ${KELVRT_CHANGELOG} KELVRT_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KELVRT_CHANGELOG_TOP MATCHES "^kelvrt-thunderbolt \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: its latest entry (${KELVRT_CHANGELOG_TOP}) is not version "
                      "${PROJECT_VERSION}, the project's (project() in CMakeLists.txt)")
endif()
file(READ ${CMAKE_SOURCE_DIR}/LICENSE KELVRT_LICENSE)
if(NOT KELVRT_LICENSE MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the licence's terms")
endif()
set(KELVRT_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" KELVRT_LICENSE_TERMS)
# A paragraph's continuation lines start with a space; an empty line is " .".
string(REGEX REPLACE "\n" "\n " KELVRT_LICENSE_TERMS " ${KELVRT_LICENSE_TERMS}")
string(REGEX REPLACE "\n \n" "\n .\n" KELVRT_LICENSE_TERMS "${KELVRT_LICENSE_TERMS}")
string(CONCAT KELVRT_COPYRIGHT
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: kelvrt-thunderbolt\n"
  "Upstream-Contact: ${KELVRT_MAINTAINER}\n\n"
  "Files: *\n"
  "Copyright: ${KELVRT_COPYRIGHT_HOLDERS}\n"
  "License: Expat\n"
  "Comment: the MIT licence (LICENSE at the top of the source tree), which\n"
  " Debian names Expat.\n\n"
  "License: Expat\n"
  "${KELVRT_LICENSE_TERMS}\n")
set(KELVRT_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${KELVRT_PACKAGE_DOCS})
file(WRITE ${KELVRT_PACKAGE_DOCS}/copyright.new "${KELVRT_COPYRIGHT}")
tb_require_program(KELVRT_GZIP gzip gzip)
execute_process(COMMAND ${KELVRT_GZIP} -9 -n -c ${KELVRT_CHANGELOG}
                OUTPUT_FILE ${KELVRT_PACKAGE_DOCS}/changelog.gz.new RESULT_VARIABLE KELVRT_GZIP_RESULT)
if(NOT KELVRT_GZIP_RESULT EQUAL 0)
  message(FATAL_ERROR "gzip could not compress cmake/debian/changelog into ${KELVRT_PACKAGE_DOCS}")
endif()
foreach(DOC copyright changelog.gz)
  file(COPY_FILE ${KELVRT_PACKAGE_DOCS}/${DOC}.new ${KELVRT_PACKAGE_DOCS}/${DOC} ONLY_IF_DIFFERENT)
  file(REMOVE ${KELVRT_PACKAGE_DOCS}/${DOC}.new)
endforeach()
install(FILES ${KELVRT_PACKAGE_DOCS}/copyright ${KELVRT_PACKAGE_DOCS}/changelog.gz DESTINATION ${KELVRT_DOC})
install(FILES ${CMAKE_SOURCE_DIR}/e2e/guest/linux/PlatformScope.asl DESTINATION ${KELVRT_DOC}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvrt-thunderbolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KelVrt")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Thunderbolt DXE driver package, board simulator and breadcrumb decoder")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The prebuilt UEFI driver for a Thunderbolt controller behind a PCI Express\n"
  "root port, with the QEMU q35 reference of the platform table service it\n"
  "consumes, as the package a board's firmware build takes in: KelVrtPkg\n"
  "under /usr/share/kelvrt (DEC, INFs beside their images, the three SSDTs,\n"
  "public headers, DSC and FDF fragments, Guid.xref).\n"
  "\n"
  "tbsim runs the unmodified driver against a model of the platform described\n"
  "by a JSON board file and prints an account of the boot or a trace;\n"
  "tbcrumbs decodes the boot-breadcrumb bank of extended CMOS, from a file or\n"
  "from the running machine (tbcrumbs-static for an initramfs).")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVRT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tbboot is a Python program that boots QEMU q35 with OVMF.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-system-x86, ovmf, mtools, acpica-tools, linux-image-amd64")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# make install into a temporary prefix with a space in its path, run the
# installed tools, and check that the Debian package holds the same files and
# passes lintian.
if(TB_FIRMWARE)
  tb_require_program(KELVRT_CPACK cmake cpack)
  tb_require_program(KELVRT_DPKG_DEB dpkg dpkg-deb)
  tb_require_program(KELVRT_DPKG_SHLIBDEPS dpkg-dev dpkg-shlibdeps)
  tb_require_program(KELVRT_LINTIAN lintian lintian)
  tb_require_program(KELVRT_MAKE make make)
  add_test(NAME package_install
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/package/InstallTest.py --source ${CMAKE_SOURCE_DIR}
            --build ${CMAKE_BINARY_DIR} --work ${CMAKE_BINARY_DIR}/package-install --version ${PROJECT_VERSION}
            --make ${KELVRT_MAKE} --cpack ${KELVRT_CPACK} --dpkg-deb ${KELVRT_DPKG_DEB} --lintian ${KELVRT_LINTIAN}
            --cc ${CMAKE_C_COMPILER} --cxx ${CMAKE_CXX_COMPILER})
  set_tests_properties(package_install PROPERTIES TIMEOUT 120)
endif()
