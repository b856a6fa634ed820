// The porting guide's tables of offsets against the layouts the driver is
// compiled with: every member of the table service and every field of the
// main table and of "$AD0", "$A07" and "$AD1" is listed, at its offset and
// width. A field moved in a header and not in the guide fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "package/DecFile.h"
#include "Protocol/KelVrtTable.h"
#include "KelVrtPlatformTables.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include <set>

namespace {

// ExpectRows compares both numbers. Width 0 stands on both sides for the table service, so its
// width check passes there and the offset alone decides.
struct Field {
  unsigned Offset;
  unsigned Width;  // bytes; 0 for a member whose width the guide does not state
};

// The stream is not checked: if the file cannot be opened the text stays empty, and Section then
// reports the heading it failed to find.
std::string Guide() {
  std::ifstream In(std::string(TB_SOURCE_DIR) + "/docs/porting.md");
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The part of the guide from the heading that starts with Title to the next
// heading of the same or a higher level.
std::string Section(const std::string &Text, const std::string &Title) {
  // The added line break ties the title to the start of a line, so the same words inside a
  // paragraph do not match. A heading on the guide's very first line would not be found either.
  std::size_t Start = Text.find("\n" + Title);
  EXPECT_NE(Start, std::string::npos) << Title;
  if (Start == std::string::npos) return "";
  // The position of the first space equals the number of '#' marks. For "## 3. The platform main
  // table" it is 2, so the end mark is "\n## ". A "### " line has a third '#' where that mark has
  // a space, so subsections stay inside the section.
  std::size_t Level = Title.find(' ');
  std::size_t End = Text.find("\n" + Title.substr(0, Level) + " ", Start + 1);
  // A section with no later heading of its level runs to the end of the text.
  return Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

// Rows "| offset | [width |] `Name` |" of a section, by name.
std::map<std::string, Field> Rows(const std::string &Text, bool WithWidth) {
  // A match takes the line break before its row but not the one after it, so the next row can
  // still match. Hex digits must be upper case: a row written otherwise is passed over and shows
  // up in ExpectRows as a missing field.
  std::regex Row(WithWidth ? R"(\n\| (0x[0-9A-F]+|[0-9]+) \| (u8|u16|u32) \| `(\w+)` \|)"
                           : R"(\n\| (0x[0-9A-F]+) \| `(\w+)` \|)");
  std::map<std::string, Field> Found;
  for (std::sregex_iterator It(Text.begin(), Text.end(), Row), End; It != End; ++It) {
    const std::smatch &M = *It;
    // Base 0 lets the prefix choose the base: "0x10" gives 16 and "10" gives 10. A decimal offset
    // must not be padded with zeros, because "010" would be read as octal 8.
    unsigned Offset = static_cast<unsigned>(std::stoul(M[1], nullptr, 0));
    // The pattern admits three type names only, so what is neither u8 nor u16 is u32.
    unsigned Width = WithWidth ? (M[2] == "u8" ? 1u : M[2] == "u16" ? 2u : 4u) : 0u;
    // The name is group 3 with a width column and group 2 without. A name listed twice fails here
    // with the row's text, and the first row is kept.
    EXPECT_TRUE(Found.emplace(M[WithWidth ? 3 : 2], Field{Offset, Width}).second) << M[0];
  }
  return Found;
}

// Equal sizes together with every compiled name being found mean that the two sets of names are
// the same, so an extra row in the guide fails as well as a lacking one.
void ExpectRows(const std::map<std::string, Field> &Listed, const std::map<std::string, Field> &Compiled,
                const std::string &Table) {
  EXPECT_EQ(Listed.size(), Compiled.size()) << Table << ": the guide lists another set of fields";
  for (const auto &[Name, Want] : Compiled) {
    auto Found = Listed.find(Name);
    // Found is dereferenced below, so a lacking name has to end the function. The return leaves
    // this table only; the calling test goes on to its next one.
    ASSERT_NE(Found, Listed.end()) << Table << ": the guide does not list " << Name;
    EXPECT_EQ(Found->second.Offset, Want.Offset) << Table << "." << Name << " offset";
    EXPECT_EQ(Found->second.Width, Want.Width) << Table << "." << Name << " width";
  }
}

// The name is taken from the member's own spelling, so renaming a member in the header also
// requires the new name in the guide.
#define MEMBER(Type, Name) {#Name, Field{static_cast<unsigned>(OFFSET_OF(Type, Name)), 0}}
// sizeof(Type::Name) is not evaluated, so the width is had without an object of the type.
#define FIELD(Type, Name) \
  {#Name, Field{static_cast<unsigned>(OFFSET_OF(Type, Name)), static_cast<unsigned>(sizeof(Type::Name))}}

TEST(PortingGuide, ListsEveryMemberOfTheTableService) {
  ExpectRows(Rows(Section(Guide(), "## 2. The platform table service"), false),
             {MEMBER(KEL_VRT_TABLE_PROTOCOL, MainTable), MEMBER(KEL_VRT_TABLE_PROTOCOL, IoWrite8),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, MmioRead8), MEMBER(KEL_VRT_TABLE_PROTOCOL, MmioRead32),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, MmioWrite8), MEMBER(KEL_VRT_TABLE_PROTOCOL, MmioWrite32),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, PciRead8), MEMBER(KEL_VRT_TABLE_PROTOCOL, PostCode),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, ByteToHexAscii), MEMBER(KEL_VRT_TABLE_PROTOCOL, SetGpio),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, Stall), MEMBER(KEL_VRT_TABLE_PROTOCOL, EventPinToGpe),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, RootPortAslName), MEMBER(KEL_VRT_TABLE_PROTOCOL, GetTablePtr),
              MEMBER(KEL_VRT_TABLE_PROTOCOL, AddSsdtTable)},
             "KEL_VRT_TABLE_PROTOCOL");
}

