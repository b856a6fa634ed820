// Tests of the reference table service on the host: the fw_cfg file lookup
// and its capacity edge, the board description's messages, the tables,
// name and pins served, AddSsdtTable's missing files and header length, and
// the DXE driver's reading of its own
// volume (a FREEFORM file's RAW section or a RAW file's body). The q35 ports
// are a small model here (KELVRT_Q35_PORT_MODEL); the log on port 0x402 is
// read back from the host seam's trace.
// The model stands in for the port instructions (as for the sources under test).
#define KELVRT_Q35_PORT_MODEL
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Guid/KelVrtSsdtFiles.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/FwCfg.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/Q35PortIo.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/TableService.h"
#include "sim/ActiveModel.h"
#include "sim/Trace.h"
#include "support/BoardBuilders.h"

extern "C" EFI_STATUS EFIAPI TableServiceDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// ---- The q35 ports: fw_cfg's selector and data, and PCIEXBAR behind
// configuration mechanism #1.

struct FwCfgFile {
  std::string Name;
  std::string Data;
};

struct Q35Model {
  std::vector<FwCfgFile> Files;
  std::string Item;  // what the selected item reads as
  size_t Offset = 0;
  uint32_t ConfigAddress = 0;
} gQ35;

void PutBigEndian(std::string &Out, uint32_t Value, int Bytes) {
  for (int I = Bytes - 1; I >= 0; I--) {
    Out.push_back((char)(Value >> (8 * I)));
  }
}

// The file directory as the device gives it: a big-endian count, then per
// file its size, selector key, reserved word and 56-byte NUL-padded name.
std::string Directory() {
  std::string Out;
  PutBigEndian(Out, (uint32_t)gQ35.Files.size(), 4);
  for (size_t I = 0; I < gQ35.Files.size(); I++) {
    PutBigEndian(Out, (uint32_t)gQ35.Files[I].Data.size(), 4);
    PutBigEndian(Out, (uint32_t)(0x20 + I), 2);
    PutBigEndian(Out, 0, 2);
    std::string Name = gQ35.Files[I].Name;
    Name.resize(56, '\0');
    Out += Name;
  }
  return Out;
}

}  // namespace

VOID PortWrite16(UINT16 Port, UINT16 Value) {
  if (Port != FW_CFG_SELECTOR_PORT) {
    return;
  }
  gQ35.Offset = 0;
  gQ35.Item = Value == 0x19 ? Directory()
              : Value >= 0x20 && Value - 0x20u < gQ35.Files.size() ? gQ35.Files[Value - 0x20].Data
                                                                    : std::string();
}

UINT8 PortRead8(UINT16 Port) {
  if (Port != FW_CFG_DATA_PORT || gQ35.Offset >= gQ35.Item.size()) {
    return 0;
  }
  return (UINT8)gQ35.Item[gQ35.Offset++];
}

VOID PortWrite32(UINT16 Port, UINT32 Value) {
  if (Port == PCI_CONFIG_ADDRESS_PORT) {
    gQ35.ConfigAddress = Value;
  }
}

// Host bridge 0:0.0 register 0x60: PCIEXBAR at 0xB0000000, enabled.
UINT32 PortRead32(UINT16 Port) {
  if (Port != PCI_CONFIG_DATA_PORT) {
    return 0xFFFFFFFF;
  }
  return gQ35.ConfigAddress == 0x80000060 ? 0xB0000001 : 0;
}

