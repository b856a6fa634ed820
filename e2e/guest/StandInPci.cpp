// The bridges as the firmware numbered them, read by the guest images
// themselves.
#include "e2e/guest/StandIn.h"

// Walks configuration space depth first and keeps a flat list of bridges, each with the bus-number
// dword it held when met. Addresses come from ConfigAddress, so the window base must be set before
// the walk. The list is only appended to: a second walk would add every bridge again, and
// FindBridge would still return the first entry.
OVMF_BRIDGE gOvmfBridges[OVMF_MAX_BRIDGES];
UINTN gOvmfBridgeCount = 0;

// Walks the firmware's hierarchy from Bus and notes every bridge as it was
// numbered.
VOID ScanBridges(UINT8 Bus, UINTN Depth) {
  for (UINT32 Device = 0; Device < 32; Device++) {
    for (UINT32 Function = 0; Function < 8; Function++) {
      UINT32 Id = ConfigRead32(ConfigAddress(Bus, Device, Function, PCI_REG_ID));
      // No function 0 means no device; a gap at a higher function is only skipped.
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
        // A child bus must have a higher number than its parent, so an unnumbered bridge
        // (secondary 0) or a loop ends the descent. With 0x00020100 on bus 0 the secondary is 1
        // and bus 1 is walked.
        if (Secondary > Bus && Depth < 8) {
          ScanBridges(Secondary, Depth + 1);
        }
      }
      UINT8 HeaderType = ConfigRead8(ConfigAddress(Bus, Device, Function, 0x0E));
      // Bit 7 of the header type marks a multi-function device; without it functions 1 to 7 are
      // not probed.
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
