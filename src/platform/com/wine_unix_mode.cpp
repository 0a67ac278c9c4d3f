// Under Wine the access list is made up from the Unix mode with entries for the
// owner and Everyone only, so a file the group may read (0640) shows just as a
// private one does; and a file made with an owner-only list gets the owner's bits
// for the group as well, less the umask (0750 under the usual 022). The kernel
// keeps the real mode, and under Wine on Linux this process's own system calls
// reach it unchanged: so the mode is read and set there, on the file's Unix path,
// and the POSIX rule applied: no group or other bit.
#include "platform/com/wine_unix_mode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/handles.h"
#include "platform/com/wide_text.h"
#include "platform/files.h"
#include "platform/unix_way.h"

namespace kp::platform::com::wine {

namespace {

// The start of the kernel's statx record (the same for 32- and 64-bit callers).
struct UnixStat {
  std::uint32_t mask;
  std::uint32_t blockSize;
  std::uint64_t attributes;
  std::uint32_t links;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint16_t mode;
  std::uint16_t spare;
  std::uint64_t inode;
  std::uint8_t rest[256 - 40];
};
static_assert(sizeof(UnixStat) == 256 && offsetof(UnixStat, mode) == 28 &&
              offsetof(UnixStat, inode) == 32);

constexpr std::uint32_t kWantModeAndInode = 0x2 | 0x100;          // STATX_MODE | STATX_INO
constexpr std::uint32_t kWantTypeModeAndOwner = 0x1 | 0x2 | 0x8;  // STATX_TYPE | _MODE | _UID
constexpr std::uint32_t kNoFollow = 0x100;                        // AT_SYMLINK_NOFOLLOW

// statx(AT_FDCWD, path, flags, want, ...) made straight to the Linux kernel: 0,
// or the negated error number.
std::int64_t linuxStatx(const char* path, UnixStat& out, std::uint32_t flags = 0,
                        std::uint32_t want = kWantModeAndInode) noexcept {
  constexpr int kCurrentFolder = -100;
#if defined(__i386__)
  std::int32_t rc = 383;
  asm volatile("int $0x80"
               : "+a"(rc)
               : "b"(kCurrentFolder), "c"(path), "d"(flags), "S"(want), "D"(&out)
               : "memory");
  return rc;
#elif defined(__x86_64__)
  std::int64_t rc = 332;
  asm volatile("mov %4, %%r10\n\tmov %5, %%r8\n\tsyscall"
               : "+a"(rc)
               : "D"(static_cast<std::int64_t>(kCurrentFolder)), "S"(path),
                 "d"(static_cast<std::uint64_t>(flags)), "r"(static_cast<std::uint64_t>(want)),
                 "r"(&out)
               : "rcx", "r8", "r10", "r11", "memory");
  return rc;
#else
  (void)path;
  (void)out;
  (void)flags;
  (void)want;
  return -38;  // ENOSYS
#endif
}

// readlink(path, buffer, size) made straight to the Linux kernel: the length, or
// the negated error.
std::int64_t linuxReadlink(const char* path, char* buffer, std::size_t size) noexcept {
#if defined(__i386__)
  std::int32_t rc = 85;
  asm volatile("int $0x80" : "+a"(rc) : "b"(path), "c"(buffer), "d"(size) : "memory");
  return rc;
#elif defined(__x86_64__)
  std::int64_t rc = 89;
  asm volatile("syscall"
               : "+a"(rc)
               : "D"(path), "S"(buffer), "d"(static_cast<std::uint64_t>(size))
               : "rcx", "r11", "memory");
  return rc;
#else
  (void)path;
  (void)buffer;
  (void)size;
  return -38;
#endif
}

// geteuid() made straight to the Linux kernel.
std::uint32_t linuxGeteuid() noexcept {
#if defined(__i386__)
  std::int32_t rc = 201;  // geteuid32
  asm volatile("int $0x80" : "+a"(rc) : : "memory");
  return static_cast<std::uint32_t>(rc);
#elif defined(__x86_64__)
  std::int64_t rc = 107;
  asm volatile("syscall" : "+a"(rc) : : "rcx", "r11", "memory");
  return static_cast<std::uint32_t>(rc);
#else
  return 0xffffffffu;
#endif
}

// The folder and link walk's calls, made to the kernel as this process's own.
class LinuxFileSystem final : public unixway::FileSystem {
 public:
  unixway::Status Lstat(const std::string& path) const override {
    UnixStat st{};
    if (const std::int64_t rc = linuxStatx(path.c_str(), st, kNoFollow, kWantTypeModeAndOwner);
        rc != 0) {
      return {static_cast<int>(-rc), 0, 0};
    }
    if ((st.mask & kWantTypeModeAndOwner) != kWantTypeModeAndOwner) return {5, 0, 0};  // EIO
    return {0, st.uid, st.mode};
  }
  std::optional<std::string> ReadLink(const std::string& path) const override {
    char buffer[4096];
    const std::int64_t n = linuxReadlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  std::uint32_t EffectiveUid() const override { return linuxGeteuid(); }
  // No user database from here: chown takes the number as well.
  std::string UserName(std::uint32_t uid) const override { return std::to_string(uid); }
  std::string ErrorText(int error) const override { return "error " + std::to_string(error); }
};

// chmod(path, mode) made straight to the Linux kernel: 0, or the negated error.
std::int64_t linuxChmod(const char* path, unsigned mode) noexcept {
#if defined(__i386__)
  std::int32_t rc = 15;
  asm volatile("int $0x80" : "+a"(rc) : "b"(path), "c"(mode) : "memory");
  return rc;
#elif defined(__x86_64__)
  std::int64_t rc = 90;
  asm volatile("syscall"
               : "+a"(rc)
               : "D"(path), "S"(static_cast<std::uint64_t>(mode))
               : "rcx", "r11", "memory");
  return rc;
#else
  (void)path;
  (void)mode;
  return -38;
#endif
}

using UnixNameFn = char*(__cdecl*)(const wchar_t*);
using HostVersionFn = void(__cdecl*)(const char**, const char**);

template <class Fn>
Fn exported(const wchar_t* module, const char* name) noexcept {
  const HMODULE m = GetModuleHandleW(module);
  return m == nullptr ? nullptr
                      : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Wine's Unix path of a file when this runs under Wine on Linux; null otherwise.
UnixNameFn unixNameOnLinux() noexcept {
  static const UnixNameFn fn = []() -> UnixNameFn {
    if (exported<FARPROC>(L"ntdll.dll", "wine_get_version") == nullptr) return nullptr;
    const auto hostVersion = exported<HostVersionFn>(L"ntdll.dll", "wine_get_host_version");
    const char* system = nullptr;
    const char* release = nullptr;
    if (hostVersion != nullptr) hostVersion(&system, &release);
    if (system == nullptr || std::string_view(system) != "Linux") return nullptr;
    return exported<UnixNameFn>(L"kernel32.dll", "wine_get_unix_file_name");
  }();
  return fn;
}

// The Unix path and record of the file open as file (at wide, named path), under
// Wine on Linux; raises FileError when they cannot be had or name another file.
class UnixFile {
 public:
  UnixFile(UnixNameFn unixName, HANDLE file, const std::wstring& wide, const std::string& path)
      : path_(path), name_(unixName(wide.c_str())) {
    if (!name_) throw FileError(path + ": its Unix path cannot be found to check its mode");
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) throw lastError(path);
    inode_ = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }

  const char* Name() const noexcept { return name_.get(); }

  // The record on the path now, which must still be of the file that is open.
  UnixStat Stat() const {
    UnixStat st{};
    if (const std::int64_t rc = linuxStatx(Name(), st); rc != 0) {
      throw FileError(path_ + ": its Unix mode cannot be read (" + Name() + ": error " +
                      std::to_string(-rc) + ")");
    }
    if ((st.mask & kWantModeAndInode) != kWantModeAndInode || st.inode != inode_) {
      throw FileError(path_ + ": replaced while it was open (" + Name() + ")");
    }
    return st;
  }

 private:
  std::string path_;
  com::HeapPtr<char> name_;
  std::uint64_t inode_ = 0;
};

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

// Refuses a file whose Unix mode lets group or others at it, under Wine on Linux.
void checkUnixMode(HANDLE file, const std::wstring& wide, const std::string& path) {
  const UnixNameFn unixName = unixNameOnLinux();
  if (unixName == nullptr) return;
  const UnixFile onDisk(unixName, file, wide, path);
  if (const UnixStat st = onDisk.Stat(); (st.mode & 077) != 0) {
    throw FileError(path + ": open to group or others (Unix mode " + octal(st.mode) + " on " +
                    onDisk.Name() + "; no group or other bit may be set); run chmod 600 on it");
  }
  // Whoever may change a folder on the way may delete the file (locking every
  // component out) or put a link to another file in its place: the rule the
  // Linux build applies, on the Unix path.
  if (const auto way = unixway::wayProblem(onDisk.Name(), LinuxFileSystem())) {
    throw FileError(path + ": " + way->problem + (way->fix.empty() ? "" : "; run " + way->fix));
  }
}

// Gives a file just made for its owner alone the Unix mode 0600, under Wine on Linux.
void keepToOwner(HANDLE file, const std::wstring& wide, const std::string& path) {
  const UnixNameFn unixName = unixNameOnLinux();
  if (unixName == nullptr) return;
  const UnixFile onDisk(unixName, file, wide, path);
  (void)onDisk.Stat();  // still the file made
  if (const std::int64_t rc = linuxChmod(onDisk.Name(), 0600); rc != 0) {
    throw FileError(path + ": its Unix mode cannot be set (" + onDisk.Name() + ": error " +
                    std::to_string(-rc) + ")");
  }
}

}  // namespace kp::platform::com::wine
