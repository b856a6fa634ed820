// The GUIDs of KelVrtPkg.dec and cmake/KitGuids.dec, which the build reads to
// make the firmware volume and the flash-description fragment, against the
// C constants the driver, the library, the platform headers and the
// reference table service compile with: a GUID changed in one place and not
// the other fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/PlatformProtocols.h"
#include "cfgpcdbuf/KelCfgPcdBufLib.h"
#include "platform/KelVrtTableProtocol.h"
#include "uefi/BootServices.h"

namespace {

// Name -> GUID of every "Name = { 0x..., 0x..., 0x..., { 8 bytes } }" entry.
std::map<std::string, EFI_GUID> ReadDecGuids(const std::string &Path) {
  std::ifstream In(Path);
  EXPECT_TRUE(In) << Path;
  const std::string Hex = "0[xX]([0-9A-Fa-f]+)";
  std::string Pattern = R"(^\s*([A-Za-z_]\w*)\s*=\s*\{\s*)" + Hex + R"(\s*,\s*)" + Hex + R"(\s*,\s*)" + Hex +
                        R"(\s*,\s*\{)";
  for (int I = 0; I < 8; I++) Pattern += R"(\s*)" + Hex + (I < 7 ? R"(\s*,)" : R"(\s*)");
  Pattern += R"(\}\s*\})";
  const std::regex Entry(Pattern);
  std::map<std::string, EFI_GUID> Guids;
  std::string Line;
  while (std::getline(In, Line)) {
    std::smatch M;
    if (!std::regex_search(Line, M, Entry)) continue;
    EFI_GUID Guid{};
    Guid.Data1 = static_cast<UINT32>(std::stoul(M[2], nullptr, 16));
    Guid.Data2 = static_cast<UINT16>(std::stoul(M[3], nullptr, 16));
    Guid.Data3 = static_cast<UINT16>(std::stoul(M[4], nullptr, 16));
    for (int I = 0; I < 8; I++) Guid.Data4[I] = static_cast<UINT8>(std::stoul(M[5 + I], nullptr, 16));
    EXPECT_TRUE(Guids.emplace(M[1], Guid).second) << Path << ": " << M[1] << " declared twice";
  }
  return Guids;
}

std::string Text(const EFI_GUID &Guid) {
  char Out[40];
  std::snprintf(Out, sizeof Out, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Out;
}

void ExpectSameGuids(const std::string &Dec, const std::map<std::string, const EFI_GUID *> &Constants) {
  std::map<std::string, EFI_GUID> Declared = ReadDecGuids(std::string(TB_SOURCE_DIR) + "/" + Dec);
  for (const auto &[Name, Constant] : Constants) {
    auto Found = Declared.find(Name);
    ASSERT_NE(Found, Declared.end()) << Dec << " does not declare " << Name;
    EXPECT_EQ(Text(Found->second), Text(*Constant)) << Name << ": " << Dec << " and the C constant differ";
  }
  // Nothing declared that the code does not know by the same name.
  for (const auto &[Name, Guid] : Declared) {
    EXPECT_TRUE(Constants.count(Name)) << Dec << " declares " << Name << " {" << Text(Guid)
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
