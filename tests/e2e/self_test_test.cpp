// `kelpyard e2e` run as a user runs it: the smoke renders into an output
// directory, the privacy scan and its marker, the cleaning of earlier runs'
// artifacts, the isolation from the caller's data, event file and tmux server,
// and the tmux capture with the real launcher on a private tmux server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cli_harness.h"

namespace fs = std::filesystem;

namespace kelpyard::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSmokeActivities[] = {"typing", "quiz", "chess", "poker", "mixed", "recommended"};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SelfTest : public ::testing::Test {
 protected:
  SelfTest() {
    // The run's temporary directories (scratch, executable copy, default
    // output) land here, so the test sees exactly what stays behind.
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
    sb.env["TMPDIR"] = tmp.string();
    write(sb.data_dir / "stats.jsonl", "");  // the caller's own data, which the run must not touch
  }

  void expect_smoke_files(const fs::path& out) {
    for (const char* a : kSmokeActivities) {
      std::string txt = read_file(out / (std::string(a) + "-smoke.txt"));
      EXPECT_THAT(txt, HasSubstr("KelpYard")) << a;
      EXPECT_THAT(read_file(out / (std::string(a) + "-smoke.svg")),
                  HasSubstr(std::string(">KelpYard ") + a + " smoke</text>"));
    }
  }

  // Nothing of the run is left in the temporary directory but a default output
  // directory, and the caller's data directory holds only what it held.
  void expect_isolated(const std::vector<std::string>& allowed_in_tmp = {}) {
    EXPECT_EQ(names_in(tmp), allowed_in_tmp);
    EXPECT_EQ(names_in(sb.data_dir), std::vector<std::string>{"stats.jsonl"});
    EXPECT_EQ(read_file(sb.data_dir / "stats.jsonl"), "");
  }

  Sandbox sb;
  fs::path tmp = sb.root / "t";
};

