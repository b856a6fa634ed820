# What a platform's firmware build takes with the prebuilt images: the
# modules' INFs (copied beside the images), Guid.xref naming each module by
# its INF's FILE_GUID (tbcrumbs --guid-xref reads it) and the DSC and FDF
# fragment (cmake/FlashFragment.cmake). Every fact comes
# from the INFs and KelVrtPkg.dec (cmake/PackageFacts.cmake); each INF's
# VERSION_STRING must be the project's version. All of it lands in the
# output folder of every build, the sanitizer build included.
include(${CMAKE_CURRENT_LIST_DIR}/PackageFacts.cmake)

# Where the install puts the package (cmake/Install.cmake), below a prefix.
include(GNUInstallDirs)
set(KELVRT_SHARE ${CMAKE_INSTALL_DATADIR}/kelvrt)
set(KELVRT_PKG ${KELVRT_SHARE}/KelVrtPkg)
set(KELVRT_DOC ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvrt-thunderbolt)

set(KELVRT_DRIVER_INF ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf)
set(KELVRT_SERVICE_INF ${CMAKE_SOURCE_DIR}/KelVrtPkg/Platform/QemuQ35/TableServiceDxe/KelVrtTableServiceDxe.inf)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${KELVRT_PACKAGE_DEC} ${KELVRT_KIT_DEC} ${KELVRT_FACTS_READER} ${KELVRT_DRIVER_INF} ${KELVRT_SERVICE_INF})

# The modules of the package: prefix, INF.
set(KELVRT_MODULES KELVRT_DRIVER KELVRT_SERVICE)
kelvrt_read_inf(${KELVRT_DRIVER_INF} KELVRT_DRIVER)
kelvrt_read_inf(${KELVRT_SERVICE_INF} KELVRT_SERVICE)

# The SSDT files the table service reads for the driver: GUID name (in
# KelVrtPkg.dec), table (KelVrtPkg/Acpi/<table>.asl, built into <table>.aml), when the
# driver asks for it.
set(KELVRT_SSDT_FILES
  THUNDERBOLT_ACPI_DEVICE_GUID ThunderboltSsdt "installed always"
  THUNDERBOLTQEVENT_ACPI_DEVICE_GUID QEventSsdt "installed when QEventSelect is 1 and EventType is 2"
  THUNDERBOLTRTD3_ACPI_DEVICE_GUID Rtd3Ssdt "installed when Rtd3Level is above 1")

# kelvrt_ssdt_file_args(<option> <out-var> [WITHOUT <table>]): "<option>
# <GUID> <built .aml>" for each SSDT file (but the table left out), as the
# firmware-volume tool and its test take them.
function(kelvrt_ssdt_file_args OPTION OUT)
  cmake_parse_arguments(SSDT "" "WITHOUT" "" ${ARGN})
  set(ARGS "")
  set(FILES ${KELVRT_SSDT_FILES})
  while(FILES)
    list(POP_FRONT FILES NAME TABLE WHEN)
    if(NOT TABLE STREQUAL SSDT_WITHOUT)
      kelvrt_resolve_guid(${NAME} "SSDT file ${TABLE}" GUID)
      list(APPEND ARGS ${OPTION} ${GUID} ${TB_ACPI_AML_DIR}/${TABLE}.aml)
    endif()
  endwhile()
  set(${OUT} ${ARGS} PARENT_SCOPE)
endfunction()

# kelvrt_ssdt_files(<amls-var> [<sources-var>]): the built tables (and their
# ASL sources), for the rules that put them into a volume or the package. A
# function, called after KelVrtPkg/Acpi/ has set TB_ACPI_AML_DIR: this file is read
# before it, and a fresh tree has no cached value yet.
function(kelvrt_ssdt_files AMLS)
  set(BUILT "")
  set(SOURCES "")
  set(FILES ${KELVRT_SSDT_FILES})
  while(FILES)
    list(POP_FRONT FILES NAME TABLE WHEN)
    list(APPEND BUILT ${TB_ACPI_AML_DIR}/${TABLE}.aml)
    list(APPEND SOURCES ${CMAKE_SOURCE_DIR}/KelVrtPkg/Acpi/${TABLE}.asl)
  endwhile()
  set(${AMLS} ${BUILT} PARENT_SCOPE)
  if(ARGC GREATER 1)
    set(${ARGV1} ${SOURCES} PARENT_SCOPE)
  endif()
endfunction()

set(KELVRT_GUID_XREF "")
foreach(MODULE IN LISTS KELVRT_MODULES)
  kelvrt_check_inf_version(${MODULE} ${PROJECT_VERSION} ${${MODULE}_INF})
  configure_file(${${MODULE}_INF} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${${MODULE}_BASE_NAME}.inf COPYONLY)
  string(APPEND KELVRT_GUID_XREF "${${MODULE}_FILE_GUID} ${${MODULE}_BASE_NAME}\n")
endforeach()
file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new "${KELVRT_GUID_XREF}")
file(COPY_FILE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref ONLY_IF_DIFFERENT)
file(REMOVE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new)

include(${CMAKE_CURRENT_LIST_DIR}/FlashFragment.cmake)
kelvrt_write_flash_fragment(${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${KELVRT_MODULES})
