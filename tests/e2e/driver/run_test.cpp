// The entry's isolation seen from inside the process that runs it: every
// variable it changes is back as it was, and its temporary directories are gone.
#include "e2e/run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

namespace {

// Runs the scope in another working directory.
struct ScopedCwd {
  // Initialised before the constructor body runs, so it holds the directory from before the
  // change.
  fs::path before = fs::current_path();
  explicit ScopedCwd(const fs::path& dir) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(before); }
};

// Tells an unset variable from one set to an empty string, which a plain string could not do.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

// The run is made to fail on a missing argument, so restoring and cleaning up are checked on the
// error path.
TEST(E2eRunEntry, RestoresTheEnvironmentAndRemovesItsTemporaryDirectories) {
  TempDir tmp, checkout, out;
  ScopedEnv vars;
  // Temporary directories made during the run land in `tmp`, so any that is left over can be seen
  // there.
  vars.set("TMPDIR", tmp.path.string());
  vars.set("KELPYARD_DATA_DIR", "/caller/data");
  vars.set("KELPYARD_EVENT_FILE", "/caller/events.tsv");
  vars.set("TMUX_TMPDIR", "/caller/tmux");
  vars.set("TMUX", "/caller/tmux/default,1,0");
  // One variable starts out unset and must end unset, not empty.
  vars.unset("TMUX_PANE");
  ASSERT_TRUE(process::run(process::make_command({"git", "init", "-q", checkout.path.string()})));
  // Declared after `checkout`, so it is destroyed first and the process has left that directory
  // before it is removed.
  ScopedCwd cwd(checkout.path);

  cli::E2eArgs args;
  args.commercial_proof = true;
  args.output_dir = out.path.string();
  auto r = e2e::run(args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "--commercial-proof requires --candidate-archive");

  EXPECT_EQ(env("KELPYARD_DATA_DIR"), "/caller/data");
  EXPECT_EQ(env("KELPYARD_EVENT_FILE"), "/caller/events.tsv");
  EXPECT_EQ(env("TMUX_TMPDIR"), "/caller/tmux");
  EXPECT_EQ(env("TMUX"), "/caller/tmux/default,1,0");
  EXPECT_EQ(env("TMUX_PANE"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(tmp.path));
  // The privacy marker is written although the run failed, and it has no manifest hash line.
  EXPECT_EQ(read_file(out.path / ".privacy-ok"), "privacy scan passed\n");
}

// Both calls fail over the output directory, and neither may leave temporary files or touch what
// was already there.
TEST(E2eRunEntry, EarlyFailuresChangeNothing) {
  TempDir tmp, base;
  ScopedEnv vars("TMPDIR", tmp.path.string());
  // The unnamed stream closes at the end of this statement, so the file is complete on disk before
  // `run` looks at it.
  std::ofstream(base.path / "file") << "x";

  cli::E2eArgs under_file;
  // The path goes through a regular file, so the directory cannot be created.
  under_file.output_dir = (base.path / "file" / "out").string();
  auto r = e2e::run(under_file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to create " + *under_file.output_dir);

  cli::E2eArgs foreign;
  // This directory exists but already holds a file the run did not put there, so it is refused,
  // not emptied.
  foreign.output_dir = base.path.string();
  auto refused = e2e::run(foreign);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("refusing to clean ")) << refused.error().message();
  EXPECT_EQ(read_file(base.path / "file"), "x");
  EXPECT_TRUE(fs::is_empty(tmp.path));
}
