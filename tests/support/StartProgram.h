// A built program started as a child process with its standard streams set,
// for tests that need what a shell cannot give it portably: a pipe whose
// reader is gone, a file-size limit, a run left going while the test acts.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tbtest {

// Where the child's streams go: a path opened in the child ("" leaves the
// stream as the test's), or for standard output a descriptor (OutFd);
// CloseFd is a descriptor the child closes; FileSizeLimit its RLIMIT_FSIZE.
struct ChildIo {
  std::string In, Out, Err;
  int OutFd = -1;
  int CloseFd = -1;
  rlim_t FileSizeLimit = RLIM_INFINITY;
};

// Starts TB_BINARY_DIR/bin/Program with Args; the caller waits for it.
inline pid_t StartProgram(const std::string &Program, const std::vector<std::string> &Args, const ChildIo &Io) {
  std::vector<std::string> Line = {Program};
  Line.insert(Line.end(), Args.begin(), Args.end());
  const std::string Path = std::string(TB_BINARY_DIR) + "/bin/" + Program;
  pid_t Child = ::fork();
  if (Child == 0) {
    std::vector<char *> Argv;
    for (std::string &Arg : Line) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    if (!Io.In.empty()) ::dup2(::open(Io.In.c_str(), O_RDONLY), STDIN_FILENO);
    if (Io.OutFd >= 0) {
      ::dup2(Io.OutFd, STDOUT_FILENO);
    } else if (!Io.Out.empty()) {
      ::dup2(::open(Io.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    }
    if (!Io.Err.empty()) ::dup2(::open(Io.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    if (Io.CloseFd >= 0) ::close(Io.CloseFd);
    if (Io.FileSizeLimit != RLIM_INFINITY) {
      struct rlimit Limit = {Io.FileSizeLimit, Io.FileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &Limit);
    }
    ::execv(Path.c_str(), Argv.data());
    ::_exit(127);
  }
  return Child;
}

}  // namespace tbtest
