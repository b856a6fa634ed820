// The Thunderbolt driver's rules: each decision the driver takes on the
// platform tables, and each constant it takes it by, in one place, named, so
// that the driver decides by these and nothing restates them.
#pragma once
#include "KelVrtPlatformTables.h"
#include "KelVrtUefi/Base.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltLogs.h"

// The names the driver's log lines carry for its routines (their first "%a").
constexpr CHAR8 mEntryPointName[] = "KelVrtThunderboltDxeEntryPoint";
constexpr CHAR8 mMmioName[] = "KelVrtThunderboltDxeMmio";
constexpr CHAR8 mLateName[] = "KelVrtThunderboltLate";
constexpr CHAR8 mExitBootServicesName[] = "KelVrtThunderboltExitBootServices";
constexpr CHAR8 mSsdtCallBackName[] = "KelVrtThunderboltSsdtCallBack";

// The messages the driver logs, each written once (KelVrtThunderboltLogs.h).

//
// The root port.
//

// A table without a usable root port: the prediction stops at once
// ("-End-1-FAIL") when its device or function is 0.
inline BOOLEAN RootPortUnusable(const THUNDERBOLT_TABLE *Thunderbolt) {
  return Thunderbolt->RootPortDevice == 0 || Thunderbolt->RootPortFunction == 0;
}

// The entry point programs and probes the root port only with a predicted
// bus and a usable port: bus 0 or function 0 would put bus numbers into a
// header that is no bridge.
inline BOOLEAN RootPortProbed(const THUNDERBOLT_TABLE *Thunderbolt) {
  return Thunderbolt->RootPortBus != 0 && !RootPortUnusable(Thunderbolt);
}

// The root port's 32-bit bus-number register (0x18) as the entry point
// programs it for the probe: primary = window base, secondary = Bus,
// subordinate = Bus + span. The fields are added, not ORed: a subordinate
// above 255 carries into register 0x1B, and the register is written that way
// on purpose (the byte is restored with the rest afterwards).
constexpr UINT32 RootPortBusRegister(BUS_WINDOW Window, UINT16 Bus) {
  return ((UINT32)Window.Span + Bus) * 0x10000u + (UINT32)Bus * 0x100u + Window.Base;
}

//
// The probe of the root port's child: one class read and this stall per try,
// until something answers or the tries are used up.
//
constexpr UINT32 PROBE_STALL_US = 100000;
constexpr UINT32 PROBE_MAX_TRIES = 5;

// The time the log line reports for Tries tries, in milliseconds.
constexpr UINT32 ProbeRetryMs(UINT32 Tries) { return Tries * (PROBE_STALL_US / 1000); }

// What the probe's class code C at R:0.0 means: a PCI-to-PCI bridge (C >> 8
// is 0x060400, any revision) or nothing answering keeps RootPortBus; any
// other class clears it.
constexpr UINT32 PROBE_CLASS_P2P_BRIDGE = 0x060400;
constexpr UINT16 INTEL_VENDOR_ID = 0x8086;

// KV and TORVA: the two devices the prediction counts as a switch of six
// more buses when one answers at 0.0 of a bridge's temporary secondary bus,
// by its identifier register (vendor in bits 0-15, device in 16-31) under
// CHILD_ID_MASK: the vendor and the device identifier's high byte, so that
// every device 0x43xx or 0x57xx of vendor 0x1022 counts.
constexpr UINT32 CHILD_ID_MASK = 0xFF00FFFF;
constexpr UINT32 KV_DEVICE_ID = 0x43001022;
constexpr UINT32 TORVA_DEVICE_ID = 0x57001022;
constexpr BOOLEAN ProbeKeepsRootPortBus(UINT32 ClassCode) {
  return (ClassCode >> 8) == PROBE_CLASS_P2P_BRIDGE || ClassCode == PCI_NOTHING_ANSWERS;
}

//
// Ready-to-boot: what the handler does with the table it finds enabled.
//
enum READY_TO_BOOT_ACTION {
  ReadyToBootInstallSsdts,    // a predicted bus and a usable root port
  ReadyToBootClearRootPort,   // no bus: device and function are cleared, nothing installed
  ReadyToBootLeaveRootPort    // a bus but no usable root port: nothing changes
};
inline READY_TO_BOOT_ACTION ReadyToBootAction(const THUNDERBOLT_TABLE *Thunderbolt) {
  if (Thunderbolt->RootPortBus == 0) {
    return ReadyToBootClearRootPort;
  }
  return RootPortUnusable(Thunderbolt) ? ReadyToBootLeaveRootPort : ReadyToBootInstallSsdts;
}

