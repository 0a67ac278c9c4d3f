// The registration store read from arbitrary file text: only RegistryError may come
// out, and a store that loads answers its lookups from what it lists. The text goes
// through a memory file, read by path as a store on disk is.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "platform/host/registry.h"

namespace {

using kp::platform::host::Registry;
using kp::platform::host::RegistryError;

int storeFile() {
  static const int fd = [] {
    const int f = memfd_create("kpfuzz-registry", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

void replaceText(const uint8_t* data, std::size_t size) {
  const int fd = storeFile();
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
  static const std::string path = "/proc/self/fd/" + std::to_string(storeFile());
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