namespace {

// q35's window (the model's PCIEXBAR) and a board for it, four lines.
constexpr UINT32 kWindow = 0xB0000000;
const std::string kBoard =
    "platform.pcie_mmio_base=0xB0000000\nroot_port_asl_name=RP21\nthunderbolt.root_port_device=2\n"
    "thunderbolt.root_port_function=1\n";

// What the service wrote to its debug console port while Body ran.
template <typename F>
std::string LogOf(F Body) {
  sim::Trace Trace;
  sim::gActive.TraceLog = &Trace;
  Body();
  sim::gActive.TraceLog = nullptr;
  std::string Text;
  for (const sim::TraceEvent &Event : tbtest::EventList(Trace)) {
    if (Event.Op == sim::TraceOp::PortWrite && Event.Port == FIRMWARE_DEBUG_PORT) {
      Text.push_back((char)Event.Value);
    }
  }
  return Text;
}

// ---- fw_cfg

struct LookupCase {
  const char *What;
  std::vector<FwCfgFile> Files;
  std::string Name;
  size_t Capacity;
  UINTN Size;  // what the read answers
  bool TooLarge;
  std::string Data;  // the buffer's start afterwards
};

TEST(Q35FwCfg, FindsOnlyTheFileOfThatNameAndKeepsToTheBuffer) {
  const std::vector<FwCfgFile> Prefixes = {
      {"opt/kelvrt/boardx", "longer"}, {"opt/kelvrt/boar", "shorter"}, {"opt/kelvrt/board", "right"},
      {"opt/kelvrt/board/more", "below"}};
  const LookupCase Cases[] = {
      {"among names it is a prefix of, and names that are its prefix", Prefixes, "opt/kelvrt/board", 64, 5, false,
       "right"},
      {"a name that is a prefix of files only", Prefixes, "opt/kelvrt/boa", 64, 0, false, "~~~~"},
      {"no file at all", {}, "opt/kelvrt/board", 64, 0, false, "~~~~"},
      {"the last entry of the directory", {{"etc/a", "1"}, {"etc/b", "22"}, {"etc/c", "333"}}, "etc/c", 64, 3, false,
       "333"},
      {"a 55-character name, the longest the directory holds", {{std::string(55, 'n'), "long"}},
       std::string(55, 'n'), 64, 4, false, "long"},
      {"exactly the buffer's size", {{"f", "12345678"}}, "f", 8, 8, false, "12345678"},
      {"one byte over the buffer's size: not read", {{"f", "123456789"}}, "f", 8, 0, true, "~~~~~~~~~"},
  };
  for (const LookupCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    gQ35.Files = Case.Files;
    std::vector<UINT8> Buffer(Case.Capacity + 1, '~');
    BOOLEAN TooLarge = !Case.TooLarge;
    UINTN Size = FwCfgReadFile(Case.Name.c_str(), Buffer.data(), Case.Capacity, &TooLarge);
    EXPECT_EQ(Size, Case.Size);
    EXPECT_EQ(TooLarge != 0, Case.TooLarge);
    EXPECT_EQ(std::string(Buffer.begin(), Buffer.begin() + (long)Case.Data.size()), Case.Data);
  }
}

// The board description's buffer is 4096 bytes: a description of exactly
// that size is read, one byte more is refused by its size.
TEST(Q35FwCfg, BoardDescriptionAtAndOverTheBufferSize) {
  std::string Full = kBoard + "#";
  Full += std::string(4096 - Full.size() - 1, 'x') + "\n";
  ASSERT_EQ(Full.size(), 4096u);
  for (const std::string &Text : {Full, Full + "\n"}) {
    gQ35.Files = {{"opt/kelvrt/board", Text}};
    QEMU_BOARD Board;
    CHAR8 Why[192] = "";
    BOOLEAN Read = ReadBoardFromFwCfg(kWindow, &Board, Why, sizeof(Why));
    EXPECT_EQ(Read != 0, Text.size() == 4096) << Text.size() << " bytes: " << Why;
    if (!Read) {
      EXPECT_STREQ(Why, "opt/kelvrt/board: larger than 4096 bytes");
    } else {
      EXPECT_EQ(Board.Thunderbolt.RootPortFunction, 1);
    }
  }
}

// ---- The board description's messages: the line and the key, the key's
// bytes escaped so that no control byte reaches the log.

TEST(Q35BoardMessages, NameTheLineAndTheKeyEscaped) {
  const std::string Bom = "\xEF\xBB\xBF";
  const struct {
    std::string Text;
    std::string Why;  // empty when the description is read
  } Cases[] = {
      {kBoard + "Bad\x1B[2JKey=1\n", "opt/kelvrt/board line 5, key \"Bad\\x1B[2JKey\": unknown key"},
      {kBoard + "Tb\\Enable\x7F\xC3\xA9=1\n", "opt/kelvrt/board line 5, key \"Tb\\x5CEnable\\x7F\\xC3\\xA9\": unknown key"},
      {"# board\r\n\r\n" + kBoard + "thunderbolt.root_port_device=9\n",
       "opt/kelvrt/board line 7, key \"thunderbolt.root_port_device\": key given twice"},
      {"root_port_asl_name=RP21\nthunderbolt.root_port_device=256\n",
       "opt/kelvrt/board line 2, key \"thunderbolt.root_port_device\": value too large for the field"},
      {kBoard + "  junk\x07  \n", "opt/kelvrt/board line 5, key \"junk\\x07\": not a Key=Value line"},
      {kBoard + " = 5\n", "opt/kelvrt/board line 5: not a Key=Value line"},
      {"multi_bridge.0.bus_base=0\nroot_port_asl_name=RP21\n",
       "opt/kelvrt/board line 1, key \"multi_bridge.0.bus_base\": multi_bridge entry without bus_limit"},
      // The window is the chipset's; the board file's default is another.
      {"root_port_asl_name=RP21\n",
       "opt/kelvrt/board: platform.pcie_mmio_base 0xE0000000 is not the chipset's PCI Express window 0xB0000000"},
      {kBoard + std::string(60, 'K') + "=1\n",
       "opt/kelvrt/board line 5, key \"" + std::string(44, 'K') + "...\": unknown key"},
      {kBoard + std::string(20, '\x01') + "=1\n", [] {
         std::string Why = "opt/kelvrt/board line 5, key \"";
         for (int I = 0; I < 11; I++) {
           Why += "\\x01";
         }
         return Why + "...\": unknown key";
       }()},
      {"", "opt/kelvrt/board: missing or empty"},
      // A leading byte-order mark is nothing; anywhere else it is text.
      {Bom + kBoard, ""},
      {Bom + "\r\n" + kBoard, ""},
      {Bom, "opt/kelvrt/board: missing or empty"},
      {kBoard + Bom + "TbEnable=1\n", "opt/kelvrt/board line 5, key \"\\xEF\\xBB\\xBFTbEnable\": unknown key"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    gQ35.Files = {{"opt/kelvrt/board", Case.Text}};
    QEMU_BOARD Board;
    CHAR8 Why[192] = "";
    BOOLEAN Read = ReadBoardFromFwCfg(kWindow, &Board, Why, sizeof(Why));
    EXPECT_EQ(Read != 0, Case.Why.empty()) << Why;
    if (!Read) {
      EXPECT_EQ(std::string(Why), Case.Why);
    } else {
      EXPECT_EQ(Board.RootPortAslName, 0x31325052u);
    }
  }
}
// ---- The service's SSDTs

// A table of Length bytes whose header says HeaderLength.
std::string Table(uint32_t HeaderLength, size_t Length, char Fill = 'a') {
  std::string T = "SSDT";
  PutBigEndian(T, __builtin_bswap32(HeaderLength), 4);
  T += std::string(28, '\0');
  T.resize(Length < T.size() ? Length : T.size());
  T.resize(Length, Fill);
  return T;
}

// The firmware around the service: boot services, the ACPI table protocol
// keeping what is installed, the loaded image and its firmware volume, whose
// files are FREEFORM with a RAW section, RAW files, or of another type.
struct VolumeFile {
  EFI_FV_FILETYPE Type;
  std::string Body;  // a FREEFORM file's RAW section, or the whole file
};

struct Firmware {
  std::map<std::string, VolumeFile> Volume;  // by GUID bytes
  std::map<std::string, std::string> SsdtReads;  // what the test reader gives, by GUID bytes
  std::vector<std::string> Reads;  // GUIDs the test reader was asked for
  std::vector<std::string> Installed;
  KEL_VRT_TABLE_PROTOCOL *Published = nullptr;
} gFw;

std::string Key(const EFI_GUID *Guid) { return std::string((const char *)Guid, sizeof(EFI_GUID)); }

EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL *, VOID *Buffer, UINTN Size, UINTN *TableKey) {
  gFw.Installed.emplace_back((const char *)Buffer, Size);
  *TableKey = gFw.Installed.size();
  return EFI_SUCCESS;
}
EFI_ACPI_TABLE_PROTOCOL gAcpi = {Install, nullptr};

EFI_STATUS EFIAPI InstallProtocol(EFI_HANDLE *, const EFI_GUID *Protocol, UINT32, VOID *Interface) {
  if (CompareGuid(Protocol, &gKelVrtTableProtocolGuid)) {
    gFw.Published = (KEL_VRT_TABLE_PROTOCOL *)Interface;
  }
  return EFI_SUCCESS;
}

// A file's body into the caller's buffer, as the volume protocol does: what
// does not fit is a warning with the whole size.
EFI_STATUS CopyOut(const std::string &Body, VOID **Buffer, UINTN *Size) {
  UINTN Room = *Size;
  std::memcpy(*Buffer, Body.data(), Body.size() < Room ? Body.size() : Room);
  *Size = Body.size();
  return Body.size() > Room ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *File, EFI_SECTION_TYPE Type,
                              UINTN, VOID **Buffer, UINTN *Size, UINT32 *) {
  auto Found = gFw.Volume.find(Key(File));
  if (Found == gFw.Volume.end() || Found->second.Type != 0x02 || Type != EFI_SECTION_RAW) {
    return EFI_NOT_FOUND;
  }
  return CopyOut(Found->second.Body, Buffer, Size);
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *File, VOID **Buffer, UINTN *Size,
                           EFI_FV_FILETYPE *Type, UINT32 *, UINT32 *) {
  auto Found = gFw.Volume.find(Key(File));
  if (Found == gFw.Volume.end()) {
    return EFI_NOT_FOUND;
  }
  *Type = Found->second.Type;
  return CopyOut(Found->second.Body, Buffer, Size);
}

EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {nullptr, nullptr, ReadFile, ReadSection, nullptr, nullptr, 0, nullptr,
                                         nullptr, nullptr};
int gImageHandle, gVolumeHandle;
EFI_LOADED_IMAGE_PROTOCOL gImage = {};

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Handle == &gImageHandle && CompareGuid(Protocol, &gEfiLoadedImageProtocolGuid)) {
    gImage.DeviceHandle = &gVolumeHandle;
    *Interface = &gImage;
    return EFI_SUCCESS;
  }
  if (Handle == &gVolumeHandle && CompareGuid(Protocol, &gEfiFirmwareVolume2ProtocolGuid)) {
    *Interface = &gVolume;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (!CompareGuid(Protocol, &gEfiAcpiTableProtocolGuid)) {
    return EFI_NOT_FOUND;
  }
  *Interface = &gAcpi;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES MakeBootServices() {
  EFI_BOOT_SERVICES Bs = {};
  Bs.InstallProtocolInterface = InstallProtocol;
  Bs.HandleProtocol = HandleProtocol;
  Bs.LocateProtocol = LocateProtocol;
  return Bs;
}
EFI_BOOT_SERVICES gBootServices = MakeBootServices();

// The reader a platform hands TableServicePublish (the stand-in's built-in
// tables, the DXE driver's volume): here the test's bytes, every call noted.
EFI_STATUS TestReader(const EFI_GUID *File, UINT8 *Buffer, UINTN Capacity, UINTN *Size) {
  gFw.Reads.push_back(Key(File));
  auto Found = gFw.SsdtReads.find(Key(File));
  if (Found == gFw.SsdtReads.end()) {
    return EFI_NOT_FOUND;
  }
  if (Found->second.size() > Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found->second.data(), Found->second.size());
  *Size = Found->second.size();
  return EFI_SUCCESS;
}

struct SsdtFile {
  const EFI_GUID *Guid;
  const char *Name;  // as the log names it
};
const SsdtFile kFiles[] = {
    {&THUNDERBOLT_ACPI_DEVICE_GUID, "THUNDERBOLT_ACPI_DEVICE_GUID"},
    {&THUNDERBOLTQEVENT_ACPI_DEVICE_GUID, "THUNDERBOLTQEVENT_ACPI_DEVICE_GUID"},
    {&THUNDERBOLTRTD3_ACPI_DEVICE_GUID, "THUNDERBOLTRTD3_ACPI_DEVICE_GUID"},
};

QEMU_BOARD ReadBoard(const std::string &Text) {
  gQ35.Files = {{"opt/kelvrt/board", Text}};
  QEMU_BOARD Board;
  CHAR8 Why[192];
  EXPECT_TRUE(ReadBoardFromFwCfg(kWindow, &Board, Why, sizeof(Why))) << Why << " in\n" << Text;
  return Board;
}

KEL_VRT_TABLE_PROTOCOL *Publish(const QEMU_BOARD &Board) {
  gFw = Firmware{};
  KEL_VRT_TABLE_PROTOCOL *Service = nullptr;
  EXPECT_EQ(TableServicePublish(&gBootServices, &Board, &gAcpi, TestReader, &Service), EFI_SUCCESS);
  return Service;
}

// Which SSDT files a board has is what its flash holds: a file the volume
// lacks is answered Not Found for that file alone; the other two are read
// and installed.
TEST(Q35TableService, AFileTheVolumeLacksIsNotFoundForItselfOnly) {
  for (const SsdtFile &Off : kFiles) {
    SCOPED_TRACE(Off.Name);
    KEL_VRT_TABLE_PROTOCOL *Service = Publish(ReadBoard(kBoard));
    for (const SsdtFile &File : kFiles) {
      if (File.Guid != Off.Guid) gFw.SsdtReads[Key(File.Guid)] = Table(36, 36);
    }
    for (const SsdtFile &File : kFiles) {
      EFI_STATUS Status = EFI_SUCCESS;
      std::string Log = LogOf([&] { Status = Service->AddSsdtTable(Service, File.Guid, 0, nullptr, nullptr); });
      bool Lacking = File.Guid == Off.Guid;
      EXPECT_EQ(Status, Lacking ? EFI_NOT_FOUND : EFI_SUCCESS) << File.Name;
      EXPECT_EQ(Log, std::string("KelVrtTableServiceDxe: SSDT file ") + File.Name +
                         (Lacking ? ": Not Found\r\n" : " installed: Success\r\n"));
    }
    EXPECT_EQ(gFw.Installed.size(), 2u);
  }
}

// The service hands out the tables the board has (and no other), the
// board's root-port name and its event pins.
TEST(Q35TableService, ServesTheTablesNameAndPinsOfTheBoard) {
  const struct {
    std::string Text;
    bool Thunderbolt, MultiBridge, Aux;
  } Cases[] = {
      {"", true, false, false},
      {"thunderbolt=null\nmulti_bridge=[]\naux.keep_gpios=1\n", false, true, true},
      {"multi_bridge.0.bus_base=0\nmulti_bridge.0.bus_limit=0xFF\n", true, true, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    QEMU_BOARD Board = ReadBoard(Case.Text + "platform.pcie_mmio_base=0xB0000000\nroot_port_asl_name=RP21\n"
                                             "event_pin_to_gpe.0x40=0x17\n");
    KEL_VRT_TABLE_PROTOCOL *Service = Publish(Board);
    EXPECT_EQ(Service->GetTablePtr(Service, THUNDERBOLT_TABLE_SIGNATURE) != nullptr, Case.Thunderbolt);
    EXPECT_EQ(Service->GetTablePtr(Service, MULTI_BRIDGE_TABLE_SIGNATURE) != nullptr, Case.MultiBridge);
    EXPECT_EQ(Service->GetTablePtr(Service, THUNDERBOLT_AUX_TABLE_SIGNATURE) != nullptr, Case.Aux);
    EXPECT_EQ(Service->GetTablePtr(Service, Signature32('$', 'A', 'D', '2')), nullptr);
    UINT32 Window = Service->MainTable->PcieMmioBase;  // a packed field: read as a value
    EXPECT_EQ(Window, kWindow);
    EXPECT_EQ(Service->RootPortAslName(Service, 2, 1), 0x31325052u);  // "RP21"
    EXPECT_EQ(Service->EventPinToGpe(Service, 0x40), 0x17);
    EXPECT_EQ(Service->EventPinToGpe(Service, 0x41), 0x41);
  }
}

// The table's header length counts (a section may be padded), but never
// past the bytes read, and never below a header.
TEST(Q35TableService, RefusesATableWhoseHeaderLengthIsNotInTheBytesRead) {
  const struct {
    uint32_t HeaderLength;
    size_t Read;
    EFI_STATUS Status;
  } Cases[] = {
      {36, 36, EFI_SUCCESS},           {40, 48, EFI_SUCCESS},          {48, 48, EFI_SUCCESS},
      {49, 48, EFI_VOLUME_CORRUPTED},  {35, 48, EFI_VOLUME_CORRUPTED}, {0, 48, EFI_VOLUME_CORRUPTED},
      {0xFFFFFFFF, 48, EFI_VOLUME_CORRUPTED}, {36, 35, EFI_VOLUME_CORRUPTED},
      {16385, 16384, EFI_VOLUME_CORRUPTED},
  };
  KEL_VRT_TABLE_PROTOCOL *Service = Publish(ReadBoard(kBoard));
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.HeaderLength) + " in " + std::to_string(Case.Read) + " bytes");
    gFw.Installed.clear();
    std::string Bytes = Table(Case.HeaderLength, Case.Read);
    gFw.SsdtReads[Key(&THUNDERBOLT_ACPI_DEVICE_GUID)] = Bytes;
    EFI_STATUS Status = EFI_SUCCESS;
    std::string Log =
        LogOf([&] { Status = Service->AddSsdtTable(Service, &THUNDERBOLT_ACPI_DEVICE_GUID, 0, nullptr, nullptr); });
    EXPECT_EQ(Status, Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      ASSERT_EQ(gFw.Installed.size(), 1u);
      EXPECT_EQ(gFw.Installed[0].size(), Case.HeaderLength);
    } else {
      EXPECT_TRUE(gFw.Installed.empty());
      uint32_t Said = Case.Read >= 36 ? Case.HeaderLength : 0;
      EXPECT_EQ(Log, "KelVrtTableServiceDxe: SSDT file THUNDERBOLT_ACPI_DEVICE_GUID is no ACPI table (header length " +
                         std::to_string(Said) + ", " + std::to_string(Case.Read) +
                         " bytes read): Volume Corrupt\r\n");
    }
  }
}

