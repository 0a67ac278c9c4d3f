// File services of the Linux host beyond platform/files.h: whether another user
// could change a file this process trusts (a component library, the registration
// store, the settings), a bounded read of a regular file, and an atomic replace
// that keeps a chosen mode.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/descriptor.h"

namespace kp::platform::host {

// One way in which another user could change a file, or put another in its place.
struct TrustProblem {
  enum class Kind {
    NotRegular,  // not a regular file (a folder, a device, a FIFO)
    Owner,       // the file belongs to neither this user nor root
    FileMode,    // the file is writable by group or others
    Path,        // a folder or link on the way to the file is another user's to change
  };
  Kind kind;
  // What is wrong, to follow the file's path ("P is ..." or "P: ..."): names the
  // path at fault and the owner or the bits, e.g. "under /srv/x, a folder writable
  // by group or others (mode 0777: its group and other write bits are set, and its
  // sticky bit is not)".
  std::string problem;
  std::string fix;  // one command, when there is one
  mode_t mode = 0;  // of the file or folder at fault
};

// Every reason not to trust the file at path, the file's own first; empty when
// there is none. The rule, as for an ssh key: the file is a regular file, belongs
// to this user or to root, and neither group nor others may write it; every
// folder on the way (links followed) belongs to this user or to root and may not
// be written by group or others, unless it has the sticky bit (as /tmp has),
// where others cannot rename or remove what its owner put in it, so the next
// step of the path decides: a link there must be this user's or root's too.
// opened is the status of the file as the caller opened it, judged in place of
// what the path leads to now; null to look the path up here.
std::vector<TrustProblem> trustProblems(const std::string& path,
                                        const struct stat* opened = nullptr);

// Why another user could change or replace a file made at path, judged before it
// is made: the folders on its way (those not there yet, by the nearest one that
// is), as trustProblems judges them. nullopt when nobody could.
std::optional<TrustProblem> newFileProblem(const std::string& path);

// Why another user could put a library into folder, for a loader that looks
// there for the libraries a trusted one needs: the folder (or, when it is not
// there, the nearest folder above it that is) must belong to this user or to
// root, be written by neither group nor others (the sticky bit does not help:
// anyone may still add a name), and be reached by a trusted way (trustProblems).
// The problem text begins with the folder at fault; nullopt when there is none.
std::optional<TrustProblem> libraryFolderProblem(const std::string& folder);

// The whole content of a regular file, never reading more than maxBytes + 1
// bytes, and without blocking on a FIFO. Raises FileError ("P: not a regular
// file", "P: larger than N bytes", "P: no such file").
std::string readRegularFile(const std::string& path, std::size_t maxBytes);

// A temporary file beside path, with exactly this mode (the umask cannot take
// bits away), that no one else can open: where the file system allows it a file
// with no name (O_TMPFILE), which the kernel removes with its writer, else one
// under a fresh name "PATH.tmp.PID.N". A named one left behind is removed.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& path, mode_t mode);  // raises FileError
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Unnamed() const noexcept { return unnamed_; }
  // The file's path through /proc, for linkat.
  std::string ProcPath() const;
  // Writes content in full and flushes it to disk. Raises FileError.
  void Write(const std::string& content);
  // Puts the file in path's place in one step. Raises FileError.
  void Rename();

 private:
  std::string path_;
  std::string name_;  // while it has one of its own
  bool unnamed_ = false;
  Descriptor fd_;
};

// Replaces the file at path through a TemporaryFile and a rename, with exactly
// this mode, first removing the temporaries left by writers of path that no
// longer run. Raises FileError.
void replaceFile(const std::string& path, const std::string& content, mode_t mode);

}  // namespace kp::platform::host
