// Files a run reads and writes besides the board: the CMOS bank image and
// the published SSDTs, and the batch that writes a run's outputs all or
// none. Each throws std::runtime_error (OutputError for an output) with a
// complete message.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
void WriteCmosFile(const std::string &Path, const std::array<uint8_t, 256> &Cmos);
// Each published table as DIR/<GUID>.aml; the folder is made if missing.
void WriteSsdtFiles(const std::string &Dir, const RunResult &Result);
// The files of a run's SSDT folder: <GUID>.aml and the table's bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SsdtFiles(const RunResult &Result);

// Why Path (a file, or with Folder a folder that may still have to be made)
// could not be written, before anything is: a folder on its way that is
// not one, or one that cannot be written to. Empty when it can be.
std::string OutputPlaceProblem(const std::string &Path, bool Folder);

// A run's outputs, written all or none. Each regular file is written in full
// to a temporary file beside it first; a target that is not a regular file
// (a device, a pipe) is written directly; then standard output; only when
// all of that succeeded are the temporary files renamed into place. On any
// failure the temporary files and a folder the batch made are removed and
// OutputError names the output ("--cmos-out /dev/full: cannot be written:
// No space left on device").
class OutputBatch {
 public:
  // Label names the output in messages (the option and its value).
  void AddFile(const std::string &Label, const std::string &Path, std::vector<uint8_t> Bytes);
  void AddFolder(const std::string &Label, const std::string &Dir,
                 std::vector<std::pair<std::string, std::vector<uint8_t>>> Files);
  void SetStandardOutput(std::string Text);
  void Commit();

 private:
  struct Pending {
    std::string Label;
    std::string Path;
    std::vector<uint8_t> Bytes;
    std::string Temporary;  // empty when written directly
  };
  struct Folder {
    std::string Label;
    std::string Dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
  };
  void MakeFolders();
  void Stage(Pending &File);
  void Abandon();

  std::vector<Pending> Files_;
  std::vector<Folder> Folders_;
  std::optional<std::string> StandardOutput_;
  std::vector<std::string> MadeFolders_;
};

}  // namespace sim
