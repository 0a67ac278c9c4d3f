// File services on POSIX: the folder of this library, and private files (mode
// 0600 or stricter, owned by this user or root, like an ssh private key).
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "platform/files.h"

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

// Closes the descriptor when the scope ends, whichever way it ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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

}  // namespace

std::string readPrivateFile(const std::string& path, std::size_t maxBytes) {
  // Judge the path before opening it: opening a FIFO or a device can block, or
  // have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw FileError(reason(path, errno));
  if (!S_ISREG(st.st_mode)) throw FileError(path + ": not a regular file");

  // Non-blocking in case the path was swapped for a FIFO since; the checks that
  // count are made on what was actually opened.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) throw FileError(reason(path, errno));
  if (::fstat(file.fd, &st) != 0) throw FileError(reason(path, errno));
  if (!S_ISREG(st.st_mode)) throw FileError(path + ": not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    throw FileError(path + ": owned by another user (uid " + std::to_string(st.st_uid) +
                    "); it must belong to this user or to root");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::ostringstream msg;
    msg << path << ": open to group or others (mode " << std::oct << std::setw(4)
        << std::setfill('0') << (st.st_mode & 07777)
        << "; no group or other bit may be set); run chmod 600 on it";
    throw FileError(msg.str());
  }

  std::string content;
  char buf[8192];
  for (;;) {
    // Never more than one byte past the cap, however large the file has become.
    const std::size_t want = std::min(sizeof buf, maxBytes + 1 - content.size());
    const ssize_t n = ::read(file.fd, buf, want);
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
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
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

}  // namespace kp::platform
