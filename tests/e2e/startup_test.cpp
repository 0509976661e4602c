// What the executable costs before main: the libraries the dynamic loader maps
// for it, and the hook's road that runs before anything of the program is set
// up. Every short command (hook-event on each agent event) pays for each
// library, so ICU and the C++ runtime are linked in; the C library and libm are
// named as shared libraries, and libcrypto is loaded only by the commands that
// hash or check a signature.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "hooks/hooks.h"
#include "support/cli_harness.h"
#include "support/scratch.h"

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

TEST(Startup, TheExecutableNamesTheCLibraryAndLibmOnly) {
  if (!KELPYARD_STATIC_DEPS) GTEST_SKIP() << "built against the shared ICU, which brings its own";
  const std::vector<std::string> needed = needed_libraries(KELPYARD_BIN);
  ASSERT_FALSE(needed.empty());
  for (const std::string& lib : needed) {
    const bool expected = lib.starts_with("libc.so.") || lib.starts_with("ld-linux") || lib.starts_with("libm.so.");
    EXPECT_TRUE(expected) << KELPYARD_BIN << " needs " << lib << " at start, which every short command pays for";
  }
}

// The dynamic loader's own account (LD_DEBUG=files) of the real executable:
// the short commands never load libcrypto, and a command that hashes does, so
// the account is known to show it.
TEST(Startup, OnlyCommandsThatHashLoadTheCryptographyLibrary) {
  using kelpyard::testing::RunResult;
  using kelpyard::testing::Sandbox;
  struct Case {
    std::string label;
    std::vector<std::string> args;
    bool event_file = false;  // KELPYARD_EVENT_FILE set
    bool loads = false;
  };
  const std::vector<Case> cases = {
      {"version", {"--version"}},
      {"hook, home's file", {"hook-event", "--event", "Stop"}},
      {"hook, chosen file", {"hook-event", "--event", "Stop"}, true},
      {"hook, claude", {"hook-event", "--agent", "claude", "--event", "Stop"}, true},
      {"poker drill", {"pane", "--smoke", "--activity", "poker"}, false, true},
  };
  for (const Case& c : cases) {
    Sandbox sb;
    std::filesystem::create_directories(sb.data_dir);
    sb.env["LD_DEBUG"] = "files";
    if (c.event_file) sb.env["KELPYARD_EVENT_FILE"] = (sb.data_dir / "chosen.tsv").string();
    const RunResult r = kelpyard::testing::run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    // The account names every file the loader maps, so it must be there at all.
    ASSERT_NE(r.err.find("file=libc.so"), std::string::npos) << c.label << ": no loader account in\n" << r.err;
    const bool loaded = r.err.find(std::string("file=") + kelpyard::crypto::kLibrary) != std::string::npos;
    EXPECT_EQ(loaded, c.loads) << c.label << "\n" << r.err;
  }
}

// A system without libcrypto: the file is hidden (a private mount namespace
// puts an empty file at its place), so the command that needs a hash reports
// that as its error, and one that does not still works.
TEST(Startup, AMissingCryptographyLibraryIsTheCommandsError) {
  namespace fs = std::filesystem;
  using kelpyard::testing::RunResult;
  using kelpyard::testing::Sandbox;
  void* handle = ::dlopen(kelpyard::crypto::kLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(::dlinfo(handle, RTLD_DI_LINKMAP, &map), 0) << ::dlerror();
  const fs::path library = fs::canonical(map->l_name);
  ::dlclose(handle);

  Sandbox sb;
  fs::create_directories(sb.data_dir);
  auto hidden = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                     "mount --bind /dev/null \"$1\" || exit 99; shift; exec \"$@\"", "sh",
                                     library.string(), kelpyard::testing::kelpyard_bin().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return kelpyard::testing::run_in_sandbox(sb, argv);
  };
  const RunResult version = hidden({"--version"});
  if (version.status != 0)
    GTEST_SKIP() << "no private mount namespace for an unprivileged user here: " << version.status << " " << version.err;
  EXPECT_NE(version.out.find("kelpyard"), std::string::npos) << version.out;

  // A drill's content id, and the session name of the caller's project.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pane", "--smoke", "--activity", "poker"}, std::vector<std::string>{"status"}}) {
    const RunResult r = hidden(args);
    EXPECT_EQ(r.status, 1) << args[0] << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("the cryptography library ") + kelpyard::crypto::kLibrary + " could not be loaded"),
              std::string::npos)
        << args[0] << ": " << r.err;
  }
}

