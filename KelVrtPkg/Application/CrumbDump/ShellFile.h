// What a shell application needs beyond boot services: its command line (the
// shell passes it as the image's load options) and a file on the volume it
// was started from.
#pragma once
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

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
