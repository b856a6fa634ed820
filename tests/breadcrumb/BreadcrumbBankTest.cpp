// The bank readers' one rule (BreadcrumbBank.h): the read policy on a bank
// that another writer changes while it is read, and the QEMU boots' scripts
// (e2e/host/Bank.py) naming the same registers as the header and the store.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbBank.h"

namespace {

// The bank as QEMU's second clock gives it: 128 cells behind a 7-bit index.
// Writer, when set, runs before each register read with the number of the
// read (1 for the first pass over the bank) and the register.
struct BankModel {
  std::array<uint8_t, 128> Cells{};
  std::function<void(BankModel &, unsigned Read, unsigned Register)> Writer;
  std::vector<unsigned> Registers;  // every register read, in order

  UINT8 operator()(UINT8 Register) {
    unsigned Read = static_cast<unsigned>(Registers.size()) / 128 + 1;
    if (Writer) Writer(*this, Read, Register);
    Registers.push_back(Register);
    return Cells[Register & 0x7F];
  }
};

// A write to Register just before pass Read takes it, for each Read given.
std::function<void(BankModel &, unsigned, unsigned)> WriteBefore(unsigned Register, std::vector<unsigned> Reads) {
  return [=](BankModel &M, unsigned Read, unsigned At) {
    for (unsigned R : Reads) {
      if (R == Read && At == Register) M.Cells[Register & 0x7F] = static_cast<uint8_t>(M.Cells[Register & 0x7F] + 1);
    }
  };
}

TEST(BreadcrumbBank, TwoReadsInARowMustAgreeOnTheAreaAlone) {
  struct Case {
    const char *What;
    std::function<void(BankModel &, unsigned, unsigned)> Writer;
    UINTN Reads;
    bool Agreed;
  } Cases[] = {
      {"nothing writes", nullptr, 2, true},
      {"BreadcrumbEnable written between the first two reads", WriteBefore(0x98, {2}), 3, true},
      {"the last file-name byte of record 3, the same", WriteBefore(0xFE, {2}), 3, true},
      {"written again before the third read", WriteBefore(0x90, {2, 3}), 3, false},
      // Outside the area: the clock, and 0x9A-0x9F between the area's runs.
      {"the clock ticks", [](BankModel &M, unsigned, unsigned At) { if (At < 0x8E) M.Cells[At & 0x7F]++; }, 2, true},
      {"0x9A and 0x9F written", [](BankModel &M, unsigned, unsigned At) { if (At == 0x9A || At == 0x9F) M.Cells[At & 0x7F]++; }, 2, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    BankModel Model;
    for (unsigned Cell = 0; Cell < 128; Cell++) Model.Cells[Cell] = static_cast<uint8_t>(0x40 + Cell);
    Model.Writer = C.Writer;
    UINT8 Image[BREADCRUMB_BANK_SIZE], Previous[BREADCRUMB_BANK_SIZE];
    UINTN Reads = 0;
    EXPECT_EQ(ReadBreadcrumbBank(Model, Image, Previous, &Reads), C.Agreed);
    EXPECT_EQ(Reads, C.Reads);
    ASSERT_EQ(Model.Registers.size(), 128 * Reads);
    for (unsigned I = 0; I < Model.Registers.size(); I++) ASSERT_EQ(Model.Registers[I], 0x80 + I % 128) << I;
    EXPECT_EQ(Model.Registers.back(), BREADCRUMB_BANK_INDEX_LEFT);
    // The last read is kept, the one before beside it; 0x00-0x7F are 0.
    for (unsigned R = 0; R < 0x80; R++) ASSERT_EQ(Image[R], 0) << R;
    for (unsigned R = 0x80; R < 0x100; R++) ASSERT_EQ(Image[R], Model.Cells[R & 0x7F]) << R;
    EXPECT_EQ(SameBreadcrumbArea(Image, Previous), C.Agreed);
  }
}

std::vector<unsigned> Range(unsigned First, unsigned End) {
  std::vector<unsigned> Registers;
  for (unsigned R = First; R < End; R++) Registers.push_back(R);
  return Registers;
}

// What the boots' scripts write into a bank, read back from it and compare
// is the header's and the store's registers.
TEST(BreadcrumbBank, TheBootScriptsNameTheSameRegisters) {
  std::string Command = std::string(TB_PYTHON3) + " " + TB_SOURCE_DIR + "/tests/breadcrumb/BankScriptFacts.py";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Output;
  char Chunk[4096];
  for (size_t Got; (Got = fread(Chunk, 1, sizeof Chunk, Pipe)) > 0;) Output.append(Chunk, Got);
  ASSERT_EQ(pclose(Pipe), 0) << Output;
  nlohmann::json Facts = nlohmann::json::parse(Output);

  EXPECT_EQ(Facts["bank_size"], BREADCRUMB_BANK_SIZE);
  EXPECT_EQ(Facts["first_register"], BREADCRUMB_BANK_FIRST_READ);
  EXPECT_EQ(Facts["enable"], CMOS_BREADCRUMB_ENABLE);
  EXPECT_EQ(Facts["history_count"], CMOS_HISTORY_COUNT);
  EXPECT_EQ(Facts["record_size"], BREADCRUMB_RECORD_SIZE);
  ASSERT_EQ(Facts["records"].size(), BREADCRUMB_HISTORY_DEPTH + 1u);
  for (unsigned Record = 0; Record <= BREADCRUMB_HISTORY_DEPTH; Record++) {
    std::vector<unsigned> Registers;
    for (unsigned Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) Registers.push_back(BreadcrumbRegister(Record, Byte));
    EXPECT_EQ(Facts["records"][Record].get<std::vector<unsigned>>(), Registers) << "record " << Record;
  }
  // A power cycle carries the whole area over, and what lies between its runs.
  EXPECT_EQ(Facts["area_first"], BREADCRUMB_AREA_LOW_FIRST);
  EXPECT_EQ(Facts["carried"].get<std::vector<unsigned>>(), Range(BREADCRUMB_AREA_LOW_FIRST, BREADCRUMB_BANK_SIZE));
}

}  // namespace
