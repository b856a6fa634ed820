// Following an output path to its destination, writing one whole, and the
// temporary files and folders a signal must not leave behind.
#include "sim/OutputTargets.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sim {

namespace fs = std::filesystem;

namespace {

// As the kernel's path resolution gives up.
constexpr int kMostLinks = 40;

// Empty text is refused too, so std::stoi in ResolveOutput gets at least one digit.
bool AllDigits(const std::string &Text) {
  return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

void TakeIdentity(const struct stat &Info, OutputTarget &Target) {
  Target.Exists = true;
  Target.CharacterDevice = S_ISCHR(Info.st_mode);
  Target.DeviceId = Info.st_dev;
  Target.Inode = Info.st_ino;
}

// Path stays empty, since an open descriptor need not have a name. Problem is written only on
// failure and must not be null.
std::optional<OutputTarget> DescriptorTarget(int Descriptor, std::string *Problem) {
  struct stat Info;
  if (::fstat(Descriptor, &Info) != 0) {
    *Problem = std::string("cannot be written: ") + std::strerror(errno);
    return std::nullopt;
  }
  OutputTarget Target;
  Target.How = OutputTarget::Kind::Descriptor;
  Target.Descriptor = Descriptor;
  TakeIdentity(Info, Target);
  return Target;
}

// The folder a process's descriptors are listed in, as /dev/fd and
// /proc/self/fd lead to it.
fs::path OwnDescriptorFolder() { return fs::path("/proc") / std::to_string(::getpid()) / "fd"; }

}  // namespace

// Character devices never count as the same file, so two outputs may both go to /dev/null.
// Existing files are compared by device and inode, which sees through hard links; missing ones
// have only their resolved paths to compare. An existing file and a missing one always differ.
bool OutputTarget::SameFileAs(const OutputTarget &Other) const {
  if (CharacterDevice || Other.CharacterDevice) return false;
  if (Exists && Other.Exists) return DeviceId == Other.DeviceId && Inode == Other.Inode;
  return !Exists && !Other.Exists && Path == Other.Path;
}

// Follows links one at a time instead of resolving the whole path at once, so that a dangling link
// yields the missing file it names and a descriptor path is noticed on the way.
std::optional<OutputTarget> ResolveOutput(const std::string &Given, std::string *Problem) {
  if (Given == "-") return DescriptorTarget(STDOUT_FILENO, Problem);
  fs::path Path(Given);
  // Up to 40 links are followed. If the 41st name looked at is a link as well, the loop ends and
  // ELOOP is reported.
  for (int Links = 0; Links <= kMostLinks; Links++) {
    std::string Name = Path.filename().string();
    // A path ending in a slash has an empty file name.
    if (Name.empty() || Name == "." || Name == "..") {
      *Problem = "is a folder";
      return std::nullopt;
    }
    fs::path Folder = Path.parent_path().empty() ? fs::path(".") : Path.parent_path();
    std::error_code Error;
    fs::path RealFolder = fs::canonical(Folder, Error);
    if (Error || !fs::is_directory(RealFolder, Error)) {
      *Problem = "the folder " + Folder.string() + " does not exist";
      return std::nullopt;
    }
    // Must come before the link is read: entries here are links whose text, such as that of a
    // pipe, need not be a usable path. Fewer than ten digits always fit in an int.
    if (RealFolder == OwnDescriptorFolder() && AllDigits(Name) && Name.size() < 10) {
      return DescriptorTarget(std::stoi(Name), Problem);
    }
    fs::path Full = RealFolder / Name;
    struct stat Info;
    if (::lstat(Full.c_str(), &Info) != 0) {
      // Only ENOENT means a file still to be created; other errors, such as a denied search, are
      // failures.
      if (errno != ENOENT) {
        *Problem = std::string("cannot be written: ") + std::strerror(errno);
        return std::nullopt;
      }
      OutputTarget Missing;
      Missing.Path = Full.string();
      return Missing;
    }
    if (S_ISLNK(Info.st_mode)) {
      fs::path Next = fs::read_symlink(Full, Error);
      if (Error) {
        *Problem = "cannot be written: " + Error.message();
        return std::nullopt;
      }
      // A relative link counts from the folder that holds it, so "../b" found in /data/x becomes
      // /data/x/../b, which the next round makes canonical.
      Path = Next.is_absolute() ? Next : RealFolder / Next;
      continue;
    }
    if (S_ISDIR(Info.st_mode)) {
      *Problem = "is a folder";
      return std::nullopt;
    }
    OutputTarget Target;
    Target.How = S_ISREG(Info.st_mode) ? OutputTarget::Kind::Replaced : OutputTarget::Kind::Device;
    Target.Path = Full.string();
    TakeIdentity(Info, Target);
    return Target;
  }
  *Problem = std::string("cannot be written: ") + std::strerror(ELOOP);
  return std::nullopt;
}

// stat follows links, so the identity is that of the file actually read and can be compared with
// an output through SameFileAs.
std::optional<OutputTarget> InputIdentity(const std::string &Path) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0) return std::nullopt;
  OutputTarget Target;
  Target.Path = Path;
  TakeIdentity(Info, Target);
  return Target;
}

