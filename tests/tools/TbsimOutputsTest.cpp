// tbsim's outputs never clobber: not another output, not an input, not what
// a link names; a signal, a full pipe, a size limit or too little memory
// leaves no temporary file and no folder it made; a failed run removes only
// what it wrote; the SSDT folder shows the run's own tables; long names and
// permissions are kept; two runs on one history file take turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TbsimRun.h"
#include "support/StartProgram.h"

// AddressSanitizer reserves its shadow memory beyond any address-space
// limit, so a limited run cannot even start under it.
#if defined(__SANITIZE_ADDRESS__)
#define TB_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using tbtest::Outcome;
using tbtest::ReadFile;

const char kSsdtName[] = "2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB.aml";  // the Thunderbolt table's file

class TbsimOutputs : public tbtest::Tbsim {
 protected:
  // Every file of the folder (links as links) with its contents.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> Files;
    for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(Dir_)) {
      if (Entry.path().parent_path() == Dir_ / "io") continue;
      std::string Key = fs::relative(Entry.path(), Dir_).string();
      if (fs::is_symlink(Entry.symlink_status())) {
        Files[Key] = "-> " + fs::read_symlink(Entry.path()).string();
      } else if (fs::is_regular_file(Entry.status())) {
        Files[Key] = ReadFile(Entry.path());
      } else {
        Files[Key] = "(folder)";
      }
    }
    return Files;
  }

  // An SSDT a board may name: the built-in Thunderbolt table, as a run writes it.
  std::string BuiltTable(const std::string &Name) {
    fs::create_directories(Dir_ / "made");
    EXPECT_EQ(Run({"--quiet", "--ssdt-out", At("made")}).Status, 0);
    fs::copy_file(Dir_ / "made" / kSsdtName, Dir_ / Name);
    fs::remove_all(Dir_ / "made");
    return At(Name);
  }
};

// Two outputs on one file, or an output on an input, however the path is
// spelled: refused before the run, and nothing in the folder changes.
TEST_F(TbsimOutputs, OutputsNeverLandOnOneFileOrOnAnInput) {
  std::string Board = Write("board.json", "{}");
  BuiltTable("tb.aml");
  Write("board-ssdt.json", R"({"ssdt": {"thunderbolt": "tb.aml"}})");
  Write("board-ssdt-in-folder.json", std::string(R"({"ssdt": {"thunderbolt": "tables/)") + kSsdtName + "\"}}");
  fs::create_directory(Dir_ / "tables");
  fs::copy_file(Dir_ / "tb.aml", Dir_ / "tables" / kSsdtName);
  Write("exists.txt", "keep me");
  Write("cmos.bin", std::string(256, '\0'));
  fs::create_symlink("exists.txt", Dir_ / "link-to-exists");
  fs::create_symlink("board.json", Dir_ / "link-to-board");
  fs::create_hard_link(Dir_ / "board.json", Dir_ / "hard-board.json");
  fs::create_symlink("tables", Dir_ / "link-to-tables");
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", Dir_ / "link-to-fifo");
  struct Case {
    const char *What;
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::string D = Dir_.string();
  const Case Cases[] = {
      {"trace and enumeration, file not there", {"--trace", At("x"), "--enumeration", At("x")},
       "--trace " + At("x") + " and --enumeration " + At("x") + " name the same file"},
      {"trace and enumeration, file there", {"--trace", At("exists.txt"), "--enumeration", At("exists.txt")},
       "name the same file"},
      {"CMOS bank and enumeration", {"--cmos-out", At("x"), "--enumeration", At("x")}, "name the same file"},
      {"another spelling", {"--trace", At("x"), "--cmos-out", D + "/./io/../x"}, "name the same file"},
      {"through a link", {"--trace", At("link-to-exists"), "--cmos-out", At("exists.txt")}, "name the same file"},
      {"a file of the SSDT folder", {"--ssdt-out", At("tables"), "--trace", At("tables/") + kSsdtName},
       "name the same file"},
      // A named pipe hands each byte to one reader: two writers would mix.
      {"one named pipe", {"--trace", At("fifo"), "--enumeration", At("fifo")},
       "--trace " + At("fifo") + " and --enumeration " + At("fifo") + " name the same file"},
      {"one named pipe through a link", {"--cmos-out", At("link-to-fifo"), "--trace", At("fifo")},
       "name the same file"},
      {"the board", {Board, "--trace", Board}, "--trace " + Board + ": would overwrite the board file"},
      {"the board through a link", {Board, "--enumeration", At("link-to-board")}, "would overwrite the board file"},
      {"the board through a hard link", {Board, "--cmos-out", At("hard-board.json")}, "would overwrite the board file"},
      {"the board by another spelling", {Board, "--trace", D + "/io/../board.json"}, "would overwrite the board file"},
      {"the board as the service's description", {Board, "--service-description", Board},
       "--service-description " + Board + ": would overwrite the board file"},
      {"the description and the trace", {"--service-description", At("x"), "--trace", At("x")}, "name the same file"},
      {"an SSDT file the board names", {At("board-ssdt.json"), "--cmos-out", At("tb.aml")},
       "--cmos-out " + At("tb.aml") + ": would overwrite the thunderbolt SSDT file the board names"},
      {"an SSDT file the board names, by the SSDT folder", {At("board-ssdt-in-folder.json"), "--ssdt-out",
       At("link-to-tables")}, "would overwrite the thunderbolt SSDT file the board names"},
      {"the CMOS image read", {"--cmos-in", At("cmos.bin"), "--trace", At("cmos.bin")},
       "--trace " + At("cmos.bin") + ": would overwrite the --cmos-in file"},
      {"the CMOS image read, as the enumeration", {"--cmos-in", At("cmos.bin"), "--enumeration", At("cmos.bin")},
       "would overwrite the --cmos-in file"},
  };
  std::map<std::string, std::string> Before = Snapshot();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Outcome R = Run(C.Args);
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    EXPECT_EQ(Snapshot(), Before);
  }
}

