// AddSsdtTable of the model: names offered to a callback, the writes and
// overruns it makes, the checksum, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "Guid/KelVrtSsdtFiles.h"
#include "sim/Platform.h"
#include "sim/TextRules.h"
#include "support/BoardBuilders.h"

namespace {

using sim::TraceEvent;

void ExpectLine(const TraceEvent &Actual, const std::string &Expected) {
  // Both sides are parsed, so key order and spacing do not matter; the raw line is printed when
  // they differ.
  EXPECT_EQ(nlohmann::json::parse(sim::ToJsonLine(Actual)), nlohmann::json::parse(Expected)) << sim::ToJsonLine(Actual);
}

// SSDT header, then Name(ABCD, Zero) and Name(EFGH, One): the names sit at
// offsets 37 and 43 and the table is 48 bytes long. The header's checksum is
// deliberately wrong.
constexpr size_t kAbcd = 37, kEfgh = 43, kLength = 48;
std::vector<uint8_t> TinySsdt() {
  // The ACPI table header takes 36 bytes, so the body starts at offset 36. Other constants in the
  // tests depend on this.
  std::vector<uint8_t> T(36, 0);
  std::memcpy(&T[0], "SSDT", 4);
  std::memcpy(&T[10], "KELVRT", 6);
  std::memcpy(&T[16], "TBTEST  ", 8);
  std::memcpy(&T[28], "TEST", 4);
  T[8] = 2;
  T[9] = 0x5A;
  // Each object is six bytes: the Name opcode 0x08, four characters, and the opcode for Zero or
  // One. The names therefore start at 36 + 1 = 37 and 36 + 6 + 1 = 43.
  const uint8_t Body[] = {0x08, 'A', 'B', 'C', 'D', 0x00, 0x08, 'E', 'F', 'G', 'H', 0x01};
  T.reserve(T.size() + sizeof(Body));
  T.insert(T.end(), Body, Body + sizeof(Body));
  // The length is written after the body is appended, so the header's length field holds the full
  // 36 + 12 = 48 bytes.
  uint32_t Length = static_cast<uint32_t>(T.size());
  std::memcpy(&T[4], &Length, 4);
  return T;
}

uint8_t ByteSum(const std::vector<uint8_t> &Bytes) {
  // The sum is kept modulo 256. An ACPI table is valid when all its bytes, the checksum included,
  // add up to zero.
  uint8_t Sum = 0;
  for (uint8_t B : Bytes) Sum = static_cast<uint8_t>(Sum + B);
  return Sum;
}

// What the test callback sees and does: it records each name and hands it
// to Edit with the name's offset in the table.
struct CallbackLog {
  std::vector<std::string> Names;
  std::function<void(UINT8 *Name, size_t Offset)> Edit;
  // Index is the number of names recorded so far, so the mapping holds for one load of the tiny
  // table. A test that loads more than once must clear Names in between, or the first name would
  // be given offset 43.
  size_t NextOffset(size_t Index) const { return Index == 0 ? kAbcd : kEfgh; }
};

BOOLEAN EFIAPI TestCallback(VOID *Unused, UINT8 *Name, VOID *Context) {
  auto *Log = static_cast<CallbackLog *>(Context);
  EXPECT_EQ(Unused, nullptr);
  // Names.size() has to be read before the new name is appended, or the first name would be taken
  // for the second.
  size_t Offset = Log->NextOffset(Log->Names.size());
  // The name has no terminator in the table, hence the explicit length of four. It is copied
  // before Edit runs, so the log holds the text as it was offered.
  Log->Names.emplace_back(reinterpret_cast<const char *>(Name), 4);
  if (Log->Edit) {
    Log->Edit(Name, Offset);
  }
  // The walk goes on after FALSE: both names of the table are offered.
  return FALSE;
}

class SsdtLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three kinds get the same bytes, so a test can load any of them and expect the same
    // offsets. Tests that need a different table change Board_ before Start.
    for (sim::SsdtKind Kind : {sim::SsdtKind::Thunderbolt, sim::SsdtKind::QEvent, sim::SsdtKind::Rtd3}) {
      Board_.Ssdt[Kind].Aml = TinySsdt();
    }
  }
  void Start() {
    // The platform must exist before the scope that makes it the active one. The member order
    // below matters for the same reason: Active_ is declared last and so is destroyed before
    // Platform_.
    Platform_.emplace(Board_);
    Active_.emplace(*Platform_);
  }
  EFI_STATUS Add(const EFI_GUID *File) {
    KEL_VRT_TABLE_PROTOCOL *S = Platform_->Service().Interface();
    return S->AddSsdtTable(S, File, 0, TestCallback, &Log_);
  }
  std::vector<TraceEvent> Lines(sim::TraceOp Op) { return tbtest::EventsWithOp(tbtest::EventList(Platform_->TraceLog()), Op); }
  const std::vector<sim::PublishedSsdt> &Published() { return Platform_->Service().Published(); }

  sim::Board Board_;
  CallbackLog Log_;
  std::optional<sim::Platform> Platform_;
  std::optional<sim::ActivePlatformScope> Active_;
  const std::string kTbGuid = textrules::GuidText(THUNDERBOLT_ACPI_DEVICE_GUID);
};