// The before-main road runs before any dynamically initialised object of the
// program is set up, so whatever it reads must be constant or the process's
// own (command line, environment). The probe runs it at that moment: an object
// it read too early would show as a line missing, misplaced or different.
TEST(Startup, TheHookRoadBeforeMainNeedsNothingDynamicallyInitialised) {
  namespace fs = std::filesystem;
  using kelpyard::testing::RunResult;
  using kelpyard::testing::Sandbox;
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::optional<std::string> event_file;  // KELPYARD_EVENT_FILE
    bool data_dir_from_home = false;        // no KELPYARD_DATA_DIR: the home's
    bool data_dir_exists = true;
    int status = 0;         // 0: recorded before main; 3: left for main
    std::string file;       // where the line lands, relative to the data directory ("" for nowhere)
    std::string line_end;   // what the line ends with
  };
  std::vector<Case> cases;
  for (auto agent : {kelpyard::hooks::Agent::codex, kelpyard::hooks::Agent::claude}) {
    const bool claude = agent == kelpyard::hooks::Agent::claude;
    for (std::string_view event : kelpyard::hooks::lifecycle_events(agent)) {
      std::vector<std::string> args = {"hook-event", "--event", " " + std::string(event) + "\n"};
      if (claude) args.insert(args.begin() + 1, {"--agent", "claude"});
      cases.push_back({std::string(event), args, std::nullopt, false, true, 0,
                       claude ? "claude-events.tsv" : "codex-events.tsv", "\t" + std::string(event) + "\n"});
    }
  }
  cases.push_back({"event file", {"hook-event", "--event", "Stop"}, "chosen.tsv", false, true, 0, "chosen.tsv",
                   "\tStop\n"});
  cases.push_back({"home", {"hook-event", "--event", "Stop"}, std::nullopt, true, true, 0,
                   "codex-events.tsv", "\tStop\n"});
  cases.push_back({"not an event", {"hook-event", "--event", "Lunch"}, std::nullopt, false, true, 0, "", ""});
  cases.push_back({"missing directory", {"hook-event", "--event", "Stop"}, std::nullopt, false, false, 3, "", ""});
  cases.push_back({"another command", {"stats"}, std::nullopt, false, true, 3, "", ""});

  for (const Case& c : cases) {
    Sandbox sb;
    fs::path data = sb.data_dir;
    if (c.data_dir_from_home) {
      data = sb.home / ".codex" / "kelpyard";
      sb.env["KELPYARD_DATA_DIR"] = std::nullopt;
    }
    if (c.data_dir_exists)
      fs::create_directories(data);
    else
      fs::remove_all(data);
    if (c.event_file) sb.env["KELPYARD_EVENT_FILE"] = (data / *c.event_file).string();
    std::vector<std::string> argv = {KELPYARD_HOOK_PROBE_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = kelpyard::testing::run_in_sandbox(sb, argv);
    if (r.status == 4) GTEST_SKIP() << "this C library hands constructors no command line";
    ASSERT_NE(r.status, 5) << "the probe ran after dynamic initialisation";
    EXPECT_EQ(r.status, c.status) << c.label << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.label;
    std::vector<fs::path> files;
    if (fs::exists(data))
      for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), data));
    if (c.file.empty()) {
      EXPECT_TRUE(files.empty()) << c.label << ": wrote " << ::testing::PrintToString(files);
      continue;
    }
    ASSERT_EQ(files, std::vector<fs::path>{c.file}) << c.label;
    const std::string text = kelpyard::testing::read_file(data / c.file);
    EXPECT_TRUE(text.ends_with(c.line_end)) << c.label << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.label << ": " << text;
  }
}

}  // namespace
