// Reading the CMOS image, the SSDT files of a run, and the batch that writes
// a run's outputs all or none.
#include "sim/RunOutputs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/SsdtKinds.h"
#include "sim/TextRules.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCmosSize = 256;

std::string Problem(const std::string &What, int Error) { return What + ": " + std::strerror(Error); }

// Bytes to Fd, then closes it; a failed write or close is the output's error.
void WriteAndClose(int Fd, const std::vector<uint8_t> &Bytes, const std::string &Label) {
  bool Written = WriteAll(Fd, Bytes.data(), Bytes.size());
  // Saved at once, because the close below may overwrite errno.
  int Error = errno;
  // Close can report a write error the system had held back. It counts only when the writes
  // succeeded, so the first failure is the one reported; the descriptor is closed before the throw
  // in either case.
  if (::close(Fd) != 0 && Written) {
    Written = false;
    Error = errno;
  }
  if (!Written) throw OutputError(Problem(Label + ": cannot be written", Error));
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
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so it passes
  // here and is judged by its length below.
  if (In.bad()) {
    throw std::runtime_error(Path + ": cannot be read");
  }
  // A 100-byte file leaves 100 bytes here, a full bank 256, and a file of 300 or more bytes 257,
  // which the next check refuses.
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

FileLock::FileLock(const std::string &Path) {
  for (;;) {
    int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) return;
    struct stat Held, Named;
    while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(Fd, &Held) != 0 || !S_ISREG(Held.st_mode)) {
      ::close(Fd);
      return;
    }
    // The run before put a new file in place while this one waited.
    if (::stat(Path.c_str(), &Named) == 0 && Named.st_dev == Held.st_dev && Named.st_ino == Held.st_ino) {
      Fd_ = Fd;
      return;
    }
    ::close(Fd);
  }
}

FileLock::~FileLock() {
  if (Fd_ >= 0) ::close(Fd_);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> SsdtFiles(const RunResult &Result) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
  for (const PublishedSsdt &Table : Result.Ssdts) {
    Files.push_back({textrules::GuidText(Table.Guid) + ".aml", Table.Bytes});
  }
  return Files;
}

std::vector<std::string> SsdtFileNames() {
  std::vector<std::string> Names;
  for (SsdtKind Kind : kSsdtKinds) {
    Names.push_back(textrules::GuidText(SsdtGuidOfKind(Kind)) + ".aml");
  }
  return Names;
}

std::string OutputPlaceProblem(const std::string &Path, bool Folder) {
  std::error_code Ignored;
  fs::path Target(Path);
  if (!Folder) {
    std::string Why;
    std::optional<OutputTarget> Where = ResolveOutput(Path, &Why);
    if (!Where.has_value()) return Why;
    // The descriptor is already open, so no folder on any path matters.
    if (Where->How == OutputTarget::Kind::Descriptor) return "";
    // An existing file is replaced only where it could have been written.
    if (Where->Exists && ::access(Where->Path.c_str(), W_OK) != 0) return Problem("cannot be written", errno);
    // A device is opened where it is and never renamed over, so its folder need not take new
    // entries.
    if (Where->How == OutputTarget::Kind::Device) return "";
    // From here on the resolved path counts, since the temporary file goes beside it and not
    // beside a link to it.
    Target = Where->Path;
  } else if (fs::is_directory(Target, Ignored)) {
    // Making an entry in a folder takes both write and search permission, hence the two flags.
    return ::access(Path.c_str(), W_OK | X_OK) == 0 ? "" : Problem("cannot be written to", errno);
  }
  // The nearest folder that exists must take new entries; on the way to it
  // nothing may be a file.
  fs::path Parent = Target.parent_path();
  while (!Parent.empty() && !fs::exists(Parent, Ignored)) Parent = Parent.parent_path();
  // A bare name such as "out.bin" has an empty parent path, which means the current folder.
  if (Parent.empty()) Parent = ".";
  // For the folder "a/b/c" where "a/b" is a regular file, the walk stops at "a/b" because it
  // exists, and this check names it.
  if (!fs::is_directory(Parent, Ignored)) {
    return std::string(Folder ? "cannot be made" : "cannot be written") + ": " + Parent.string() + " is not a folder";
  }
  if (::access(Parent.c_str(), W_OK | X_OK) != 0) {
    return Problem(std::string(Folder ? "cannot be made" : "cannot be written") + " in " + Parent.string(), errno);
  }
  return "";
}

