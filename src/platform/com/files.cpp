// File services on Windows: the folder of this DLL, and private files. A private
// file is the POSIX rule carried over to the access control list: a regular file,
// owned by this user, Administrators or SYSTEM, that no entry lets a group read or
// write, Administrators aside (only accounts: users, services and SYSTEM); under
// Wine on Linux, whose list shows no group, the Unix mode and the folders on its
// Unix path as well. Paths are UTF-8 here, UTF-16 at the system.
#include "platform/com/win_sdk.h"
// The security headers, after the SDK whose types they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/file_privacy.h"
#include "platform/com/handles.h"
#include "platform/com/module.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/unix_way.h"

namespace kp::platform {

namespace {

using com::Handle;
using com::LocalPtr;

std::string narrow(std::wstring_view wide) {
  return toUtf8(TextView(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// The path as the system takes it. A path that would not come back the same (bad
// UTF-8, an embedded NUL) names some other file, so it is refused.
std::wstring widePath(const std::string& path) {
  const Text text = fromUtf8(path);
  if (path.find('\0') != std::string::npos || toUtf8(text) != path) {
    throw FileError(path + ": not a valid UTF-8 path");
  }
  return std::wstring(text.begin(), text.end());
}

// The system's text of an error code, without the line end and full stop it carries.
std::string systemText(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "no such file";
  LocalPtr<wchar_t> buffer;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.Put()), 0, nullptr);
  std::wstring text;
  if (n != 0 && buffer) text.assign(buffer.Get(), n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : narrow(text) + " (" + number + ")";
}

FileError lastError(const std::string& path) {
  return FileError(path + ": " + systemText(GetLastError()));
}

// A well-known SID such as Everyone, in a buffer of its own.
class WellKnownSid {
 public:
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) noexcept {
    DWORD size = sizeof buffer_;
    ok_ = CreateWellKnownSid(type, nullptr, buffer_, &size) != 0;
  }
  bool Is(PSID sid) const noexcept { return ok_ && EqualSid(const_cast<BYTE*>(buffer_), sid) != 0; }

 private:
  BYTE buffer_[SECURITY_MAX_SID_SIZE]{};
  bool ok_ = false;
};

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text) == 0) return "an unreadable SID";
  const LocalPtr<wchar_t> owned(text);
  return narrow(text);
}

// The name of an account without its domain ("INTERACTIVE", "Users"), or its
// S-1-... text when no account has it.
std::string shortName(PSID sid) {
  wchar_t name[256];
  DWORD nameSize = 256;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) == 0 ||
      name[0] == L'\0') {
    return sidText(sid);
  }
  return narrow(name);
}

// The user this thread acts for (its impersonation token, else the process's), as
// geteuid is on POSIX. Raises FileError naming path when the system cannot say.
class CurrentUser {
 public:
  explicit CurrentUser(const std::string& path) {
    HANDLE raw = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) == 0 &&
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
      throw lastError(path);
    }
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    buffer_.reset(new BYTE[std::max<DWORD>(size, sizeof(TOKEN_USER))]);
    if (GetTokenInformation(token.Get(), TokenUser, buffer_.get(), size, &size) == 0) {
      throw lastError(path);
    }
  }
  PSID Sid() const noexcept { return reinterpret_cast<const TOKEN_USER*>(buffer_.get())->User.Sid; }

 private:
  std::unique_ptr<BYTE[]> buffer_;
};

// Every right that reads or changes the content, or lets its holder take such a
// right (the list or the owner).
constexpr ACCESS_MASK kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_READ | GENERIC_WRITE |
                                     GENERIC_ALL | MAXIMUM_ALLOWED;

std::string privateFix(const std::string& path, const std::string& remove) {
  return "; make it private to its owner, e.g. icacls \"" + path +
         "\" /inheritance:r /grant:r \"%USERNAME%:F\"" +
         (remove.empty() ? "" : " /remove " + remove);
}

// Refuses a file that is owned by someone else or open to everyone.
void checkPrivate(HANDLE file, const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &raw);
  if (rc != ERROR_SUCCESS) throw FileError(path + ": " + systemText(rc));
  const LocalPtr<void> descriptor(raw);
  if (std::string problem = com::privacyProblem(path, owner, dacl, CurrentUser(path).Sid());
      !problem.empty()) {
    throw FileError(problem);
  }
}

