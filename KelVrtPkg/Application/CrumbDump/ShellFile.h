// What a shell application needs beyond boot services: its command line (the
// shell passes it as the image's load options) and a file on the volume it
// was started from.
#pragma once
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

// The simple-file-system and file protocols, as far as writing one file
// uses them (UEFI's layout).
constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  VOID *Read;
  EFI_FILE_WRITE Write;
  VOID *GetPosition;
  VOID *SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  EFI_FILE_FLUSH Flush;
};
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Write) == 0x28, "Write offset");
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == 0x50, "Flush offset");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

constexpr UINTN SHELL_ARGUMENT_MAX = 8;
constexpr UINTN SHELL_FILE_NAME_MAX = 128;
constexpr UINTN SHELL_COMMAND_LINE_MAX = 512;

// The words of the command line, the program's name first. The words point
// into Text; a command line longer than SHELL_COMMAND_LINE_MAX characters is
// cut there, and words past SHELL_ARGUMENT_MAX are dropped.
struct SHELL_ARGUMENTS {
  CHAR16 Text[SHELL_COMMAND_LINE_MAX];
  const CHAR16 *Values[SHELL_ARGUMENT_MAX];
  UINTN Count;
};
VOID ReadShellArguments(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle, SHELL_ARGUMENTS *Arguments);

BOOLEAN SameWideText(const CHAR16 *Wide, const CHAR8 *Ascii);
// FALSE when From (with its terminating zero) does not fit in Size characters.
BOOLEAN CopyWideText(const CHAR16 *From, CHAR16 *To, UINTN Size);

// Writes Size bytes as the whole of Name (replacing a file of that name) in
// the root of the file system the image was loaded from.
EFI_STATUS WriteFileBesideImage(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle, const CHAR16 *Name,
                                const VOID *Data, UINTN Size);
