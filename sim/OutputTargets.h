// Where an output path really leads, so that an output never replaces a
// symbolic link, a device or another output's or an input's file; writing
// one whole; and the temporary files and folders of a run, removed when a
// signal ends it. Shared by tbsim and tbcrumbs.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace sim {

// An output's destination, found by following its symbolic links.
struct OutputTarget {
  enum class Kind {
    Replaced,    // a regular file, or none yet: staged beside Path, renamed over it
    Device,      // a device, a pipe or a socket: opened and written as it is
    Descriptor,  // one of this process's open descriptors (/dev/stdout, /dev/fd/N)
  };
  Kind How = Kind::Replaced;
  std::string Path;     // the file itself: a link's final target, its folder made absolute
  int Descriptor = -1;  // Kind::Descriptor
  bool Exists = false;
  bool CharacterDevice = false;  // takes any number of writers without losing anything
  dev_t DeviceId = 0;            // identity of an existing file
  ino_t Inode = 0;

  // Whether writing one could clobber the other or what was read from it.
  bool SameFileAs(const OutputTarget &Other) const;
};

// The destination of Path ("-" is standard output), or nothing with the
// reason in Problem (a folder, a loop of links, a closed descriptor, a
// folder on the way that does not exist).
std::optional<OutputTarget> ResolveOutput(const std::string &Path, std::string *Problem);

// What an input file is, as a target would be, to tell when an output lands
// on it; nothing when it cannot be looked at.
std::optional<OutputTarget> InputIdentity(const std::string &Path);

// The file standard output goes to, while it carries the account or the trace.
std::optional<OutputTarget> StandardOutputIdentity();

// A temporary file, short enough for the folder it is made in: ".NAME.XXXXXX"
// with NAME cut so that the whole stays within the folder's name limit.
std::string TemporaryNameBeside(const std::string &Path);

// All of Size bytes to Fd, again after EINTR; false with errno set otherwise.
bool WriteAll(int Fd, const void *Data, size_t Size);

// A temporary file beside a Replaced target (remembered for a signal), with
// the permissions the target has or, for a new one, NewMode less the umask.
// -1 with errno set when it cannot be made.
int OpenTemporaryBeside(const OutputTarget &Target, mode_t NewMode, std::string *Temporary);

// Writes one output whole or not at all: a regular file (or one not there
// yet) through a temporary file beside it, renamed over it once complete; a
// device or a pipe opened and written as it is; a descriptor written where
// it stands. Empty on success, otherwise why ("cannot be written: ...").
std::string WriteOutputWhole(const OutputTarget &Target, const void *Data, size_t Size, mode_t NewMode);

// Temporary files that a signal ending the run (SIGINT, SIGTERM, SIGHUP)
// removes, and folders the run made, removed after them when they are
// empty. SIGPIPE and SIGXFSZ are ignored instead, so that the write fails
// and the run cleans up and exits as for any output failure.
void HandleSignalsForOutputs();
void RememberTemporary(const std::string &Path);
void ForgetTemporary(const std::string &Path);
// A folder the run made, in the order made (each inside the one before).
void RememberMadeFolder(const std::string &Path);
void ForgetMadeFolders();
// Removes every remembered temporary file, then every remembered folder
// that is empty, innermost first; safe in a signal handler and where
// memory has run out.
void RemoveTemporaries();

}  // namespace sim
