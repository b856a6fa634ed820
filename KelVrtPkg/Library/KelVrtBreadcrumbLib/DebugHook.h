// The debug message hook that every driver message goes through; the log
// sites that call it are made with KelVrtPkg/Library/KelVrtBreadcrumbLib/LogSite.h.
#pragma once
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"
#include "KelVrtUefi/Base.h"

constexpr UINTN DEBUG_HOOK_LEVEL = 0x40;
constexpr UINTN DEBUG_HOOK_BUFFER_SIZE = 255;

// TRUE: nothing more to do (no format, or a module-entry line recorded).
// FALSE: an ordinary message; the caller records its source line.
BOOLEAN EFIAPI DebugHookPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

BOOLEAN IsPeiCoreEntry(const CHAR8 *Text, UINTN Count);

// A module-entry line's GUID field and the key a record keeps of it
// (GuidField.cpp); the breadcrumb decoder matches a cross-reference by these.
// The field: a '[' whose ']' stands DEBUG_HOOK_GUID_FIELD_SPAN characters on,
// the GUID's registry form between them.
constexpr UINTN DEBUG_HOOK_GUID_FIELD_SPAN = 37;
constexpr UINTN DEBUG_HOOK_GUID_PREFIX_SIZE = 4;
// The first such '[' of the Count characters of Text, both brackets within
// them; Count when there is none.
UINTN FindGuidField(const CHAR8 *Text, UINTN Count);
// The key of the field whose '[' is at Field: the GUID's first four bytes in
// text order and the sum of its sixteen bytes, read two hex digits a byte
// with a '-' after a byte skipped. A position at or past Count reads as 0,
// and a character that is not a hex digit leaves the digit read before.
VOID ReadGuidField(const CHAR8 *Text, UINTN Count, UINTN Field, UINT8 Prefix[DEBUG_HOOK_GUID_PREFIX_SIZE],
                   UINT8 *Sum);
// A hex digit's value (either case) into *Value; any other character leaves
// *Value as it was.
VOID HexDigitValue(CHAR8 Character, UINT8 *Value);

// Sees the text the hook formatted: a seam that the firmware image fills with
// nothing. It never changes what the hook does.
VOID DebugHookObserveText(UINTN ErrorLevel, const CHAR8 *Text, UINTN Count);

// The same hook with the arguments as a list.
BOOLEAN DebugHookVPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);

// One log site: the message through the hook at DEBUG_HOOK_LEVEL, then the
// site's own file and line when the hook answers FALSE. Site is the site's
// constant, Marker its arguments.
VOID DebugHookVLogSite(const CHAR8 *File, const CHAR8 *Site, VA_LIST Marker);
