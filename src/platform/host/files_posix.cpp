// File services on POSIX: the folder of this library, and private files (mode
// 0600 or stricter, like an ssh private key).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"

namespace kp::platform {

std::string ownModuleDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownModuleDirectory), &info) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) path = info.dli_fname;
  return path.parent_path().string();
}

std::string readPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError(path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FileError(path + ": not a regular file");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    std::ostringstream msg;
    msg << path << ": readable or writable by group or others (mode " << std::oct
        << (st.st_mode & 07777) << "); run chmod 600 on it";
    throw FileError(msg.str());
  }
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw FileError(path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > (1u << 20)) {
      ::close(fd);
      throw FileError(path + ": larger than 1 MiB");
    }
  }
  ::close(fd);
  return content;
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
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw FileError(tmp + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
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