std::optional<OutputTarget> StandardOutputIdentity() {
  std::string Ignored;
  return DescriptorTarget(STDOUT_FILENO, &Ignored);
}

// Turns /a/board.json into /a/.board.json.XXXXXX, a pattern in the same folder. The name is
// shortened if the additions would pass the folder's limit: with 255, at most 247 bytes of it are
// kept.
std::string TemporaryNameBeside(const std::string &Path) {
  fs::path Target(Path);
  fs::path Folder = Target.parent_path().empty() ? fs::path(".") : Target.parent_path();
  // pathconf returns -1 both on failure and when there is no fixed limit, so either way NAME_MAX
  // is used.
  long Limit = ::pathconf(Folder.c_str(), _PC_NAME_MAX);
  if (Limit <= 0) Limit = NAME_MAX;
  // "." before the name and ".XXXXXX" after it.
  const size_t Around = 8;
  std::string Name = Target.filename().string();
  size_t Keep = static_cast<size_t>(Limit) > Around ? static_cast<size_t>(Limit) - Around : 0;
  if (Name.size() > Keep) {
    // Cut at a character's first byte, not inside a UTF-8 sequence.
    while (Keep > 0 && (static_cast<unsigned char>(Name[Keep]) & 0xC0) == 0x80) Keep--;
    Name.resize(Keep);
  }
  return (Folder / ("." + Name + ".XXXXXX")).string();
}