TEST(PortingGuide, ListsEveryFieldOfTheTables) {
  std::string Text = Guide();
  ExpectRows(Rows(Section(Text, "## 3. The platform main table"), true),
             {FIELD(PLATFORM_MAIN_TABLE, PcieMmioBase), FIELD(PLATFORM_MAIN_TABLE, QEventSelect),
              FIELD(PLATFORM_MAIN_TABLE, CommandPort)},
             "PLATFORM_MAIN_TABLE");
  // The title stops at the closing quote, so the guide may put more words after the signature in
  // the heading.
  ExpectRows(Rows(Section(Text, "### \"$AD0\""), true),
             {FIELD(THUNDERBOLT_TABLE, TbEnable), FIELD(THUNDERBOLT_TABLE, PortTag),
              FIELD(THUNDERBOLT_TABLE, MultiBridgeIndex), FIELD(THUNDERBOLT_TABLE, RootPortDevice),
              FIELD(THUNDERBOLT_TABLE, RootPortFunction), FIELD(THUNDERBOLT_TABLE, ForcePowerGpio),
              FIELD(THUNDERBOLT_TABLE, EventType), FIELD(THUNDERBOLT_TABLE, EventPin),
              FIELD(THUNDERBOLT_TABLE, Rtd3Level), FIELD(THUNDERBOLT_TABLE, Rtd3PowerGpio),
              FIELD(THUNDERBOLT_TABLE, RootPortBus), FIELD(THUNDERBOLT_TABLE, ResourceCommand),
              FIELD(THUNDERBOLT_TABLE, ExitSkipLevel), FIELD(THUNDERBOLT_TABLE, ExitSkipLevelEnable),
              FIELD(THUNDERBOLT_TABLE, ExitSkip)},
             "THUNDERBOLT_TABLE");
  ExpectRows(Rows(Section(Text, "### \"$A07\""), true),
             {FIELD(MULTI_BRIDGE_ENTRY, EntryTag), FIELD(MULTI_BRIDGE_ENTRY, BusBase),
              FIELD(MULTI_BRIDGE_ENTRY, BusLimit)},
             "MULTI_BRIDGE_ENTRY");
  ExpectRows(Rows(Section(Text, "### \"$AD1\""), true), {FIELD(THUNDERBOLT_AUX_TABLE, KeepGpios)},
             "THUNDERBOLT_AUX_TABLE");
}