// Under Wine the access list is made up from the Unix mode with entries for the
// owner and Everyone only, so a file the group may read (0640) shows just as a
// private one does; and a file made with an owner-only list gets the owner's bits
// for the group as well, less the umask (0750 under the usual 022). The kernel
// keeps the real mode, and under Wine on Linux this process's own system calls
// reach it unchanged: so the mode is read and set there, on the file's Unix path,
// and the POSIX rule applied: no group or other bit.
namespace wine {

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

  const char* Name() const noexcept { return name_.Get(); }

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

}  // namespace wine

// Writes every byte; false on failure (the last error says why).
bool writeAll(HANDLE file, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
    DWORD n = 0;
    if (WriteFile(file, content.data() + done, chunk, &n, nullptr) == 0) return false;
    done += n;
  }
  return true;
}

// A security descriptor with a protected list (nothing inherited from the folder):
// this user and SYSTEM may do anything, each reader may read, and Everyone may read
// a readable file.
com::SecurityDescriptor descriptorFor(FileAccess access, const std::string& path,
                                      std::span<const PSID> readers) {
  return com::privateFileDescriptor(CurrentUser(path).Sid(), readers,
                                    access == FileAccess::Readable);
}

void deleteThrough(HANDLE file) noexcept;

// Creates a new file (never opening one left at the path) with the given access.
HANDLE createNew(const std::wstring& wide, FileAccess access, const std::string& path,
                 std::span<const PSID> readers = {}) {
  const com::SecurityDescriptor descriptor = descriptorFor(access, path, readers);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && access == FileAccess::OwnerOnly) {
    try {
      wine::keepToOwner(file, wide, path);
    } catch (const FileError&) {
      deleteThrough(file);
      CloseHandle(file);
      throw;
    }
  }
  return file;
}

// Removes a file through the handle that created it, so a file put at its path
// since is left alone.
void deleteThrough(HANDLE file) noexcept {
  FILE_DISPOSITION_INFO info{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

bool isFileExists(DWORD code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

}  // namespace

namespace com {

std::string privacyProblem(const std::string& path, PSID owner, const ACL* dacl, PSID user) {
  if (owner == nullptr ||
      (EqualSid(owner, user) == 0 && !WellKnownSid(WinBuiltinAdministratorsSid).Is(owner) &&
       !WellKnownSid(WinLocalSystemSid).Is(owner))) {
    return path + ": owned by another account (" +
           (owner != nullptr ? sidText(owner) : std::string("none")) +
           "); it must belong to this user, to Administrators or to SYSTEM; take it with "
           "takeown /f \"" +
           path + "\"";
  }
  if (dacl == nullptr) {
    return path + ": has no access control list, so anyone may read or write it" +
           privateFix(path, "");
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(dacl), i, &entry) == 0) {
      return path + ": " + systemText(GetLastError());
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An entry only for what a folder's children inherit says nothing of this file.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // The callback entry begins as the plain one does: mask, then the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReadOrWrite) == 0) continue;
    const PSID reader = &allowed->SidStart;
    if (EqualSid(reader, user) != 0 || mayHoldPrivateFile(reader)) continue;
    // icacls takes a SID written with a leading star.
    return path + ": open to " + shortName(reader) +
           " (its access control list lets them read or write it, and only a user account, a "
           "service account, SYSTEM or Administrators may)" +
           privateFix(path, "*" + sidText(reader));
  }
  return {};
}

bool mayHoldPrivateFile(PSID sid) {
  if (sid == nullptr || IsValidSid(sid) == 0) return false;
  const SID_IDENTIFIER_AUTHORITY& authority = *GetSidIdentifierAuthority(sid);
  const BYTE count = *GetSidSubAuthorityCount(sid);
  const auto sub = [&](DWORD i) { return *GetSidSubAuthority(sid, i); };
  const auto isAuthority = [&](BYTE last) {
    const SID_IDENTIFIER_AUTHORITY want{{0, 0, 0, 0, 0, last}};
    return std::equal(std::begin(authority.Value), std::end(authority.Value),
                      std::begin(want.Value));
  };
  // An account of a machine or a domain (S-1-5-21-a-b-c-RID), or of a directory
  // in the cloud (S-1-12-1-a-b-c-d), is a user, a group or a computer: the
  // well-known ones below 1000 are groups but the built-in Administrator; for the
  // others only the system can say which, and a group is refused.
  const auto accountOfPeople = [&] {
    if (isAuthority(5) && (count != 5 || sub(0) != SECURITY_NT_NON_UNIQUE)) return false;
    if (isAuthority(5) && sub(4) == DOMAIN_USER_RID_ADMIN) return true;
    if (isAuthority(5) && sub(4) < 1000) return false;
    wchar_t name[256];
    DWORD nameSize = 256;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) == 0) {
      return true;  // an account of a domain this machine cannot reach: a person's
    }
    return use != SidTypeGroup && use != SidTypeAlias && use != SidTypeWellKnownGroup &&
           use != SidTypeComputer && use != SidTypeDeletedAccount && use != SidTypeLabel;
  };
  if (isAuthority(5)) {
    if (count == 1) {
      // SYSTEM, LOCAL SERVICE, NETWORK SERVICE.
      return sub(0) == SECURITY_LOCAL_SYSTEM_RID || sub(0) == SECURITY_LOCAL_SERVICE_RID ||
             sub(0) == SECURITY_NETWORK_SERVICE_RID;
    }
    if (count == 2 && sub(0) == SECURITY_BUILTIN_DOMAIN_RID) {
      return sub(1) == DOMAIN_ALIAS_RID_ADMINS;
    }
    // A virtual service account, NT SERVICE\name: S-1-5-80 and five numbers of the
    // name's hash (S-1-5-80-0 alone is the group of every service).
    if (count == 6 && sub(0) == SECURITY_SERVICE_ID_BASE_RID) return true;
    return accountOfPeople();
  }
  if (isAuthority(12) && count == 5 && sub(0) == 1) return accountOfPeople();
  return false;
}

