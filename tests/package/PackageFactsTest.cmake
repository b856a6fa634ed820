# The build's reading of an INF (cmake/PackageFacts.cmake), run on copies of
# the driver's INF with one fact changed: the firmware volume's --file
# arguments follow the copy, and a fact the package cannot resolve stops the
# build with a message naming the INF. Then the reader on copies of the
# package's DEC with one GUID entry changed.
#   cmake -DSOURCE_DIR=<tree> -DWORK=<folder> -DPYTHON3=<python3> -P PackageFactsTest.cmake
cmake_policy(VERSION 3.25)
set(INF ${SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf)
set(FACTS ${SOURCE_DIR}/cmake/PackageFacts.cmake)
set(READER ${SOURCE_DIR}/cmake/PackageFacts.py)
set(DEC ${SOURCE_DIR}/KelVrtPkg/KelVrtPkg.dec)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${INF} ORIGINAL)
set(FAILURES 0)

set(TABLE 3724CF01-00C2-9762-11B3-0EA8AA897200)
set(PCD 11B34006-D85B-4D0A-A290-D5A571310EF7)
set(PIPCD 13A3F0F6-264A-3EF0-F2E0-DEC512342F34)
set(ACPI FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C)

# replace_all(<text-var> [<text> <replacement>]...): each pair in turn.
macro(replace_all TEXT_VAR)
  set(PAIRS ${ARGN})
  while(PAIRS)
    list(POP_FRONT PAIRS FROM TO)
    string(REPLACE "${FROM}" "${TO}" ${TEXT_VAR} "${${TEXT_VAR}}")
  endwhile()
endmacro()

# expect(<name> <expected output line or error text> <command>...): the
# command's output or messages hold the text.
function(expect NAME EXPECTED)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE OUT ERROR_VARIABLE ERR RESULT_VARIABLE RESULT)
  string(REGEX REPLACE "[ \t\r\n]+" " " ERR "${ERR}")
  string(FIND "${OUT}${ERR}" "${EXPECTED}" AT)
  if(AT EQUAL -1)
    message(SEND_ERROR "${NAME}: expected \"${EXPECTED}\", got (status ${RESULT}):\n${OUT}${ERR}")
  else()
    message(STATUS "${NAME}: ok")
  endif()
endfunction()