// The guide's table of the package's facts gives GUIDs for the reader: each
// must be the DEC's, or the INF's FILE_GUID.
TEST(PortingGuide, GivesThePackagesGuids) {
  std::string Facts = Section(Guide(), "## 1. The package in the firmware build");
  std::map<std::string, EFI_GUID> Declared = ReadDecGuids(std::string(TB_SOURCE_DIR) + "/KelVrtPkg/KelVrtPkg.dec");
  std::regex Named(R"(\n\| `(\w+)` \| `KelVrtPkg.dec` [^|]*\| ([0-9A-F-]{36}) \|)");
  unsigned Rows = 0;
  for (std::sregex_iterator It(Facts.begin(), Facts.end(), Named), End; It != End; ++It, ++Rows) {
    auto Found = Declared.find((*It)[1]);
    ASSERT_NE(Found, Declared.end()) << (*It)[1] << " is not in the DEC";
    EXPECT_EQ(textrules::GuidText(Found->second), (*It)[2]) << (*It)[1];
  }
  EXPECT_EQ(Rows, Declared.size()) << "the guide gives every GUID the DEC declares";
  const std::string Dir = std::string(TB_SOURCE_DIR) + "/KelVrtPkg/";
  for (const auto &[Row, Inf] : {std::pair<std::string, std::string>{"driver's FILE_GUID",
                                                                     "Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf"},
                                 {"reference service's FILE_GUID",
                                  "Platform/QemuQ35/TableServiceDxe/KelVrtTableServiceDxe.inf"}}) {
    std::smatch M;
    std::regex Line("\\n\\| " + Row + R"( \|[^|]*\| ([0-9A-F-]{36}) \|)");
    ASSERT_TRUE(std::regex_search(Facts, M, Line)) << Row;
    EXPECT_EQ(M[1], InfFileGuid(Dir + Inf)) << Row;
  }
}

// The guide's table of the names the driver rewrites lists exactly the
// placeholders of the driver's one table, no more and no fewer.
TEST(PortingGuide, ListsEveryPlaceholderTheCallbackRewrites) {
  std::string Table = Section(Guide(), "### The names the driver rewrites");
  std::set<std::string> Listed;
  std::regex Row(R"(\n\| ((?:`[A-Z0-9_]{4}`(?:, )?)+) \|)");
  std::regex Name(R"(`([A-Z0-9_]{4})`)");
  for (std::sregex_iterator It(Table.begin(), Table.end(), Row), End; It != End; ++It) {
    std::string Cell = (*It)[1];
    for (std::sregex_iterator N(Cell.begin(), Cell.end(), Name), NEnd; N != NEnd; ++N) {
      EXPECT_TRUE(Listed.insert((*N)[1]).second) << (*N)[1] << " listed twice";
    }
  }
  std::set<std::string> Compiled;
  for (const SSDT_PLACEHOLDER &Placeholder : SSDT_PLACEHOLDERS) Compiled.insert(Placeholder.Text);
  EXPECT_EQ(Listed, Compiled);
}

// The glossary gives KV's and TORVA's identifiers and mask as the rules
// header has them.
TEST(Glossary, GivesTheSwitchIdentifiersOfTheRulesHeader) {
  std::ifstream In(std::string(TB_SOURCE_DIR) + "/docs/glossary.md");
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Glossary = Text.str();
  const std::map<std::string, UINT32> Constants = {
      {"CHILD_ID_MASK", CHILD_ID_MASK}, {"KV_DEVICE_ID", KV_DEVICE_ID}, {"TORVA_DEVICE_ID", TORVA_DEVICE_ID}};
  for (const auto &[Name, Value] : Constants) {
    std::smatch M;
    ASSERT_TRUE(std::regex_search(Glossary, M, std::regex("`" + Name + " = (0x[0-9A-F]+)`"))) << Name;
    EXPECT_EQ(std::stoul(M[1], nullptr, 16), Value) << Name;
  }
}

}  // namespace