namespace {

// A temporary file beside Target with the permissions the target has (or a
// new file gets), remembered for removal if a signal ends the run.
int StageTemporary(const OutputTarget &Target, const std::string &Label, std::string *Temporary) {
  int Fd = OpenTemporaryBeside(Target, 0666, Temporary);
  if (Fd < 0) throw OutputError(Problem(Label + ": cannot be written", errno));
  return Fd;
}

void RemoveTemporary(std::string &Temporary) {
  if (Temporary.empty()) return;
  ::unlink(Temporary.c_str());
  // Forgotten only after the unlink, so that a signal between the two still finds the name.
  // Clearing the string then makes a second call do nothing.
  ForgetTemporary(Temporary);
  Temporary.clear();
}

OutputTarget ResolvedOrThrow(const std::string &Label, const std::string &Path) {
  std::string Why;
  std::optional<OutputTarget> Target = ResolveOutput(Path, &Why);
  if (!Target.has_value()) throw OutputError(Label + ": " + Why);
  return *Target;
}

}  // namespace

// The trace's output: a temporary file beside a regular target, or the
// device or descriptor itself. A failed write is kept for Commit's message.
class OutputBatch::Stream : public TraceSink {
 public:
  Stream(const std::string &Label, const std::string &Path) : Label(Label) {
    OutputTarget Where = ResolvedOrThrow(Label, Path);
    Target = Where.Path;
    if (Where.How == OutputTarget::Kind::Replaced) {
      Fd_ = StageTemporary(Where, Label, &Temporary);
      New = !Where.Exists;
    } else if (Where.How == OutputTarget::Kind::Device) {
      Fd_ = ::open(Where.Path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY);
      if (Fd_ < 0) throw OutputError(Problem(Label + ": cannot be written", errno));
    } else {
      Fd_ = Where.Descriptor;
      OwnsFd_ = false;
    }
  }
  ~Stream() override { Close(); }

  bool Write(const char *Data, size_t Size) override {
    // After the first failure nothing more is written, so Error_ keeps the errno that explains it.
    if (Error_ != 0) return false;
    if (!WriteAll(Fd_, reinterpret_cast<const uint8_t *>(Data), Size)) Error_ = errno;
    return Error_ == 0;
  }
  // Closes the file; throws the first write's or the close's failure.
  void Finish() {
    if (OwnsFd_ && Fd_ >= 0 && ::close(Fd_) != 0 && Error_ == 0) Error_ = errno;
    // Cleared before the throw, since Abandon and the destructor call Close afterwards and must
    // not close the same number twice.
    Fd_ = -1;
    if (Error_ != 0) throw OutputError(Problem(Label + ": cannot be written", Error_));
  }
  void Close() {
    if (OwnsFd_ && Fd_ >= 0) ::close(Fd_);
    Fd_ = -1;
  }

  std::string Label;
  std::string Target;     // the file renamed over
  std::string Temporary;  // empty when written directly
  bool New = false;       // nothing was at Target before

 private:
  int Fd_ = -1;
  bool OwnsFd_ = true;
  int Error_ = 0;
};

OutputBatch::OutputBatch() = default;

OutputBatch::~OutputBatch() {
  // After a failed Commit this is a second Abandon, which finds the names and the folder list
  // already cleared.
  if (!Committed_) Abandon();
}

void OutputBatch::AddFile(const std::string &Label, const std::string &Path, std::vector<uint8_t> Bytes) {
  Files_.push_back({Label, Path, std::move(Bytes), "", "", false});
}

void OutputBatch::AddFolder(const std::string &Label, const std::string &Dir,
                            std::vector<std::pair<std::string, std::vector<uint8_t>>> Files,
                            std::vector<std::string> Owned) {
  Folders_.push_back({Label, Dir, std::move(Files), std::move(Owned)});
}

void OutputBatch::SetStandardOutput(std::string Text) { StandardOutput_ = std::move(Text); }

TraceSink &OutputBatch::OpenStream(const std::string &Label, const std::string &Path) {
  // The list holds pointers, so the returned reference stays good when further streams are opened.
  // A constructor that throws adds no entry.
  Streams_.push_back(std::make_unique<Stream>(Label, Path));
  return *Streams_.back();
}

