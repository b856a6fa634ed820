# Compiles every firmware source for the UEFI target with clang, failing on
# any warning, and links the driver image build/bin/KelVrtThunderboltDxe.efi
# from those objects and KelVrtPkg/Library/KelVrtImageRuntimeLib/. Objects land in ${FW_OBJ_DIR}.
#
# Run as a script (cmake -DKELVRT_IMAGE_SIZE_OF=<file> -P FirmwareImage.cmake)
# it only prints the size of a linked image.
if(CMAKE_SCRIPT_MODE_FILE)
  file(SIZE ${KELVRT_IMAGE_SIZE_OF} Size)
  math(EXPR KiB "(${Size} + 1023) / 1024")
  get_filename_component(Name ${KELVRT_IMAGE_SIZE_OF} NAME)
  message(STATUS "${Name}: ${Size} bytes (${KiB} KiB)")
  return()
endif()

tb_require_program(CLANGXX_FW clang clang++-14 clang++)
tb_require_program(LLD_LINK lld lld-link-14 lld-link)

set(FW_OBJ_DIR ${CMAKE_BINARY_DIR}/fw)
# Size first: -Oz, and link-time optimisation (the objects are bitcode; lld
# optimises the image as a whole, so that a log site passes only what
# differs between sites); compare chains in place of jump tables, which
# cost more than they save in the name-patch callback. __FILE__ is named
# from the source tree's root, so the image does not depend on where the
# tree was checked out.
set(KELVRT_FW_OPT_FLAGS -Oz -flto -fno-jump-tables)
set(KELVRT_FW_TARGET_FLAGS
  --target=x86_64-unknown-windows ${KELVRT_FIRMWARE_COMMON_FLAGS} ${TB_WARNING_FLAGS}
  -std=c++20 ${KELVRT_FW_OPT_FLAGS} -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -Werror -Wglobal-constructors -Wexit-time-destructors
  -Werror=global-constructors -Werror=exit-time-destructors
  -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -fshort-wchar
  -ffunction-sections -fdata-sections
  -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/KelVrtPkg/Include)

# kelvrt_fw_object_path(<source> <out-var>): where the target object of a
# source lands. Generated sources outside the source tree are named by their
# path below the build tree.
function(kelvrt_fw_object_path SRC OUT)
  file(RELATIVE_PATH REL ${CMAKE_SOURCE_DIR} ${SRC})
  if(REL MATCHES "^\\.\\.")
    file(RELATIVE_PATH REL ${CMAKE_BINARY_DIR} ${SRC})
  endif()
  string(REPLACE "/" "_" NAME ${REL})
  set(${OUT} ${FW_OBJ_DIR}/${NAME}.obj PARENT_SCOPE)
endfunction()

# kelvrt_fw_object(<source> <out-var> [files the object also depends on...]):
# one object compiled for the target.
function(kelvrt_fw_object SRC OUT)
  kelvrt_fw_object_path(${SRC} OBJ)
  get_filename_component(REL ${OBJ} NAME)
  add_custom_command(OUTPUT ${OBJ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FW_OBJ_DIR}
    COMMAND ${CLANGXX_FW} ${KELVRT_FW_TARGET_FLAGS} -MD -MF ${OBJ}.d -c ${SRC} -o ${OBJ}
    DEPENDS ${SRC} ${ARGN}
    DEPFILE ${OBJ}.d
    COMMENT "firmware: ${REL}"
    VERBATIM)
  set(${OUT} ${OBJ} PARENT_SCOPE)
endfunction()

