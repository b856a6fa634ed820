# The flash-description fragment: the lines a platform's DSC and FDF take
# for the package's drivers and the three SSDT files, written into the output
# folder (KelVrtPkg.dsc.inc, KelVrtPkg.fdf.inc) from the INFs and the DEC as
# cmake/PackageFacts.cmake read them. Paths are those of the installed
# package below a workspace folder (share/kelvrt/KelVrtPkg, cmake --install).

# kelvrt_write_if_changed(<file> <text>): rewritten only when the text
# differs, so that nothing that depends on it rebuilds for nothing.
function(kelvrt_write_if_changed FILE TEXT)
  file(WRITE ${FILE}.new "${TEXT}")
  file(COPY_FILE ${FILE}.new ${FILE} ONLY_IF_DIFFERENT)
  file(REMOVE ${FILE}.new)
endfunction()

# kelvrt_package_path(<prefix> <file name> <out-var>): where a file beside
# the module's INF lies, relative to the workspace.
function(kelvrt_package_path PREFIX NAME OUT)
  file(RELATIVE_PATH INF ${CMAKE_SOURCE_DIR} ${${PREFIX}_INF})
  get_filename_component(DIR ${INF} DIRECTORY)
  set(${OUT} ${DIR}/${NAME} PARENT_SCOPE)
endfunction()

# kelvrt_write_flash_fragment(<out dir> <modules...>): the two fragments for
# the modules read by kelvrt_read_inf (prefixes) and the SSDT files of
# KELVRT_SSDT_FILES (GUID name, table file name, when it is installed).
function(kelvrt_write_flash_fragment OUT_DIR)
  string(CONCAT HEADER "## @file\n#  Written by the build of KelVrtPkg ${PROJECT_VERSION} from the modules' INFs and\n"
             "#  KelVrtPkg/KelVrtPkg.dec. Paths are those of the installed package\n"
             "#  (share/kelvrt/KelVrtPkg) copied into the workspace, with KelVrtPkg.dec\n"
             "#  found through PACKAGES_PATH. docs/porting.md explains each line.\n")
  string(CONCAT DSC "${HEADER}"
    "#  !include it inside the platform DSC's [Components.X64] section. The table\n"
    "#  service here is the QEMU q35 reference: a board lists its own service.\n##\n")
  string(CONCAT FDF "${HEADER}"
    "#  !include it inside the FDF section of the DXE volume (for example\n"
    "#  [FV.DXEFV]). The table service here is the QEMU q35 reference: a board\n"
    "#  lists its own service, whose AddSsdtTable reads the three files below.\n##\n")
  set(RAW_FORM "")
  foreach(MODULE IN LISTS ARGN)
    file(RELATIVE_PATH INF ${CMAKE_SOURCE_DIR} ${${MODULE}_INF})
    kelvrt_package_path(${MODULE} ${${MODULE}_PE32} IMAGE)
    string(APPEND DSC "  ${INF}\n")
    string(APPEND FDF "  INF  ${INF}\n")
    string(APPEND RAW_FORM
      "#  FILE DRIVER = ${${MODULE}_FILE_GUID} {\n"
      "#    SECTION DXE_DEPEX_EXP = {${${MODULE}_DEPEX}}\n"
      "#    SECTION PE32 = ${IMAGE}\n"
      "#    SECTION UI = \"${${MODULE}_BASE_NAME}\"\n"
      "#  }\n")
  endforeach()
  set(FILES ${KELVRT_SSDT_FILES})
  while(FILES)
    list(POP_FRONT FILES NAME TABLE WHEN)
    kelvrt_resolve_guid(${NAME} "SSDT file ${TABLE}" GUID)
    string(APPEND FDF
      "\n  # ${NAME}: ${WHEN}\n"
      "  FILE FREEFORM = ${GUID} {\n"
      "    SECTION RAW = KelVrtPkg/Acpi/${TABLE}.aml\n"
      "  }\n")
  endwhile()
  string(APPEND FDF "\n#  Where the volume takes prebuilt files instead of INFs, the drivers are:\n${RAW_FORM}")
  kelvrt_write_if_changed(${OUT_DIR}/KelVrtPkg.dsc.inc "${DSC}")
  kelvrt_write_if_changed(${OUT_DIR}/KelVrtPkg.fdf.inc "${FDF}")
endfunction()