// Standard output carrying the account or the trace is an output too.
TEST_F(TbsimOutputs, AFileThatIsStandardOutputIsNoOtherOutput) {
  const struct {
    std::vector<std::string> Args;
    const char *Message;
  } Cases[] = {
      {{"--trace", At("out.txt")}, ": is standard output, which carries the account"},
      {{"--trace", "-", "--enumeration", At("out.txt")}, ": is standard output, which carries the trace"},
  };
  for (const auto &C : Cases) {
    Write("out.txt", "before");
    Outcome R = Run(C.Args, At("out.txt"));
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
  }
  // With --quiet standard output carries nothing, and the trace may go there.
  Outcome Quiet = Run({"--quiet", "--trace", At("out.txt")}, At("out.txt"));
  EXPECT_EQ(Quiet.Status, 0) << Quiet.Err;
  EXPECT_EQ(ReadFile(At("out.txt")).rfind("{\"op\":\"HookMessage\"", 0), 0u);
}

// The bank read may be replaced by the bank written: it is read whole
// before the run and replaced in one step, so one file keeps the history.
TEST_F(TbsimOutputs, OneFileKeepsTheBootHistory) {
  ASSERT_EQ(Run({"--cmos-out", At("bank.bin")}).Status, 0);
  for (const char *History : {"  history       1 (record 1) module 0E3B575A", "                2 (record 1) module 0E3B575A"}) {
    Outcome R = Run({"--cmos-in", At("bank.bin"), "--cmos-out", At("bank.bin")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find(History), std::string::npos) << R.Out;
  }
}

// An output given as a symbolic link writes the link's target, the link
// staying a link: to a file there or not yet there, relative or absolute,
// through a chain of links and a linked folder.
TEST_F(TbsimOutputs, ALinkedOutputWritesItsTarget) {
  fs::create_directory(Dir_ / "real");
  fs::create_directory(Dir_ / "links");
  struct Case {
    const char *What;
    std::string Link, Points;  // the link and what it holds
    std::string Target;        // the file that must get the output
    bool TargetExists;
  };
  const Case Cases[] = {
      {"to a file there", "links/a", "../real/a", "real/a", true},
      {"to a file not there yet", "links/b", "../real/b", "real/b", false},
      {"absolute", "links/c", At("real/c"), "real/c", true},
      {"a chain of two", "links/d", "e", "real/e", true},
      {"through a linked folder", "links/f", "../linked-real/f", "real/f", true},
  };
  fs::create_symlink("../real/e", Dir_ / "links" / "e");
  fs::create_symlink("real", Dir_ / "linked-real");
  for (const char *Option : {"--trace", "--cmos-out", "--enumeration"}) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(std::string(Option) + " " + C.What);
      fs::remove(Dir_ / C.Link);
      fs::create_symlink(C.Points, Dir_ / C.Link);
      fs::remove(Dir_ / C.Target);
      if (C.TargetExists) Write(C.Target, "old");
      Outcome R = Run({"--quiet", Option, At(C.Link)});
      ASSERT_EQ(R.Status, 0) << R.Err;
      EXPECT_TRUE(fs::is_symlink(Dir_ / C.Link));
      EXPECT_EQ(fs::read_symlink(Dir_ / C.Link).string(), C.Points);
      std::string Written = ReadFile(At(C.Target));
      EXPECT_TRUE(std::string(Option) == "--cmos-out" ? Written.size() == 256 : Written.size() > 3) << Written;
    }
  }
  // A file of the SSDT folder that is a link.
  fs::create_directory(Dir_ / "ssdt");
  fs::create_symlink("../real/table.aml", Dir_ / "ssdt" / kSsdtName);
  ASSERT_EQ(Run({"--quiet", "--ssdt-out", At("ssdt")}).Status, 0);
  EXPECT_TRUE(fs::is_symlink(Dir_ / "ssdt" / kSsdtName));
  EXPECT_EQ(ReadFile(At("real/table.aml")).rfind("SSDT", 0), 0u);
  EXPECT_TRUE(Temporaries().empty());
}

