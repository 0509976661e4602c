// THIRD_PARTY_NOTICES.md holds one section for every third-party library the
// executable contains or uses, and none for a library it does not. What the
// build links is read from the build itself, not restated: the executable's
// dynamic libraries (ldd), the shared libraries it names for loading at run
// time, the link line CMake generated for it, and the library headers the
// sources include (header-only and compiled-in libraries leave no other trace).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"
#include "support/scratch.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// Which notice section a piece of evidence belongs to. Evidence that matches
// no row fails the test: a new library needs a notice and a row here.
struct Owner {
  const char* needle;
  const char* section;  // nullptr: KelpYard's own, or the kernel's
};
constexpr Owner kOwners[] = {
    {"libkelpyard", nullptr},
    {"linux-vdso", nullptr},
    {"fmt", "fmt"},
    {"nlohmann", "nlohmann/json"},
    {"libicu", "ICU"},
    {"unicode", "ICU"},
    {"libcrypto", "OpenSSL"},
    {"openssl", "OpenSSL"},
    {"libcurl", "curl"},
    {"curl", "curl"},
    {"libstdc++", "GCC runtime libraries"},
    {"libgcc", "GCC runtime libraries"},
    {"-static-libstdc++", "GCC runtime libraries"},
    {"-static-libgcc", "GCC runtime libraries"},
    {"libc.so", "GNU C Library"},
    {"libm.so", "GNU C Library"},
    {"libdl", "GNU C Library"},
    {"libpthread", "GNU C Library"},
    {"librt", "GNU C Library"},
    {"ld-linux", "GNU C Library"},
    {"-ldl", "GNU C Library"},
    {"-lm", "GNU C Library"},
    {"-lpthread", "GNU C Library"},
    {"-lrt", "GNU C Library"},
};

// Include families that are the C library's or the kernel's own headers.
const std::set<std::string> kSystemHeaderDirs = {"sys", "linux", "asm", "bits", "netinet", "arpa", "net", "mach-o"};

std::optional<const char*> owner_of(const std::string& evidence) {
  const std::string name = fs::path(evidence).filename().string();
  for (const Owner& o : kOwners)
    if (name.rfind(o.needle, 0) == 0) return o.section;
  return std::nullopt;
}

fs::path build_dir() { return kelpyard_bin().parent_path(); }

// The libraries and flags of the executable's own link step, from the build
// files CMake generated (Ninja or Makefiles).
std::vector<std::string> link_line_words() {
  std::string line;
  if (fs::exists(build_dir() / "build.ninja")) {
    std::istringstream in(read_file(build_dir() / "build.ninja"));
    bool in_block = false;
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("build ", 0) == 0) in_block = l.rfind("build kelpyard:", 0) == 0;
      if (!in_block) continue;
      for (const char* key : {"  LINK_LIBRARIES = ", "  LINK_FLAGS = "})
        if (l.rfind(key, 0) == 0) line += " " + l.substr(std::string(key).size());
    }
  } else if (fs::exists(build_dir() / "CMakeFiles/kelpyard.dir/link.txt")) {
    line = read_file(build_dir() / "CMakeFiles/kelpyard.dir/link.txt");
  }
  std::vector<std::string> words;
  std::istringstream split(line);
  for (std::string w; split >> w;) {
    bool library = w.ends_with(".a") || w.find(".so") != std::string::npos || (w.rfind("-l", 0) == 0) ||
                   w.rfind("-static-lib", 0) == 0;
    if (library) words.push_back(w);
  }
  return words;
}

std::vector<std::string> dynamic_libraries() {
  auto out = process::run(process::make_command({"ldd", kelpyard_bin().string()}));
  std::vector<std::string> libs;
  if (!out || !out->success()) return libs;  // a static executable: nothing loaded
  std::istringstream in(out->out);
  for (std::string l; std::getline(in, l);) {
    std::istringstream words(l);
    std::string first;
    if (words >> first) libs.push_back(first);
  }
  return libs;
}

