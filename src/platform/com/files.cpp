// File services on Windows: the folder of this DLL, and private files. A private
// file is the POSIX rule carried over to the access control list: a regular file,
// owned by this user, Administrators or SYSTEM, that no entry lets a group read or
// write, Administrators aside (only accounts: users, services and SYSTEM); under
// Wine on Linux, whose list shows no group, the Unix mode and the folders on its
// Unix path as well. Paths are UTF-8 here, UTF-16 at the system.
#include "platform/com/win_sdk.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <span>
#include <string>

#include "platform/com/accounts.h"
#include "platform/com/file_privacy.h"
#include "platform/com/handles.h"
#include "platform/com/module.h"
#include "platform/com/wide_text.h"
#include "platform/com/wine_unix_mode.h"
#include "platform/files.h"

namespace kp::platform {

namespace {

using com::checkPrivate;
using com::CurrentUser;
using com::Handle;
using com::lastError;
using com::narrow;
using com::systemText;
using com::widePath;
namespace wine = com::wine;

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
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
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
  if (!file.valid()) throw lastError(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK) throw FileError(path + ": not a regular file");
  if (GetFileInformationByHandle(file.get(), &info) == 0) throw lastError(path);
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
  checkPrivate(file.get(), path);
  wine::checkUnixMode(file.get(), wide, path);
  return readBounded(file.get(), path, maxBytes);
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  const std::wstring wide = widePath(path);
  const Handle file = openRegular(wide, path);
  return readBounded(file.get(), path, maxBytes);
}

void createPrivateFile(const std::string& path, const std::string& content) {
  com::createPrivateFile(path, content, {});
}

void com::createPrivateFile(const std::string& path, const std::string& content,
                            std::span<const PSID> readers) {
  const std::wstring wide = widePath(path);
  // CREATE_NEW makes the system pick one winner and refuses a link left at the path.
  Handle file(createNew(wide, FileAccess::OwnerOnly, path, readers));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (isFileExists(code)) throw FileExists(path + ": exists");
    throw FileError(path + ": " + systemText(code));
  }
  if (!writeAll(file.get(), content) || FlushFileBuffers(file.get()) == 0) {
    const DWORD code = GetLastError();
    // The file is ours (we created it): a part of it is worth nothing to anyone.
    deleteThrough(file.get());
    throw FileError(path + ": " + systemText(code));
  }
  if (!file.close()) throw lastError(path);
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
  if (!file.valid()) throw lastError(tmp);
  if (!writeAll(file.get(), content) || FlushFileBuffers(file.get()) == 0) {
    const DWORD code = GetLastError();
    deleteThrough(file.get());
    throw FileError(tmp + ": " + systemText(code));
  }
  if (!file.close()) {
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
