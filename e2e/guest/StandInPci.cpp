// Configuration space the platform images read for themselves: the PCI
// Express window from the host bridge, and the bridges as the firmware
// numbered them.
#include "e2e/guest/StandIn.h"

OVMF_BRIDGE gOvmfBridges[OVMF_MAX_BRIDGES];
UINTN gOvmfBridgeCount = 0;

// Configuration mechanism #1 through ports 0xCF8/0xCFC: used only to find
// the PCI Express window itself.
static UINT32 LegacyConfigRead32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  PortWrite32(PCI_CONFIG_ADDRESS_PORT, 0x80000000U | (Bus << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC));
  return PortRead32(PCI_CONFIG_DATA_PORT);
}

constexpr UINT32 Q35_PCIEXBAR = 0x60;
constexpr UINT32 PCIEXBAR_ENABLE = 0x1;
constexpr UINT32 PCIEXBAR_BASE_MASK = 0xFC000000;

UINT32 FindPcieWindow(VOID) {
  UINT32 Low = LegacyConfigRead32(0, 0, 0, Q35_PCIEXBAR);
  UINT32 High = LegacyConfigRead32(0, 0, 0, Q35_PCIEXBAR + 4);
  Report("E2E PCIEXBAR low=0x%08X high=0x%08X\n", Low, High);
  return (Low & PCIEXBAR_ENABLE) != 0 && High == 0 ? Low & PCIEXBAR_BASE_MASK : 0;
}

// Walks the firmware's hierarchy from Bus and notes every bridge as it was
// numbered.
VOID ScanBridges(UINT8 Bus, UINTN Depth) {
  for (UINT32 Device = 0; Device < 32; Device++) {
    for (UINT32 Function = 0; Function < 8; Function++) {
      UINT32 Id = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_ID));
      if (Id == PCI_NOTHING_ANSWERS || Id == 0) {
        if (Function == 0) {
          break;
        }
        continue;
      }
      UINT32 Class = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_CLASS));
      UINT32 BusRegister = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_PRIMARY_BUS));
      Report("E2E OVMF_DEVICE bdf=%02X:%02X.%X id=0x%08X class=0x%08X\n", Bus, Device, Function, Id, Class);
      if (IsBridgeForRouting(Class) && gOvmfBridgeCount < OVMF_MAX_BRIDGES) {
        gOvmfBridges[gOvmfBridgeCount++] = {Bus, (UINT8)Device, (UINT8)Function, BusRegister};
        Report("E2E OVMF_BRIDGE bdf=%02X:%02X.%X primary=%d secondary=%d subordinate=%d\n", Bus, Device, Function,
               BusRegister & 0xFF, (BusRegister >> 8) & 0xFF, (BusRegister >> 16) & 0xFF);
        UINT8 Secondary = (UINT8)(BusRegister >> 8);
        if (Secondary > Bus && Depth < 8) {
          ScanBridges(Secondary, Depth + 1);
        }
      }
      UINT8 HeaderType = ConfigRead8(ConfigAddress(Bus, Device, Function, 0x0E));
      if (Function == 0 && (HeaderType & 0x80) == 0) {
        break;
      }
    }
  }
}

const OVMF_BRIDGE *FindBridge(UINT8 Bus, UINT8 Device, UINT8 Function) {
  for (UINTN I = 0; I < gOvmfBridgeCount; I++) {
    if (gOvmfBridges[I].Bus == Bus && gOvmfBridges[I].Device == Device && gOvmfBridges[I].Function == Function) {
      return &gOvmfBridges[I];
    }
  }
  return NULL;
}
