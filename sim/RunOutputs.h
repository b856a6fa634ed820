// Files a run reads and writes besides the board: the CMOS bank image and
// the published SSDTs, and the batch that writes a run's outputs all or
// none. Each throws std::runtime_error (OutputError for an output) with a
// complete message.
#pragma once
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/OutputTargets.h"
#include "sim/Simulator.h"

namespace sim {

// An output that cannot be written; the message names it.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exactly 256 bytes, register r at byte r. Reads no more than that and one
// byte, so that an endless file is refused too.
std::array<uint8_t, 256> ReadCmosFile(const std::string &Path);
// The files of a run's SSDT folder: <GUID>.aml and the table's bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SsdtFiles(const RunResult &Result);
// The names SsdtFiles may give, one for each kind of table.
std::vector<std::string> SsdtFileNames();

// Why Path (a file, or with Folder a folder that may still have to be made)
// could not be written, before anything is: a folder on its way that is
// not one, or one that cannot be written to. Empty when it can be.
std::string OutputPlaceProblem(const std::string &Path, bool Folder);

// An exclusive lock on the file at Path, held for a read-modify-write of it
// (--cmos-in F --cmos-out F) so that two runs on one history file take
// their turns instead of both starting from the same bank. The file is
// replaced by a rename, so the lock is taken again whenever Path names
// another file once it is held. Nothing is locked when Path cannot be
// opened; the read that follows says why.
class FileLock {
 public:
  explicit FileLock(const std::string &Path);
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock();

 private:
  int Fd_ = -1;
};

// A run's outputs, written all or none. A regular file (or one not there
// yet) is written in full to a temporary file beside it first, a symbolic
// link's target beside the target; a device, a pipe or a descriptor
// (/dev/stdout) is written directly; then standard output; only when all of
// that succeeded are the temporary files renamed into place, and then a
// folder's own names that the run did not write are removed. A stream (the
// trace) is opened before the run and written as the run goes. On any
// failure, and when the batch ends without Commit, the temporary files, the
// files it put where nothing was, and the folders it made (while empty: a
// file someone else put there keeps its folder) are removed; OutputError
// names the output ("--cmos-out /dev/full: cannot be written: No space left
// on device").
class OutputBatch {
 public:
  OutputBatch();
  OutputBatch(const OutputBatch &) = delete;
  OutputBatch &operator=(const OutputBatch &) = delete;
  ~OutputBatch();

  // Label names the output in messages (the option and its value).
  void AddFile(const std::string &Label, const std::string &Path, std::vector<uint8_t> Bytes);
  // Files go into Dir (made if missing); each name of Owned that Files
  // does not give is removed from Dir on Commit, as an earlier run's.
  void AddFolder(const std::string &Label, const std::string &Dir,
                 std::vector<std::pair<std::string, std::vector<uint8_t>>> Files, std::vector<std::string> Owned);
  void SetStandardOutput(std::string Text);
  // An output written while the run goes; "-" is standard output.
  TraceSink &OpenStream(const std::string &Label, const std::string &Path);
  void Commit();

 private:
  struct Pending {
    std::string Label;
    std::string Path;
    std::vector<uint8_t> Bytes;
    std::string Temporary;  // empty when written directly
    std::string Target;     // the file renamed over
    bool New;               // nothing was at Target before
  };
  struct Folder {
    std::string Label;
    std::string Dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
    std::vector<std::string> Owned;
  };
  class Stream;

  void MakeFolders();
  void Stage(Pending &File, const OutputTarget &Target);
  void WriteDirectly(Pending &File, const OutputTarget &Target);
  void FinishStreams();
  void PutInPlace(const std::string &Label, std::string &Temporary, const std::string &Target, bool New);
  void RemoveStale();
  void Abandon();

  std::vector<Pending> Files_;
  std::vector<Folder> Folders_;
  std::list<std::unique_ptr<Stream>> Streams_;
  std::optional<std::string> StandardOutput_;
  std::vector<std::string> MadeFolders_;  // outermost first
  std::vector<std::pair<std::string, std::string>> Stale_;  // label, path
  std::vector<std::string> PlacedNew_;
  bool Committed_ = false;
};

}  // namespace sim