void OutputBatch::MakeFolders() {
  for (Folder &F : Folders_) {
    // Each missing folder on the way is made here, outermost first, as
    // mkdir -p does; only those are removed on failure, and only while empty.
    fs::path Prefix;
    for (const fs::path &Part : fs::path(F.Dir)) {
      Prefix /= Part;
      if (Part.empty() || Part == "." || Part == "..") continue;
      if (::mkdir(Prefix.c_str(), 0777) == 0) {
        MadeFolders_.push_back(Prefix.string());
        RememberMadeFolder(Prefix.string());
      } else if (errno != EEXIST) {
        throw OutputError(Problem(F.Label + ": cannot make the folder", errno));
      }
    }
    std::error_code Error;
    if (!fs::is_directory(F.Dir, Error)) {
      throw OutputError(F.Label + ": cannot make the folder: " + (Error ? Error.message() : "not a folder"));
    }
    std::vector<std::string> Written;
    for (auto &[Name, Bytes] : F.Files) {
      Written.push_back(Name);
      Files_.push_back({F.Label, (fs::path(F.Dir) / Name).string(), std::move(Bytes), "", "", false});
    }
    F.Files.clear();
    // The folder's own names that this run does not write: the tables of an
    // earlier run, removed once this run's files are in place.
    for (const std::string &Name : F.Owned) {
      if (std::find(Written.begin(), Written.end(), Name) == Written.end()) {
        Stale_.push_back({F.Label + " (" + Name + ")", (fs::path(F.Dir) / Name).string()});
      }
    }
  }
}

void OutputBatch::Stage(Pending &File, const OutputTarget &Target) {
  int Fd = StageTemporary(Target, File.Label, &File.Temporary);
  File.Target = Target.Path;
  File.New = !Target.Exists;
  WriteAndClose(Fd, File.Bytes, File.Label);
}

void OutputBatch::WriteDirectly(Pending &File, const OutputTarget &Target) {
  if (Target.How == OutputTarget::Kind::Descriptor) {
    if (!WriteAll(Target.Descriptor, File.Bytes.data(), File.Bytes.size())) {
      throw OutputError(Problem(File.Label + ": cannot be written", errno));
    }
    return;
  }
  // Without O_CREAT, a device that has vanished is an error and not a new regular file.
  int Fd = ::open(Target.Path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY);
  if (Fd < 0) throw OutputError(Problem(File.Label + ": cannot be written", errno));
  WriteAndClose(Fd, File.Bytes, File.Label);
}

void OutputBatch::FinishStreams() {
  for (std::unique_ptr<Stream> &S : Streams_) S->Finish();
}

void OutputBatch::PutInPlace(const std::string &Label, std::string &Temporary, const std::string &Target, bool New) {
  if (Temporary.empty()) return;
  if (std::rename(Temporary.c_str(), Target.c_str()) != 0) {
    throw OutputError(Problem(Label + ": cannot be put in place", errno));
  }
  ForgetTemporary(Temporary);
  Temporary.clear();
  if (New) PlacedNew_.push_back(Target);
}

void OutputBatch::RemoveStale() {
  for (const auto &[Label, Path] : Stale_) {
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT) {
      throw OutputError(Problem(Label + ": an earlier run's file cannot be removed", errno));
    }
  }
}

void OutputBatch::Abandon() {
  for (Pending &File : Files_) RemoveTemporary(File.Temporary);
  for (std::unique_ptr<Stream> &S : Streams_) {
    S->Close();
    RemoveTemporary(S->Temporary);
  }
  // What this run put in place before the failure, where nothing was before.
  for (const std::string &Path : PlacedNew_) ::unlink(Path.c_str());
  PlacedNew_.clear();
  // A folder this run made goes only when nothing else is in it.
  for (auto Dir = MadeFolders_.rbegin(); Dir != MadeFolders_.rend(); ++Dir) ::rmdir(Dir->c_str());
  MadeFolders_.clear();
  ForgetMadeFolders();
}

void OutputBatch::Commit() {
  try {
    FinishStreams();
    MakeFolders();
    std::vector<OutputTarget> Targets;
    for (Pending &File : Files_) Targets.push_back(ResolvedOrThrow(File.Label, File.Path));
    for (size_t I = 0; I < Files_.size(); I++) {
      if (Targets[I].How == OutputTarget::Kind::Replaced) Stage(Files_[I], Targets[I]);
    }
    for (size_t I = 0; I < Files_.size(); I++) {
      if (Targets[I].How != OutputTarget::Kind::Replaced) WriteDirectly(Files_[I], Targets[I]);
    }
    if (StandardOutput_.has_value()) {
      errno = 0;
      std::fwrite(StandardOutput_->data(), 1, StandardOutput_->size(), stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw OutputError(Problem("standard output: cannot be written", errno ? errno : EIO));
      }
    }
    for (std::unique_ptr<Stream> &S : Streams_) PutInPlace(S->Label, S->Temporary, S->Target, S->New);
    for (Pending &File : Files_) PutInPlace(File.Label, File.Temporary, File.Target, File.New);
    RemoveStale();
    Committed_ = true;
    ForgetMadeFolders();
  } catch (...) {
    Abandon();
    throw;
  }
}

}  // namespace sim
