// KelVrtCrumbDump.efi: a UEFI shell application that prints the extended
// CMOS bank as a hex dump tbcrumbs decodes, and with --save FILE also writes
// the 256-byte image to FILE on the volume the application was started from.
//
//   fs0:\> KelVrtCrumbDump.efi [--save FILE]
//
// Registers 0x80-0xFF are read (0x00-0x7F print as 0); see
// KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbBank.h for why the bank is
// read twice or more.
#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"
#include "KelVrtPkg/Application/CrumbDump/ShellFile.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

namespace {

EFI_SYSTEM_TABLE *mST;

// EFIAPI: the formatter takes the firmware's variadic convention, on the host too.
VOID EFIAPI Print(const CHAR8 *Format, ...) {
  CHAR8 Text[160];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = AsciiVSPrint(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  CHAR16 Wide[sizeof(Text)];
  for (UINTN I = 0; I <= Count; I++) {
    Wide[I] = (CHAR16)(UINT8)Text[I];
  }
  mST->ConOut->OutputString(mST->ConOut, Wide);
}

// Lines stay within the shell's 80 columns.
VOID PrintUsage(VOID) {
  Print("usage: KelVrtCrumbDump.efi [--save FILE]\r\n");
  Print("Prints the extended CMOS bank (registers 0x80-0xFF, ports 0x72/0x73)\r\n");
  Print("as a hex dump for tbcrumbs; --save FILE also writes the 256-byte image\r\n");
  Print("to FILE on the volume this application was started from.\r\n");
}

// The command line: "--save FILE", "-h" or "--help"; the shell passes the
// program's own name first.
struct DUMP_OPTIONS {
  BOOLEAN Help;
  CHAR16 SaveFile[SHELL_FILE_NAME_MAX];
};

BOOLEAN ParseOptions(const SHELL_ARGUMENTS *Arguments, DUMP_OPTIONS *Options) {
  Options->Help = FALSE;
  Options->SaveFile[0] = 0;
  for (UINTN I = 1; I < Arguments->Count; I++) {
    const CHAR16 *Argument = Arguments->Values[I];
    if (SameWideText(Argument, "-h") || SameWideText(Argument, "--help")) {
      Options->Help = TRUE;
    } else if (SameWideText(Argument, "--save") && I + 1 < Arguments->Count) {
      I++;
      if (!CopyWideText(Arguments->Values[I], Options->SaveFile, SHELL_FILE_NAME_MAX)) {
        Print("KelVrtCrumbDump: the file name after --save is longer than %d characters\r\n",
              SHELL_FILE_NAME_MAX - 1);
        return FALSE;
      }
    } else {
      Print("KelVrtCrumbDump: unknown argument or --save without a file name\r\n");
      PrintUsage();
      return FALSE;
    }
  }
  return TRUE;
}

VOID PrintBank(const UINT8 Image[BREADCRUMB_BANK_SIZE], BOOLEAN Stable) {
  Print("# KelVrtCrumbDump: extended CMOS 0x80-0xFF (0x00-0x7F not read: 0)\r\n");
  if (!Stable) {
    Print("# no two reads in a row of %d agreed on the breadcrumb area: being written?\r\n", BREADCRUMB_BANK_READS);
  }
  for (UINTN Row = 0; Row < BREADCRUMB_BANK_SIZE / 16; Row++) {
    CHAR8 Line[EXTENDED_CMOS_DUMP_LINE_SIZE];
    FormatExtendedCmosDumpLine(Image, Row, Line);
    Print("%a", Line);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI CrumbDumpMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mST = SystemTable;
  SHELL_ARGUMENTS Arguments;
  DUMP_OPTIONS Options;
  ReadShellArguments(SystemTable->BootServices, ImageHandle, &Arguments);
  if (!ParseOptions(&Arguments, &Options)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Options.Help) {
    PrintUsage();
    return EFI_SUCCESS;
  }
  UINT8 Image[BREADCRUMB_BANK_SIZE];
  BOOLEAN Stable = ReadExtendedCmosBank(Image);
  PrintBank(Image, Stable);
  if (Options.SaveFile[0] != 0) {
    EFI_STATUS Status = WriteFileBesideImage(SystemTable->BootServices, ImageHandle, Options.SaveFile, Image,
                                             BREADCRUMB_BANK_SIZE);
    if (EFI_ERROR(Status)) {
      Print("KelVrtCrumbDump: could not write the image: %r\r\n", Status);
      return Status;
    }
    Print("# image written (256 bytes)\r\n");
  }
  return Stable ? EFI_SUCCESS : EFI_NOT_READY;
}
