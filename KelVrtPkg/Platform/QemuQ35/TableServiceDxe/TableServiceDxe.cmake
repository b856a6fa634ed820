# The reference platform table service for QEMU q35: the DXE driver
# build/bin/KelVrtTableServiceDxe.efi (its INF, read and copied beside it by
# cmake/DriverModule.cmake, as the driver's). Its objects without the module
# entry (KELVRT_SERVICE_OBJECTS) also go into the quick boot's stand-in,
# which publishes the same service.
set(KELVRT_SERVICE_DIR ${CMAKE_SOURCE_DIR}/KelVrtPkg/Platform/QemuQ35/TableServiceDxe)
# The PEI core whose entry line the service logs for the board's earlier
# phases (EarlierPhases.h); the boards of tbsim name it the same.
set(KELVRT_PEI_CORE_FILE_GUID 3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63)
configure_file(${KELVRT_SERVICE_DIR}/ModuleGuids.cpp.in ${CMAKE_BINARY_DIR}/fw-src/ModuleGuids.cpp @ONLY)

# The formatter, the status names, the configuration-address rule and the
# breadcrumb hook, as the driver image has them (its text observer does
# nothing); every platform image links them.
set(KELVRT_KIT_OBJECTS)
foreach(SRC KelVrtPkg/Library/KelVrtUefiLib/Print.cpp KelVrtPkg/Library/KelVrtUefiLib/Status.cpp KelVrtPkg/Library/KelVrtPlatformTablesLib/PlatformTables.cpp KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.cpp
    KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.cpp)
  kelvrt_fw_object_path(${CMAKE_SOURCE_DIR}/${SRC} OBJ)
  list(APPEND KELVRT_KIT_OBJECTS ${OBJ})
endforeach()
kelvrt_fw_object_path(${KELVRT_IMAGE_RUNTIME_DIR}/DebugHookObserver.cpp OBJ)
list(APPEND KELVRT_KIT_OBJECTS ${OBJ})

set(KELVRT_SERVICE_OBJECTS)
foreach(SRC TableService.cpp BoardDescription.cpp FwCfg.cpp EarlierPhases.cpp)
  kelvrt_fw_object(${KELVRT_SERVICE_DIR}/${SRC} OBJ)
  list(APPEND KELVRT_SERVICE_OBJECTS ${OBJ})
endforeach()
kelvrt_fw_object(${CMAKE_BINARY_DIR}/fw-src/ModuleGuids.cpp OBJ)
list(APPEND KELVRT_SERVICE_OBJECTS ${OBJ})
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