// A device, or a link to one, is written as the device; /dev/stdout (a
// link to the process's descriptor) writes standard output and stays a
// link. As root, nothing else would stop tbsim from replacing them.
TEST_F(TbsimOutputs, ADeviceIsWrittenAsTheDevice) {
  fs::create_symlink("/dev/null", Dir_ / "null-link");
  const std::vector<std::string> Devices = {"/dev/null", At("null-link")};
  for (const std::string &Device : Devices) {
    for (const char *Option : {"--trace", "--cmos-out", "--enumeration"}) {
      SCOPED_TRACE(std::string(Option) + " " + Device);
      Outcome R = Run({Option, Device});
      EXPECT_EQ(R.Status, 0) << R.Err;
      EXPECT_NE(R.Out.find("Exit boot services"), std::string::npos);
    }
  }
  // A character device loses nothing to a second writer: it may take several outputs.
  Outcome Several = Run({"--trace", "/dev/null", "--cmos-out", At("null-link"), "--enumeration", "/dev/null"});
  EXPECT_EQ(Several.Status, 0) << Several.Err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(Dir_ / "null-link"));
  for (const char *Stdout : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(Stdout);
    bool WasLink = fs::is_symlink(Stdout);
    Outcome Trace = Run({"--quiet", "--trace", Stdout});
    ASSERT_EQ(Trace.Status, 0) << Trace.Err;
    EXPECT_EQ(Trace.Out.rfind("{\"op\":\"HookMessage\"", 0), 0u) << Trace.Out.substr(0, 200);
    EXPECT_EQ(fs::is_symlink(Stdout), WasLink);
    Outcome Enumeration = Run({"--trace", At("t.jsonl"), "--quiet", "--enumeration", Stdout});
    ASSERT_EQ(Enumeration.Status, 0) << Enumeration.Err;
    EXPECT_EQ(Enumeration.Out.rfind("{", 0), 0u);
    // Standard output a pipe, and a file opened to append: written where
    // the descriptor stands, what the file held before kept.
    Write("log", "earlier\n");
    std::string Shell = CommandLine({"--quiet", "--trace", Stdout}) + " | cat > " + tbtest::Quote(At("piped")) +
                        "; " + CommandLine({"--quiet", "--trace", Stdout}) + " >> " + tbtest::Quote(At("log"));
    ASSERT_EQ(std::system(Shell.c_str()), 0);
    EXPECT_EQ(ReadFile(At("piped")), Trace.Out);
    EXPECT_EQ(ReadFile(At("log")), "earlier\n" + Trace.Out);
  }
  EXPECT_TRUE(Temporaries().empty());
}