TEST_F(SsdtLoading, OffersEachNameAndRecordsTheSpanACallChanged) {
  Log_.Edit = [](UINT8 *Name, size_t Offset) {
    if (Offset == kAbcd) {
      std::memcpy(Name, "WXYZ", 4);
    } else {
      // The edit keeps F and G, so the recorded span has to be found by comparing bytes and not by
      // counting changes.
      Name[0] = 'e';  // first and last byte: the span covers the two between
      Name[3] = 'h';
    }
  };
  Start();
  ASSERT_EQ(Add(&THUNDERBOLT_ACPI_DEVICE_GUID), EFI_SUCCESS);
  EXPECT_EQ(Log_.Names, (std::vector<std::string>{"ABCD", "EFGH"}));

  std::vector<sim::TraceOp> Order = tbtest::Ops(tbtest::EventList(Platform_->TraceLog()));
  // The load's own line comes before the writes that its callback makes, and each callback that
  // changed something adds one write line.
  EXPECT_EQ(Order, (std::vector<sim::TraceOp>{sim::TraceOp::AddSsdtTable, sim::TraceOp::SsdtWrite, sim::TraceOp::SsdtWrite}));
  ExpectLine(Lines(sim::TraceOp::AddSsdtTable)[0], R"({"op":"AddSsdtTable","guid":")" + kTbGuid + R"(","status":"Success"})");
  // The bytes are printed in hex: 41424344 is "ABCD" and 5758595A is "WXYZ".
  ExpectLine(Lines(sim::TraceOp::SsdtWrite)[0],
             R"({"op":"SsdtWrite","guid":")" + kTbGuid + R"(","offset":37,"before":"41424344","after":"5758595A"})");
  ExpectLine(Lines(sim::TraceOp::SsdtWrite)[1],
             R"({"op":"SsdtWrite","guid":")" + kTbGuid + R"(","offset":43,"before":"45464748","after":"65464768"})");

  ASSERT_EQ(Published().size(), 1u);
  const sim::PublishedSsdt &Table = Published()[0];
  EXPECT_TRUE(CompareGuid(&Table.Guid, &THUNDERBOLT_ACPI_DEVICE_GUID));
  ASSERT_EQ(Table.Bytes.size(), kLength);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Table.Bytes[kAbcd]), 4), "WXYZ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Table.Bytes[kEfgh]), 4), "eFGh");
  // The table starts with an arbitrary checksum byte of 0x5A, so a zero sum means the checksum was
  // worked out again after the edits.
  EXPECT_EQ(ByteSum(Table.Bytes), 0) << "checksum made valid again";
  // The patches match the two trace lines. The checksum update is not counted as a patch.
  ASSERT_EQ(Table.Patches.size(), 2u);
  EXPECT_EQ(Table.Patches[1].Offset, kEfgh);
  EXPECT_EQ(Table.Patches[1].After, (std::vector<uint8_t>{'e', 'F', 'G', 'h'}));
}

TEST_F(SsdtLoading, WritesPastTheEndAreReportedAndKeptOutOfTheTable) {
  Log_.Edit = [](UINT8 *Name, size_t Offset) {
    if (Offset == kAbcd) {
      // The index works out to 48 - 37 + 2 = 13 bytes from the name, which is table offset 50.
      // Offsets 48 and 49 stay as they were.
      Name[kLength - kAbcd + 2] = 'X';  // third guard byte only
    } else {
      // Seven bytes from offset 43 reach 49. The four letters equal what is there, 0x02 replaces
      // the 0x01 at 47, and Y and Z land at 48 and 49.
      std::memcpy(Name, "EFGH\x02YZ", 7);  // the last table byte, then two beyond
    }
  };
  Start();
  ASSERT_EQ(Add(&THUNDERBOLT_ACPI_DEVICE_GUID), EFI_SUCCESS);

  std::vector<sim::TraceOp> Order = tbtest::Ops(tbtest::EventList(Platform_->TraceLog()));
  // Each call reports at most one overrun here, at the first byte changed beyond the end. For the
  // second call the write inside the table is listed before its overrun.
  EXPECT_EQ(Order, (std::vector<sim::TraceOp>{sim::TraceOp::AddSsdtTable, sim::TraceOp::SsdtOverrun,
                                              sim::TraceOp::SsdtWrite, sim::TraceOp::SsdtOverrun}));
  ExpectLine(Lines(sim::TraceOp::SsdtOverrun)[0], R"({"op":"SsdtOverrun","guid":")" + kTbGuid + R"(","offset":50})");
  ExpectLine(Lines(sim::TraceOp::SsdtWrite)[0],
             R"({"op":"SsdtWrite","guid":")" + kTbGuid + R"(","offset":47,"before":"01","after":"02"})");
  // The guard was restored after the first call, so the second reports its
  // own first byte beyond the end.
  ExpectLine(Lines(sim::TraceOp::SsdtOverrun)[1], R"({"op":"SsdtOverrun","guid":")" + kTbGuid + R"(","offset":48})");

  ASSERT_EQ(Published().size(), 1u);
  // The bytes beyond the end do not make the published table longer; it keeps its 48 bytes, and
  // the one valid edit at offset 47 survives.
  EXPECT_EQ(Published()[0].Bytes.size(), kLength);
  EXPECT_EQ(Published()[0].Bytes[kLength - 1], 0x02);
  EXPECT_EQ(Published()[0].Overruns, (std::vector<uint32_t>{50, 48}));
  EXPECT_EQ(ByteSum(Published()[0].Bytes), 0);
}

