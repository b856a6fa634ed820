# What a platform's firmware build takes with the prebuilt driver: its INF
# (copied beside the image) and a Guid.xref line naming the driver by the
# INF's FILE_GUID, which tbcrumbs --guid-xref reads. Both land in the
# output folder of every build, the sanitizer build included.

# kelvrt_inf_file_guid(<inf> <out-var>): the module's FILE_GUID, checked to
# be a GUID in registry form.
function(kelvrt_inf_file_guid INF OUT)
  file(STRINGS ${INF} LINE REGEX "^[ \t]*FILE_GUID[ \t]*=")
  string(REGEX REPLACE "^[ \t]*FILE_GUID[ \t]*=[ \t]*([0-9A-Fa-f-]+).*$" "\\1" GUID "${LINE}")
  string(LENGTH "${GUID}" LENGTH)
  if(NOT LENGTH EQUAL 36 OR NOT GUID MATCHES "^[0-9A-F]+-[0-9A-F]+-[0-9A-F]+-[0-9A-F]+-[0-9A-F]+$")
    message(FATAL_ERROR "${INF}: FILE_GUID \"${GUID}\" is not a GUID in registry form")
  endif()
  set(${OUT} ${GUID} PARENT_SCOPE)
endfunction()

set(KELVRT_DRIVER_INF ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf)
kelvrt_inf_file_guid(${KELVRT_DRIVER_INF} KELVRT_DRIVER_FILE_GUID)
configure_file(${KELVRT_DRIVER_INF} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtThunderboltDxe.inf COPYONLY)
file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new "${KELVRT_DRIVER_FILE_GUID} KelVrtThunderboltDxe\n")
file(COPY_FILE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref ONLY_IF_DIFFERENT)
file(REMOVE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Guid.xref.new)