// Names of 248 to 255 characters are written: the temporary file beside
// them must stay within the name limit. One more is the file system's
// refusal, before the run.
TEST_F(TbsimOutputs, LongestNamesAreWritten) {
  for (size_t Length = 248; Length <= 256; Length++) {
    SCOPED_TRACE(Length);
    std::string Name(Length, 'n');
    for (const char *Option : {"--trace", "--cmos-out"}) {
      Outcome R = Run({"--quiet", Option, At(Name)});
      if (Length <= 255) {
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(fs::exists(Dir_ / Name));
        fs::remove(Dir_ / Name);
      } else {
        EXPECT_EQ(R.Status, 2);
        EXPECT_NE(R.Err.find("File name too long"), std::string::npos) << R.Err;
      }
    }
  }
  EXPECT_TRUE(Temporaries().empty());
}

// A replaced file keeps its permissions; a new one gets what the umask
// gives any new file.
TEST_F(TbsimOutputs, PermissionsAreKept) {
  for (const char *Option : {"--trace", "--cmos-out", "--enumeration"}) {
    SCOPED_TRACE(Option);
    Write("kept", "old");
    fs::permissions(At("kept"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::remove(At("new"));
    ASSERT_EQ(Run({"--quiet", Option, At("kept")}).Status, 0);
    ASSERT_EQ(Run({"--quiet", Option, At("new")}).Status, 0);
    struct stat Kept, New;
    ASSERT_EQ(::stat(At("kept").c_str(), &Kept), 0);
    ASSERT_EQ(::stat(At("new").c_str(), &New), 0);
    EXPECT_EQ(Kept.st_mode & 07777, 0640u);
    mode_t Mask = ::umask(0);
    ::umask(Mask);
    EXPECT_EQ(New.st_mode & 07777, 0666u & ~Mask);
  }
}

// tbsim with standard output a pipe whose reading end is already closed.
int RunIntoClosedPipe(const std::vector<std::string> &Args, const std::string &ErrPath) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return -1;
  ::close(Pipe[0]);
  std::vector<std::string> Line = {"tbsim"};
  Line.insert(Line.end(), Args.begin(), Args.end());
  std::vector<char *> Argv;
  for (std::string &Arg : Line) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  pid_t Child = ::fork();
  if (Child == 0) {
    int Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(Pipe[1], STDOUT_FILENO);
    ::dup2(Err, STDERR_FILENO);
    ::execv(TB_BINARY_DIR "/bin/tbsim", Argv.data());
    ::_exit(127);
  }
  ::close(Pipe[1]);
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

// A closed pipe (SIGPIPE) or a file-size limit (SIGXFSZ) is an output that
// cannot be written: exit 1, no output and no temporary file left.
TEST_F(TbsimOutputs, ClosedPipeAndSizeLimitLeaveNothing) {
  const std::vector<std::string> Files = {"--cmos-out", At("cmos.bin"), "--ssdt-out", At("ssdt")};
  struct Case {
    const char *What;
    std::vector<std::string> Args;
    bool Pipe;          // standard output is a pipe nobody reads any more
    std::string Shell;  // runs before tbsim
    std::string Message;
  };
  const Case Cases[] = {
      {"the trace to a closed pipe", {"--trace", "-"}, true, "", "standard output: cannot be written: Broken pipe"},
      {"the account to a closed pipe", {"--trace", At("t.jsonl")}, true, "",
       "standard output: cannot be written: Broken pipe"},
      {"the trace past the size limit", {"--trace", At("t.jsonl")}, false, "ulimit -f 100; ",
       "--trace " + At("t.jsonl") + ": cannot be written: File too large"},
      {"the enumeration past the size limit", {"--trace", "-", "--enumeration", At("e.json")}, false, "ulimit -f 1; ",
       "--enumeration " + At("e.json") + ": cannot be written: File too large"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Args = C.Args;
    Args.insert(Args.end(), Files.begin(), Files.end());
    int Status;
    std::string Err;
    if (C.Pipe) {
      Status = RunIntoClosedPipe(Args, At("io/stderr"));
      Err = ReadFile(At("io/stderr"));
    } else {
      Outcome R = Run(Args, "/dev/null", C.Shell);
      Status = R.Status;
      Err = R.Err;
    }
    EXPECT_EQ(Status, 1) << Err;
    EXPECT_NE(Err.find(C.Message), std::string::npos) << Err;
    for (const char *Output : {"t.jsonl", "e.json", "cmos.bin", "ssdt"}) EXPECT_FALSE(fs::exists(At(Output))) << Output;
    EXPECT_TRUE(Temporaries().empty());
  }
}

// A run ended by SIGINT, SIGTERM or SIGHUP while its temporary files
// exist (held up writing a pipe nobody opened) leaves none of them.
TEST_F(TbsimOutputs, EndingSignalLeavesNoTemporaryFile) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(Signal));
    std::string Out = At("io/stdout"), Trace = At("t.jsonl"), Cmos = At("cmos.bin"), Fifo = At("fifo");
    pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      int Fd = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(Fd, STDOUT_FILENO);
      ::execl(TB_BINARY_DIR "/bin/tbsim", "tbsim", "--trace", Trace.c_str(), "--cmos-out", Cmos.c_str(),
              "--enumeration", Fifo.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    // The trace's and the bank's temporary files, made before the pipe blocks.
    for (int Wait = 0; Wait < 1000 && Temporaries().size() < 2; Wait++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Temporaries().size(), 2u);
    ::kill(Child, Signal);
    int Raw = 0;
    ASSERT_EQ(::waitpid(Child, &Raw, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Raw) && WTERMSIG(Raw) == Signal) << Raw;
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_FALSE(fs::exists(At("t.jsonl")));
    EXPECT_FALSE(fs::exists(At("cmos.bin")));
  }
}

// tbsim started with Args, standard output to Out, not waited for.
pid_t StartTbsim(const std::vector<std::string> &Args, const std::string &Out, const std::string &Err) {
  tbtest::ChildIo Io;
  Io.Out = Out;
  Io.Err = Err;
  return tbtest::StartProgram("tbsim", Args, Io);
}

// Reads a named pipe to its end, which lets the run writing it go on.
void Drain(const std::string &Fifo) {
  int Fd = ::open(Fifo.c_str(), O_RDONLY);
  char Buffer[4096];
  while (Fd >= 0 && ::read(Fd, Buffer, sizeof Buffer) > 0) {
  }
  if (Fd >= 0) ::close(Fd);
}

// After a run into an --ssdt-out folder, among the names tbsim gives its
// tables the folder holds exactly this run's: an earlier run's table that
// this board does not install is gone, files of other names stay, and a
// run that fails leaves the folder as it was.
TEST_F(TbsimOutputs, TheSsdtFolderShowsThisRunsTables) {
  const std::string Tables = At("tables");
  const std::string Boards = TB_SOURCE_DIR "/boards/";
  auto Listing = [&] {
    std::vector<std::string> Names;
    for (const fs::directory_entry &Entry : fs::directory_iterator(Tables)) {
      Names.push_back(Entry.path().filename().string() + (fs::is_symlink(Entry.symlink_status()) ? " (link)" : ""));
    }
    std::sort(Names.begin(), Names.end());
    return Names;
  };
  const std::string Tb = kSsdtName, Qevent = "4680339A-509A-4241-B3D3-E611D05098BB.aml",
                    Rtd3 = "F5693339-C6EA-438A-8B61-BBD4E6139B2B.aml";
  fs::create_directory(Tables);
  Write("tables/notes.txt", "the user's");
  Write("tables/0000.aml", "not a name tbsim gives");
  Write("elsewhere.aml", "a link's target");
  const struct {
    const char *What;
    std::string Board;
    std::string StandardOutput;  // "/dev/full" makes the run fail
    std::vector<std::string> Expected;
  } Steps[] = {
      {"all three tables", Boards + "default.json", "", {"0000.aml", Tb, Qevent, Rtd3, "notes.txt"}},
      {"a failed run of a board with one", Boards + "controller-silent.json", "/dev/full",
       {"0000.aml", Tb, Qevent, Rtd3, "notes.txt"}},
      {"a board with one", Boards + "controller-silent.json", "", {"0000.aml", Tb, "notes.txt"}},
      {"a board with none, the stale table a link", Boards + "tb-disabled-rtd3.json", "", {"0000.aml", "notes.txt"}},
  };
  for (const auto &Step : Steps) {
    SCOPED_TRACE(Step.What);
    if (std::string(Step.What).find("a link") != std::string::npos) {
      fs::remove(Dir_ / "tables" / Tb);
      fs::create_symlink("../elsewhere.aml", Dir_ / "tables" / Tb);
    }
    std::string Before = ReadFile(Dir_ / "tables" / Tb);
    Outcome R = Run({Step.Board, "--ssdt-out", Tables}, Step.StandardOutput);
    EXPECT_EQ(R.Status, Step.StandardOutput.empty() ? 0 : 1) << R.Err;
    EXPECT_EQ(Listing(), Step.Expected);
    if (!Step.StandardOutput.empty()) {
      EXPECT_EQ(ReadFile(Dir_ / "tables" / Tb), Before);
    }
  }
  EXPECT_EQ(ReadFile(At("tables/notes.txt")), "the user's");
  EXPECT_EQ(ReadFile(At("elsewhere.aml")), "a link's target") << "the stale link goes, not its target";
  // A folder where a table's file would be is refused before the run.
  fs::create_directory(Dir_ / "tables" / Qevent);
  Outcome Folder = Run({"--ssdt-out", Tables});
  EXPECT_EQ(Folder.Status, 1);
  EXPECT_NE(Folder.Err.find("tbsim: --ssdt-out " + Tables + ": " + Tables + "/" + Qevent + " is a folder, not a table"),
            std::string::npos)
      << Folder.Err;
  EXPECT_TRUE(Temporaries().empty());
}

// A run that fails or is ended by a signal while it commits (held up on a
// named pipe, its SSDT folder made and its files staged) removes the
// files and the folders it made, and nothing else: a file someone put in
// the new folder meanwhile stays, and so does its folder.
TEST_F(TbsimOutputs, AFailedRunRemovesOnlyWhatItMade) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  const struct {
    const char *What;
    bool Signal;       // SIGTERM; otherwise standard output is full
    bool SomeoneElse;  // a file is put into the new folder meanwhile
  } Cases[] = {
      {"a full standard output", false, false},
      {"a full standard output, a file put there meanwhile", false, true},
      {"SIGTERM", true, false},
      {"SIGTERM, a file put there meanwhile", true, true},
  };
  const std::string Ssdt = At("new/deeper/ssdt");
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    pid_t Child = StartTbsim({"--ssdt-out", Ssdt, "--cmos-out", At("cmos.bin"), "--enumeration", At("fifo")},
                             C.Signal ? At("io/stdout") : "/dev/full", At("io/stderr"));
    ASSERT_GT(Child, 0);
    // Three tables and the bank staged, then the pipe holds the run.
    for (int Wait = 0; Wait < 1000 && Temporaries().size() < 4; Wait++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Temporaries().size(), 4u);
    if (C.SomeoneElse) Write("new/deeper/ssdt/theirs.txt", "meanwhile");
    if (C.Signal) {
      ::kill(Child, SIGTERM);
    } else {
      Drain(At("fifo"));
    }
    int Raw = 0;
    ASSERT_EQ(::waitpid(Child, &Raw, 0), Child);
    if (C.Signal) {
      EXPECT_TRUE(WIFSIGNALED(Raw) && WTERMSIG(Raw) == SIGTERM) << Raw;
    } else {
      EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 1) << Raw;
      EXPECT_NE(ReadFile(At("io/stderr")).find("standard output: cannot be written"), std::string::npos);
    }
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_FALSE(fs::exists(At("cmos.bin")));
    if (C.SomeoneElse) {
      std::vector<std::string> Left;
      std::error_code Missing;
      for (const fs::directory_entry &Entry : fs::directory_iterator(Ssdt, Missing)) {
        Left.push_back(Entry.path().filename());
      }
      EXPECT_EQ(Left, std::vector<std::string>{"theirs.txt"});
      EXPECT_EQ(ReadFile(At("new/deeper/ssdt/theirs.txt")), "meanwhile");
    } else {
      EXPECT_FALSE(fs::exists(At("new"))) << "every folder the run made is removed";
    }
    fs::remove_all(At("new"));
  }
}