TEST_F(SelfTest, DefaultModeWritesTheSmokeRendersAndThePrivacyMarker) {
  fs::path out = sb.root / "artifacts";
  RunResult r = run_kelpyard(sb, {"e2e", "--output-dir", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "E2E artifacts: " + out.string() + "\n");
  expect_smoke_files(out);
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");
  EXPECT_FALSE(fs::exists(out / "tmux-fake-codex-capture.txt"));
  expect_isolated();
}

TEST_F(SelfTest, WithoutAnOutputDirectoryAFreshPrivateOneIsMade) {
  RunResult r = run_kelpyard(sb, {"e2e"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_THAT(r.out, StartsWith("E2E artifacts: " + (tmp / "kelpyard-e2e-").string()));
  fs::path out(r.out.substr(std::string("E2E artifacts: ").size()));
  out = out.string().substr(0, out.string().size() - 1);  // the line feed
  expect_smoke_files(out);
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  expect_isolated({out.filename().string()});
}

TEST_F(SelfTest, ASecondRunRemovesEarlierArtifactsButNotTheUsersFilesOrLinkTargets) {
  fs::path out = sb.root / "artifacts";
  ASSERT_EQ(run_kelpyard(sb, {"e2e", "--output-dir", out.string()}).status, 0);

  fs::path outside = sb.root / "outside";
  write(outside / "keep.txt", "not the run's\n");
  write(out / "data" / "stats.jsonl", "{}\n");
  write(out / "user-lab-captures" / "step.txt", "x\n");
  write(out / "lichess-safe-exit-data-1" / "rec.json", "{}\n");
  write(out / "codex-geometry-old.txt", "old\n");
  write(out / "old-interactive.svg", "old\n");
  write(out / "lichess-safe-exit-data-note", "a file with a directory's prefix\n");
  write(out / "notes.txt", "the user's own clean notes\n");
  fs::create_directory_symlink(outside, out / "e2e-project-link");
  fs::create_symlink(outside / "keep.txt", out / "old-smoke.txt");

  RunResult r = run_kelpyard(sb, {"e2e", "--output-dir", out.string()});
  // The file with a directory's prefix is kept, and the scan then names it.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: E2E artifact privacy scan rejected 1 file(s):\n"
                               "ephemeral fixture retained as lichess-safe-exit-data-note\n"));
  for (const char* gone : {"data", "user-lab-captures", "lichess-safe-exit-data-1", "codex-geometry-old.txt",
                           "old-interactive.svg", "e2e-project-link", "old-smoke.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / gone))) << gone;
  EXPECT_EQ(read_file(out / "lichess-safe-exit-data-note"), "a file with a directory's prefix\n");
  EXPECT_EQ(read_file(out / "notes.txt"), "the user's own clean notes\n");
  EXPECT_EQ(read_file(outside / "keep.txt"), "not the run's\n");
  EXPECT_FALSE(fs::exists(out / ".privacy-ok"));
  expect_smoke_files(out);

  fs::remove(out / "lichess-safe-exit-data-note");
  RunResult clean = run_kelpyard(sb, {"e2e", "--output-dir", out.string()});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(read_file(out / "notes.txt"), "the user's own clean notes\n");
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");
}

TEST_F(SelfTest, AnOutputDirectoryReachedThroughALinkIsUsed) {
  fs::path real = sb.root / "real-artifacts";
  fs::create_directories(real);
  fs::create_directory_symlink(real, sb.root / "artifacts");
  RunResult r = run_kelpyard(sb, {"e2e", "--output-dir", (sb.root / "artifacts").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_smoke_files(real);
  EXPECT_EQ(read_file(real / ".privacy-ok"), "privacy scan passed\n");
}

TEST_F(SelfTest, AForeignFolderIsNeverCleaned) {
  fs::path out = sb.root / "my-folder";
  write(out / "precious.txt", "mine\n");
  write(out / "summary.json", "{\"mine\": true}\n");
  RunResult r = run_kelpyard(sb, {"e2e", "--output-dir", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("refusing to clean " + out.string()));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"precious.txt", "summary.json"}));
  EXPECT_EQ(read_file(out / "summary.json"), "{\"mine\": true}\n");
  expect_isolated();
}

TEST_F(SelfTest, AnUnsafeFileLeftInTheOutputFailsTheScan) {
  fs::path out = sb.root / "artifacts";
  ASSERT_EQ(run_kelpyard(sb, {"e2e", "--output-dir", out.string()}).status, 0);
  write(out / "notes.txt", "copied from /home/someone/project\n");
  RunResult r = run_kelpyard(sb, {"e2e", "--output-dir", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: E2E artifact privacy scan rejected 1 file(s):\n"
                               "notes.txt: contains an absolute or home-relative path"));
  EXPECT_FALSE(fs::exists(out / ".privacy-ok"));
  expect_smoke_files(out);  // artifacts already written stay
  expect_isolated();
}

TEST_F(SelfTest, InteractiveWithoutTmuxFailsAfterTheSmokeRendersAndStillCertifiesThem) {
  fs::path out = sb.root / "artifacts";
  RunResult r = run_kelpyard(sb, {"e2e", "--interactive", "--output-dir", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: --interactive requires --tmux"));
  expect_smoke_files(out);
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");
  expect_isolated();
}

TEST_F(SelfTest, CommercialProofWithoutArchiveIsRefusedByTheEntry) {
  fs::path checkout = sb.root / "checkout";
  fs::create_directories(checkout);
  ASSERT_EQ(run_in_sandbox(sb, {"git", "init", "-q", checkout.string()}).status, 0);
  fs::path out = sb.root / "proof";
  write(out / ".privacy-ok", "privacy scan passed\n");  // an earlier run's
  write(out / "typing-smoke.txt", "stale\n");

  RunResult r = run_kelpyard(sb, {"e2e", "--commercial-proof", "--output-dir", out.string()}, std::nullopt, checkout);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: --commercial-proof requires --candidate-archive"));
  EXPECT_FALSE(fs::exists(out / "typing-smoke.txt"));
  EXPECT_FALSE(fs::exists(out / "quiz-smoke.txt"));  // no smoke render in proof mode
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");

  RunResult no_manifest = run_kelpyard(
      sb, {"e2e", "--commercial-proof", "--candidate-archive", "a.tar.gz", "--output-dir", out.string()}, std::nullopt,
      checkout);
  EXPECT_THAT(no_manifest.err, HasSubstr("Error: --commercial-proof requires --candidate-manifest"));

  RunResult inside = run_kelpyard(sb, {"e2e", "--commercial-proof", "--output-dir", (checkout / "pack").string()},
                                  std::nullopt, checkout);
  EXPECT_EQ(inside.status, 1);
  EXPECT_THAT(inside.err, HasSubstr("commercial proof output must be outside the source checkout"));
  EXPECT_EQ(names_in(checkout / "pack"), std::vector<std::string>{});
  expect_isolated();
}

// The tmux capture and the agent geometry through the real launcher and
// sidecar, run from inside the caller's own tmux session with the caller's
// event file set: the run uses a tmux server of its own, and the caller's
// server, event file and data directory see nothing of it.
TEST_F(SelfTest, TmuxModeRunsOnAPrivateServer) {
  fs::path caller_events = sb.root / "caller-events.tsv";
  sb.env["KELPYARD_EVENT_FILE"] = caller_events.string();
  fs::path created_log = sb.root / "caller-sessions.log";
  PrivateTmux caller(sb, "set -g exit-empty off\nset-hook -g session-created 'run-shell \"echo created >> " +
                             created_log.string() + "\"'\n");
  ASSERT_TRUE(caller.started()) << caller.start_error();
  RunResult socket = caller.tmux({"display-message", "-p", "#{socket_path},#{pid},0"});
  ASSERT_EQ(socket.status, 0) << socket.err;
  std::string caller_tmux = socket.out.substr(0, socket.out.find('\n'));
  // The hook ran once for the caller's own session; start counting from here.
  ASSERT_TRUE(wait_until([&] { return fs::exists(created_log); }));
  std::string created_before = read_file(created_log);

  fs::path project = sb.root / "project";
  fs::create_directories(project);
  fs::path out = sb.root / "artifacts";
  RunResult r = run_in_sandbox(sb,
                               {"env", "TMUX=" + caller_tmux, "TMUX_PANE=%0", kelpyard_bin().string(), "e2e", "--tmux",
                                "--output-dir", out.string()},
                               std::nullopt, project);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "E2E artifacts: " + out.string() + "\n");
  expect_smoke_files(out);
  // The window's active pane is the sidecar split below the fake agent.
  EXPECT_THAT(read_file(out / "tmux-fake-codex-capture.txt"), HasSubstr("KelpYard | capture"));
  EXPECT_THAT(read_file(out / "tmux-fake-codex-capture.svg"), HasSubstr(">KelpYard fake Codex tmux capture</text>"));
  EXPECT_THAT(read_file(out / "codex-geometry-toggle-expanded.txt"), HasSubstr("KelpYard |"));
  EXPECT_THAT(read_file(out / "codex-geometry-toggle-collapsed.txt"), HasSubstr("KelpYard hidden"));
  EXPECT_THAT(read_file(out / "codex-geometry-pane-ids.txt"), StartsWith("top=%"));
  std::string combined = read_file(out / "codex-geometry-combined.txt");
  EXPECT_THAT(combined, StartsWith("=== fake Codex top pane ===\nFakeCodex\n"));
  EXPECT_THAT(combined, HasSubstr("=== KelpYard bottom pane ===\n"));
  EXPECT_THAT(combined, ::testing::Not(HasSubstr(project.string())));
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");

  EXPECT_EQ(read_file(created_log), created_before);  // no session was ever made on the caller's server
  RunResult sessions = caller.tmux({"list-sessions", "-F", "#{session_name}"});
  EXPECT_EQ(sessions.out, "main\n");
  EXPECT_FALSE(fs::exists(caller_events));
  expect_isolated();
}

}  // namespace
}  // namespace kelpyard::testing