bool WriteAll(int Fd, const void *Data, size_t Size) {
  const char *Bytes = static_cast<const char *>(Data);
  size_t Done = 0;
  while (Done < Size) {
    ssize_t N = ::write(Fd, Bytes + Done, Size - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (N == 0) errno = EIO;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Data to Fd and Fd closed; FALSE with *Error set when either fails (a close
// reports what a write left pending).
bool WriteAndClose(int Fd, const void *Data, size_t Size, int *Error) {
  bool Written = WriteAll(Fd, Data, Size);
  *Error = errno;
  if (::close(Fd) != 0 && Written) {
    Written = false;
    *Error = errno;
  }
  return Written;
}

int OpenTemporaryBeside(const OutputTarget &Target, mode_t NewMode, std::string *Temporary) {
  std::string Name = TemporaryNameBeside(Target.Path);
  int Fd = ::mkstemp(Name.data());
  if (Fd < 0) return -1;
  RememberTemporary(Name);
  *Temporary = Name;
  struct stat Existing;
  mode_t Mode;
  if (Target.Exists && ::stat(Target.Path.c_str(), &Existing) == 0) {
    Mode = Existing.st_mode & 07777;
  } else {
    mode_t Mask = ::umask(0);
    ::umask(Mask);
    Mode = NewMode & ~Mask;
  }
  ::fchmod(Fd, Mode);
  return Fd;
}

std::string WriteOutputWhole(const OutputTarget &Target, const void *Data, size_t Size, mode_t NewMode) {
  auto Problem = [](int Error) { return std::string("cannot be written: ") + std::strerror(Error); };
  if (Target.How == OutputTarget::Kind::Descriptor) {
    return WriteAll(Target.Descriptor, Data, Size) ? "" : Problem(errno);
  }
  if (Target.How == OutputTarget::Kind::Device) {
    int Fd = ::open(Target.Path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) return Problem(errno);
    int Error = 0;
    return WriteAndClose(Fd, Data, Size, &Error) ? "" : Problem(Error);
  }
  std::string Temporary;
  int Fd = OpenTemporaryBeside(Target, NewMode, &Temporary);
  if (Fd < 0) return Problem(errno);
  int Error = 0;
  bool Written = WriteAndClose(Fd, Data, Size, &Error);
  if (Written && std::rename(Temporary.c_str(), Target.Path.c_str()) != 0) {
    ::unlink(Temporary.c_str());
    ForgetTemporary(Temporary);
    return std::string("cannot be put in place: ") + std::strerror(errno);
  }
  if (!Written) ::unlink(Temporary.c_str());
  ForgetTemporary(Temporary);
  return Written ? "" : Problem(Error);
}

namespace {

// Paths a signal handler may read while the run goes on: fixed slots,
// marked in use only once their text is whole.
constexpr int kTemporarySlots = 8;
char mTemporaries[kTemporarySlots][PATH_MAX];
volatile sig_atomic_t mTemporaryInUse[kTemporarySlots];
// Folders made, outermost first; a chain deeper than this keeps its outer
// folders on a signal.
constexpr int kFolderSlots = 16;
char mMadeFolders[kFolderSlots][PATH_MAX];
volatile sig_atomic_t mMadeFolderCount;

// The signal is blocked while its handler runs, so the raised one takes effect on return. The
// process then dies by that signal and its parent sees the true cause.
void RemoveTemporariesAndDie(int Signal) {
  RemoveTemporaries();
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Keeps the ending signals out while a slot changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t Held;
    sigemptyset(&Held);
    for (int Signal : kEndingSignals) sigaddset(&Held, Signal);
    ::sigprocmask(SIG_BLOCK, &Held, &Previous_);
  }
  // Restores the earlier mask instead of unblocking, so signals the caller already held stay held.
  // One that arrived meanwhile is delivered now.
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &Previous_, nullptr); }

 private:
  sigset_t Previous_;
};

}  // namespace

// With SIGPIPE and SIGXFSZ ignored, a closed pipe or an exceeded size limit shows up as a failed
// write instead of ending the process.
void HandleSignalsForOutputs() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  for (int Signal : kEndingSignals) {
    struct sigaction Action {};
    Action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&Action.sa_mask);
    // Blocks the other ending signals during the handler, so a second one cannot interrupt the
    // removal.
    for (int Other : kEndingSignals) sigaddset(&Action.sa_mask, Other);
    ::sigaction(Signal, &Action, nullptr);
  }
}

// A path that does not fit a slot, or one that comes while all eight are taken, is not recorded.
void RememberTemporary(const std::string &Path) {
  if (Path.size() >= PATH_MAX) return;
  SignalsHeld Held;
  for (int I = 0; I < kTemporarySlots; I++) {
    if (mTemporaryInUse[I]) continue;
    std::memcpy(mTemporaries[I], Path.c_str(), Path.size() + 1);
    mTemporaryInUse[I] = 1;
    return;
  }
}

void RememberMadeFolder(const std::string &Path) {
  if (Path.size() >= PATH_MAX) return;
  SignalsHeld Held;
  if (mMadeFolderCount >= kFolderSlots) return;
  std::memcpy(mMadeFolders[mMadeFolderCount], Path.c_str(), Path.size() + 1);
  mMadeFolderCount = mMadeFolderCount + 1;
}

void ForgetMadeFolders() {
  SignalsHeld Held;
  mMadeFolderCount = 0;
}

void RemoveTemporaries() {
  for (int I = 0; I < kTemporarySlots; I++) {
    if (mTemporaryInUse[I]) ::unlink(mTemporaries[I]);
  }
  // Only an empty folder goes: what anyone else put there meanwhile stays.
  for (int I = mMadeFolderCount - 1; I >= 0; I--) ::rmdir(mMadeFolders[I]);
}

// Frees the slot without touching the file. Path must be spelled as it was for RememberTemporary,
// since the text is what is compared.
void ForgetTemporary(const std::string &Path) {
  SignalsHeld Held;
  for (int I = 0; I < kTemporarySlots; I++) {
    if (mTemporaryInUse[I] && Path == mTemporaries[I]) {
      mTemporaryInUse[I] = 0;
      return;
    }
  }
}

}  // namespace sim
