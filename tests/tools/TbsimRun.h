// Running the built tbsim as a user does, in a folder of its own: its exit
// status, standard output and standard error.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tbtest {

namespace fs = std::filesystem;

struct Outcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

inline std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

inline std::string Quote(const std::string &Arg) {
  std::string Quoted = "'";
  for (char C : Arg) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

// A fresh folder for each test, with io/ for the captured streams.
class Tbsim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::path(::testing::TempDir()) / "tbsim-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir_ = Template;
    fs::create_directory(Dir_ / "io");
  }
  void TearDown() override { fs::remove_all(Dir_); }

  std::string Write(const std::string &Name, const std::string &Text) {
    fs::path Path = Dir_ / Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path.string();
  }

  std::string At(const std::string &Name) const { return (Dir_ / Name).string(); }

  // tbsim with Args, quoted for the shell.
  static std::string CommandLine(const std::vector<std::string> &Args) {
    std::string Command = Quote(TB_BINARY_DIR "/bin/tbsim");
    for (const std::string &Arg : Args) Command += " " + Quote(Arg);
    return Command;
  }

  // Standard output goes to StandardOutput when given (for a full device);
  // Shell runs first in the same shell (a limit: "ulimit -f 0; ").
  Outcome Run(const std::vector<std::string> &Args, const std::string &StandardOutput = "",
              const std::string &Shell = "") const {
    return RunIn("", Args, StandardOutput, Shell);
  }

  // The same, started in the folder WorkingDir (the current one when empty).
  Outcome RunIn(const std::string &WorkingDir, const std::vector<std::string> &Args,
                const std::string &StandardOutput = "", const std::string &Shell = "") const {
    std::string Command = (WorkingDir.empty() ? "" : "cd " + Quote(WorkingDir) + " && ") + Shell + CommandLine(Args);
    fs::path Out = StandardOutput.empty() ? Dir_ / "io" / "stdout" : fs::path(StandardOutput);
    fs::path Err = Dir_ / "io" / "stderr";
    Command += " >" + Quote(Out.string()) + " 2>" + Quote(Err.string()) + " </dev/null";
    int Raw = std::system(Command.c_str());
    Outcome Result;
    Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    Result.Out = StandardOutput.empty() ? ReadFile(Out) : "";
    Result.Err = ReadFile(Err);
    return Result;
  }

  // Files whose names begin with '.' (what a temporary file is named) in
  // the test's folder and below.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> Found;
    for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(Dir_)) {
      if (Entry.path().filename().string()[0] == '.') Found.push_back(Entry.path().string());
    }
    return Found;
  }

  fs::path Dir_;
};

}  // namespace tbtest