SidBytes accountSid(const std::string& name) {
  const Text wide = fromUtf8(name);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (name.empty() || LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()),
                                         sid, &sidSize, domain, &domainSize, &use) == 0) {
    const DWORD code = name.empty() ? ERROR_NONE_MAPPED : GetLastError();
    throw FileError("no account named \"" + name + "\"" +
                    (code == ERROR_NONE_MAPPED ? std::string() : ": " + systemText(code)));
  }
  return SidBytes(sid, sid + GetLengthSid(sid));
}

std::string accountName(PSID sid) {
  wchar_t name[256];
  DWORD nameSize = 256;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) == 0) {
    return sidText(sid);
  }
  return domainSize == 0 ? narrow(name) : narrow(domain) + "\\" + narrow(name);
}

SidBytes currentUserSid() {
  const CurrentUser user("the current user");
  const PSID sid = user.Sid();
  const auto* bytes = static_cast<const BYTE*>(sid);
  return SidBytes(bytes, bytes + GetLengthSid(sid));
}

SecurityDescriptor privateFileDescriptor(PSID user, std::span<const PSID> readers,
                                         bool everyoneReads) {
  std::string sddl = "D:P(A;;FA;;;SY)(A;;FA;;;" + sidText(user) + ")";
  for (const PSID reader : readers) {
    // The user and SYSTEM may do anything already.
    if (EqualSid(reader, user) != 0 || WellKnownSid(WinLocalSystemSid).Is(reader)) continue;
    sddl += "(A;;FR;;;" + sidText(reader) + ")";
  }
  if (everyoneReads) sddl += "(A;;FR;;;WD)";
  const Text wide = fromUtf8(sddl);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          reinterpret_cast<const wchar_t*>(wide.c_str()), SDDL_REVISION_1, &descriptor, nullptr) ==
      0) {
    throw FileError("the access control list of a private file: " + systemText(GetLastError()));
  }
  return SecurityDescriptor(descriptor);
}

const ACL* listOf(const SecurityDescriptor& descriptor) noexcept {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!descriptor ||
      GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted) == 0 || !present) {
    return nullptr;
  }
  return dacl;
}

std::string OtherAccess::what() const {
  std::string text;
  if (owner) text = "owns it (so may change its access list)";
  const char* rights = read && write ? "read and write" : read ? "read" : write ? "write" : nullptr;
  if (rights != nullptr) text += (text.empty() ? "may " : ", may ") + std::string(rights) + " it";
  if (changeList && !owner) {
    text += text.empty() ? "may change its access list" : " and change its access list";
  }
  return text;
}

