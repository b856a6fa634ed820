// Tests of KelVrtCrumbDump.efi on the host: the bank read twice and compared
// (shown to fail when the two reads differ), the registers below 0x80 never
// selected nor printed, and --save over an older, longer file, at the end of
// the command line and through a volume that keeps only what is flushed.
// The bank behind ports 0x72/0x73 is this test's own model (it defines the
// port seam), so that it can change between two reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"
#include "KelVrtPkg/Application/CrumbDump/ShellFile.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/LoadedImage.h"

extern "C" EFI_STATUS EFIAPI CrumbDumpMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// The extended bank: 256 cells behind an 8-bit index. Value gives what a
// read of a register answers on the Pass-th pass over 0x80-0xFF (a pass is
// 128 reads), so that a register can change between two reads.
struct BankModel {
  std::array<uint8_t, 256> Cells{};
  uint8_t Index = 0;
  unsigned Reads = 0;
  std::vector<uint8_t> Selected;  // every index written
  std::function<uint8_t(uint8_t Register, unsigned Pass, uint8_t Cell)> Value;
} gBank;

}  // namespace

UINT8 IoRead8(UINT16 Port) {
  if (Port != 0x73) {
    return 0xFF;
  }
  unsigned Pass = gBank.Reads++ / 128;
  uint8_t Cell = gBank.Cells[gBank.Index];
  return gBank.Value ? gBank.Value(gBank.Index, Pass, Cell) : Cell;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  if (Port == 0x72) {
    gBank.Index = Value;
    gBank.Selected.push_back(Value);
  }
}

namespace {

// A bank whose every cell holds a value of its own, below 0x80 too (where a
// 7-bit index would read the upper cells again).
void ResetBank(std::function<uint8_t(uint8_t, unsigned, uint8_t)> Value = nullptr) {
  gBank = BankModel{};
  for (unsigned R = 0; R < 256; R++) {
    gBank.Cells[R] = (uint8_t)(R ^ 0x5A);
  }
  gBank.Value = std::move(Value);
}

TEST(CrumbDumpBank, TheTwoReadsMustAgreeOnTheBreadcrumbArea) {
  const struct {
    const char *What;
    std::function<uint8_t(uint8_t, unsigned, uint8_t)> Value;
    bool Stable;
    unsigned Passes;   // reads of the bank until the answer
    uint8_t Expect95;  // register 0x95 in the image
    uint8_t ExpectFF;
  } Cases[] = {
      {"a bank at rest", nullptr, true, 2, 0x95 ^ 0x5A, 0xFF ^ 0x5A},
      {"an area byte written between every two reads", [](uint8_t R, unsigned P, uint8_t C) {
         return R == 0x95 ? (uint8_t)(C + P) : C;
       }, false, 3, (0x95 ^ 0x5A) + 2, 0xFF ^ 0x5A},
      {"the area's last register written between every two reads", [](uint8_t R, unsigned P, uint8_t C) {
         return R == 0xFF ? (uint8_t)(C + P) : C;
       }, false, 3, 0x95 ^ 0x5A, (0xFF ^ 0x5A) + 2},
      {"a record written between the first two reads only", [](uint8_t R, unsigned P, uint8_t C) {
         return R == 0x95 && P >= 1 ? (uint8_t)(C + 1) : C;
       }, true, 3, (0x95 ^ 0x5A) + 1, 0xFF ^ 0x5A},
      {"the clock's registers below the area ticking", [](uint8_t R, unsigned P, uint8_t C) {
         return R < 0x90 ? (uint8_t)(C + P) : C;
       }, true, 2, 0x95 ^ 0x5A, 0xFF ^ 0x5A},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ResetBank(Case.Value);
    UINT8 Image[BREADCRUMB_BANK_SIZE];
    std::memset(Image, 0xEE, sizeof(Image));
    EXPECT_EQ(ReadExtendedCmosBank(Image) != 0, Case.Stable);
    EXPECT_EQ(gBank.Reads, Case.Passes * 128);
    EXPECT_EQ(Image[0x95], Case.Expect95);
    EXPECT_EQ(Image[0xFF], Case.ExpectFF);
    // Below 0x80 nothing is selected, and the image holds 0 there.
    for (uint8_t Index : gBank.Selected) {
      ASSERT_GE(Index, 0x80);
    }
    for (unsigned R = 0; R < 0x80; R++) {
      ASSERT_EQ(Image[R], 0) << R;
    }
  }
}

// ---- The application: its console, its command line and the volume it
// was started from.

std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

std::string gConsole;
EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    gConsole.push_back((char)*Text);
  }
  return EFI_SUCCESS;
}
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL gConOut = {nullptr, OutputString};