// Two runs on one history file (--cmos-in F --cmos-out F) take turns: the
// second waits while the first, held on a named pipe before its bank is in
// place, still has the file; it then reads the first run's bank, so that
// both boots are recorded.
TEST_F(TbsimOutputs, TwoRunsOnOneHistoryFileTakeTurns) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  ASSERT_EQ(Run({"--quiet", "--cmos-out", At("bank.bin")}).Status, 0);
  auto HistoryCount = [&] { return static_cast<int>(static_cast<unsigned char>(ReadFile(At("bank.bin")).at(0x99))); };
  ASSERT_EQ(HistoryCount(), 0);
  const std::vector<std::string> History = {"--quiet", "--cmos-in", At("bank.bin"), "--cmos-out", At("bank.bin")};
  std::vector<std::string> Held = History;
  Held.insert(Held.end(), {"--enumeration", At("fifo")});
  pid_t First = StartTbsim(Held, "/dev/null", At("io/first.err"));
  for (int Wait = 0; Wait < 1000 && Temporaries().empty(); Wait++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Temporaries().size(), 1u) << "the first run's bank is staged";
  pid_t Second = StartTbsim(History, "/dev/null", At("io/second.err"));
  // Left alone for a while, the second run would be done long before the
  // first one could go on.
  int Raw = 0;
  pid_t Ended = 0;
  for (int Wait = 0; Wait < 50 && Ended == 0; Wait++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ended = ::waitpid(Second, &Raw, WNOHANG);
  }
  EXPECT_EQ(Ended, 0) << "the second run did not wait for the first";
  Drain(At("fifo"));
  ASSERT_EQ(::waitpid(First, &Raw, 0), First);
  EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0) << ReadFile(At("io/first.err"));
  if (Ended == 0) {
    ASSERT_EQ(::waitpid(Second, &Raw, 0), Second);
  }
  EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0) << ReadFile(At("io/second.err"));
  EXPECT_EQ(HistoryCount(), 2) << "both boots are in the history";
  EXPECT_TRUE(Temporaries().empty());
}

