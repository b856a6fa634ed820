# The package's facts as its own files state them, read once for the whole
# build: GUIDs from KelVrtPkg.dec (and the firmware kit's names from
# cmake/KitGuids.dec), a module's BASE_NAME, FILE_GUID, VERSION_STRING,
# image and dependency expression from its INF. Nothing else in the build
# spells one of these values. The reading and its checks are
# cmake/PackageFacts.py's; this file gives its facts to the build.
#
# Run as a script it prints one INF's facts, as the firmware-volume boot
# would use them:
#   cmake -DKELVRT_FACTS_OF=<inf> [-DKELVRT_EXPECT_VERSION=<v>] -P PackageFacts.cmake
# prints FILE_GUID=, BASE_NAME=, VERSION_STRING=, PE32=, DEPEX= (the
# expression as written), DEPEX_POSTFIX= (the opcodes, GUIDs resolved) and
# FV_FILE= (the --file arguments the firmware-volume boot passes for it).

# Script mode starts with no policies set.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

set(KELVRT_PACKAGE_DEC ${CMAKE_CURRENT_LIST_DIR}/../KelVrtPkg/KelVrtPkg.dec)
set(KELVRT_KIT_DEC ${CMAKE_CURRENT_LIST_DIR}/KitGuids.dec)
set(KELVRT_FACTS_READER ${CMAKE_CURRENT_LIST_DIR}/PackageFacts.py)
get_filename_component(KELVRT_PACKAGE_DEC ${KELVRT_PACKAGE_DEC} ABSOLUTE)

# The reader is Python: found here, before the firmware build asks for it.
include(${CMAKE_CURRENT_LIST_DIR}/RequiredTools.cmake)
tb_require_program(PYTHON3 python3 python3)

# kelvrt_run_facts(<arguments>...): cmake/PackageFacts.py on the two DECs and
# the arguments, the set() commands it prints evaluated here; its message
# stops the build.
macro(kelvrt_run_facts)
  execute_process(COMMAND ${PYTHON3} ${KELVRT_FACTS_READER} --dec ${KELVRT_PACKAGE_DEC} --dec ${KELVRT_KIT_DEC}
                          ${ARGN}
                  OUTPUT_VARIABLE KELVRT_FACTS_CODE ERROR_VARIABLE KELVRT_FACTS_ERROR
                  RESULT_VARIABLE KELVRT_FACTS_RESULT)
  if(NOT KELVRT_FACTS_RESULT EQUAL 0)
    string(STRIP "${KELVRT_FACTS_ERROR}" KELVRT_FACTS_ERROR)
    message(FATAL_ERROR "${KELVRT_FACTS_ERROR}")
  endif()
  cmake_language(EVAL CODE "${KELVRT_FACTS_CODE}")
endmacro()

# kelvrt_resolve_guid(<name> <where> <out-var>): the registry form of a
# declared GUID name; a name no DEC declares stops the build, naming <where>.
function(kelvrt_resolve_guid NAME WHERE OUT)
  if(NOT DEFINED KELVRT_GUID_${NAME})
    message(FATAL_ERROR "${WHERE}: ${NAME} is declared neither in KelVrtPkg/KelVrtPkg.dec nor in cmake/KitGuids.dec")
  endif()
  set(${OUT} ${KELVRT_GUID_${NAME}} PARENT_SCOPE)
endfunction()

# kelvrt_read_inf(<inf> <prefix>): the module's facts as <prefix>_BASE_NAME,
# <prefix>_FILE_GUID, <prefix>_MODULE_TYPE, <prefix>_VERSION_STRING,
# <prefix>_PE32 and <prefix>_DEPEX_FILE (the image and .depex files [Binaries]
# names for X64, beside the INF), <prefix>_DEPEX (as written) and
# <prefix>_DEPEX_POSTFIX (the opcodes, GUIDs resolved: "PUSH <guid> PUSH
# <guid> AND END"), <prefix>_GUID_NAMES (the names of [Protocols], [Guids]
# and [Ppis], each checked to resolve), <prefix>_INF. A FILE_GUID that is not
# in registry form, a missing [Depex] or an unknown name stops the build
# (cmake/PackageFacts.py holds the reading and the checks).
function(kelvrt_read_inf INF PREFIX)
  kelvrt_run_facts(--inf ${INF} --cmake ${PREFIX})
  foreach(KEY BASE_NAME FILE_GUID MODULE_TYPE VERSION_STRING PE32 DEPEX_FILE DEPEX DEPEX_POSTFIX GUID_NAMES)
    set(${PREFIX}_${KEY} "${${PREFIX}_${KEY}}" PARENT_SCOPE)
  endforeach()
  set(${PREFIX}_INF ${INF} PARENT_SCOPE)
endfunction()

# kelvrt_check_inf_version(<prefix> <version> <inf>): the INF's VERSION_STRING
# is the project's version, or the build stops.
function(kelvrt_check_inf_version PREFIX VERSION INF)
  if(NOT ${PREFIX}_VERSION_STRING STREQUAL VERSION)
    message(FATAL_ERROR "${INF}: VERSION_STRING ${${PREFIX}_VERSION_STRING} is not the project's version ${VERSION} "
                        "(project() in CMakeLists.txt)")
  endif()
endfunction()

# kelvrt_fv_driver_args(<prefix> <image path> <out-var>): the --file arguments
# of tools/firmwarevolume/FirmwareVolume.py add for a module read by
# kelvrt_read_inf: GUID, UI name, PE32 image, dependency expression.
function(kelvrt_fv_driver_args PREFIX IMAGE OUT)
  set(${OUT} --file ${${PREFIX}_FILE_GUID} ${${PREFIX}_BASE_NAME} ${IMAGE} "${${PREFIX}_DEPEX_POSTFIX}" PARENT_SCOPE)
endfunction()

# Every GUID the two DECs declare, as KELVRT_GUID_<name> in registry form
# (8-4-4-4-12 upper-case digits), the names in KELVRT_GUID_NAMES. A name
# given twice with different values, or a GUID field of the wrong width or
# form, stops the build. A script run for one INF needs no names of its own:
# the reader checks the DECs on that run too.
if(NOT (CMAKE_SCRIPT_MODE_FILE AND DEFINED KELVRT_FACTS_OF))
  kelvrt_run_facts(--cmake KELVRT_GUID)
endif()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KELVRT_FACTS_OF)
  kelvrt_read_inf(${KELVRT_FACTS_OF} FACTS)
  if(DEFINED KELVRT_EXPECT_VERSION)
    kelvrt_check_inf_version(FACTS ${KELVRT_EXPECT_VERSION} ${KELVRT_FACTS_OF})
  endif()
  kelvrt_fv_driver_args(FACTS ${FACTS_PE32} FACTS_FV_FILE)
  list(JOIN FACTS_FV_FILE " " FACTS_FV_FILE)
  foreach(KEY FILE_GUID BASE_NAME VERSION_STRING PE32 DEPEX DEPEX_POSTFIX FV_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${KEY}=${FACTS_${KEY}}")
  endforeach()
endif()