# check(<name> <text the INF's [Depex] line is replaced by> <expected output
# line or error text> [other INF text to replace, its replacement]...): the
# build's reading of the changed copy.
function(check NAME DEPEX EXPECTED)
  string(REPLACE "  gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "  ${DEPEX}" TEXT "${ORIGINAL}")
  replace_all(TEXT ${ARGN})
  set(COPY ${WORK}/${NAME}.inf)
  file(WRITE ${COPY} "${TEXT}")
  expect(${NAME} "${EXPECTED}" ${CMAKE_COMMAND} -DKELVRT_FACTS_OF=${COPY} -DKELVRT_EXPECT_VERSION=1.0 -P ${FACTS})
endfunction()

# check_dec(<name> <expected output line or error text> [KelVrtPkg.dec text
# to replace, its replacement]...): the reader on a changed copy of the
# package's DEC beside the kit's.
file(READ ${DEC} DEC_ORIGINAL)
function(check_dec NAME EXPECTED)
  set(TEXT "${DEC_ORIGINAL}")
  replace_all(TEXT ${ARGN})
  set(COPY ${WORK}/${NAME}.dec)
  file(WRITE ${COPY} "${TEXT}")
  expect(${NAME} "${EXPECTED}" ${PYTHON3} ${READER} --dec ${COPY} --dec ${SOURCE_DIR}/cmake/KitGuids.dec)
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

# What porters' files hold: any text in a comment (other scripts' letters, a
# byte that is not UTF-8, brackets), a byte order mark and CR LF line ends.
# Outside comments only ASCII: a look-alike letter in a name is named.
set(SHIPPED "DEPEX_POSTFIX=PUSH ${TABLE} PUSH ${PCD} AND END")
string(ASCII 233 LATIN1_E)
string(ASCII 239 187 191 BOM)
check(non_ascii_comment "gKelVrtTableProtocolGuid AND gPcdProtocolGuid  # für die Plattform – ’" "${SHIPPED}"
      "## CONSUMES\n  gPcdProtocolGuid" "## CONSUMES – the board’s table service\n  gPcdProtocolGuid")
check(latin1_comment "gKelVrtTableProtocolGuid AND gPcdProtocolGuid  # r${LATIN1_E}sum${LATIN1_E}" "${SHIPPED}")
check(bom_and_crlf "gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "${SHIPPED}" "## @file" "${BOM}## @file" "\n" "\r\n")
check(bracket_in_comment "gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "${SHIPPED}"
      "gDebugPrintProtocolGuid           ## SOMETIMES_CONSUMES" "gDebugPrintProtocolGuid  ## [debug builds")
check(look_alike_letter "gKelVrtTableProtocolGuid AND gPcdProtocolGuіd" "line 45: non-ASCII text outside a comment")

# Section headers for several architectures, or for one other than X64 (which
# does not apply to the image), and the ones that are no header.
check(protocols_two_arches "gKelVrtTableProtocolGuid" "gMissingGuid is declared neither"
      "[Protocols]" "[Protocols.X64, Protocols.IA32]" "gDebugPrintProtocolGuid           ## SOMETIMES_CONSUMES" "gMissingGuid")
check(binaries_two_arches "gKelVrtTableProtocolGuid" "PE32=KelVrtThunderboltDxe.efi" "[Binaries.X64]" "[Binaries.X64, Binaries.IA32]")
check(binaries_other_arch "gKelVrtTableProtocolGuid" "no PE32" "[Binaries.X64]" "[Binaries.IA32]")
check(depex_common_module_type "gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "${SHIPPED}" "[Depex]" "[depex.common.DXE_DRIVER]")
check(depex_other_module_type "gKelVrtTableProtocolGuid AND gPcdProtocolGuid" "no [Depex]" "[Depex]" "[Depex.X64.PEIM]")
check(two_kinds_in_a_header "gKelVrtTableProtocolGuid" "a section header names one kind of section, not several"
      "[Protocols]" "[Protocols.X64, Guids.X64]")
check(unknown_architecture "gKelVrtTableProtocolGuid" "unknown architecture X86" "[Protocols]" "[Protocols.X86]")
check(two_images "gKelVrtTableProtocolGuid" "lists more than one PE32 file: Other.efi, KelVrtThunderboltDxe.efi"
      "[Binaries.X64]\n" "[Binaries.X64]\n  PE32|Other.efi|*\n")
# Operands and operators out of order are no expression, whatever their count.
check(postfix_as_written "gKelVrtTableProtocolGuid gPcdProtocolGuid AND" "is not a complete expression")
check(not_after_its_operand "gKelVrtTableProtocolGuid NOT" "is not a complete expression")

# A DEC's GUID fields: 0x and up to 8, 4, 4 and 2 hex digits (either case),
# 11 of them; the names of any architecture's section.
check_dec(dec_as_shipped "gKelVrtTableProtocolGuid=${TABLE}")
check_dec(dec_short_lower_case "gKelVrtTableProtocolGuid=${TABLE}" "0x3724CF01, 0x00C2" "0x3724cf01, 0xc2")
check_dec(dec_two_arches "gKelVrtTableProtocolGuid=${TABLE}" "[Protocols]" "[Protocols.X64, Protocols.IA32]")
check_dec(dec_wide_field "field 2, '0x100C2', is not 0x and 1 to 4 hex digits" "0x00C2" "0x100C2")
check_dec(dec_wide_byte "field 5, '0x1B3', is not 0x and 1 to 2 hex digits" "0x11, 0xB3" "0x11, 0x1B3")
check_dec(dec_no_0x "field 3, '9762', is not 0x and 1 to 4 hex digits" "0x9762" "9762")
check_dec(dec_not_hex "field 1, '0x3724CG01', is not 0x" "0x3724CF01" "0x3724CG01")
check_dec(dec_ten_fields "gKelVrtTableProtocolGuid: 10 fields, not a GUID of 32, 16, 16 bits and eight bytes"
          "0x72, 0x00 }" "0x72 }")
check_dec(dec_twelve_fields "gKelVrtTableProtocolGuid: 12 fields" "0x72, 0x00 }" "0x72, 0x00, 0x01 }")
check_dec(dec_not_an_entry "[Protocols] line is not a GUID entry" "0x9762, {" "0x9762 {")
check_dec(dec_declared_twice "gKelVrtTableProtocolGuid = ${TABLE}, but it was declared 3724CF01-00C2-9762-11B3-0EA8AA897201 before"
          "[Protocols]\n" "[Protocols]\n  gKelVrtTableProtocolGuid = { 0x3724CF01, 0x00C2, 0x9762, { 0x11, 0xB3, 0x0E, 0xA8, 0xAA, 0x89, 0x72, 0x01 } }\n")
