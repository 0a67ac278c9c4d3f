// File services on POSIX: the folder of this library, private files (mode 0600
// or stricter, like an ssh private key), and the one rule for whether another
// user could change a file this process trusts.
#include "platform/host/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/host/descriptor.h"
#include "platform/unix_way.h"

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
  if (file.fd.get() < 0) throw FileError(reason(path, errno));
  if (::fstat(file.fd.get(), &file.status) != 0) throw FileError(reason(path, errno));
  if (!S_ISREG(file.status.st_mode)) throw FileError(path + ": not a regular file");
  return file;
}

std::string readBounded(const OpenedFile& file, const std::string& path, std::size_t maxBytes) {
  std::string content;
  char buf[8192];
  for (;;) {
    // Never more than one byte past the cap, however large the file has become.
    const std::size_t want = std::min(sizeof buf, maxBytes + 1 - content.size());
    const ssize_t n = ::read(file.fd.get(), buf, want);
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

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  return host::readRegularFile(path, maxBytes);
}

void createPrivateFile(const std::string& path, const std::string& content) {
  // Written in full in a file with no name, which dies with its writer, then given
  // the name: the link fails on a name taken (also by a link), so of several
  // writers exactly one wins and a killed one leaves nothing.
  if (host::TemporaryFile tmp(path, 0600); tmp.Unnamed()) {
    tmp.Write(content);
    if (::linkat(AT_FDCWD, tmp.ProcPath().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      const int err = errno;
      if (err == EEXIST) throw FileExists(path + ": exists", err);
      throw FileError(path + ": " + std::strerror(err), err);
    }
    return;
  }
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

// The walk's calls, made here as this process's own.
class PosixFileSystem final : public unixway::FileSystem {
 public:
  unixway::Status Lstat(const std::string& path) const override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {errno, 0, 0};
    return {0, st.st_uid, st.st_mode};
  }
  std::optional<std::string> ReadLink(const std::string& path) const override {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    return std::string(buf.data(), static_cast<std::size_t>(n));
  }
  std::uint32_t EffectiveUid() const override { return ::geteuid(); }
  std::string UserName(std::uint32_t uid) const override {
    passwd pw{};
    passwd* found = nullptr;
    std::array<char, 4096> buf{};
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
      return found->pw_name;
    }
    return std::to_string(uid);
  }
  std::string ErrorText(int error) const override { return std::strerror(error); }
};

// The path from the root, as the walk takes it.
std::optional<std::string> absoluteOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::array<char, 4096> cwd{};
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return std::nullopt;
  const std::string folder = cwd.data();
  return folder == "/" ? "/" + path : folder + "/" + path;
}

std::optional<TrustProblem> wayProblem(const std::string& path) {
  const std::optional<std::string> start = absoluteOf(path);
  if (!start) {
    return TrustProblem{TrustProblem::Kind::Path,
                        "under the current folder, which cannot be examined (" +
                            std::string(std::strerror(errno)) + ")",
                        "", 0};
  }
  auto way = unixway::wayProblem(*start, PosixFileSystem());
  if (!way) return std::nullopt;
  return TrustProblem{TrustProblem::Kind::Path, std::move(way->problem), std::move(way->fix),
                      static_cast<mode_t>(way->mode)};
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
                   unixway::ownerFix(path, PosixFileSystem()), st.st_mode});
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    out.push_back({TrustProblem::Kind::FileMode,
                   "writable by group or others (mode " + octalMode(st.st_mode) + ": " +
                       unixway::writeBits(st.st_mode) + ")",
                   "chmod go-w " + path, st.st_mode});
  }
  if (auto way = wayProblem(path)) out.push_back(std::move(*way));
  return out;
}

std::optional<TrustProblem> newFileProblem(const std::string& path) {
  // The folders not there yet would be made in the nearest one that is.
  const std::size_t slash = path.find_last_of('/');
  std::string at = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return TrustProblem{
          TrustProblem::Kind::Path,
          "under " + at + ", which cannot be examined (" + std::strerror(errno) + ")", "", 0};
    }
    const std::size_t up = at.find_last_of('/');
    at = up == std::string::npos ? "." : up == 0 ? "/" : at.substr(0, up);
  }
  if (!S_ISDIR(st.st_mode)) {
    return TrustProblem{TrustProblem::Kind::Path, "under " + at + ", which is not a folder", "",
                        st.st_mode};
  }
  if (auto way = wayProblem(at + "/.")) return way;
  if (auto folder = unixway::folderProblem(at, {0, st.st_uid, st.st_mode}, PosixFileSystem())) {
    return TrustProblem{TrustProblem::Kind::Path, std::move(folder->problem),
                        std::move(folder->fix), st.st_mode};
  }
  return std::nullopt;
}

