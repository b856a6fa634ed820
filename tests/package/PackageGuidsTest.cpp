// The GUIDs of KelVrtPkg.dec and cmake/KitGuids.dec, which the build reads to
// make the firmware volume and the flash-description fragment, against the
// C constants the driver, the library, the platform headers and the
// reference table service compile with: a GUID changed in one place and not
// the other fails here.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/PlatformProtocols.h"
#include "KelVrtPkg/Library/KelCfgPcdBufLib/KelCfgPcdBufLib.h"
#include "package/DecFile.h"
#include "Guid/KelVrtSsdtFiles.h"
#include "Protocol/KelVrtTable.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

namespace {

void ExpectSameGuids(const std::string &Dec, const std::map<std::string, const EFI_GUID *> &Constants) {
  std::map<std::string, EFI_GUID> Declared = ReadDecGuids(std::string(TB_SOURCE_DIR) + "/" + Dec);
  for (const auto &[Name, Constant] : Constants) {
    auto Found = Declared.find(Name);
    ASSERT_NE(Found, Declared.end()) << Dec << " does not declare " << Name;
    EXPECT_EQ(textrules::GuidText(Found->second), textrules::GuidText(*Constant))
        << Name << ": " << Dec << " and the C constant differ";
  }
  // Nothing declared that the code does not know by the same name.
  for (const auto &[Name, Guid] : Declared) {
    EXPECT_TRUE(Constants.count(Name)) << Dec << " declares " << Name << " {" << textrules::GuidText(Guid)
                                       << "}, which no C constant of that name holds";
  }
}

TEST(PackageGuids, PackageDecHoldsTheDriversConstants) {
  ExpectSameGuids("KelVrtPkg/KelVrtPkg.dec",
                  {{"gKelVrtTableProtocolGuid", &gKelVrtTableProtocolGuid},
                   {"gDebugPrintProtocolGuid", &gDebugPrintProtocolGuid},
                   {"THUNDERBOLT_ACPI_DEVICE_GUID", &THUNDERBOLT_ACPI_DEVICE_GUID},
                   {"THUNDERBOLTQEVENT_ACPI_DEVICE_GUID", &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID},
                   {"THUNDERBOLTRTD3_ACPI_DEVICE_GUID", &THUNDERBOLTRTD3_ACPI_DEVICE_GUID}});
}

TEST(PackageGuids, KitGuidsHoldTheKitsConstants) {
  ExpectSameGuids("cmake/KitGuids.dec", {{"gPcdProtocolGuid", &gPcdProtocolGuid},
                                         {"gEfiPcdProtocolGuid", &gEfiPcdProtocolGuid},
                                         {"gEfiEventReadyToBootGuid", &gEfiEventReadyToBootGuid},
                                         {"gEfiEventExitBootServicesGuid", &gEfiEventExitBootServicesGuid},
                                         {"gEfiAcpiTableProtocolGuid", &gEfiAcpiTableProtocolGuid},
                                         {"gEfiFirmwareVolume2ProtocolGuid", &gEfiFirmwareVolume2ProtocolGuid},
                                         {"gEfiLoadedImageProtocolGuid", &gEfiLoadedImageProtocolGuid}});
}

}  // namespace
