# Sources that run as firmware, shared by the host build and the image.
set(KELVRT_FIRMWARE_SOURCES
  ${CMAKE_SOURCE_DIR}/uefi/Print.cpp
  ${CMAKE_SOURCE_DIR}/uefi/Status.cpp
  ${CMAKE_SOURCE_DIR}/uefi/BootServicesTable.cpp
  ${CMAKE_SOURCE_DIR}/platform/PlatformTables.cpp
  ${CMAKE_SOURCE_DIR}/cfgpcdbuf/KelCfgPcdBufLib.cpp
  ${CMAKE_SOURCE_DIR}/breadcrumb/DebugHook.cpp
  ${CMAKE_SOURCE_DIR}/breadcrumb/BreadcrumbStore.cpp
  ${CMAKE_SOURCE_DIR}/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp
)

# Firmware code keeps to what freestanding firmware can run, in both builds.
set(KELVRT_FIRMWARE_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(KELVRT_FIRMWARE_HOST_FLAGS ${KELVRT_FIRMWARE_COMMON_FLAGS})