// Too little memory is a message and exit 2 (while loading) or 1 (while
// running or writing), never an abort, and leaves nothing behind; the
// limits step from too little to load the board to enough for the run
// (below about 5 MiB the C++ runtime itself cannot start).
TEST_F(TbsimOutputs, TooLittleMemoryIsAMessage) {
#if defined(TB_UNDER_ADDRESS_SANITIZER)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any address-space limit; the host build runs this";
#else
  std::string Lines;
  for (int I = 0; I < 10000; I++) {
    Lines += std::string(I ? "," : "") + "\"PeiCore.Entry(0xFFE8C000) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63]\\n\"";
  }
  std::string Board = Write("big.json", "{\"hook_messages\": [" + Lines + "]}");
  bool SawLoad = false, SawRun = false, SawDone = false;
  for (int Megabytes : {6, 8, 12, 16, 20, 24, 32, 48, 64, 96}) {
    SCOPED_TRACE(std::to_string(Megabytes) + " MiB");
    Outcome R = Run({Board, "--trace", At("t.jsonl"), "--cmos-out", At("cmos.bin")}, "/dev/null",
                    "ulimit -v " + std::to_string(Megabytes * 1024) + "; ");
    if (R.Status == 0) {
      SawDone = true;
      fs::remove(At("t.jsonl"));
      fs::remove(At("cmos.bin"));
      continue;
    }
    EXPECT_TRUE(R.Status == 1 || R.Status == 2) << R.Status << " " << R.Err;
    EXPECT_NE(R.Err.find("out of memory"), std::string::npos) << R.Err;
    (R.Status == 2 ? SawLoad : SawRun) = true;
    EXPECT_FALSE(fs::exists(At("t.jsonl")));
    EXPECT_FALSE(fs::exists(At("cmos.bin")));
    EXPECT_TRUE(Temporaries().empty());
  }
  EXPECT_TRUE(SawLoad) << "no limit fell in the loading";
  EXPECT_TRUE(SawRun) << "no limit fell in the run";
  EXPECT_TRUE(SawDone) << "no limit was enough";
#endif
}

}  // namespace
