# The build's reading of an INF (cmake/PackageFacts.cmake), run on copies of
# the driver's INF with one fact changed: the firmware volume's --file
# arguments follow the copy, and a fact the package cannot resolve stops the
# build with a message naming the INF.
#   cmake -DSOURCE_DIR=<tree> -DWORK=<folder> -P PackageFactsTest.cmake
cmake_policy(VERSION 3.25)
set(INF ${SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf)
set(FACTS ${SOURCE_DIR}/cmake/PackageFacts.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${INF} ORIGINAL)
set(FAILURES 0)

set(TABLE 3724CF01-00C2-9762-11B3-0EA8AA897200)
set(PCD 11B34006-D85B-4D0A-A290-D5A571310EF7)
set(PIPCD 13A3F0F6-264A-3EF0-F2E0-DEC512342F34)
set(ACPI FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C)

# check(<name> <text the INF's [Depex] line is replaced by> <expected output
# line or error text> [other INF text to replace, its replacement]).
function(check NAME DEPEX EXPECTED)
  string(REPLACE "  gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "  ${DEPEX}" TEXT "${ORIGINAL}")
  if(ARGC GREATER 3)
    string(REPLACE "${ARGV3}" "${ARGV4}" TEXT "${TEXT}")
  endif()
  set(COPY ${WORK}/${NAME}.inf)
  file(WRITE ${COPY} "${TEXT}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKELVRT_FACTS_OF=${COPY} -DKELVRT_EXPECT_VERSION=1.0 -P ${FACTS}
                  OUTPUT_VARIABLE OUT ERROR_VARIABLE ERR RESULT_VARIABLE RESULT)
  string(REGEX REPLACE "[ \t\r\n]+" " " ERR "${ERR}")
  string(FIND "${OUT}${ERR}" "${EXPECTED}" AT)
  if(AT EQUAL -1)
    message(SEND_ERROR "${NAME}: expected \"${EXPECTED}\", got (status ${RESULT}):\n${OUT}${ERR}")
  else()
    message(STATUS "${NAME}: ok")
  endif()
endfunction()

check(as_shipped "gKelVrtTableProtocolGuid AND gPcdProtocolGuid"
      "DEPEX_POSTFIX=PUSH ${TABLE} PUSH ${PCD} AND END")
check(service_only "gKelVrtTableProtocolGuid"
      "FV_FILE=--file 0E3B575A-EC34-4CD8-BB81-EE98EA291E5B KelVrtThunderboltDxe KelVrtThunderboltDxe.efi PUSH ${TABLE} END")
check(three_terms "gKelVrtTableProtocolGuid AND gPcdProtocolGuid AND gEfiPcdProtocolGuid"
      "DEPEX_POSTFIX=PUSH ${TABLE} PUSH ${PCD} AND PUSH ${PIPCD} AND END")
check(and_before_or "gKelVrtTableProtocolGuid OR gPcdProtocolGuid AND gEfiPcdProtocolGuid"
      "DEPEX_POSTFIX=PUSH ${TABLE} PUSH ${PCD} PUSH ${PIPCD} AND OR END")
check(parentheses "(gKelVrtTableProtocolGuid OR gPcdProtocolGuid) AND NOT gEfiAcpiTableProtocolGuid"
      "DEPEX_POSTFIX=PUSH ${TABLE} PUSH ${PCD} OR PUSH ${ACPI} NOT AND END")
check(split_over_lines "gKelVrtTableProtocolGuid AND\n  gPcdProtocolGuid  # the PCD database"
      "DEPEX_POSTFIX=PUSH ${TABLE} PUSH ${PCD} AND END")
check(true_alone "TRUE" "DEPEX_POSTFIX=TRUE END")
check(before "BEFORE gPcdProtocolGuid" "DEPEX_POSTFIX=BEFORE ${PCD} END")
check(new_file_guid "gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "FILE_GUID=0E3B575A-EC34-4CD8-BB81-000000000001"
      "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B" "0E3B575A-EC34-4CD8-BB81-000000000001")

check(unknown_name "gKelVrtTableProtocolGuid AND gNoSuchProtocolGuid"
      "gNoSuchProtocolGuid is declared neither in KelVrtPkg/KelVrtPkg.dec nor in cmake/KitGuids.dec")
check(dangling_and "gKelVrtTableProtocolGuid AND" "is not a complete expression")
check(unclosed "(gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "has a '(' without its ')'")
check(empty "" "no [Depex]")
check(lower_case_guid "gKelVrtTableProtocolGuid" "is not a GUID in registry form"
      "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B" "0e3b575a-ec34-4cd8-bb81-ee98ea291e5b")
check(other_version "gKelVrtTableProtocolGuid" "VERSION_STRING 2.0 is not the project's version 1.0"
      "VERSION_STRING                 = 1.0" "VERSION_STRING                 = 2.0")
check(unknown_protocol "gKelVrtTableProtocolGuid" "gMissingGuid is declared neither"
      "gDebugPrintProtocolGuid           ## SOMETIMES_CONSUMES" "gMissingGuid")
