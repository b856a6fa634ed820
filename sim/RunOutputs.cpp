// Reading and writing the CMOS image and the SSDT files of a run.
#include "sim/RunOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCmosSize = 256;

std::string Problem(const std::string &What, int Error) { return What + ": " + std::strerror(Error); }

// All of Bytes to Fd; false with errno set otherwise.
bool WriteAll(int Fd, const std::vector<uint8_t> &Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (N == 0) errno = EIO;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Bytes to Fd, then closes it; a failed write or close is the output's error.
void WriteAndClose(int Fd, const std::vector<uint8_t> &Bytes, const std::string &Label) {
  bool Written = WriteAll(Fd, Bytes);
  int Error = errno;
  if (::close(Fd) != 0 && Written) {
    Written = false;
    Error = errno;
  }
  if (!Written) throw OutputError(Problem(Label + ": cannot be written", Error));
}

bool IsRegularOrMissing(const std::string &Path) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0) return true;
  return S_ISREG(Info.st_mode);
}

}  // namespace

std::array<uint8_t, 256> ReadCmosFile(const std::string &Path) {
  std::error_code Ignored;
  if (fs::is_directory(Path, Ignored)) {
    throw std::runtime_error(Path + ": is a folder; a CMOS image is a file of exactly 256 bytes");
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw std::runtime_error(Path + ": cannot be read");
  }
  // One byte more than a bank tells a long file from a bank.
  std::vector<char> Bytes(kCmosSize + 1);
  In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (In.bad()) {
    throw std::runtime_error(Path + ": cannot be read");
  }
  Bytes.resize(static_cast<size_t>(In.gcount()));
  if (Bytes.size() > kCmosSize) {
    throw std::runtime_error(Path + ": a CMOS image is exactly 256 bytes, this one is longer");
  }
  if (Bytes.size() != kCmosSize) {
    throw std::runtime_error(Path + ": a CMOS image is exactly 256 bytes, this one has " +
                             std::to_string(Bytes.size()));
  }
  std::array<uint8_t, 256> Cmos{};
  for (size_t I = 0; I < Cmos.size(); I++) {
    Cmos[I] = static_cast<uint8_t>(Bytes[I]);
  }
  return Cmos;
}

void WriteCmosFile(const std::string &Path, const std::array<uint8_t, 256> &Cmos) {
  OutputBatch Batch;
  Batch.AddFile(Path, Path, std::vector<uint8_t>(Cmos.begin(), Cmos.end()));
  Batch.Commit();
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> SsdtFiles(const RunResult &Result) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
  for (const PublishedSsdt &Table : Result.Ssdts) Files.push_back({GuidToString(Table.Guid) + ".aml", Table.Bytes});
  return Files;
}

void WriteSsdtFiles(const std::string &Dir, const RunResult &Result) {
  OutputBatch Batch;
  Batch.AddFolder(Dir, Dir, SsdtFiles(Result));
  Batch.Commit();
}

std::string OutputPlaceProblem(const std::string &Path, bool Folder) {
  std::error_code Ignored;
  fs::path Target(Path);
  if (Folder && fs::is_directory(Target, Ignored)) {
    return ::access(Path.c_str(), W_OK | X_OK) == 0 ? "" : Problem("cannot be written to", errno);
  }
  // An existing file is replaced only where it could have been written.
  if (!Folder && fs::exists(Target, Ignored) && ::access(Path.c_str(), W_OK) != 0) {
    return Problem("cannot be written", errno);
  }
  if (!Folder && fs::exists(Target, Ignored) && !IsRegularOrMissing(Path)) return "";
  // The nearest folder that exists must take new entries; on the way to it
  // nothing may be a file.
  fs::path Parent = Target.parent_path();
  while (!Parent.empty() && !fs::exists(Parent, Ignored)) Parent = Parent.parent_path();
  if (Parent.empty()) Parent = ".";
  if (!fs::is_directory(Parent, Ignored)) {
    return std::string(Folder ? "cannot be made" : "cannot be written") + ": " + Parent.string() + " is not a folder";
  }
  if (::access(Parent.c_str(), W_OK | X_OK) != 0) {
    return Problem(std::string(Folder ? "cannot be made" : "cannot be written") + " in " + Parent.string(), errno);
  }
  return "";
}

