// File services on POSIX: the folder of this library, private files (mode 0600
// or stricter, like an ssh private key), and the one rule for whether another
// user could change a file this process trusts.
#include "platform/host/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/host/descriptor.h"

namespace kp::platform {

std::string ownModuleDirectory() {
  Dl_info info{};
  link_map* module = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ownModuleDirectory), &info,
              reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  // Linked into a program (the tools), the loader names the module by the
  // program's argv[0], which is a bare name when the program was found on PATH;
  // the kernel knows the program's file.
  const bool program = module != nullptr && module->l_name != nullptr && module->l_name[0] == '\0';
  const char* file = program ? "/proc/self/exe" : info.dli_fname;
  std::error_code ec;
  auto path = std::filesystem::canonical(file, ec);
  if (ec) path = info.dli_fname;
  return path.parent_path().string();
}

namespace {

std::string reason(const std::string& path, int err) {
  return path + ": " + (err == ENOENT ? "no such file" : std::strerror(err));
}

using host::Descriptor;

// Writes every byte, retrying short writes and interruptions; errno on failure.
bool writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string octalMode(mode_t mode) {
  std::ostringstream out;
  out << std::oct << std::setw(4) << std::setfill('0') << (mode & 07777);
  return out.str();
}

// A regular file, open for reading, and its status as opened.
struct OpenedFile {
  Descriptor fd;
  struct stat status;
};

OpenedFile openRegular(const std::string& path) {
  // Judge the path before opening it: opening a FIFO or a device can block, or
  // have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw FileError(reason(path, errno));
  if (!S_ISREG(st.st_mode)) throw FileError(path + ": not a regular file");

  // Non-blocking in case the path was swapped for a FIFO since; the checks that
  // count are made on what was actually opened.
  OpenedFile file{Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
                  {}};
  if (file.fd.Get() < 0) throw FileError(reason(path, errno));
  if (::fstat(file.fd.Get(), &file.status) != 0) throw FileError(reason(path, errno));
  if (!S_ISREG(file.status.st_mode)) throw FileError(path + ": not a regular file");
  return file;
}

std::string readBounded(const OpenedFile& file, const std::string& path, std::size_t maxBytes) {
  std::string content;
  char buf[8192];
  for (;;) {
    // Never more than one byte past the cap, however large the file has become.
    const std::size_t want = std::min(sizeof buf, maxBytes + 1 - content.size());
    const ssize_t n = ::read(file.fd.Get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(reason(path, errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > maxBytes) {
      throw FileError(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
  }
  return content;
}

}  // namespace

std::string readPrivateFile(const std::string& path, std::size_t maxBytes) {
  const OpenedFile file = openRegular(path);
  const struct stat& st = file.status;
  // Who may change the file, or its path, could choose what it says: the first
  // such reason, the file's own mode aside (judged more strictly below).
  for (const host::TrustProblem& p : host::trustProblems(path, &st)) {
    if (p.kind != host::TrustProblem::Kind::FileMode) throw FileError(path + ": " + p.problem);
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw FileError(path + ": open to group or others (mode " + octalMode(st.st_mode) +
                    "; no group or other bit may be set); run chmod 600 on it");
  }
  return readBounded(file, path, maxBytes);
}

void createPrivateFile(const std::string& path, const std::string& content) {
  // O_EXCL makes the kernel pick one winner and refuses a link left at the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) throw FileExists(path + ": exists");
    throw FileError(path + ": " + std::strerror(err));
  }
  // The umask may have taken bits away; it cannot have added any.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // The file is ours (we created it): a part of it is worth nothing to anyone.
    ::unlink(path.c_str());
    throw FileError(path + ": " + std::strerror(err));
  }
}

void writeFileAtomically(const std::string& path, const std::string& content, FileAccess access) {
  host::replaceFile(path, content, access == FileAccess::OwnerOnly ? 0600 : 0644);
}

namespace host {
namespace {

bool trustedOwner(uid_t uid) {
  return uid == ::geteuid() || uid == 0;
}

std::string userName(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// "its group write bit is set" and the like, for the write bits of mode.
std::string writeBits(mode_t mode) {
  const bool group = (mode & S_IWGRP) != 0;
  const bool other = (mode & S_IWOTH) != 0;
  return group && other ? "its group and other write bits are set"
         : group        ? "its group write bit is set"
                        : "its other write bit is set";
}

std::string ownerFix(const std::string& path) {
  return "chown " + userName(::geteuid()) + " " + path + (::geteuid() == 0 ? "" : " (as root)");
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

TrustProblem pathProblem(std::string problem, std::string fix, mode_t mode) {
  return {TrustProblem::Kind::Path, std::move(problem), std::move(fix), mode};
}

// The folder holds a name on the way to the file: whoever may change the folder
// may put another file or link under that name.
std::optional<TrustProblem> folderProblem(const std::string& folder, const struct stat& st) {
  if (!trustedOwner(st.st_uid)) {
    return pathProblem("under " + folder + ", a folder owned by another user (uid " +
                           std::to_string(st.st_uid) + ")",
                       ownerFix(folder), st.st_mode);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return pathProblem("under " + folder + ", a folder writable by group or others (mode " +
                           octalMode(st.st_mode) + ": " + writeBits(st.st_mode) +
                           ", and its sticky bit is not)",
                       "chmod go-w " + folder, st.st_mode);
  }
  return std::nullopt;
}

// Walks the path from the root as the kernel does, links followed, and judges
// every folder that holds a step of it.
std::optional<TrustProblem> wayProblem(const std::string& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own bound
  std::string start = path;
  if (start.empty() || start[0] != '/') {
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return pathProblem("under the current folder, which cannot be examined (" +
                             std::string(std::strerror(errno)) + ")",
                         "", 0);
    }
    start = joined(cwd.data(), path);
  }
  std::deque<std::string> rest;
  for (std::string& c : components(start)) rest.push_back(std::move(c));
  std::string at = "/";  // a folder reached so far, no link in its path
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      at = at == "/" ? at : at.substr(0, std::max<std::size_t>(at.rfind('/'), 1));
      continue;
    }
    struct stat folder {};
    if (::lstat(at.c_str(), &folder) != 0) {
      return pathProblem(
          "under " + at + ", which cannot be examined (" + std::string(std::strerror(errno)) + ")",
          "", 0);
    }
    if (auto problem = folderProblem(at, folder)) return problem;
    const std::string next = joined(at, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      return pathProblem("reached through " + next + ", which cannot be examined (" +
                             std::string(std::strerror(errno)) + ")",
                         "", 0);
    }
    if (S_ISLNK(st.st_mode)) {
      // Only its owner may replace a link in a sticky folder others may write.
      if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !trustedOwner(st.st_uid)) {
        return pathProblem("reached through " + next + ", a link owned by another user (uid " +
                               std::to_string(st.st_uid) + ") in a folder others may write",
                           "rm " + next + ", and make the link again as " + userName(::geteuid()),
                           st.st_mode);
      }
      if (++links > kMaxLinks) return pathProblem("reached through too many links", "", 0);
      std::array<char, 4096> buf{};
      const ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
      if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
        return pathProblem("reached through " + next + ", a link that cannot be read", "", 0);
      }
      const std::string to(buf.data(), static_cast<std::size_t>(n));
      if (!to.empty() && to[0] == '/') at = "/";
      const std::vector<std::string> parts = components(to);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    // The file itself is judged by what was opened. It may have been replaced
    // since (a writer's rename), but only by someone who may write its folder,
    // and that is nobody but this user and root.
    if (rest.empty()) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) {
      return pathProblem("reached through " + next + ", which is not a folder", "", st.st_mode);
    }
    at = next;
  }
  return std::nullopt;  // the path names a folder; the caller has refused that already
}

}  // namespace