// The event types: how the platform names the port's event methods.
constexpr UINT8 EVENT_TYPE_GPE = 0;          // _Lxx, digits of the pin's GPE
constexpr UINT8 EVENT_TYPE_QUERY = 2;        // _Qxx pair, and the query-event SSDT
constexpr UINT8 EVENT_TYPE_QUERY_ONLY = 5;   // _Qxx pair, without the query-event SSDT
constexpr UINT8 EVENT_TYPE_SECOND_FORM = 6;  // SPxx, digits of the pin itself

// The event methods an event type names, each form its type's value (the
// driver switches on the type as a form); any other value names none, and
// XL11, XQ51 and XQ52 then keep their names.
enum EVENT_METHOD_FORM : UINT8 {
  EventMethodGpe = EVENT_TYPE_GPE,                // XL11 becomes _Lxx, xx the GPE the pin maps to
  EventMethodQuery = EVENT_TYPE_QUERY,            // XQ51 and XQ52 become _Qxx for the pin and the pin + 1
  EventMethodQueryOnly = EVENT_TYPE_QUERY_ONLY,   // the same pair, the query-event SSDT not asked for
  EventMethodSecondForm = EVENT_TYPE_SECOND_FORM, // XL11 becomes SPxx, xx the pin itself
  EventMethodNone = 0xFF,
};
// The form of an event type; the switch names every form, so that a form
// added to the list is a compile error here until it is handled.
constexpr EVENT_METHOD_FORM EventMethodForm(UINT8 EventType) {
  switch ((EVENT_METHOD_FORM)EventType) {
    case EventMethodGpe:
    case EventMethodQuery:
    case EventMethodQueryOnly:
    case EventMethodSecondForm:
      return (EVENT_METHOD_FORM)EventType;
    case EventMethodNone:
      break;
  }
  return EventMethodNone;
}

// The runtime-D3 test, on the table's Rtd3Level or the patch record's copy
// of it: from RUNTIME_D3_MIN_LEVEL on the runtime-D3 SSDT is installed, the
// power names are given their standard names, M334 is filled, a disabled
// controller loses its runtime-D3 power.
constexpr UINT32 RUNTIME_D3_MIN_LEVEL = 2;
constexpr BOOLEAN RuntimeD3Enabled(UINT32 Rtd3Level) { return Rtd3Level >= RUNTIME_D3_MIN_LEVEL; }

// Thunderbolt disabled, and the probe kept the bus with a controller there
// (identifier Id at R:0.0 all ones or an Intel vendor) that has runtime-D3
// power: that power is switched off unless the platform keeps its GPIOs.
inline BOOLEAN DisabledControllerPresent(const THUNDERBOLT_TABLE *Thunderbolt, UINT32 Id) {
  return Thunderbolt->TbEnable == 0 && (Id == PCI_NOTHING_ANSWERS || (UINT16)Id == INTEL_VENDOR_ID) &&
         RuntimeD3Enabled(Thunderbolt->Rtd3Level);
}

// The query-event SSDT is installed when the platform selects query events
// (QEventSelect QEVENT_SELECT_QUERY_EVENTS) and the port's event type asks
// for the table (EventMethodQuery). What is missing, one flag a field.
constexpr UINT8 QEVENT_SELECT_QUERY_EVENTS = 1;
enum QUERY_EVENT_SSDT_NEED : UINT8 {
  QueryEventSsdtNeedsNothing = 0,
  QueryEventSsdtNeedsQEventSelect = 1,
  QueryEventSsdtNeedsEventType = 2,
};
inline UINT8 QueryEventSsdtNeeds(const PLATFORM_MAIN_TABLE *Main, const THUNDERBOLT_TABLE *Thunderbolt) {
  UINT8 Needs = QueryEventSsdtNeedsNothing;
  if (Main->QEventSelect != QEVENT_SELECT_QUERY_EVENTS) {
    Needs |= QueryEventSsdtNeedsQEventSelect;
  }
  if (Thunderbolt->EventType != EventMethodQuery) {
    Needs |= QueryEventSsdtNeedsEventType;
  }
  return Needs;
}
inline BOOLEAN InstallsQueryEventSsdt(const PLATFORM_MAIN_TABLE *Main, const THUNDERBOLT_TABLE *Thunderbolt) {
  return QueryEventSsdtNeeds(Main, Thunderbolt) == QueryEventSsdtNeedsNothing;
}