void OutputBatch::AddFile(const std::string &Label, const std::string &Path, std::vector<uint8_t> Bytes) {
  Files_.push_back({Label, Path, std::move(Bytes), ""});
}

void OutputBatch::AddFolder(const std::string &Label, const std::string &Dir,
                            std::vector<std::pair<std::string, std::vector<uint8_t>>> Files) {
  Folders_.push_back({Label, Dir, std::move(Files)});
}

void OutputBatch::SetStandardOutput(std::string Text) { StandardOutput_ = std::move(Text); }

void OutputBatch::MakeFolders() {
  for (Folder &F : Folders_) {
    // The outermost missing folder is the one to remove on failure.
    fs::path Outermost;
    std::error_code Error;
    for (fs::path P = F.Dir; !P.empty() && !fs::exists(P, Error); P = P.parent_path()) {
      Outermost = P;
      if (P == P.parent_path()) break;
    }
    fs::create_directories(F.Dir, Error);
    if (Error || !fs::is_directory(F.Dir, Error)) {
      throw OutputError(F.Label + ": cannot make the folder: " + (Error ? Error.message() : "not a folder"));
    }
    if (!Outermost.empty()) MadeFolders_.push_back(Outermost.string());
    for (auto &[Name, Bytes] : F.Files) {
      Files_.push_back({F.Label, (fs::path(F.Dir) / Name).string(), std::move(Bytes), ""});
    }
    F.Files.clear();
  }
}

void OutputBatch::Stage(Pending &File) {
  fs::path Target(File.Path);
  fs::path Dir = Target.parent_path().empty() ? fs::path(".") : Target.parent_path();
  std::string Template = (Dir / ("." + Target.filename().string() + ".XXXXXX")).string();
  int Fd = ::mkstemp(Template.data());
  if (Fd < 0) throw OutputError(Problem(File.Label + ": cannot be written", errno));
  File.Temporary = Template;
  // mkstemp makes the file for its owner only; give it what a new file gets.
  mode_t Mask = ::umask(0);
  ::umask(Mask);
  ::fchmod(Fd, 0666 & ~Mask);
  WriteAndClose(Fd, File.Bytes, File.Label);
}

void OutputBatch::Abandon() {
  std::error_code Ignored;
  for (const Pending &File : Files_) {
    if (!File.Temporary.empty()) fs::remove(File.Temporary, Ignored);
  }
  for (const std::string &Dir : MadeFolders_) fs::remove_all(Dir, Ignored);
}

void OutputBatch::Commit() {
  try {
    MakeFolders();
    for (Pending &File : Files_) {
      if (IsRegularOrMissing(File.Path)) Stage(File);
    }
    for (Pending &File : Files_) {
      if (!File.Temporary.empty()) continue;
      int Fd = ::open(File.Path.c_str(), O_WRONLY | O_TRUNC);
      if (Fd < 0) throw OutputError(Problem(File.Label + ": cannot be written", errno));
      WriteAndClose(Fd, File.Bytes, File.Label);
    }
    if (StandardOutput_.has_value()) {
      errno = 0;
      std::fwrite(StandardOutput_->data(), 1, StandardOutput_->size(), stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw OutputError(Problem("standard output: cannot be written", errno ? errno : EIO));
      }
    }
    for (Pending &File : Files_) {
      if (File.Temporary.empty()) continue;
      if (std::rename(File.Temporary.c_str(), File.Path.c_str()) != 0) {
        throw OutputError(Problem(File.Label + ": cannot be put in place", errno));
      }
      File.Temporary.clear();
    }
  } catch (const OutputError &) {
    Abandon();
    throw;
  }
}

}  // namespace sim
