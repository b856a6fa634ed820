# The flash-description fragments: the lines a platform's DSC and FDF take
# for the package's drivers and the three SSDT files, and the FDF rule they
# use, written into the output folder (KelVrtPkg.dsc.inc, KelVrtPkg.fdf.inc,
# KelVrtPkg.rules.fdf.inc) from the INFs and the DEC as
# cmake/PackageFacts.cmake read them. Paths are those of the installed
# package below a workspace folder (share/kelvrt/KelVrtPkg, cmake --install).

# kelvrt_write_if_changed(<file> <text>): rewritten only when the text
# differs, so that nothing that depends on it rebuilds for nothing.
function(kelvrt_write_if_changed FILE TEXT)
  file(WRITE ${FILE}.new "${TEXT}")
  file(COPY_FILE ${FILE}.new ${FILE} ONLY_IF_DIFFERENT)
  file(REMOVE ${FILE}.new)
endfunction()

# The rule the FDF fragment's INF lines name (RuleOverride): a binary DXE
# driver as the package ships it, its .depex, image and UI name. A name of
# our own, so that it clashes with no rule a platform already has; the
# depex is not optional, so a module whose INF loses it fails the build.
set(KELVRT_FDF_RULE KELVRT_BINARY)

# kelvrt_write_flash_fragment(<out dir> <modules...>): the three fragments for
# the modules read by kelvrt_read_inf (prefixes) and the SSDT files of
# KELVRT_SSDT_FILES (GUID name, table file name, when it is installed). The
# kit's parsers act on directive words even inside comments, so no comment
# here holds one (the guide names the directive).
function(kelvrt_write_flash_fragment OUT_DIR)
  string(CONCAT HEADER "## @file\n#  Written by the build of KelVrtPkg ${PROJECT_VERSION} from the modules' INFs and\n"
             "#  KelVrtPkg/KelVrtPkg.dec. Paths are those of the installed package\n"
             "#  (share/kelvrt/KelVrtPkg) copied into the workspace, with KelVrtPkg.dec\n"
             "#  found through PACKAGES_PATH. docs/porting.md section 1 explains each line.\n")
  string(CONCAT DSC "${HEADER}"
    "#  Goes at the end of the platform DSC's X64 components section. The table\n"
    "#  service here is the QEMU q35 reference: a board lists its own service.\n##\n")
  string(CONCAT FDF "${HEADER}"
    "#  Goes at the end of the FDF section of the DXE volume (for example\n"
    "#  [FV.DXEFV]). The table service here is the QEMU q35 reference: a board\n"
    "#  lists its own service, whose AddSsdtTable reads the three files below.\n"
    "#  The INF lines use the rule of KelVrtPkg.rules.fdf.inc.\n##\n")
  string(CONCAT RULES "${HEADER}"
    "#  Goes at the end of the platform FDF, after its own rules: the rule the\n"
    "#  package's binary drivers are put into the volume by, each with the\n"
    "#  .depex, .efi and UI name its INF's [Binaries] list.\n##\n\n"
    "[Rule.Common.DXE_DRIVER.${KELVRT_FDF_RULE}]\n"
    "  FILE DRIVER = $(NAMED_GUID) {\n"
    "    DXE_DEPEX DXE_DEPEX |.depex\n"
    "    PE32      PE32      |.efi\n"
    "    UI        STRING=\"$(MODULE_NAME)\" Optional\n"
    "  }\n")
  foreach(MODULE IN LISTS ARGN)
    file(RELATIVE_PATH INF ${CMAKE_SOURCE_DIR} ${${MODULE}_INF})
    string(APPEND DSC "  ${INF}\n")
    string(APPEND FDF "  INF  RuleOverride = ${KELVRT_FDF_RULE} ${INF}\n")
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
  kelvrt_write_if_changed(${OUT_DIR}/KelVrtPkg.dsc.inc "${DSC}")
  kelvrt_write_if_changed(${OUT_DIR}/KelVrtPkg.fdf.inc "${FDF}")
  kelvrt_write_if_changed(${OUT_DIR}/KelVrtPkg.rules.fdf.inc "${RULES}")
endfunction()