std::vector<TrustProblem> trustProblems(const std::string& path, const struct stat* opened) {
  struct stat st {};
  if (opened != nullptr) {
    st = *opened;
  } else if (::stat(path.c_str(), &st) != 0) {
    return {{TrustProblem::Kind::NotRegular, reason(path, errno).substr(path.size() + 2), "", 0}};
  }
  std::vector<TrustProblem> out;
  if (!S_ISREG(st.st_mode)) {
    out.push_back({TrustProblem::Kind::NotRegular, "not a regular file", "", st.st_mode});
    return out;
  }
  if (!trustedOwner(st.st_uid)) {
    out.push_back({TrustProblem::Kind::Owner,
                   "owned by another user (uid " + std::to_string(st.st_uid) +
                       "); it must belong to this user or to root",
                   ownerFix(path), st.st_mode});
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    out.push_back({TrustProblem::Kind::FileMode,
                   "writable by group or others (mode " + octalMode(st.st_mode) + ": " +
                       writeBits(st.st_mode) + ")",
                   "chmod go-w " + path, st.st_mode});
  }
  if (auto way = wayProblem(path)) out.push_back(std::move(*way));
  return out;
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  return readBounded(openRegular(path), path, maxBytes);
}

void replaceFile(const std::string& path, const std::string& content, mode_t mode) {
  // A name no other writer uses, created afresh (never through a link left there).
  static std::atomic<unsigned> counter{0};
  const std::string tmp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw FileError(tmp + ": " + std::strerror(errno));
  ::fchmod(fd, mode);  // the umask may have taken bits away
  if (!writeAll(fd, content)) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw FileError(tmp + ": " + std::strerror(err));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw FileError(tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw FileError(path + ": " + std::strerror(err));
  }
}

}  // namespace host
}  // namespace kp::platform
