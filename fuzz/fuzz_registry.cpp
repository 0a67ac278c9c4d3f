// The registration store read from arbitrary file text: only RegistryError may come
// out, and a store that loads answers its lookups from what it lists. The text goes
// through a file, read by path as a store on disk is.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "platform/host/registry.h"

namespace {

using kp::platform::host::Registry;
using kp::platform::host::RegistryError;

// A private file in a private folder: the store's reader refuses a file another
// user could change (a memory file is open to all).
class StoreFile {
 public:
  StoreFile() {
    if (mkdtemp(dir_.data()) == nullptr) std::abort();
    path_ = dir_ + "/registry.toml";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) std::abort();
  }
  ~StoreFile() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::string dir_ = "/tmp/kpfuzz-registry-XXXXXX";
  std::string path_;
  int fd_ = -1;
};

const StoreFile& storeFile() {
  static const StoreFile file;
  return file;
}

void replaceText(const uint8_t* data, std::size_t size) {
  const int fd = storeFile().fd();
  if (ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

namespace {

int oneInput(const uint8_t* data, std::size_t size) {
  replaceText(data, size);
  const std::string& path = storeFile().path();
  Registry r;
  try {
    r = Registry::load(path);
  } catch (const RegistryError& e) {
    if (std::string(e.what()).empty()) std::abort();
    return 0;
  }
  for (const auto& [progId, clsid] : r.progIds()) {
    const auto found = r.classIdOf(progId);
    if (!found || *found != clsid) std::abort();
  }
  for (const auto& [clsid, record] : r.classes()) {
    if (r.findClass(clsid) != &record) std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
