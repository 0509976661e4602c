// The one rule for a development build, on real folders: this project's build
// folders and source checkout count, whatever their names; other projects'
// folders, the temporary directory and folders merely named "release" do not.
#include "core/dev_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch.h"

namespace fs = std::filesystem;
using kelpyard::testing::TempDir;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(DevBuild, FoldersOfThisProjectCountAndOthersDoNot) {
  TempDir t;
  const fs::path root = t.path;
  // A build folder of this project with an unusual name, one of another
  // project, this project's checkout with its sources, and another's.
  write(root / "ky" / "out-x" / "CMakeCache.txt",
        "# This is the CMakeCache file.\nCMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_PROJECT_NAME:STATIC=kelpyard\n");
  write(root / "other" / "build" / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=kelpyardish\n");
  write(root / "src" / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nPROJECT ( kelpyard VERSION 1 )\n");
  write(root / "tool" / "CMakeLists.txt", "project(kelpyard_tools)\nadd_subproject(kelpyard)\n");
  write(root / "fifo-dir" / ".keep", "");
  ASSERT_EQ(::mkfifo((root / "fifo-dir" / "CMakeCache.txt").c_str(), 0600), 0);

  struct Case {
    fs::path exe;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {root / "ky" / "out-x" / "kelpyard", "inside the kelpyard build folder " + (root / "ky" / "out-x").string()},
      {root / "ky" / "out-x" / "bin" / "kelpyard",
       "inside the kelpyard build folder " + (root / "ky" / "out-x").string()},
      {root / "src" / "anything" / "kelpyard", "inside the kelpyard source checkout " + (root / "src").string()},
      {root / "other" / "build" / "kelpyard", std::nullopt},
      {root / "tool" / "bin" / "kelpyard", std::nullopt},
      {root / "fifo-dir" / "kelpyard", std::nullopt},  // never waits on a FIFO
      {root / "opt" / "release" / "bin" / "kelpyard", std::nullopt},
      {root / "debug" / "kelpyard", std::nullopt},
      {root / "prefix" / "bin" / "kelpyard", std::nullopt},  // the temporary directory alone is no reason
      {"/home/me/proj/target/debug/kelpyard", "inside a target/debug build folder"},
      {"/home/me/proj/Target\\Release\\kelpyard", "inside a target/release build folder"},
      {"/home/me/.local/bin/kelpyard", std::nullopt},
      {"C:\\Users\\me\\Target\\Debug\\kelpyard.exe", "inside a target/debug build folder"},
      {"kelpyard", std::nullopt},  // relative: never read against the folder we run in
  };
  for (const auto& c : cases) EXPECT_EQ(kelpyard::dev_build::reason(c.exe), c.reason) << c.exe;
}

}  // namespace
