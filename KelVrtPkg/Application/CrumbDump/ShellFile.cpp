// The simple-file-system and file protocols, as far as a shell application
// that writes one file uses them, and its command line from the loaded-image
// protocol.
#include "KelVrtPkg/Application/CrumbDump/ShellFile.h"

#include "KelVrtPkg/Library/KelVrtUefiLib/LoadedImage.h"

namespace {

// Goes from the image to the device it was loaded from, then to the file system on that device's
// handle. On success the caller owns Root and must close it.
EFI_STATUS OpenRoot(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle, EFI_FILE_PROTOCOL **Root) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  Status = BootServices->HandleProtocol(Loaded->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Volume->OpenVolume(Volume, Root);
}

BOOLEAN IsSpace(CHAR16 C) { return C == ' ' || C == '\t'; }

}  // namespace

// Count stays 0 when there are no load options. Values points into this very structure, so a copy
// of it would still refer to the original's Text.
VOID ReadShellArguments(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle, SHELL_ARGUMENTS *Arguments) {
  Arguments->Count = 0;
  Arguments->Text[0] = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == NULL) {
    return;
  }
  const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
  // LoadOptionsSize counts bytes, so 24 bytes give 12 characters. The cap below leaves room for
  // the terminating zero.
  UINTN Length = Loaded->LoadOptionsSize / sizeof(CHAR16);
  if (Length > SHELL_COMMAND_LINE_MAX - 1) {
    Length = SHELL_COMMAND_LINE_MAX - 1;
  }
  UINTN Used = 0;
  while (Used < Length && Options[Used] != 0) {
    Arguments->Text[Used] = Options[Used];
    Used++;
  }
  Arguments->Text[Used] = 0;
  // Words are cut out in place: each space after a word becomes its end.
  for (UINTN I = 0; I < Used && Arguments->Count < SHELL_ARGUMENT_MAX;) {
    while (I < Used && IsSpace(Arguments->Text[I])) {
      I++;
    }
    // Only trailing spaces were left; going on would add an empty word.
    if (I == Used) {
      break;
    }
    // Quotes have no special meaning here: a quoted name with a space in it becomes two words.
    Arguments->Values[Arguments->Count++] = &Arguments->Text[I];
    while (I < Used && !IsSpace(Arguments->Text[I])) {
      I++;
    }
    // A word that runs to the end of the text is already ended by the zero at Text[Used].
    if (I < Used) {
      Arguments->Text[I++] = 0;
    }
  }
}

// Case-sensitive. A shorter Wide stops the loop at its own zero, and the final test rejects a
// longer one, such as "--saved" against "--save".
BOOLEAN SameWideText(const CHAR16 *Wide, const CHAR8 *Ascii) {
  UINTN I = 0;
  while (Ascii[I] != 0 && Wide[I] == (CHAR16)(UINT8)Ascii[I]) {
    I++;
  }
  return Ascii[I] == 0 && Wide[I] == 0;
}

// With Size 128, 127 characters fit. On failure To becomes empty rather than cut short, so Size
// must be at least 1.
BOOLEAN CopyWideText(const CHAR16 *From, CHAR16 *To, UINTN Size) {
  for (UINTN I = 0; I < Size; I++) {
    To[I] = From[I];
    if (From[I] == 0) {
      return TRUE;
    }
  }
  To[0] = 0;
  return FALSE;
}

EFI_STATUS WriteFileBesideImage(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle, const CHAR16 *Name,
                                const VOID *Data, UINTN Size) {
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = OpenRoot(BootServices, ImageHandle, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An older, longer file of that name would keep its tail: delete it first.
  EFI_FILE_PROTOCOL *File = NULL;
  // Opened without the create flag, so this succeeds only for an existing file. Delete also closes
  // the handle.
  if (!EFI_ERROR(Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    File->Delete(File);
  }
  Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR(Status)) {
    // Write replaces Written with the count actually written, so a short write is caught below.
    UINTN Written = Size;
    Status = File->Write(File, &Written, Data);
    if (!EFI_ERROR(Status) && Written != Size) {
      Status = EFI_DEVICE_ERROR;
    }
    // Flushed even after a failed write, but the earlier error is the one returned.
    EFI_STATUS Flushed = File->Flush(File);
    if (!EFI_ERROR(Status)) {
      Status = Flushed;
    }
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}
