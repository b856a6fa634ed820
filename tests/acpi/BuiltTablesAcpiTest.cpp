// The built SSDTs, patched by the driver's callback as a board's ready-to-boot
// run would, checked with the ACPI disassembler and interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "KelVrtPkg/Acpi/BuiltinTables.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "sim/TextRules.h"
#include "support/AcpiTableCheck.h"

namespace {

using tbtest::fs::path;

constexpr UINT32 Name32(const char (&Text)[5]) { return Signature32(Text[0], Text[1], Text[2], Text[3]); }

struct PatchRun {
  std::vector<uint8_t> *Table;
  SsdtPatchContext *Context;
};

VOID OfferName(VOID *Context, UINTN Offset) {
  PatchRun *Run = static_cast<PatchRun *>(Context);
  KelVrtThunderboltSsdtCallBack(nullptr, Run->Table->data() + Offset, Run->Context);
}

// What the table service does while it loads a table: walk an unchanged copy,
// let the callback rewrite the table, then make the checksum valid again.
std::vector<uint8_t> PatchTable(const UINT8 *Aml, UINTN Size, SsdtPatchContext *Context) {
  const std::vector<uint8_t> Original(Aml, Aml + Size);
  std::vector<uint8_t> Patched = Original;
  PatchRun Run{&Patched, Context};
  EXPECT_EQ(AmlWalkNames(Original.data(), Original.size(), OfferName, &Run), EFI_SUCCESS);
  tbtest::FixAcpiChecksum(Patched);
  return Patched;
}

struct Board {
  const char *Title;
  const char *RootBridge;  // PCI0, or token 1297's name on a board with several root bridges
  UINT32 Xl11Value;
  UINT32 Xq51Value;
  UINT32 Xq52Value;
  bool QEventTable;
  UINT32 Rtd3Level;
  const char *EventMethod;
  const char *QueryMethods[2];
};

const Board mBoards[] = {
    {"wake pin as _L1A, runtime D3 off", "PCI0", 0x4131, 0, 0, false, 0, "_L1A", {"", ""}},
    {"wake pin as SP1A, runtime D3 on", "PCI0", 0x64131, 0, 0, false, 2, "SP1A", {"", ""}},
    {"query events, runtime D3 on", "PCI0", 0, 0x3034, 0x3134, true, 2, "", {"_Q40", "_Q41"}},
    {"two root bridges, query events, runtime D3 off", "PCI1", 0, 0x3034, 0x3134, true, 1, "", {"_Q40", "_Q41"}},
    {"two root bridges, _L1A, runtime D3 level 255", "PCI1", 0x4131, 0, 0, false, 255, "_L1A", {"", ""}},
};

// The record as the ready-to-boot handler fills it for a root port GP17 at
// device 8 function 1, port tag 1, secondary bus 5.
SsdtPatchContext ContextFor(const Board &Row) {
  SsdtPatchContext Context = {};
  Context.GppxName = Name32("GP17");
  Context.M042Name = Name32("ECM0");
  Context.Xl11Value = Row.Xl11Value;
  Context.Xq51Value = Row.Xq51Value;
  Context.Xq52Value = Row.Xq52Value;
  Context.M334Tag = 1;
  Context.M334Device = 8;
  Context.M334Function = 1;
  Context.M334Bus = 5;
  Context.Rtd3Level = Row.Rtd3Level;
  Context.M334Armed = 1;
  char Bridge[5] = {};
  memcpy(Bridge, Row.RootBridge, 4);
  Context.Pci0Name = strcmp(Row.RootBridge, "PCI0") == 0 ? 0 : Name32(Bridge);
  return Context;
}

// Patches and writes the tables the handler would install, in its order.
std::vector<path> WritePatchedTables(const Board &Row, const path &Dir) {
  SsdtPatchContext Context = ContextFor(Row);
  struct Builtin {
    const char *File;
    const UINT8 *Aml;
    UINTN Size;
    bool Installed;
  } Tables[] = {
      {"thunderbolt.aml", gThunderboltSsdtAml, gThunderboltSsdtAmlSize, true},
      {"qevent.aml", gQEventSsdtAml, gQEventSsdtAmlSize, Row.QEventTable},
      {"rtd3.aml", gRtd3SsdtAml, gRtd3SsdtAmlSize, Row.Rtd3Level > 1},
  };
  std::vector<path> Paths;
  for (const Builtin &Table : Tables) {
    if (Table.Installed) {
      Paths.push_back(Dir / Table.File);
      tbtest::WriteFileBytes(Paths.back(), PatchTable(Table.Aml, Table.Size, &Context));
    }
  }
  return Paths;
}

TEST(BuiltTablesAcpi, PatchedTablesLoadWithTheBoardsNames) {
  ASSERT_TRUE(tbtest::AcpiToolsPresent());
  for (const Board &Row : mBoards) {
    SCOPED_TRACE(Row.Title);
    path Dir = tbtest::MakeTempDir("ssdt");
    tbtest::ThunderboltExpectations Expect;
    Expect.RootBridge = Row.RootBridge;
    Expect.RootPort = "GP17";
    Expect.EventMethod = Row.EventMethod;
    Expect.QueryMethods[0] = Row.QueryMethods[0];
    Expect.QueryMethods[1] = Row.QueryMethods[1];
    Expect.Rtd3 = Row.Rtd3Level > 1;
    if (Expect.Rtd3) {
      Expect.M334 = {1, 8, 1, 5};
    }
    EXPECT_TRUE(tbtest::ThunderboltTablesCheck(WritePatchedTables(Row, Dir), Expect));
    tbtest::fs::remove_all(Dir);
  }
}

// The checker must see the faults it is there for: tables left unpatched
// name a root port the DSDT does not have.
TEST(BuiltTablesAcpi, UnpatchedTablesFailTheCheck) {
  ASSERT_TRUE(tbtest::AcpiToolsPresent());
  path Dir = tbtest::MakeTempDir("ssdt");
  std::vector<path> Tables = {Dir / "thunderbolt.aml"};
  tbtest::WriteFileBytes(Tables[0], {gThunderboltSsdtAml, gThunderboltSsdtAml + gThunderboltSsdtAmlSize});
  tbtest::ThunderboltExpectations Expect;
  Expect.EventMethod = "_L1A";
  ::testing::AssertionResult Result = tbtest::ThunderboltTablesCheck(Tables, Expect);
  EXPECT_FALSE(Result);
  EXPECT_NE(std::string(Result.message()).find("the tables notify (\\_SB.PCI0.GPPX, Zero)"), std::string::npos)
      << Result.message();
  tbtest::fs::remove_all(Dir);
}

// The Thunderbolt table declares M334 first as a four-byte buffer, so the
// callback's write lands on its data; the runtime-D3 table, patched next in
// the same run, only refers to M334 and keeps every byte around it.
TEST(BuiltTablesAcpi, M334IsWrittenOnceIntoTheThunderboltTable) {
  SsdtPatchContext Context = ContextFor(mBoards[1]);
  std::vector<uint8_t> Thunderbolt = PatchTable(gThunderboltSsdtAml, gThunderboltSsdtAmlSize, &Context);
  EXPECT_EQ(Context.M334Armed, 0u);
  const uint8_t Declared[] = {'M', '3', '3', '4', 0x11, 0x07, 0x0A, 0x04, 1, 8, 1, 5};
  EXPECT_NE(std::search(Thunderbolt.begin(), Thunderbolt.end(), std::begin(Declared), std::end(Declared)),
            Thunderbolt.end());

  std::vector<uint8_t> Rtd3 = PatchTable(gRtd3SsdtAml, gRtd3SsdtAmlSize, &Context);
  size_t References = 0;
  for (size_t Index = 36; Index + 12 <= Rtd3.size(); Index++) {
    if (memcmp(&Rtd3[Index], "M334", 4) == 0) {
      References++;
      EXPECT_EQ(memcmp(&Rtd3[Index + 4], &gRtd3SsdtAml[Index + 4], 8), 0) << "at offset " << Index;
    }
  }
  EXPECT_GE(References, 2u);
}

}  // namespace
