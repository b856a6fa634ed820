# Every outside tool the build or its tests use, found at configure time and,
# when missing, named with the Debian package that brings it (make setup
# installs them all).

# tb_require_program(<var> <package> <name>...): the first of the names on the
# PATH, or a configure error naming the package.
function(tb_require_program VAR PACKAGE)
  find_program(${VAR} NAMES ${ARGN})
  if(NOT ${VAR})
    list(GET ARGN 0 FIRST)
    message(FATAL_ERROR "${FIRST} not found: install the Debian package ${PACKAGE} (make setup does)")
  endif()
endfunction()

# tb_require_package(<cmake package> <Debian packages> [version]): a library
# CMake finds by its package file.
macro(tb_require_package NAME DEBIAN)
  find_package(${NAME} ${ARGN} QUIET)
  if(NOT ${NAME}_FOUND)
    message(FATAL_ERROR "the ${NAME} library not found: install the Debian package(s) ${DEBIAN} (make setup does)")
  endif()
endmacro()

# tb_require_file(<path> <package> <what>): a file another package installs.
function(tb_require_file PATH PACKAGE WHAT)
  if(NOT EXISTS ${PATH})
    message(FATAL_ERROR "${WHAT} (${PATH}) not found: install the Debian package ${PACKAGE} (make setup does)")
  endif()
endfunction()

# clang's libFuzzer and sanitizer runtimes come apart from clang; without
# them the fuzz targets and tests would fail at link time with no word of the
# package.
function(tb_require_clang_runtimes)
  foreach(LIB fuzzer asan ubsan_standalone)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.${LIB}-x86_64.a
                    OUTPUT_VARIABLE RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${RUNTIME}" OR NOT EXISTS "${RUNTIME}")
      message(FATAL_ERROR "clang's runtime libclang_rt.${LIB}-x86_64.a not found: "
                          "install the Debian package libclang-rt-14-dev (make setup does)")
    endif()
  endforeach()
endfunction()

# What the QEMU boots and the firmware-volume check run, so that a missing
# one stops the configure with its package named instead of a test failing
# on a missing file or the build on a missing input.
function(tb_require_boot_tools)
  tb_require_program(TB_QEMU qemu-system-x86 qemu-system-x86_64)
  tb_require_program(TB_MFORMAT mtools mformat)
  tb_require_program(TB_MCOPY mtools mcopy)
  tb_require_program(TB_MMD mtools mmd)
  tb_require_program(TB_ACPIEXEC acpica-tools acpiexec)
  tb_require_program(TB_UEFIEXTRACT uefitool-cli UEFIExtract)
  tb_require_program(TB_CPIO cpio cpio)
  tb_require_file(/bin/busybox busybox-static "busybox for the Linux boots' initramfs")
  tb_require_file(/usr/share/OVMF/OVMF_CODE_4M.fd ovmf "OVMF's code image")
  tb_require_file(/usr/share/OVMF/OVMF_VARS_4M.fd ovmf "OVMF's variable store")
endfunction()
