# What a platform's firmware build takes with the prebuilt driver: its INF
# (copied beside the image) and a Guid.xref line naming the driver by the
# INF's FILE_GUID, which tbcrumbs --guid-xref reads. Both land in the
# output folder of every build, the sanitizer build included.
set(KELVRT_DRIVER_INF ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf)
file(STRINGS ${KELVRT_DRIVER_INF} KELVRT_FILE_GUID_LINE REGEX "^[ \t]*FILE_GUID[ \t]*=")
string(REGEX REPLACE "^[ \t]*FILE_GUID[ \t]*=[ \t]*([0-9A-Fa-f-]+).*$" "\\1" KELVRT_DRIVER_FILE_GUID "${KELVRT_FILE_GUID_LINE}")
string(LENGTH "${KELVRT_DRIVER_FILE_GUID}" KELVRT_FILE_GUID_LENGTH)
if(NOT KELVRT_FILE_GUID_LENGTH EQUAL 36 OR
   NOT KELVRT_DRIVER_FILE_GUID MATCHES "^[0-9A-F]+-[0-9A-F]+-[0-9A-F]+-[0-9A-F]+-[0-9A-F]+$")
  message(FATAL_ERROR "${KELVRT_DRIVER_INF}: FILE_GUID \"${KELVRT_DRIVER_FILE_GUID}\" is not a GUID in registry form")
endif()
configure_file(${KELVRT_DRIVER_INF} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtThunderboltDxe.inf COPYONLY)
file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new "${KELVRT_DRIVER_FILE_GUID} KelVrtThunderboltDxe\n")
file(COPY_FILE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref ONLY_IF_DIFFERENT)
file(REMOVE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new)
