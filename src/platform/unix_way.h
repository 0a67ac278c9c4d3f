// The folder and link rule of a Unix path, apart from the calls that look at the
// file system, so that the Linux host and the DLL under Wine on Linux (which
// reaches the kernel by its own system calls) judge a path by one text: every
// folder on the way (links followed) belongs to this user or to root and may not
// be written by group or others, unless it has the sticky bit (as /tmp has),
// where others cannot rename or remove what its owner put in it, so the next
// step of the path decides: a link there must be this user's or root's too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kp::platform::unixway {

// The Unix mode bits the rule reads (the same on every Linux).
inline constexpr std::uint32_t kTypeMask = 0170000;
inline constexpr std::uint32_t kLink = 0120000;
inline constexpr std::uint32_t kFolder = 0040000;
inline constexpr std::uint32_t kGroupWrite = 020;
inline constexpr std::uint32_t kOtherWrite = 02;
inline constexpr std::uint32_t kSticky = 01000;

// What lstat says of one path: error 0 and the owner and mode, or the error.
struct Status {
  int error = 0;
  std::uint32_t uid = 0;
  std::uint32_t mode = 0;
};

// The calls the walk makes, as the caller reaches the system.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Status Lstat(const std::string& path) const = 0;
  // The target of the link at path; nullopt when it cannot be read.
  virtual std::optional<std::string> ReadLink(const std::string& path) const = 0;
  virtual std::uint32_t EffectiveUid() const = 0;
  // A user's name for a command ("alice"; the number will do).
  virtual std::string UserName(std::uint32_t uid) const = 0;
  // The system's text of an error number ("Permission denied").
  virtual std::string ErrorText(int error) const = 0;
};

// A folder or link on the way that another user may change: what is wrong, to
// follow the file's path ("under /srv/x, a folder writable by group or others
// (mode 0777: ...)"), the command that fixes it (may be empty), and the mode of
// what is at fault.
struct WayProblem {
  std::string problem;
  std::string fix;
  std::uint32_t mode = 0;
};

// The first folder or link on the way to the absolute path that another user may
// change; nullopt when there is none. The last step itself is not judged (the
// caller judges what it opened).
std::optional<WayProblem> wayProblem(const std::string& absolutePath, const FileSystem& fs);

// Why another user could change the folder itself, as a folder that holds a
// step: owned by another user, or writable by group or others without the
// sticky bit; nullopt when neither.
std::optional<WayProblem> folderProblem(const std::string& folder, const Status& st,
                                        const FileSystem& fs);

// "0777".
std::string octalMode(std::uint32_t mode);
// "its group and other write bits are set" and the like, for the write bits of mode.
std::string writeBits(std::uint32_t mode);
// "chown alice PATH (as root)".
std::string ownerFix(const std::string& path, const FileSystem& fs);

}  // namespace kp::platform::unixway
