# Compiles every firmware source for the UEFI target with clang, failing on
# any warning. Objects land in ${FW_OBJ_DIR} for the image link.
find_program(CLANGXX_FW NAMES clang++-14 clang++ REQUIRED)
find_program(LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(FW_OBJ_DIR ${CMAKE_BINARY_DIR}/fw)
set(KELVRT_FW_TARGET_FLAGS
  --target=x86_64-unknown-windows ${KELVRT_FIRMWARE_COMMON_FLAGS}
  -std=c++20 -Os -Werror -Wglobal-constructors -Wexit-time-destructors
  -Werror=global-constructors -Werror=exit-time-destructors
  -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -fshort-wchar
  -I${CMAKE_SOURCE_DIR})

# kelvrt_fw_object(<source> <out-var>): one object compiled for the target.
function(kelvrt_fw_object SRC OUT)
  file(RELATIVE_PATH REL ${CMAKE_SOURCE_DIR} ${SRC})
  string(REPLACE "/" "_" NAME ${REL})
  set(OBJ ${FW_OBJ_DIR}/${NAME}.obj)
  add_custom_command(OUTPUT ${OBJ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FW_OBJ_DIR}
    COMMAND ${CLANGXX_FW} ${KELVRT_FW_TARGET_FLAGS} -c ${SRC} -o ${OBJ}
    DEPENDS ${SRC}
    IMPLICIT_DEPENDS CXX ${SRC}
    COMMENT "firmware: ${REL}"
    VERBATIM)
  set(${OUT} ${OBJ} PARENT_SCOPE)
endfunction()

set(KELVRT_FW_OBJECTS)
foreach(SRC ${KELVRT_FIRMWARE_SOURCES})
  kelvrt_fw_object(${SRC} OBJ)
  list(APPEND KELVRT_FW_OBJECTS ${OBJ})
endforeach()
add_custom_target(firmware_objects ALL DEPENDS ${KELVRT_FW_OBJECTS})
