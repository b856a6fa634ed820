// Text forms of the trace: GUIDs in registry form, statuses as %r prints them, JSON lines.
#include <gtest/gtest.h>

#include <string>

#include "sim/Trace.h"
#include "uefi/Print.h"

namespace {

constexpr EFI_GUID mSample = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

TEST(TextForms, GuidToStringUsesRegistryFormUpperCase) {
  EXPECT_EQ(sim::GuidToString(mSample), "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
}

TEST(TextForms, ParseGuidAcceptsEitherCase) {
  for (const char *Text : {"7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B", "7ce88fb3-4bd7-4679-87a8-a8d8dee50d2b"}) {
    SCOPED_TRACE(Text);
    EFI_GUID Guid = {};
    ASSERT_TRUE(sim::ParseGuid(Text, &Guid));
    EXPECT_TRUE(CompareGuid(&Guid, &mSample));
  }
}

TEST(TextForms, ParseGuidRejectsOtherForms) {
  const char *const Bad[] = {
      "",
      "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2",    // short
      "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2BA",  // long
      "7CE88FB3-4BD7-4679-87A8A-8D8DEE50D2B",   // hyphen moved
      "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2G",   // not a digit
      "{7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B}",
      "7CE88FB3 4BD7 4679 87A8 A8D8DEE50D2B",
      "+CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B",
  };
  for (const char *Text : Bad) {
    SCOPED_TRACE(Text);
    EFI_GUID Guid = mSample;
    EXPECT_FALSE(sim::ParseGuid(Text, &Guid));
    EXPECT_TRUE(CompareGuid(&Guid, &mSample)) << "left untouched";
  }
}

TEST(TextForms, StatusToStringMatchesPercentR) {
  const EFI_STATUS Statuses[] = {EFI_SUCCESS,  EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFIERR(35), EFIERR(29),
                                 EFIERR(36),   7,             8,                    0x123456789ULL};
  for (EFI_STATUS Status : Statuses) {
    SCOPED_TRACE(Status);
    CHAR8 Buffer[64];
    AsciiSPrint(Buffer, sizeof(Buffer), "%r", Status);
    EXPECT_EQ(sim::StatusToString(Status), Buffer);
  }
  EXPECT_EQ(sim::StatusToString(EFIERR(29)), "0000001D");
}

TEST(TextForms, ParseStatusNameIsTheInverseForNames) {
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_NOT_FOUND, EFI_ABORTED, EFIERR(35), (EFI_STATUS)7}) {
    SCOPED_TRACE(Status);
    EFI_STATUS Parsed = 12345;
    ASSERT_TRUE(sim::ParseStatusName(sim::StatusToString(Status), &Parsed));
    EXPECT_EQ(Parsed, Status);
  }
  for (const char *Name : {"not found", "NotFound", "0000001D", "", "Not Found "}) {
    SCOPED_TRACE(Name);
    EFI_STATUS Parsed = 12345;
    EXPECT_FALSE(sim::ParseStatusName(Name, &Parsed));
    EXPECT_EQ(Parsed, 12345u);
  }
}

TEST(TextForms, ToJsonLinesWritesOneCompactObjectPerLine) {
  sim::Trace Trace;
  Trace.Add(sim::TraceEvent::PortAccess(sim::TraceOp::PortWrite, 114, 152));
  sim::TraceEvent Log(sim::TraceOp::Log);
  Log.Level = 64;
  Log.Text = std::string("cut \xC3", 5);
  Trace.Add(Log);
  EXPECT_EQ(Trace.ToJsonLines(),
            "{\"op\":\"PortWrite\",\"port\":114,\"value\":152}\n"
            "{\"op\":\"Log\",\"level\":64,\"text\":\"cut \xEF\xBF\xBD\"}\n");
}

}  // namespace
