// Configuration addresses, bridge count and bus window from the tables.
#include "KelVrtPlatformTables.h"

UINT32 PcieConfigAddress(const PLATFORM_MAIN_TABLE *Main, UINT32 Bus, UINT32 Device, UINT32 Function,
                         UINT32 Register) {
  return Main->PcieMmioBase + Bus * 0x100000u + Device * 0x8000u + Function * 0x1000u + Register;
}

UINT8 GetBridgeCount(const MULTI_BRIDGE_TABLE *MultiBridge) {
  if (MultiBridge == NULL) {
    return 0;
  }
  UINT8 Count = 0;
  while (Count < MULTI_BRIDGE_MAX_ENTRIES && MultiBridge->Entry[Count].EntryTag != MULTI_BRIDGE_END_TAG) {
    Count++;
  }
  return Count;
}

BUS_WINDOW GetBusWindow(const THUNDERBOLT_TABLE *Thunderbolt, const MULTI_BRIDGE_TABLE *MultiBridge,
                        UINT8 BridgeCount) {
  BUS_WINDOW Window = {DEFAULT_BUS_WINDOW_BASE, DEFAULT_BUS_SPAN};
  if (Thunderbolt == NULL || MultiBridge == NULL || BridgeCount <= 1 ||
      Thunderbolt->MultiBridgeIndex >= BridgeCount) {
    return Window;
  }
  const MULTI_BRIDGE_ENTRY *Entry = &MultiBridge->Entry[Thunderbolt->MultiBridgeIndex];
  UINT16 Base = Entry->BusBase;
  UINT16 Limit = Entry->BusLimit;
  Window.Base = Base;
  if ((INT32)Limit - (INT32)Base < DEFAULT_BUS_SPAN) {
    Window.Span = (UINT8)((UINT8)Limit - (UINT8)Base - 4);
  }
  return Window;
}
