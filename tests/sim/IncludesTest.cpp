// The model's place among the host sources: sim/ is built on the package
// (KelVrtPkg/) and on itself, and the tools are built on sim/, never the
// other way round. Every quoted include of a sim/ file must name a file of
// sim/ or of the package, as the build's include paths find it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The file a quoted include names: from the source root, or from the
// package's public include folder. Empty when neither has it.
fs::path Resolve(const fs::path &Root, const std::string &Name) {
  for (const fs::path &Base : {Root, Root / "KelVrtPkg" / "Include"}) {
    if (fs::exists(Base / Name)) return fs::weakly_canonical(Base / Name);
  }
  return {};
}

bool IsUnder(const fs::path &File, const fs::path &Folder) {
  std::string Prefix = Folder.string() + "/";
  return File.string().compare(0, Prefix.size(), Prefix) == 0;
}

TEST(SimIncludes, OnlyThePackageAndItself) {
  const fs::path Root = fs::canonical(TB_SOURCE_DIR);
  const std::regex Quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> Outside;
  size_t Files = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Root / "sim")) {
    std::string Extension = Entry.path().extension().string();
    if (Extension != ".h" && Extension != ".cpp") continue;
    Files++;
    std::ifstream In(Entry.path());
    std::string Line;
    while (std::getline(In, Line)) {
      std::smatch M;
      if (!std::regex_search(Line, M, Quoted)) continue;
      fs::path Target = Resolve(Root, M[1]);
      if (Target.empty() || !(IsUnder(Target, Root / "sim") || IsUnder(Target, Root / "KelVrtPkg"))) {
        Outside.push_back(Entry.path().filename().string() + ": " + M[1].str());
      }
    }
  }
  EXPECT_GT(Files, 20u);
  EXPECT_TRUE(Outside.empty()) << ::testing::PrintToString(Outside);
}

}  // namespace