// The file protocol as the application calls it (UEFI's layout). A volume
// that keeps only what is flushed: the shell's reset comes right after the
// application, so what is only written is lost.
// A handle: the protocol first, then what the volume knows of it.
struct FileHandle {
  EFI_FILE_PROTOCOL Protocol;
  std::u16string Name;  // empty: the root
  size_t Position;
};
FileHandle *HandleOf(EFI_FILE_PROTOCOL *File) { return reinterpret_cast<FileHandle *>(File); }

struct VolumeFile {
  std::string Written;  // what the application's handle holds
  std::string OnDisk;   // what the disk keeps: the last flush
};

struct Volume {
  std::map<std::u16string, VolumeFile> Files;
  bool ShortWrite = false;
  bool FlushFails = false;
  bool CreateFails = false;
  std::vector<FileHandle *> Open;
} gVolume;

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *Protocol) {
  FileHandle *File = HandleOf(Protocol);
  for (auto &H : gVolume.Open) {
    if (H == File) {
      H = nullptr;
    }
  }
  delete File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *Protocol) {
  gVolume.Files.erase(HandleOf(Protocol)->Name);
  return FileClose(Protocol);
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *Protocol, UINTN *Size, const VOID *Data) {
  FileHandle *File = HandleOf(Protocol);
  UINTN Count = gVolume.ShortWrite && *Size > 0 ? *Size - 1 : *Size;
  std::string &Text = gVolume.Files[File->Name].Written;
  if (Text.size() < File->Position + Count) {
    Text.resize(File->Position + Count);
  }
  std::memcpy(&Text[File->Position], Data, Count);
  File->Position += Count;
  *Size = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *Protocol) {
  if (gVolume.FlushFails) {
    return EFI_DEVICE_ERROR;
  }
  VolumeFile &Kept = gVolume.Files[HandleOf(Protocol)->Name];
  Kept.OnDisk = Kept.Written;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64 Mode, UINT64);

