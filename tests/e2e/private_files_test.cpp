// A FIFO where a private file of the data directory or an agent's settings
// file belongs: the built executable names it as no regular file and goes
// on, instead of waiting for a writer that never comes. The sidecar draws
// its first frame with such a cache file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account/session.h"
#include "base/files.h"
#include "support/file_owner.h"
#include "support/scratch.h"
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

// A quiz sidecar in the sandbox draws its first frame and quits on Ctrl-C.
void expect_quiz_sidecar_starts_and_quits(const Sandbox& sb) {
  PrivateTmux tmux(sb, "", "main",
                   "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120", 120,
                   24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=")) << tmux.capture("main");
}

TEST(PrivateFiles, TheSidecarStartsWithAFifoForItsCaches) {
  Sandbox sb;
  for (const char* name : {"update-check.json", "telemetry.jsonl", "installation.json"}) make_fifo(sb.data_dir / name);
  expect_quiz_sidecar_starts_and_quits(sb);
}

// A telemetry log that is one long line (a sparse file, no line break) is
// passed over while the sidecar sizes its recommendations: it draws its first
// frame instead of gathering the line.
TEST(PrivateFiles, TheSidecarStartsWithAHugeTelemetryLog) {
  Sandbox sb;
  fs::create_directories(sb.data_dir);
  write_file(sb.data_dir / "telemetry.jsonl", "");
  fs::resize_file(sb.data_dir / "telemetry.jsonl", std::uintmax_t{256} << 20);
  expect_quiz_sidecar_starts_and_quits(sb);
}

// Root running with a user's folders (sudo keeping HOME): a link that user
// put where a file of the program belongs, leading to a file that is not
// theirs, is never written through; one leading to their own file is.
TEST(PrivateFiles, ALinkOfAnotherUserToAFileNotTheirsIsNotWrittenThrough) {
  const auto owner = other_owner();
  if (::geteuid() != 0 || !owner) GTEST_SKIP() << "giving a link to another user needs root";
  struct Case {
    const char* name;
    std::function<fs::path(const Sandbox&)> link;
    std::vector<std::string> args;
    std::string error;  // after "Error: ", before the link's path; empty: the command succeeds
    std::string content;  // the file's, one the command reads
  };
  const std::vector<Case> cases = {
      {"settings", [](const Sandbox& sb) { return sb.data_dir / "config.toml"; },
       {"config", "set", "color_theme", "ocean"}, "failed to write ", "layout = \"compact\"\n"},
      {"agent settings", [](const Sandbox& sb) { return sb.codex_home / "hooks.json"; },
       {"init", "codex", "--allow-dev-path"}, "failed to write ", "{}\n"},
      {"results reset", [](const Sandbox& sb) { return sb.data_dir / "stats.jsonl"; }, {"stats", "reset"},
       "failed to reset ", "not a record\n"},
      {"results backup", [](const Sandbox& sb) { return sb.data_dir / "stats.jsonl"; }, {"stats", "reset", "--backup"},
       "failed to reset ", "not a record\n"},
      {"hook events", [](const Sandbox& sb) { return sb.data_dir / "codex-events.tsv"; },
       {"hook-event", "--event", "Stop"}, "", "1\tStop\n"},
      {"shell profile", [](const Sandbox& sb) { return sb.home / ".bashrc"; }, {"uninstall", "--keep-binary"},
       "failed to edit shell profile ", "# >>> kelpyard PATH >>>\nexport PATH=x\n# <<< kelpyard PATH <<<\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path victim = sb.root / "not-theirs";
    write_file(victim, c.content, 0600);
    const fs::path link = c.link(sb);
    fs::create_directories(link.parent_path());
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), owner->first, owner->second), 0);
    RunResult r = run_kelpyard(sb, c.args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.err, "Error: " + c.error + link.string() + "\n\nCaused by:\n    " +
                           std::string(files::kForeignLink) + "\n");
    }
    EXPECT_EQ(read_file(victim), c.content);
    // Once the file is the link owner's too, the link is the user's own way
    // of keeping it elsewhere, and is followed.
    ASSERT_EQ(::chown(victim.c_str(), owner->first, owner->second), 0);
    r = run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(read_file(victim), c.content);
  }
}

}  // namespace
}  // namespace kelpyard::testing