//
// The SSDT names the callback rewrites in place (their four characters),
// and M334, the buffer whose four data bytes it fills. M334 must be
// declared as a named buffer of exactly four bytes: after the name come
// BufferOp, a one-byte package length, BytePrefix and the size 4.
//
constexpr UINT32 SSDT_NAME_M334 = Signature32('M', '3', '3', '4');
constexpr UINT8 M334_LAYOUT[4] = {0x11, 0x07, 0x0A, 0x04};
constexpr UINTN M334_DATA_OFFSET = 8;

// How the callback rewrites a placeholder, and when.
enum SSDT_PATCH_KIND : UINT8 {
  SsdtPatchRecordName,    // the record's word, when it is not 0, replaces the name
  SsdtPatchGpeDigits,     // the record's event digits: _Lxx, or SPxx above the second-form threshold
  SsdtPatchQueryDigits,   // _Qxx from the record's query digits, when they are not 0
  SsdtPatchM334Bytes,     // the buffer's data from the record, runtime D3 on, the record armed
  SsdtPatchRtd3Name,      // the fixed name, runtime D3 on
  SsdtPatchNoRtd3Name,    // the fixed name, runtime D3 off
};

// One placeholder: its name (and as text, for the log), how it is patched,
// and from which word of the patch record or into which fixed name.
struct SSDT_PLACEHOLDER {
  UINT32 Name;
  CHAR8 Text[5];
  SSDT_PATCH_KIND Kind;
  UINT8 RecordWord;
  UINT32 FixedName;
};

// Every placeholder the callback rewrites: the one table the callback walks,
// tbsim's account names patches by and the porting guide's table is held to.
// The record's LPC0, EC0 and OKEC words have no placeholder here: the driver
// has no names for them and always leaves them 0 (the record keeps its
// fifteen-word layout).
constexpr SSDT_PLACEHOLDER SSDT_PLACEHOLDERS[] = {
    {Signature32('G', 'P', 'P', 'X'), "GPPX", SsdtPatchRecordName, 0, 0},
    {Signature32('P', 'C', 'I', '0'), "PCI0", SsdtPatchRecordName, 14, 0},
    {Signature32('M', '0', '4', '2'), "M042", SsdtPatchRecordName, 3, 0},
    {Signature32('X', 'L', '1', '1'), "XL11", SsdtPatchGpeDigits, 5, 0},
    {Signature32('X', 'Q', '5', '1'), "XQ51", SsdtPatchQueryDigits, 6, 0},
    {Signature32('X', 'Q', '5', '2'), "XQ52", SsdtPatchQueryDigits, 7, 0},
    {SSDT_NAME_M334, "M334", SsdtPatchM334Bytes, 0, 0},
    {Signature32('X', 'P', 'R', '0'), "XPR0", SsdtPatchRtd3Name, 0, Signature32('_', 'P', 'R', '0')},
    {Signature32('X', 'P', 'R', '3'), "XPR3", SsdtPatchRtd3Name, 0, Signature32('_', 'P', 'R', '3')},
    {Signature32('X', 'S', '0', 'W'), "XS0W", SsdtPatchRtd3Name, 0, Signature32('_', 'S', '0', 'W')},
    {Signature32('Y', 'S', '0', 'W'), "YS0W", SsdtPatchNoRtd3Name, 0, Signature32('_', 'S', '0', 'W')},
    {Signature32('X', 'D', 'S', 'D'), "XDSD", SsdtPatchRtd3Name, 0, Signature32('_', 'D', 'S', 'D')},
    {Signature32('X', 'R', 'M', 'V'), "XRMV", SsdtPatchRtd3Name, 0, Signature32('_', 'R', 'M', 'V')},
    {Signature32('X', 'D', 'S', 'W'), "XDSW", SsdtPatchRtd3Name, 0, Signature32('_', 'D', 'S', 'W')},
    {Signature32('X', 'P', 'R', 'W'), "XPRW", SsdtPatchRtd3Name, 0, Signature32('_', 'P', 'R', 'W')},
};
constexpr UINTN SSDT_PLACEHOLDER_COUNT = sizeof(SSDT_PLACEHOLDERS) / sizeof(SSDT_PLACEHOLDERS[0]);