// Shared libraries the executable names for loading on first use: every
// "lib{name}.so[.{n}...]" among its bytes.
std::set<std::string> named_for_loading() {
  const std::string bytes = read_file(kelpyard_bin());
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '-';
  };
  std::set<std::string> names;
  for (size_t at = bytes.find(".so"); at != std::string::npos; at = bytes.find(".so", at + 1)) {
    size_t begin = at;
    while (begin > 0 && name_char(bytes[begin - 1])) --begin;
    if (bytes.compare(begin, 3, "lib") != 0 || begin + 3 >= at) continue;
    size_t end = at + 3;
    while (end + 1 < bytes.size() && bytes[end] == '.' && bytes[end + 1] >= '0' && bytes[end + 1] <= '9') {
      ++end;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    }
    if (end < bytes.size() && (name_char(bytes[end]) || bytes[end] == '.')) continue;
    names.insert(bytes.substr(begin, end - begin));
  }
  return names;
}

// The first directory of every "#include <dir/...>" in src/.
std::set<std::string> included_header_families() {
  std::set<std::string> families;
  static const std::regex include(R"(#\s*include\s*<([A-Za-z0-9_+-]+)/)");
  for (const auto& e : fs::recursive_directory_iterator(fs::path(KELPYARD_SOURCE_DIR) / "src")) {
    if (!e.is_regular_file()) continue;
    const std::string text = read_file(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it)
      if (!kSystemHeaderDirs.contains((*it)[1].str())) families.insert((*it)[1].str());
  }
  return families;
}

std::set<std::string> notice_sections() {
  std::set<std::string> sections;
  std::istringstream in(read_file(fs::path(KELPYARD_SOURCE_DIR) / "THIRD_PARTY_NOTICES.md"));
  for (std::string l; std::getline(in, l);)
    if (l.rfind("## ", 0) == 0) sections.insert(l.substr(3));
  return sections;
}

TEST(ThirdPartyNotices, EveryLinkedLibraryHasASectionAndEverySectionALinkedLibrary) {
  const std::vector<std::string> link_words = link_line_words();
  ASSERT_FALSE(link_words.empty()) << "found no link line for kelpyard under " << build_dir();

  std::map<std::string, std::set<std::string>> evidence;  // section -> what showed it
  std::vector<std::string> unowned;
  auto take = [&](const std::string& item, const std::string& where) {
    auto owner = owner_of(item);
    if (!owner) unowned.push_back(item + " (" + where + ")");
    else if (*owner) evidence[*owner].insert(item + " (" + where + ")");
  };
  for (const auto& w : link_words) take(w, "link line");
  for (const auto& lib : dynamic_libraries()) take(lib, "ldd");
  for (const auto& lib : named_for_loading()) take(lib, "loaded at run time");
  for (const auto& dir : included_header_families()) take(dir, "included headers");
  // A C++ executable always carries the C++ runtime, statically or not.
  evidence["GCC runtime libraries"].insert("C++ executable");

  EXPECT_TRUE(unowned.empty()) << "linked but not covered by THIRD_PARTY_NOTICES.md (add a section and a row "
                                  "in kOwners): "
                               << ::testing::PrintToString(unowned);
  std::set<std::string> linked;
  for (const auto& [section, _] : evidence) linked.insert(section);
  const std::set<std::string> noticed = notice_sections();
  for (const auto& s : linked)
    EXPECT_TRUE(noticed.contains(s)) << "no notice section for " << s << ", shown by "
                                     << ::testing::PrintToString(evidence[s]);
  for (const auto& s : noticed) EXPECT_TRUE(linked.contains(s)) << "notice section for " << s << ", which is not linked";
}

TEST(ThirdPartyNotices, EachSectionSaysHowTheLibraryIsUsedAndItsLicense) {
  std::istringstream in(read_file(fs::path(KELPYARD_SOURCE_DIR) / "THIRD_PARTY_NOTICES.md"));
  std::string section;
  std::map<std::string, std::set<std::string>> fields;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("## ", 0) == 0) section = l.substr(3);
    else if (!section.empty() && (l.rfind("- How:", 0) == 0 || l.rfind("- License:", 0) == 0))
      fields[section].insert(l.substr(2, l.find(':') - 2));
  }
  ASSERT_FALSE(fields.empty());
  for (const auto& s : notice_sections())
    EXPECT_EQ(fields[s], (std::set<std::string>{"How", "License"})) << s;
  EXPECT_NE(read_file(fs::path(KELPYARD_SOURCE_DIR) / "LICENSE").find("Permission is hereby granted"),
            std::string::npos);
}

}  // namespace
}  // namespace kelpyard::testing
