// A bounded reader of an ELF file's section headers, dynamic symbol table and
// dynamic section.
// Every offset and size comes from the file, so each is checked against the file
// before it is used.
#include "platform/host/elf_exports.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/descriptor.h"

namespace kp::platform::host {
namespace {

// Far above the symbol tables of any real library; bounds what a broken header
// can make this reader allocate.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{64} << 20;

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_) fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail("not a regular file");
    size_ = static_cast<std::uint64_t>(st.st_size);
  }

  std::uint64_t size() const noexcept { return size_; }

  [[noreturn]] static void fail(const std::string& why) { throw ElfError(why); }

  // count objects of T from offset; the whole range must lie inside the file.
  template <class T>
  std::vector<T> read(std::uint64_t offset, std::uint64_t count, const char* what) const {
    if (count > kMaxTableBytes / sizeof(T)) fail(std::string(what) + " is too large");
    const std::uint64_t bytes = count * sizeof(T);
    if (offset > size_ || bytes > size_ - offset)
      fail(std::string(what) + " lies past the end of the file");
    std::vector<T> out(static_cast<std::size_t>(count));
    auto* dst = reinterpret_cast<char*>(out.data());
    std::uint64_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::pread(fd_.get(), dst + done, static_cast<std::size_t>(bytes - done),
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(std::string("cannot read its ") + what);
      done += static_cast<std::uint64_t>(n);
    }
    return out;
  }

 private:
  // Closed with the file, and when the constructor fails.
  Descriptor fd_;
  std::uint64_t size_ = 0;
};

// The text at offset in a string table, which must end inside it.
std::string stringAt(const ElfFile& f, const std::vector<char>& names, std::uint64_t offset,
                     const char* what) {
  if (offset >= names.size()) f.fail(std::string(what) + " lies past its string table");
  const char* begin = names.data() + offset;
  const void* end = std::memchr(begin, '\0', names.size() - offset);
  if (end == nullptr) f.fail(std::string(what) + " is not terminated");
  return std::string(begin, static_cast<const char*>(end));
}

// The entries of a colon-separated search path; an empty one stands for the
// current folder, as the loader takes it.
void splitSearchPath(const std::string& text, std::vector<std::string>& out) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = text.find(':', at);
    out.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) return;
    at = colon + 1;
  }
}

template <class Ehdr, class Shdr, class Sym, class Dyn, unsigned char kBind(unsigned char),
          unsigned char kType(unsigned char)>
ElfLinkage linkageOf(const ElfFile& f) {
  const Ehdr h = f.read<Ehdr>(0, 1, "header")[0];
  if (h.e_type != ET_DYN) f.fail("not a shared object");
  if (h.e_shentsize != sizeof(Shdr)) f.fail("unexpected section header size");
  const std::vector<Shdr> sections = f.read<Shdr>(h.e_shoff, h.e_shnum, "section headers");
  const Shdr* dynsym = nullptr;
  for (const Shdr& s : sections) {
    if (s.sh_type == SHT_DYNSYM) dynsym = &s;
  }
  if (dynsym == nullptr) f.fail("no dynamic symbol table");
  if (dynsym->sh_link >= sections.size()) f.fail("broken dynamic symbol table");
  const Shdr& strtab = sections[dynsym->sh_link];
  if (strtab.sh_type != SHT_STRTAB) f.fail("broken dynamic string table");
  const std::vector<Sym> symbols =
      f.read<Sym>(dynsym->sh_offset, dynsym->sh_size / sizeof(Sym), "dynamic symbol table");
  const std::vector<char> names = f.read<char>(strtab.sh_offset, strtab.sh_size, "string table");

  ElfLinkage linkage;
  std::set<std::string, std::less<>>& out = linkage.exports;
  for (const Sym& s : symbols) {
    const unsigned char bind = kBind(s.st_info);
    const unsigned char type = kType(s.st_info);
    const unsigned char visibility = s.st_other & 0x3;
    if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
        (type != STT_FUNC && type != STT_GNU_IFUNC) ||
        (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
      continue;
    }
    out.insert(stringAt(f, names, s.st_name, "a symbol's name"));
  }

  // The run path: RUNPATH first, which the loader reads instead of RPATH when
  // both are there; both are judged all the same.
  std::vector<std::string> runPath;
  std::vector<std::string> rPath;
  for (const Shdr& s : sections) {
    if (s.sh_type != SHT_DYNAMIC) continue;
    if (s.sh_link >= sections.size() || sections[s.sh_link].sh_type != SHT_STRTAB) {
      f.fail("broken dynamic section");
    }
    const Shdr& dynstr = sections[s.sh_link];
    const std::vector<Dyn> entries =
        f.read<Dyn>(s.sh_offset, s.sh_size / sizeof(Dyn), "dynamic section");
    const std::vector<char> strings =
        f.read<char>(dynstr.sh_offset, dynstr.sh_size, "dynamic string table");
    for (const Dyn& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_RUNPATH)
        splitSearchPath(stringAt(f, strings, d.d_un.d_val, "RUNPATH"), runPath);
      if (d.d_tag == DT_RPATH) splitSearchPath(stringAt(f, strings, d.d_un.d_val, "RPATH"), rPath);
    }
  }
  linkage.runPath = std::move(runPath);
  linkage.runPath.insert(linkage.runPath.end(), rPath.begin(), rPath.end());
  return linkage;
}

unsigned char bind32(unsigned char info) {
  return ELF32_ST_BIND(info);
}
unsigned char type32(unsigned char info) {
  return ELF32_ST_TYPE(info);
}
unsigned char bind64(unsigned char info) {
  return ELF64_ST_BIND(info);
}
unsigned char type64(unsigned char info) {
  return ELF64_ST_TYPE(info);
}

}  // namespace

std::set<std::string, std::less<>> exportedFunctions(const std::string& path) {
  return readLinkage(path).exports;
}

ElfLinkage readLinkage(const std::string& path) {
  const ElfFile f(path);
  if (f.size() < EI_NIDENT) f.fail("not an ELF file");
  const auto ident = f.read<unsigned char>(0, EI_NIDENT, "header");
  if (std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0) f.fail("not an ELF file");
  constexpr unsigned char kOwnData =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != kOwnData) f.fail("not of this machine's byte order");
  // Only a library of this process's own class can be loaded into it.
  constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (ident[EI_CLASS] != kOwnClass) f.fail("not of this machine's word size");
  if constexpr (sizeof(void*) == 8) {
    return linkageOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn, bind64, type64>(f);
  } else {
    return linkageOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn, bind32, type32>(f);
  }
}

}  // namespace kp::platform::host