# kelvrt_fw_image(<image path> <subsystem> <entry symbol> <objects...>): a
# PE32+ image linked with lld. lld keeps base relocations (never -fixed: the
# loader refuses an image without them); functions no one calls are dropped
# (-opt:ref over per-function sections); sections are packed on 32-byte file
# alignment, as firmware images are; the size is printed after the link.
# Constants go into .text (read-only and executable, as firmware images
# built from ELF have them): one section fewer is a page less in memory and
# a smaller compressed image.
# The link map (<image>.map) names every function, static ones too, for the
# size and stack reports.
function(kelvrt_fw_image IMAGE SUBSYSTEM ENTRY)
  get_filename_component(NAME ${IMAGE} NAME)
  add_custom_command(OUTPUT ${IMAGE} BYPRODUCTS ${IMAGE}.map
    COMMAND ${CLANGXX_FW} --target=x86_64-unknown-windows -nostdlib -fuse-ld=lld ${KELVRT_FW_OPT_FLAGS}
            -Wl,-entry:${ENTRY} -Wl,-subsystem:${SUBSYSTEM} -Wl,-nodefaultlib -Wl,-opt:ref -Wl,-filealign:32 -Wl,-merge:.rdata=.text
            -Wl,-map:${IMAGE}.map
            -o ${IMAGE} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -DKELVRT_IMAGE_SIZE_OF=${IMAGE} -P ${CMAKE_SOURCE_DIR}/cmake/FirmwareImage.cmake
    DEPENDS ${ARGN}
    COMMENT "firmware image: ${NAME}"
    VERBATIM)
endfunction()

set(KELVRT_FW_OBJECTS)
foreach(SRC ${KELVRT_FIRMWARE_SOURCES})
  kelvrt_fw_object(${SRC} OBJ)
  list(APPEND KELVRT_FW_OBJECTS ${OBJ})
endforeach()

# What only the firmware image has: the entry symbol, port I/O with in/out
# instructions, the compiler's runtime routines, the empty text observer.
set(KELVRT_IMAGE_RUNTIME_DIR ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtImageRuntimeLib)
# The PE header check of every image the build links.
set(KELVRT_CHECK_PE_HEADER ${CMAKE_SOURCE_DIR}/tests/package/CheckPeHeader.py)
set(KELVRT_TARGET_RUNTIME_OBJECTS)
foreach(SRC IoPort.cpp CompilerRuntime.cpp)
  kelvrt_fw_object(${KELVRT_IMAGE_RUNTIME_DIR}/${SRC} OBJ)
  list(APPEND KELVRT_TARGET_RUNTIME_OBJECTS ${OBJ})
endforeach()
set(KELVRT_TARGET_DRIVER_OBJECTS ${KELVRT_TARGET_RUNTIME_OBJECTS})
foreach(SRC ImageEntry.cpp DebugHookObserver.cpp)
  kelvrt_fw_object(${KELVRT_IMAGE_RUNTIME_DIR}/${SRC} OBJ)
  list(APPEND KELVRT_TARGET_DRIVER_OBJECTS ${OBJ})
endforeach()
# Every object is compiled by this one target; the image waits for it, so
# that a parallel build never runs the same compile rule twice at once.
add_custom_target(firmware_objects ALL DEPENDS ${KELVRT_FW_OBJECTS} ${KELVRT_TARGET_DRIVER_OBJECTS})

tb_require_program(PYTHON3 python3 python3)

# Each module's .depex beside its image: the opcodes of its INF's [Depex],
# the DXE_DEPEX file its [Binaries] lists (the kit's build makes no depex
# for a binary module).
set(KELVRT_DEPEX_FILES "")
foreach(MODULE IN LISTS KELVRT_MODULES)
  set(DEPEX_PATH ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${${MODULE}_DEPEX_FILE})
  add_custom_command(OUTPUT ${DEPEX_PATH}
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/FirmwareVolume.py depex
            "${${MODULE}_DEPEX_POSTFIX}" ${DEPEX_PATH}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/firmwarevolume/FirmwareVolume.py ${${MODULE}_INF}
    COMMENT "depex: ${${MODULE}_BASE_NAME}"
    VERBATIM)
  list(APPEND KELVRT_DEPEX_FILES ${DEPEX_PATH})
endforeach()
add_custom_target(module_depex ALL DEPENDS ${KELVRT_DEPEX_FILES})