// Each placeholder's text spells its name, and no name stands twice.
constexpr BOOLEAN SsdtPlaceholdersAreConsistent() {
  for (UINTN Index = 0; Index < SSDT_PLACEHOLDER_COUNT; Index++) {
    const SSDT_PLACEHOLDER &P = SSDT_PLACEHOLDERS[Index];
    if (P.Text[4] != 0 || Signature32(P.Text[0], P.Text[1], P.Text[2], P.Text[3]) != P.Name) {
      return FALSE;
    }
    for (UINTN Other = Index + 1; Other < SSDT_PLACEHOLDER_COUNT; Other++) {
      if (SSDT_PLACEHOLDERS[Other].Name == P.Name) {
        return FALSE;
      }
    }
  }
  return TRUE;
}
static_assert(SsdtPlaceholdersAreConsistent(), "SSDT_PLACEHOLDERS: a text that is not its name, or a name twice");

// The placeholder a name is, or NULL.
constexpr const SSDT_PLACEHOLDER *FindSsdtPlaceholder(UINT32 Name) {
  for (UINTN Index = 0; Index < SSDT_PLACEHOLDER_COUNT; Index++) {
    if (SSDT_PLACEHOLDERS[Index].Name == Name) {
      return &SSDT_PLACEHOLDERS[Index];
    }
  }
  return NULL;
}

// The name M042 is given: the root bridge's embedded controller device.
constexpr UINT32 M042_NAME = Signature32('E', 'C', 'M', '0');

//
// Exit boot services.
//

// The byte written to CommandPort + 1 ahead of the table's ResourceCommand,
// and the ExitSkipLevel below which an enabled skip level holds the command
// back.
constexpr UINT8 RESOURCE_COMMAND_PREFIX = 0x21;
constexpr UINT8 EXIT_SKIP_LEVEL_THRESHOLD = 3;

// The first field the exit handler needs and finds 0, in the order it tests
// them (TbEnable, the root port, RootPortBus); ExitTableComplete when none is.
enum EXIT_TABLE_FIELD {
  ExitTableComplete,
  ExitTableTbEnableZero,
  ExitTableRootPortDeviceZero,
  ExitTableRootPortFunctionZero,
  ExitTableRootPortBusZero
};
inline EXIT_TABLE_FIELD ExitTableZeroField(const THUNDERBOLT_TABLE *Thunderbolt) {
  if (Thunderbolt->TbEnable == 0) {
    return ExitTableTbEnableZero;
  }
  if (Thunderbolt->RootPortDevice == 0) {
    return ExitTableRootPortDeviceZero;
  }
  if (Thunderbolt->RootPortFunction == 0) {
    return ExitTableRootPortFunctionZero;
  }
  if (Thunderbolt->RootPortBus == 0) {
    return ExitTableRootPortBusZero;
  }
  return ExitTableComplete;
}

// What holds the resource command back once a bridge answers below the root
// port, in the order the handler's rule tests it.
enum EXIT_COMMAND_HOLD { ExitCommandSent, ExitCommandHeldByRtd3, ExitCommandHeldBySkip, ExitCommandHeldBySkipLevel };
inline EXIT_COMMAND_HOLD ExitCommandHold(const THUNDERBOLT_TABLE *Thunderbolt) {
  if (Thunderbolt->Rtd3Level != 0) {
    return ExitCommandHeldByRtd3;
  }
  if (Thunderbolt->ExitSkip != 0) {
    return ExitCommandHeldBySkip;
  }
  if (Thunderbolt->ExitSkipLevelEnable != 0 && Thunderbolt->ExitSkipLevel < EXIT_SKIP_LEVEL_THRESHOLD) {
    return ExitCommandHeldBySkipLevel;
  }
  return ExitCommandSent;
}
