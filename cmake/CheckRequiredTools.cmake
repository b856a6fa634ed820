# Runs one of RequiredTools.cmake's checks on something that is surely
# missing, for the test that the configure names the package to install:
#   cmake -DCASE=program|file|runtime -P CheckRequiredTools.cmake
include(${CMAKE_CURRENT_LIST_DIR}/RequiredTools.cmake)
if(CASE STREQUAL "program")
  tb_require_program(TB_NO_SUCH_TOOL some-tool-package tb-no-such-tool)
elseif(CASE STREQUAL "file")
  tb_require_file(/nonexistent/tb-firmware.fd some-firmware-package "a firmware image")
elseif(CASE STREQUAL "runtime")
  # A "compiler" that knows no runtime file, as clang without its runtimes.
  set(CMAKE_CXX_COMPILER /bin/true)
  tb_require_clang_runtimes()
endif()
