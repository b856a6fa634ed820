// The debug message hook that every driver message goes through, and the
// log-site convention around it.
#pragma once
#include "breadcrumb/BreadcrumbStore.h"
#include "uefi/Base.h"
#include "uefi/LogFormat.h"

constexpr UINTN DEBUG_HOOK_LEVEL = 0x40;
constexpr UINTN DEBUG_HOOK_BUFFER_SIZE = 255;

// TRUE: nothing more to do (no format, or a module-entry line recorded).
// FALSE: an ordinary message; the caller records its source line.
BOOLEAN EFIAPI DebugHookPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

BOOLEAN IsPeiCoreEntry(const CHAR8 *Text, UINTN Count);
VOID HexDigitValue(CHAR8 Character, UINT8 *Value);

// Sees the text the hook formatted. The host model records it; the firmware
// image's implementation does nothing. It never changes what the hook does.
VOID DebugHookObserveText(UINTN ErrorLevel, const CHAR8 *Text, UINTN Count);

// The same hook with the arguments as a list.
BOOLEAN DebugHookVPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);

// One log site: the message through the hook, then the site's own file and
// line when the hook answers FALSE. Out of line, so that each site is a single
// call. The format is packed (uefi/LogFormat.h); a format with no piece in it
// packs to itself.
VOID EFIAPI DebugHookLogSite(const CHAR8 *File, UINT32 Line, const CHAR8 *PackedFormat, ...);

// The same with the site's line and packed format in one constant
// (uefi/LogFormat.h, KEL_PACKED_SITE).
VOID EFIAPI DebugHookLogPackedSite(const CHAR8 *File, const CHAR8 *Site, ...);

// Keep each use on one source line, so that a "%a(%d)" message printing
// __LINE__ shows the line recorded. The format must be a string literal.
#define KEL_LOG(FORMAT, ...) DebugHookLogPackedSite(__FILE__, KEL_PACKED_SITE(FORMAT, __LINE__) __VA_OPT__(, ) __VA_ARGS__)