TEST_F(SsdtLoading, AnUntouchedTableIsPublishedWithOnlyItsChecksumFixed) {
  Start();
  ASSERT_EQ(Add(&THUNDERBOLTRTD3_ACPI_DEVICE_GUID), EFI_SUCCESS);
  EXPECT_TRUE(Lines(sim::TraceOp::SsdtWrite).empty());
  ASSERT_EQ(Published().size(), 1u);
  EXPECT_EQ(Published()[0].Kind, sim::SsdtKind::Rtd3);
  // The checksum byte is copied from the result so that the comparison covers the rest of the
  // table; the sum below then judges that byte.
  std::vector<uint8_t> Expected = TinySsdt();
  Expected[9] = Published()[0].Bytes[9];
  EXPECT_EQ(Published()[0].Bytes, Expected);
  EXPECT_EQ(ByteSum(Published()[0].Bytes), 0);
}

// A kind the board's firmware holds no file of (its ssdt entry null) is Not
// Found, as a real volume without the file answers; the other kinds load.
TEST_F(SsdtLoading, AFileTheFirmwareLacksIsNotFound) {
  Board_.Ssdt[sim::SsdtKind::QEvent] = sim::SsdtFile{"none in the firmware", {}, true};
  Start();
  EXPECT_EQ(Add(&THUNDERBOLTQEVENT_ACPI_DEVICE_GUID), EFI_NOT_FOUND);
  EXPECT_TRUE(Log_.Names.empty());
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(Lines(sim::TraceOp::AddSsdtTable).back().Status, EFI_NOT_FOUND);
  EXPECT_EQ(Add(&THUNDERBOLT_ACPI_DEVICE_GUID), EFI_SUCCESS);
  EXPECT_EQ(Published().size(), 1u);
}

TEST_F(SsdtLoading, FailedCallsOfferNoNameAndPublishNothing) {
  Board_.Faults = {{sim::FaultCall::AddSsdtTable, std::nullopt, 2, EFI_OUT_OF_RESOURCES}};
  Board_.Ssdt[sim::SsdtKind::Rtd3].Aml.resize(20);  // cut inside the header
  Start();
  const EFI_GUID Unknown = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char *What;
    const EFI_GUID *File;
    EFI_STATUS Status;
    size_t Offered;
  } Cases[] = {
      {"first call works", &THUNDERBOLT_ACPI_DEVICE_GUID, EFI_SUCCESS, 2},
      {"second call: the fault", &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID, EFI_OUT_OF_RESOURCES, 0},
      {"third call: same table now loads", &THUNDERBOLTQEVENT_ACPI_DEVICE_GUID, EFI_SUCCESS, 2},
      {"unknown file", &Unknown, EFI_NOT_FOUND, 0},
      {"malformed table", &THUNDERBOLTRTD3_ACPI_DEVICE_GUID, EFI_VOLUME_CORRUPTED, 0},
      {"no file", nullptr, EFI_INVALID_PARAMETER, 0},
  };
  size_t PublishedSoFar = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Log_.Names.clear();
    EXPECT_EQ(Add(C.File), C.Status);
    EXPECT_EQ(Log_.Names.size(), C.Offered);
    TraceEvent Line = Lines(sim::TraceOp::AddSsdtTable).back();
    EXPECT_EQ(Line.Status, C.Status);
    EXPECT_EQ(Line.HasGuid, C.File != nullptr);
    if (C.File != nullptr) {
      EXPECT_EQ(textrules::GuidText(Line.Guid), textrules::GuidText(*C.File));
    }
    PublishedSoFar += C.Status == EFI_SUCCESS ? 1 : 0;
    EXPECT_EQ(Published().size(), PublishedSoFar);
  }
}

}  // namespace

// A board may give a fault a status that is not an error: the call still
// does nothing but answer it, though the driver reads it as success.
TEST_F(SsdtLoading, AFaultThatIsNotAnErrorStillLoadsNothing) {
  constexpr EFI_STATUS kWarnStaleData = 5;
  for (EFI_STATUS Status : {EFI_SUCCESS, kWarnStaleData}) {
    SCOPED_TRACE(textrules::StatusText(Status));
    Active_.reset();
    Board_.Faults = {{sim::FaultCall::AddSsdtTable, std::nullopt, 1, Status}};
    Start();
    Log_.Names.clear();
    EXPECT_EQ(Add(&THUNDERBOLT_ACPI_DEVICE_GUID), Status);
    EXPECT_TRUE(Log_.Names.empty());
    EXPECT_TRUE(Published().empty());
    EXPECT_EQ(Lines(sim::TraceOp::AddSsdtTable).back().Status, Status);
  }
}
