// Tests of the reference table service on the host: the fw_cfg file lookup
// and its capacity edge, the board description's messages, AddSsdtTable's
// file flags and header length, and the DXE driver's reading of its own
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

const std::string kBoard = "RootPortAslName=RP21\nRootPortDevice=2\nRootPortFunction=1\nCommandPort=0x200\n";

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
    BOOLEAN Read = ReadBoardFromFwCfg(&Board, Why, sizeof(Why));
    EXPECT_EQ(Read != 0, Text.size() == 4096) << Text.size() << " bytes: " << Why;
    if (!Read) {
      EXPECT_STREQ(Why, "opt/kelvrt/board: larger than 4096 bytes");
    } else {
      EXPECT_EQ(Board.CommandPort, 0x200);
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
      {"# board\r\n\r\n" + kBoard + "RootPortDevice=99\n",
       "opt/kelvrt/board line 7, key \"RootPortDevice\": key given twice"},
      {"RootPortAslName=RP21\nRootPortDevice=32\n", "opt/kelvrt/board line 2, key \"RootPortDevice\": value too large for the field"},
      {kBoard + "  junk\x07  \n", "opt/kelvrt/board line 5, key \"junk\\x07\": not a Key=Value line"},
      {kBoard + " = 5\n", "opt/kelvrt/board line 5: not a Key=Value line"},
      {"RootPortAslName=RP21\nRootPortDevice=2\nCommandPort=1\n",
       "opt/kelvrt/board: key RootPortFunction: required key missing"},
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
    BOOLEAN Read = ReadBoardFromFwCfg(&Board, Why, sizeof(Why));
    EXPECT_EQ(Read != 0, Case.Why.empty()) << Why;
    if (!Read) {
      EXPECT_EQ(std::string(Why), Case.Why);
    } else {
      EXPECT_EQ(Board.RootPortAslName, 0x31325052u);
    }
  }
}
}  // namespace
