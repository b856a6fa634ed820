// The cross-reference reader: which entries a key gives, and how names from
// it are shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tbcrumbs/BankInput.h"
#include "tools/tbcrumbs/GuidXref.h"

namespace {

std::vector<std::string> Names(const crumbs::GuidXref &Xref, const std::string &Guid) {
  std::vector<std::string> Found;
  for (const crumbs::XrefEntry *Entry : Xref.Match(*crumbs::GuidKeyOf(Guid))) Found.push_back(Entry->Name);
  return Found;
}

// Two GUIDs of one key (the last two bytes swapped keep the sum), names
// that are prefixes of one another, a name listed twice, and an entry of
// another key between them.
TEST(GuidXref, AKeyGivesEachNameOnceInFileOrder) {
  const std::string A = "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B";
  const std::string Twin = "0E3B575A-EC34-4CD8-BB81-EE98EA295B1E";
  const std::string Near = "0E3B575A-EC34-4CD8-BB81-EE98EA291E5C";  // same prefix, sum one higher
  crumbs::GuidXref Xref = crumbs::GuidXref::Parse(A + " DxeCore\n" + Near + " Other\n" + Twin + " Dxe\n" + A +
                                                      " DxeCore\n" + Twin + " DxeCoreX\n",
                                                  "x");
  EXPECT_EQ(Xref.Size(), 5u);
  EXPECT_EQ(Names(Xref, A), (std::vector<std::string>{"DxeCore", "Dxe", "DxeCoreX"}));
  EXPECT_EQ(Names(Xref, Twin), Names(Xref, A));
  EXPECT_EQ(Names(Xref, Near), (std::vector<std::string>{"Other"}));
  EXPECT_TRUE(Names(Xref, "11111111-EC34-4CD8-BB81-EE98EA291E5B").empty());

  // Many names of one key: all of them, in order (the reader once compared
  // each with every one before it).
  std::string Many;
  for (int I = 0; I < 100000; I++) Many += A + " Module" + std::to_string(I) + "\n";
  std::vector<std::string> Found = Names(crumbs::GuidXref::Parse(Many, "many"), A);
  ASSERT_EQ(Found.size(), 100000u);
  EXPECT_EQ(Found.front(), "Module0");
  EXPECT_EQ(Found.back(), "Module99999");
}

TEST(GuidXref, NamesAndTokensAreShownEscapedAndCut) {
  struct Case {
    std::string Text, Name, Token;
  } Cases[] = {
      {"Dxe", "Dxe", "\"Dxe\""},
      {"a\x1b[2Jb\x07", "a\\x1B[2Jb\\x07", "\"a\\x1B[2Jb\\x07\""},
      {"tab\there\r", "tab\\x09here\\x0D", "\"tab\\x09here\\x0D\""},
      {"del\x7f, \xc3\xa9, back\\slash", "del\\x7F, \\xC3\\xA9, back\\\\slash", "\"del\\x7F, \\xC3\\xA9, back\\\\slash\""},
      {std::string(64, 'n'), std::string(64, 'n'), "\"" + std::string(40, 'n') + "...\" (64 characters)"},
      {std::string(65, 'n'), std::string(64, 'n') + "... (65 characters)", "\"" + std::string(40, 'n') + "...\" (65 characters)"},
      {std::string(40, 't'), std::string(40, 't'), "\"" + std::string(40, 't') + "\""},
      {std::string(39, 't') + "\x01" + "u", std::string(39, 't') + "\\x01u", "\"" + std::string(39, 't') + "\\x01...\" (41 characters)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(crumbs::ShownName(C.Text), C.Name);
    EXPECT_EQ(crumbs::Quoted(C.Text), C.Token);
  }
}

}  // namespace