EFI_FILE_PROTOCOL *NewHandle(const std::u16string &Name) {
  FileHandle *H = new FileHandle{{0x10000, FileOpen, FileClose, FileDelete, nullptr, FileWrite, nullptr, nullptr,
                                  nullptr, nullptr, FileFlush},
                                 Name, 0};
  gVolume.Open.push_back(H);
  return &H->Protocol;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64 Mode,
                           UINT64) {
  std::u16string Key((const char16_t *)Name);
  bool Create = (Mode & EFI_FILE_MODE_CREATE) != 0;
  if (gVolume.Files.count(Key) == 0) {
    if (!Create) {
      return EFI_NOT_FOUND;
    }
    if (gVolume.CreateFails) {
      return EFI_WRITE_PROTECTED;
    }
    gVolume.Files[Key] = {};
  }
  *New = NewHandle(Key);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = NewHandle(u"");
  return EFI_SUCCESS;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gFileSystem = {0x10000, OpenVolume};
int gImageHandle, gDeviceHandle;
std::u16string gCommandLine;
EFI_LOADED_IMAGE_PROTOCOL gLoaded = {};

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Handle == &gImageHandle && CompareGuid(Protocol, &gEfiLoadedImageProtocolGuid)) {
    gLoaded.DeviceHandle = &gDeviceHandle;
    gLoaded.LoadOptions = (VOID *)gCommandLine.c_str();
    gLoaded.LoadOptionsSize = (UINT32)((gCommandLine.size() + 1) * sizeof(CHAR16));
    *Interface = &gLoaded;
    return EFI_SUCCESS;
  }
  if (Handle == &gDeviceHandle && CompareGuid(Protocol, &gEfiSimpleFileSystemProtocolGuid)) {
    *Interface = &gFileSystem;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Runs the application with this command line; its console is gConsole.
EFI_STATUS RunApplication(const std::string &CommandLine) {
  gCommandLine = Wide(CommandLine);
  gConsole.clear();
  EFI_BOOT_SERVICES Bs = {};
  Bs.HandleProtocol = HandleProtocol;
  EFI_SYSTEM_TABLE System = {};
  System.BootServices = &Bs;
  System.ConOut = &gConOut;
  return CrumbDumpMain(&gImageHandle, &System);
}

std::string ImageOfBank() {
  std::string Image(256, '\0');
  for (unsigned R = 0x80; R < 256; R++) {
    Image[R] = (char)gBank.Cells[R];
  }
  return Image;
}

TEST(CrumbDumpApplication, PrintsTheBankWithNothingReadBelow0x80) {
  ResetBank();
  gVolume = Volume{};
  EXPECT_EQ(RunApplication("KelVrtCrumbDump.efi"), EFI_SUCCESS);
  std::vector<std::string> Rows;
  for (size_t At = 0, End; (End = gConsole.find("\r\n", At)) != std::string::npos; At = End + 2) {
    std::string Line = gConsole.substr(At, End - At);
    if (!Line.empty() && Line[0] != '#') {
      Rows.push_back(Line);
    }
  }
  ASSERT_EQ(Rows.size(), 16u) << gConsole;
  const std::string Zeros = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(Rows[0], "00:" + Zeros);
  EXPECT_EQ(Rows[7], "70:" + Zeros);
  EXPECT_EQ(Rows[9], "90: CA CB C8 C9 CE CF CC CD C2 C3 C0 C1 C6 C7 C4 C5");
  EXPECT_EQ(gConsole.find("differed"), std::string::npos);
  EXPECT_TRUE(gVolume.Files.empty());
}

TEST(CrumbDumpApplication, AnUnsteadyBankIsSaidAndFails) {
  ResetBank([](uint8_t R, unsigned P, uint8_t C) { return R == 0xA0 ? (uint8_t)(C + P) : C; });
  gVolume = Volume{};
  EXPECT_EQ(RunApplication("KelVrtCrumbDump.efi"), EFI_NOT_READY);
  EXPECT_NE(gConsole.find("# no two reads in a row of 3 agreed on the breadcrumb area"), std::string::npos) << gConsole;
}

// The saved file is the image and nothing else, on the disk (flushed),
// whatever was there before; a write or flush that fails is an error.
TEST(CrumbDumpApplication, SaveLeavesExactlyTheImageOnTheDisk) {
  const std::string Old(512, '\xEE');
  const struct {
    const char *What;
    const char *Before;  // nullptr: no such file
    bool ShortWrite, FlushFails, CreateFails;
    EFI_STATUS Status;
  } Cases[] = {
      {"a new file", nullptr, false, false, false, EFI_SUCCESS},
      {"over a longer file", "old", false, false, false, EFI_SUCCESS},
      {"over a shorter file", "short", false, false, false, EFI_SUCCESS},
      {"a write cut short", nullptr, true, false, false, EFI_DEVICE_ERROR},
      {"a flush that fails", nullptr, false, true, false, EFI_DEVICE_ERROR},
      {"a volume that creates no file", nullptr, false, false, true, EFI_WRITE_PROTECTED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ResetBank();
    gVolume = Volume{};
    gVolume.ShortWrite = Case.ShortWrite;
    gVolume.FlushFails = Case.FlushFails;
    gVolume.CreateFails = Case.CreateFails;
    if (Case.Before != nullptr) {
      std::string Text = std::string(Case.Before) == "old" ? Old : "abc";
      gVolume.Files[u"crumbs.cmos"] = {Text, Text};
    }
    EXPECT_EQ(RunApplication("KelVrtCrumbDump.efi --save crumbs.cmos"), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      ASSERT_EQ(gVolume.Files.count(u"crumbs.cmos"), 1u);
      EXPECT_EQ(gVolume.Files[u"crumbs.cmos"].OnDisk, ImageOfBank());
      EXPECT_NE(gConsole.find("# image written (256 bytes)"), std::string::npos);
    } else {
      EXPECT_NE(gConsole.find("KelVrtCrumbDump: could not write the image"), std::string::npos) << gConsole;
    }
    // Every handle the application opened it closed.
    for (FileHandle *H : gVolume.Open) {
      EXPECT_EQ(H, nullptr);
    }
  }
}

// A command line that cannot be followed is refused before the bank is read
// or a file opened: "--save" last is no file named "".
TEST(CrumbDumpApplication, RefusesACommandLineItCannotFollow) {
  const struct {
    std::string Line;
    EFI_STATUS Status;
    const char *Says;
  } Cases[] = {
      {"KelVrtCrumbDump.efi --save", EFI_INVALID_PARAMETER, "--save without a file name"},
      {"KelVrtCrumbDump.efi --save   ", EFI_INVALID_PARAMETER, "--save without a file name"},
      {"KelVrtCrumbDump.efi --save a.bin --save", EFI_INVALID_PARAMETER, "--save without a file name"},
      {"KelVrtCrumbDump.efi --frobnicate", EFI_INVALID_PARAMETER, "usage: KelVrtCrumbDump.efi"},
      {"KelVrtCrumbDump.efi --save " + std::string(128, 'n'), EFI_INVALID_PARAMETER, "longer than 127 characters"},
      {"KelVrtCrumbDump.efi --help", EFI_SUCCESS, "usage: KelVrtCrumbDump.efi"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    ResetBank();
    gVolume = Volume{};
    EXPECT_EQ(RunApplication(Case.Line), Case.Status);
    EXPECT_NE(gConsole.find(Case.Says), std::string::npos) << gConsole;
    EXPECT_EQ(gBank.Reads, 0u);
    EXPECT_TRUE(gVolume.Files.empty());
    EXPECT_TRUE(gVolume.Open.empty());
  }
}

}  // namespace
