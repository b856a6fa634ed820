// The live bank reader against a model of the extended bank as QEMU's second
// RTC gives it: a 7-bit index (0x98 and 0x18 are one cell), clock registers
// at 0x80-0x8D that tick between reads, and, when asked, another writer
// changing a register while the bank is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "KelVrtPkg/Application/CrumbDump/ExtendedCmosBank.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/IoPort.h"
#include "support/PortFixture.h"
#include "tools/tbcrumbs/LiveBank.h"

namespace {

namespace fs = std::filesystem;

class BankModel : public crumbs::PortIo {
 public:
  std::array<uint8_t, 128> Cells{};
  // Called before each data read with the number of data reads so far.
  std::function<void(BankModel &, unsigned)> OtherWriter;
  unsigned DataReads = 0;
  unsigned DataWrites = 0;
  std::vector<uint8_t> Indexes;

  uint8_t In(uint16_t Port) override {
    if (Port != 0x73) return 0xFF;
    if (OtherWriter) OtherWriter(*this, DataReads);
    DataReads++;
    unsigned Cell = Index_ & 0x7F;
    if (Cell <= 0x0D) Cells[Cell]++;  // the clock moves on
    return Cells[Cell];
  }
  void Out(uint16_t Port, uint8_t Value) override {
    if (Port == 0x72) {
      Index_ = Value;
      Indexes.push_back(Value);
    } else {
      DataWrites++;
    }
  }

 private:
  uint8_t Index_ = 0;
};

BankModel SeededModel() {
  BankModel Model;
  for (unsigned Cell = 0; Cell < 128; Cell++) Model.Cells[Cell] = static_cast<uint8_t>(0x40 + Cell);
  return Model;
}

TEST(LiveBank, ReadsTheUpperRegistersTwiceIntoTheirPlaces) {
  BankModel Model = SeededModel();
  crumbs::LiveRead Read = crumbs::ReadLiveBank(Model);
  EXPECT_EQ(Read.Attempts, 2u);
  EXPECT_EQ(Model.DataReads, 256u);
  EXPECT_EQ(Model.DataWrites, 0u) << "the reader never writes the bank";
  ASSERT_EQ(Model.Indexes.size(), 256u);
  for (unsigned I = 0; I < 256; I++) ASSERT_EQ(Model.Indexes[I], 0x80 + I % 128) << I;
  for (unsigned R = 0; R < 0x80; R++) EXPECT_EQ(Read.Bytes[R], 0) << R;
  // Register r is in image byte r, although the bank has only 128 cells.
  for (unsigned R = 0x8E; R <= 0xFF; R++) EXPECT_EQ(Read.Bytes[R], 0x40 + R - 0x80) << R;
  EXPECT_EQ(Read.Bytes[0x98], 0x58);
  // The ticking clock is no reason to read again; the last read is kept.
  EXPECT_EQ(Read.ChangingClock.size(), 14u);
  EXPECT_EQ(Read.Bytes[0x80], static_cast<uint8_t>(0x40 + 2));
}

TEST(LiveBank, ABankWrittenDuringTheReadIsReadAgainOrRefused) {
  // One write between the first and second read: the third read agrees with
  // the second.
  BankModel Once = SeededModel();
  Once.OtherWriter = [](BankModel &M, unsigned Reads) {
    if (Reads == 128) M.Cells[0x18] = 0;  // 0x98, BreadcrumbEnable
  };
  crumbs::LiveRead Read = crumbs::ReadLiveBank(Once);
  EXPECT_EQ(Read.Attempts, 3u);
  EXPECT_EQ(Read.Bytes[0x98], 0);

  // A writer that never stops: refused, naming the registers.
  BankModel Busy = SeededModel();
  Busy.OtherWriter = [](BankModel &M, unsigned Reads) {
    if (Reads % 128 == 0) M.Cells[0x18]++, M.Cells[0x7F]++;
  };
  try {
    crumbs::ReadLiveBank(Busy);
    ADD_FAILURE() << "a bank that changes on every read was decoded";
  } catch (const crumbs::InputError &E) {
    EXPECT_EQ(std::string(E.what()),
              "the breadcrumb registers changed between reads of the bank (0x98, 0xFF, 3 reads): something else is "
              "writing ports 0x72/0x73; read again when it is idle");
  }
  EXPECT_EQ(Busy.DataReads, 3u * 128);

  // A change outside the area (the status registers) is not one.
  BankModel Status = SeededModel();
  Status.OtherWriter = [](BankModel &M, unsigned Reads) {
    if (Reads == 128) M.Cells[0x0F] = 0, M.Cells[0x1A] = 0;  // 0x8F, and 0x9A, outside the area
  };
  EXPECT_EQ(crumbs::ReadLiveBank(Status).Attempts, 2u);
}

// Ports that answer one value to every read are no bank (a write log that
// answers 0xE9, a floating bus); a bank never written, all zeros, is one.
TEST(LiveBank, PortsThatAnswerOneValueAreNoBank) {
  // Value at every register, Last at 0xFF.
  struct Constant : crumbs::PortIo {
    uint8_t Value, Last, Index = 0;
    explicit Constant(uint8_t V, uint8_t L) : Value(V), Last(L) {}
    explicit Constant(uint8_t V) : Constant(V, V) {}
    uint8_t In(uint16_t) override { return Index == 0xFF ? Last : Value; }
    void Out(uint16_t, uint8_t I) override { Index = I; }
  };
  for (uint8_t Value : {0xE9, 0xFF}) {
    Constant Ports(Value);
    char Expected[64];
    std::snprintf(Expected, sizeof Expected, "every register 0x80-0xFF reads 0x%02X: nothing answers", Value);
    try {
      crumbs::ReadLiveBank(Ports);
      ADD_FAILURE() << "decoded";
    } catch (const crumbs::InputError &E) {
      EXPECT_EQ(std::string(E.what()).rfind(Expected, 0), 0u) << E.what();
    }
  }
  Constant Blank(0);
  EXPECT_EQ(crumbs::ReadLiveBank(Blank).Bytes, crumbs::Bank{});
  // One register apart from the rest, the last one, is a bank.
  Constant Apart(0xFF, 0xFE);
  EXPECT_EQ(crumbs::ReadLiveBank(Apart).Bytes[0xFF], 0xFE);
}

// The shell application (and the QEMU guests' bank reports) and tbcrumbs
// --read-port read the bank alike: the same port accesses in the same order
// on the model's bank, and the same image.
class LiveBankAlike : public PortFixture {};

TEST_F(LiveBankAlike, TheShellApplicationReadsTheBankAsTbcrumbsDoes) {
  struct Seams : crumbs::PortIo {
    uint8_t In(uint16_t Port) override { return IoRead8(Port); }
    void Out(uint16_t Port, uint8_t Value) override { IoWrite8(Port, Value); }
  };
  for (unsigned R = 0; R < 256; R++) Cmos[R] = static_cast<uint8_t>(R ^ 0x5A);
  Activate();
  UINT8 Image[BREADCRUMB_BANK_SIZE];
  ASSERT_TRUE(ReadExtendedCmosBank(Image));
  std::vector<std::string> ShellOps = PortOps();
  Activate();
  Seams Ports;
  crumbs::LiveRead Live = crumbs::ReadLiveBank(Ports);
  EXPECT_EQ(ShellOps, PortOps());
  EXPECT_EQ(ShellOps.size(), 2u * 2 * 128);
  EXPECT_EQ(crumbs::Bank(std::to_array(Image)), Live.Bytes);
  EXPECT_EQ(Live.Bytes[0x98], 0x98 ^ 0x5A);
}

class LiveBankFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "livebank-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  void TearDown() override { fs::remove_all(Dir); }
  fs::path Dir;
};

