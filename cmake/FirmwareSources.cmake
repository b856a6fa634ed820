# Sources that run as firmware, shared by the host build and the image.
set(KELVRT_FIRMWARE_SOURCES
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtUefiLib/Print.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtUefiLib/Status.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtUefiLib/BootServicesTable.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtPlatformTablesLib/PlatformTables.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtBreadcrumbLib/GuidField.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp
)

# Firmware code keeps to what freestanding firmware can run, in both builds.
set(KELVRT_FIRMWARE_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(KELVRT_FIRMWARE_HOST_FLAGS ${KELVRT_FIRMWARE_COMMON_FLAGS})
