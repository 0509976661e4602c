// What the executable costs before main: the libraries the dynamic loader maps
// for it. Every short command (hook-event on each agent event) pays for each
// one, so the executable asks for the C library only; libm and libcrypto come
// on first use and ICU and the C++ runtime are linked in.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED names of a 64-bit ELF file, in order.
std::vector<std::string> needed_libraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  auto read_at = [&](uint64_t offset, void* into, size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
  };
  Elf64_Ehdr eh{};
  if (!read_at(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return {};
  }
  std::vector<Elf64_Phdr> headers(eh.e_phnum);
  for (size_t k = 0; k < headers.size(); ++k) read_at(eh.e_phoff + k * eh.e_phentsize, &headers[k], sizeof(Elf64_Phdr));
  // A virtual address as a file offset, through the segment that loads it.
  auto file_offset = [&](uint64_t addr) -> uint64_t {
    for (const auto& ph : headers)
      if (ph.p_type == PT_LOAD && addr >= ph.p_vaddr && addr < ph.p_vaddr + ph.p_filesz)
        return addr - ph.p_vaddr + ph.p_offset;
    ADD_FAILURE() << "address " << addr << " is in no loaded segment";
    return 0;
  };
  std::vector<Elf64_Dyn> dynamic;
  for (const auto& ph : headers) {
    if (ph.p_type != PT_DYNAMIC) continue;
    dynamic.resize(ph.p_filesz / sizeof(Elf64_Dyn));
    read_at(ph.p_offset, dynamic.data(), dynamic.size() * sizeof(Elf64_Dyn));
  }
  uint64_t strtab = 0;
  for (const auto& d : dynamic)
    if (d.d_tag == DT_STRTAB) strtab = file_offset(d.d_un.d_ptr);
  std::vector<std::string> out;
  for (const auto& d : dynamic) {
    if (d.d_tag != DT_NEEDED) continue;
    std::string name;
    in.seekg(static_cast<std::streamoff>(strtab + d.d_un.d_val));
    std::getline(in, name, '\0');
    out.push_back(name);
  }
  return out;
}

TEST(Startup, TheExecutableAsksTheLoaderForTheCLibraryOnly) {
  if (!KELPYARD_STATIC_DEPS) GTEST_SKIP() << "built against the shared ICU, which brings its own";
  const std::vector<std::string> needed = needed_libraries(KELPYARD_BIN);
  ASSERT_FALSE(needed.empty());
  for (const std::string& lib : needed) {
    const bool c_library = lib.starts_with("libc.so.") || lib.starts_with("ld-linux");
    EXPECT_TRUE(c_library) << KELPYARD_BIN << " needs " << lib << " at start, which every short command pays for"
                           << " (a libm or libcrypto function belongs in src/lazy_libm.cpp or src/lazy_libcrypto.cpp)";
  }
}

}  // namespace