TEST_F(LiveBankFiles, ThePortDeviceIsRefusedWhenMissingOrNotRoot) {
  struct Case {
    const char *What;
    std::string Path;
    bool Root;
    std::string Message;
  } Cases[] = {
      {"no port device", (Dir / "port").string(), true,
       (Dir / "port").string() + ": missing: the kernel gives no port device (it needs CONFIG_DEVPORT)"},
      {"not root", "/dev/null", false, "--read-port reads I/O ports through /dev/null and must run as root"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    try {
      crumbs::OpenPortDevice(C.Path, C.Root);
      ADD_FAILURE() << "opened";
    } catch (const crumbs::InputError &E) {
      EXPECT_EQ(std::string(E.what()).rfind(C.Message, 0), 0u) << E.what();
    }
  }
}

// The device maps port P to file offset P: on a plain file standing in for
// it, each index lands at offset 0x72 and each data read comes from 0x73,
// so that every register reads the same (and is refused as no bank).
TEST_F(LiveBankFiles, PortDeviceOffsetIsThePort) {
  fs::path Port = Dir / "port";
  std::string Bytes(256, '\0');
  Bytes[0x73] = 0x5A;
  std::ofstream(Port, std::ios::binary) << Bytes;
  std::unique_ptr<crumbs::PortIo> Ports = crumbs::OpenPortDevice(Port.string(), true);
  try {
    crumbs::ReadLiveBank(*Ports);
    ADD_FAILURE() << "decoded";
  } catch (const crumbs::InputError &E) {
    EXPECT_EQ(std::string(E.what()).rfind("every register 0x80-0xFF reads 0x5A", 0), 0u) << E.what();
  }
  Ports.reset();
  std::ifstream In(Port, std::ios::binary);
  std::string After((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_EQ(After.size(), 256u);
  EXPECT_EQ(static_cast<uint8_t>(After[0x72]), 0xFF) << "the index is left at the last register read";
  EXPECT_EQ(After.substr(0, 0x72), Bytes.substr(0, 0x72));
  EXPECT_EQ(After.substr(0x73), Bytes.substr(0x73));
}

TEST_F(LiveBankFiles, TheSavedImageIsTheBankReadBack) {
  BankModel Model = SeededModel();
  crumbs::LiveRead Read = crumbs::ReadLiveBank(Model);
  fs::path Image = Dir / "bank.cmos";
  umask(022);
  ASSERT_EQ(crumbs::SaveBankImage(Read.Bytes, Image.string()), "");
  EXPECT_EQ(fs::file_size(Image), 256u);
  EXPECT_EQ(fs::status(Image).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  crumbs::LoadedBank Loaded = crumbs::LoadBank(Image.string());
  EXPECT_EQ(Loaded.Form, crumbs::BankForm::Image);
  EXPECT_EQ(Loaded.Bytes, Read.Bytes);
  EXPECT_EQ(crumbs::SaveBankImage(Read.Bytes, Dir.string()), Dir.string() + ": is a folder");
  EXPECT_EQ(crumbs::SaveBankImage(Read.Bytes, "/dev/full"), "/dev/full: cannot be written: No space left on device");
}

}  // namespace
