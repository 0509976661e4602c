// A FIFO where a private file of the data directory or an agent's settings
// file belongs: the built executable names it as no regular file and goes
// on, instead of waiting for a writer that never comes. The sidecar draws
// its first frame with such a cache file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/session.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

TEST(PrivateFiles, AFifoInAFilesPlaceIsNamedAndNeverWaitedOn) {
  struct Case {
    const char* name;
    std::string file;  // under the data directory, or "claude:" + a name under the agent's folder
    std::vector<std::string> args;
    bool signed_in = false;
  };
  const std::vector<Case> cases = {
      {"settings", "config.toml", {"config", "show"}},
      {"results", "stats.jsonl", {"stats"}},
      {"lichess token", "lichess_token", {"lichess", "status"}},
      {"session", "supabase-session.json", {"auth", "whoami"}},
      {"profile", "supabase-profile.json", {"auth", "whoami"}, true},
      {"agent settings", "claude:settings.json", {"init", "claude", "--allow-dev-path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.env["KELPYARD_SUPABASE_URL"] = "http://localhost:9";
    sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
    if (c.signed_in)
      write_file(sb.data_dir / "supabase-session.json",
                 auth::session_document(AccountSandbox::session_for("http://localhost:9")));
    const fs::path fifo =
        c.file.starts_with("claude:") ? sb.claude_dir / c.file.substr(7) : sb.data_dir / c.file;
    make_fifo(fifo);
    RunResult r = run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(fifo.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
}

TEST(PrivateFiles, TheSidecarStartsWithAFifoForItsCaches) {
  Sandbox sb;
  for (const char* name : {"update-check.json", "telemetry.jsonl", "installation.json"}) make_fifo(sb.data_dir / name);
  PrivateTmux tmux(sb, "", "main",
                   "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120", 120,
                   24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=")) << tmux.capture("main");
}

}  // namespace
}  // namespace kelpyard::testing