// ---- The DXE driver: its board, its window and its own volume, whose SSDT
// files may be FREEFORM files with a RAW section or RAW files.

TEST(Q35TableServiceDxe, ReadsEachSsdtFromARawSectionOrARawFile) {
  gQ35.Files = {{"opt/kelvrt/board", kBoard}};
  EFI_SYSTEM_TABLE System = {};
  System.BootServices = &gBootServices;
  gFw = Firmware{};
  std::string Log = LogOf([&] { EXPECT_EQ(TableServiceDxeEntry(&gImageHandle, &System), EFI_SUCCESS); });
  EXPECT_EQ(Log, "KelVrtTableServiceDxe: service published for root port 02.1: Success\r\n");
  ASSERT_NE(gFw.Published, nullptr);
  UINT32 Window = gFw.Published->MainTable->PcieMmioBase;  // a packed field: read as a value
  EXPECT_EQ(Window, 0xB0000000u);

  const std::string Padded = Table(40, 40, '\x01') + std::string(8, '\xFF');
  const struct {
    const char *What;
    VolumeFile File;
    EFI_STATUS Status;
    std::string Installed;
  } Cases[] = {
      {"a FREEFORM file's RAW section, padded", {0x02, Padded}, EFI_SUCCESS, Table(40, 40, '\x01')},
      {"a RAW file's body", {EFI_FV_FILETYPE_RAW, Table(44, 44, '\xA3')}, EFI_SUCCESS, Table(44, 44, '\xA3')},
      {"a file of another type (a driver) without a RAW section", {0x07, Table(36, 36)}, EFI_NOT_FOUND, ""},
      {"a RAW file larger than the service's buffer", {EFI_FV_FILETYPE_RAW, Table(16385, 16385)},
       EFI_BUFFER_TOO_SMALL, ""},
      {"a FREEFORM section larger than the service's buffer", {0x02, Table(16385, 16385)}, EFI_BUFFER_TOO_SMALL,
       ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    gFw.Volume = {{Key(&THUNDERBOLTRTD3_ACPI_DEVICE_GUID), Case.File}};
    gFw.Installed.clear();
    KEL_VRT_TABLE_PROTOCOL *Service = gFw.Published;
    EXPECT_EQ(Service->AddSsdtTable(Service, &THUNDERBOLTRTD3_ACPI_DEVICE_GUID, 0, nullptr, nullptr), Case.Status);
    if (Case.Installed.empty()) {
      EXPECT_TRUE(gFw.Installed.empty());
    } else {
      ASSERT_EQ(gFw.Installed.size(), 1u);
      // Installed with its checksum made valid: all but that byte as read.
      std::string Got = gFw.Installed[0];
      EXPECT_EQ(Got.substr(0, 9) + Got.substr(10), Case.Installed.substr(0, 9) + Case.Installed.substr(10));
    }
    // Another file of the driver is not in this volume.
    EXPECT_EQ(Service->AddSsdtTable(Service, &THUNDERBOLT_ACPI_DEVICE_GUID, 0, nullptr, nullptr), EFI_NOT_FOUND);
  }
}

// Without a readable board description the driver publishes nothing and
// says why, the key's bytes escaped.
TEST(Q35TableServiceDxe, ABadBoardDescriptionPublishesNothingAndSaysWhy) {
  gQ35.Files = {{"opt/kelvrt/board", kBoard + "Key\x1B]0;x\x07=1\n"}};
  EFI_SYSTEM_TABLE System = {};
  System.BootServices = &gBootServices;
  gFw = Firmware{};
  std::string Log = LogOf([&] { EXPECT_EQ(TableServiceDxeEntry(&gImageHandle, &System), EFI_NOT_FOUND); });
  EXPECT_EQ(Log,
            "KelVrtTableServiceDxe: no service: board description opt/kelvrt/board line 5, key "
            "\"Key\\x1B]0;x\\x07\": unknown key\r\n");
  EXPECT_EQ(gFw.Published, nullptr);
}

}  // namespace