std::vector<OtherAccess> otherAccess(PSID owner, const ACL* dacl, PSID user) {
  struct Seen {
    SidBytes sid;
    ACCESS_MASK allowed = 0;
    ACCESS_MASK denied = 0;
    bool owner = false;
  };
  std::vector<Seen> seen;
  const auto entryFor = [&](PSID sid) -> Seen& {
    for (Seen& s : seen) {
      if (EqualSid(sidOf(s.sid), sid) != 0) return s;
    }
    const auto* bytes = static_cast<const BYTE*>(sid);
    seen.push_back(Seen{SidBytes(bytes, bytes + GetLengthSid(sid))});
    return seen.back();
  };
  if (owner != nullptr && EqualSid(owner, user) == 0) entryFor(owner).owner = true;
  if (dacl == nullptr) {
    // No list at all: anyone may do anything.
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    if (CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size) != 0) {
      entryFor(everyone).allowed = GENERIC_ALL;
    }
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(dacl), i, &entry) == 0) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                        header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    const bool denies = header->AceType == ACCESS_DENIED_ACE_TYPE ||
                        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE;
    if (!allows && !denies) continue;
    // Every one of these entries begins as the plain allowing one does: mask, SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = &ace->SidStart;
    if (EqualSid(sid, user) != 0) continue;
    Seen& s = entryFor(sid);
    // The first entry that speaks of a right decides it, as the system's check reads.
    if (denies) {
      s.denied |= ace->Mask & ~s.allowed;
    } else {
      s.allowed |= ace->Mask & ~s.denied;
    }
  }
  std::vector<OtherAccess> out;
  for (const Seen& s : seen) {
    const auto has = [&](ACCESS_MASK rights) {
      return (s.allowed & (rights | GENERIC_ALL | MAXIMUM_ALLOWED)) != 0;
    };
    OtherAccess a;
    const std::string name = accountName(sidOf(s.sid));
    const std::string text = sidText(sidOf(s.sid));
    a.account = name == text ? text : name + " (" + text + ")";
    a.read = has(FILE_READ_DATA | GENERIC_READ);
    a.write = has(FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE);
    a.changeList = has(WRITE_DAC | WRITE_OWNER);
    a.owner = s.owner;
    if (a.read || a.write || a.changeList || a.owner) out.push_back(std::move(a));
  }
  return out;
}

// The owner and list of the regular file at path (a folder's or a device's say
// nothing of settings). Raises FileError.
static SecurityDescriptor fileDescriptor(const std::string& path, PSID& owner, PACL& dacl) {
  const std::wstring wide = widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw lastError(path);
  if (wide.starts_with(L"\\\\.\\") ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw FileError(path + ": not a regular file");
  }
  const Handle file(CreateFileW(
      wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (!file.Valid()) throw lastError(path);
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) throw FileError(path + ": not a regular file");
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc = GetSecurityInfo(file.Get(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &raw);
  if (rc != ERROR_SUCCESS) throw FileError(path + ": " + systemText(rc));
  return SecurityDescriptor(raw);
}

std::vector<OtherAccess> otherAccessOf(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const SecurityDescriptor descriptor = fileDescriptor(path, owner, dacl);
  return otherAccess(owner, dacl, CurrentUser(path).Sid());
}

std::string privacyProblemFor(const std::string& path, PSID reader) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const SecurityDescriptor descriptor = fileDescriptor(path, owner, dacl);
  return privacyProblem(path, owner, dacl, reader);
}

}  // namespace com

std::string ownModuleDirectory() {
  return narrow(com::moduleFolder());
}

