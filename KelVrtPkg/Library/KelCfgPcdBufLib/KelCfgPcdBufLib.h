// The library constructor's presence check of the PCD protocols, and the
// error print that reports through the platform's debug-print protocol.
#pragma once
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

constexpr EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
constexpr EFI_GUID gEfiPcdProtocolGuid = {
    0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
constexpr EFI_GUID gDebugPrintProtocolGuid = {
    0x669ED5B1, 0x49A3, 0x4C59, {0x9D, 0x2D, 0x04, 0x32, 0xAD, 0x6C, 0xDB, 0x61}};

constexpr UINTN LIBRARY_ERROR_LEVEL = 0x80000000;

// The PCD protocol: the driver calls its 32-bit read, and asks whether the
// database has a token before reading it.
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
// Sets *TokenNumber to the token after it in the default token space.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
struct PCD_PROTOCOL {
  VOID *SetSku;
  VOID *Get8;
  VOID *Get16;
  PCD_GET32 Get32;
  VOID *Reserved20[25];  // the 64-bit, pointer, Boolean, size, Ex and set members, the callbacks
  PCD_GET_NEXT_TOKEN GetNextToken;
};
static_assert(OFFSET_OF(PCD_PROTOCOL, Get32) == 0x18, "Get32 offset");
static_assert(OFFSET_OF(PCD_PROTOCOL, GetNextToken) == 0xE8, "GetNextToken offset");

typedef VOID(EFIAPI *DEBUG_PRINT_MESSAGE)(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);
struct DEBUG_PRINT_PROTOCOL {
  DEBUG_PRINT_MESSAGE Print;
};
static_assert(OFFSET_OF(DEBUG_PRINT_PROTOCOL, Print) == 0, "first member prints");

// Cached debug-print interface: null at load, set by the first successful
// lookup.
extern DEBUG_PRINT_PROTOCOL *gKelDebugPrintProtocol;

EFI_STATUS EFIAPI KelCfgPcdBufLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI LibraryErrorPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
