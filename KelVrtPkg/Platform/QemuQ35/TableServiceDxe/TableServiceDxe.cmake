# The reference platform table service for QEMU q35: the DXE driver
# build/bin/KelVrtTableServiceDxe.efi (its INF, read and copied beside it by
# cmake/DriverModule.cmake, as the driver's). Its objects without the module
# entry (KELVRT_SERVICE_OBJECTS) also go into the quick boot's stand-in,
# which publishes the same service.
set(KELVRT_SERVICE_DIR ${CMAKE_SOURCE_DIR}/KelVrtPkg/Platform/QemuQ35/TableServiceDxe)

# The formatter, the status names and the configuration-address rule, as the
# driver image has them; every platform image links them.
set(KELVRT_KIT_OBJECTS)
foreach(SRC KelVrtPkg/Library/KelVrtUefiLib/Print.cpp KelVrtPkg/Library/KelVrtUefiLib/Status.cpp
    KelVrtPkg/Library/KelVrtPlatformTablesLib/PlatformTables.cpp)
  kelvrt_fw_object_path(${CMAKE_SOURCE_DIR}/${SRC} OBJ)
  list(APPEND KELVRT_KIT_OBJECTS ${OBJ})
endforeach()

set(KELVRT_SERVICE_OBJECTS)
foreach(SRC TableService.cpp BoardDescription.cpp FwCfg.cpp)
  kelvrt_fw_object(${KELVRT_SERVICE_DIR}/${SRC} OBJ)
  list(APPEND KELVRT_SERVICE_OBJECTS ${OBJ})
endforeach()
kelvrt_fw_object(${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.cpp OBJ)
list(APPEND KELVRT_SERVICE_OBJECTS ${OBJ})
kelvrt_fw_object(${KELVRT_SERVICE_DIR}/TableServiceDxe.cpp KELVRT_SERVICE_ENTRY_OBJECT)

set(KELVRT_SERVICE_IMAGE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KelVrtTableServiceDxe.efi)
kelvrt_fw_image(${KELVRT_SERVICE_IMAGE} efi_boot_service_driver TableServiceDxeEntry
  ${KELVRT_SERVICE_ENTRY_OBJECT} ${KELVRT_SERVICE_OBJECTS} ${KELVRT_KIT_OBJECTS} ${KELVRT_TARGET_RUNTIME_OBJECTS})
add_custom_target(table_service_image ALL DEPENDS ${KELVRT_SERVICE_IMAGE})
add_dependencies(table_service_image firmware_objects)

add_test(NAME table_service_pe_header
  COMMAND ${PYTHON3} ${KELVRT_CHECK_PE_HEADER} ${KELVRT_SERVICE_IMAGE} --subsystem 11)