namespace {

// A regular file opened for reading, judged on what was opened.
Handle openRegular(const std::wstring& wide, const std::string& path) {
  // Judge the path before opening it: opening a device or a pipe can have effects
  // of its own, or block (a serial port). The device namespace (\\.\) holds pipes
  // and devices, and a file only through a drive letter.
  if (wide.starts_with(L"\\\\.\\") &&
      !(wide.size() >= 7 && ((wide[4] | 0x20) >= L'a' && (wide[4] | 0x20) <= L'z') &&
        wide[5] == L':' && wide[6] == L'\\')) {
    throw FileError(path + ": not a regular file");
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw lastError(path);
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw FileError(path + ": not a regular file");
  }

  // Should the path have become a pipe since, its server may not act as us. The
  // checks that count are made on what was actually opened.
  Handle file(CreateFileW(
      wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (!file.Valid()) throw lastError(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) throw FileError(path + ": not a regular file");
  if (GetFileInformationByHandle(file.Get(), &info) == 0) throw lastError(path);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw FileError(path + ": not a regular file");
  }
  return file;
}

std::string readBounded(HANDLE file, const std::string& path, std::size_t maxBytes) {
  std::string content;
  char buf[8192];
  for (;;) {
    // Never more than one byte past the cap, however large the file has become.
    const std::size_t want = std::min(sizeof buf, maxBytes + 1 - content.size());
    DWORD n = 0;
    if (ReadFile(file, buf, static_cast<DWORD>(want), &n, nullptr) == 0) throw lastError(path);
    if (n == 0) break;
    content.append(buf, n);
    if (content.size() > maxBytes) {
      throw FileError(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
  }
  return content;
}

}  // namespace

std::string readPrivateFile(const std::string& path, std::size_t maxBytes) {
  const std::wstring wide = widePath(path);
  const Handle file = openRegular(wide, path);
  checkPrivate(file.Get(), path);
  wine::checkUnixMode(file.Get(), wide, path);
  return readBounded(file.Get(), path, maxBytes);
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  const std::wstring wide = widePath(path);
  const Handle file = openRegular(wide, path);
  return readBounded(file.Get(), path, maxBytes);
}

void createPrivateFile(const std::string& path, const std::string& content) {
  com::createPrivateFile(path, content, {});
}

void com::createPrivateFile(const std::string& path, const std::string& content,
                            std::span<const PSID> readers) {
  const std::wstring wide = widePath(path);
  // CREATE_NEW makes the system pick one winner and refuses a link left at the path.
  Handle file(createNew(wide, FileAccess::OwnerOnly, path, readers));
  if (!file.Valid()) {
    const DWORD code = GetLastError();
    if (isFileExists(code)) throw FileExists(path + ": exists");
    throw FileError(path + ": " + systemText(code));
  }
  if (!writeAll(file.Get(), content) || FlushFileBuffers(file.Get()) == 0) {
    const DWORD code = GetLastError();
    // The file is ours (we created it): a part of it is worth nothing to anyone.
    deleteThrough(file.Get());
    throw FileError(path + ": " + systemText(code));
  }
  if (!file.Close()) throw lastError(path);
}

// Removes what writers of the file at wide that no longer run left beside it:
// "NAME.tmp.PID.N", named by a writer killed before its rename, is a full copy of
// what it wrote (a store, or a set of keys never installed).
static void removeStaleTemporaries(const std::wstring& wide) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((wide + L".tmp.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::size_t slash = wide.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
  const std::wstring prefix =
      (slash == std::wstring::npos ? wide : wide.substr(slash + 1)) + L".tmp.";
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || name.size() <= prefix.size() ||
        _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    const std::wstring rest = name.substr(prefix.size());
    const std::size_t dot = rest.find(L'.');
    if (dot == 0 || dot == std::wstring::npos || dot + 1 == rest.size() ||
        rest.find_first_not_of(L"0123456789.") != std::wstring::npos) {
      continue;
    }
    const auto pid = static_cast<DWORD>(std::wcstoul(rest.substr(0, dot).c_str(), nullptr, 10));
    if (pid == 0 || pid == GetCurrentProcessId()) continue;
    // A process that ended may be kept while someone holds it: it has an exit code.
    // One this user may not look at still runs; any other refusal says none does.
    if (const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
      DWORD code = 0;
      const bool running = GetExitCodeProcess(process, &code) == 0 || code == STILL_ACTIVE;
      CloseHandle(process);
      if (running) continue;
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      continue;
    }
    DeleteFileW((folder + name).c_str());
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

// writeFileAtomically, where each of readers may also read the file.
static void replaceFile(const std::string& path, const std::string& content, FileAccess access,
                        std::span<const PSID> readers) {
  const std::wstring wide = widePath(path);
  removeStaleTemporaries(wide);
  // A name no other writer uses, created afresh (never through a link left there).
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." +
                          std::to_string(counter.fetch_add(1));
  const std::wstring wideTmp = widePath(tmp);
  Handle file(createNew(wideTmp, access, tmp, readers));
  if (!file.Valid()) throw lastError(tmp);
  if (!writeAll(file.Get(), content) || FlushFileBuffers(file.Get()) == 0) {
    const DWORD code = GetLastError();
    deleteThrough(file.Get());
    throw FileError(tmp + ": " + systemText(code));
  }
  if (!file.Close()) {
    const DWORD code = GetLastError();
    DeleteFileW(wideTmp.c_str());
    throw FileError(tmp + ": " + systemText(code));
  }
  // The temporary keeps its own access list through the move.
  if (MoveFileExW(wideTmp.c_str(), wide.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    const DWORD code = GetLastError();
    DeleteFileW(wideTmp.c_str());
    throw FileError(path + ": " + systemText(code));
  }
}

void writeFileAtomically(const std::string& path, const std::string& content, FileAccess access) {
  replaceFile(path, content, access, {});
}

void com::writePrivateFile(const std::string& path, const std::string& content,
                           std::span<const PSID> readers) {
  replaceFile(path, content, FileAccess::OwnerOnly, readers);
}

}  // namespace kp::platform