std::optional<TrustProblem> libraryFolderProblem(const std::string& folder) {
  // A folder not there yet is made in the nearest one that is: that one decides.
  std::string at = folder.empty() ? "." : folder;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return TrustProblem{TrustProblem::Kind::Path,
                          at + ", which cannot be examined (" + std::strerror(errno) + ")", "", 0};
    }
    const std::size_t slash = at.find_last_of('/');
    at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
  }
  if (!S_ISDIR(st.st_mode)) {
    return TrustProblem{TrustProblem::Kind::Path, at + ", which is not a folder", "", st.st_mode};
  }
  if (!trustedOwner(st.st_uid)) {
    return TrustProblem{
        TrustProblem::Kind::Owner,
        at + ", a folder owned by another user (uid " + std::to_string(st.st_uid) + ")",
        unixway::ownerFix(at, PosixFileSystem()), st.st_mode};
  }
  // The sticky bit keeps others from what is there, not from adding a name.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return TrustProblem{TrustProblem::Kind::FileMode,
                        at + ", a folder writable by group or others (mode " +
                            octalMode(st.st_mode) + ": " + unixway::writeBits(st.st_mode) + ")",
                        "chmod go-w " + at, st.st_mode};
  }
  if (auto way = wayProblem(at + "/.")) {
    way->problem = at + ", " + way->problem;
    return way;
  }
  return std::nullopt;
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  return readBounded(openRegular(path), path, maxBytes);
}

namespace {

// "NAME.tmp.PID.N" beside path: the name a writer gives its temporary.
std::string temporaryName(const std::string& path, unsigned n) {
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(n);
}

// Removes what writers of path that no longer run left beside it: a temporary
// named by a writer killed between naming it and the rename, a full copy of what
// it wrote (a store, or a set of keys never installed).
void removeStaleTemporaries(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".tmp.";
  std::error_code ec;
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos ||
        rest.find_first_not_of("0123456789.") != std::string::npos || rest.size() - dot < 2) {
      continue;
    }
    const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
        errno != ESRCH) {
      continue;  // its writer may still run
    }
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& path, mode_t mode) : path_(path) {
  const std::filesystem::path file(path);
  const std::string folder =
      file.has_parent_path() ? file.parent_path().string() : std::string(".");
  fd_.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd_.get() >= 0) {
    unnamed_ = true;
  } else {
    // A file system without unnamed files: a fresh name, never a link left there.
    static std::atomic<unsigned> counter{0};
    name_ = temporaryName(path, counter.fetch_add(1));
    fd_.reset(::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_.get() < 0) throw FileError(name_ + ": " + std::strerror(errno), errno);
  }
  ::fchmod(fd_.get(), mode);  // the umask may have taken bits away
}

TemporaryFile::~TemporaryFile() {
  if (!name_.empty()) ::unlink(name_.c_str());
}

std::string TemporaryFile::ProcPath() const {
  return "/proc/self/fd/" + std::to_string(fd_.get());
}

void TemporaryFile::Write(const std::string& content) {
  const std::string& shown = name_.empty() ? path_ : name_;
  if (!writeAll(fd_.get(), content) || ::fsync(fd_.get()) != 0) {
    const int err = errno;
    throw FileError(shown + ": " + std::strerror(err), err);
  }
}

void TemporaryFile::Rename() {
  if (unnamed_) {
    // Named only for the rename, which follows at once.
    static std::atomic<unsigned> counter{0};
    name_ = temporaryName(path_, counter.fetch_add(1));
    if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int err = errno;
      name_.clear();
      throw FileError(path_ + ": " + std::strerror(err), err);
    }
  }
  if (::rename(name_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    throw FileError(path_ + ": " + std::strerror(err), err);
  }
  name_.clear();
}

void replaceFile(const std::string& path, const std::string& content, mode_t mode) {
  removeStaleTemporaries(path);
  TemporaryFile tmp(path, mode);
  tmp.Write(content);
  tmp.Rename();
}

}  // namespace host
}  // namespace kp::platform
