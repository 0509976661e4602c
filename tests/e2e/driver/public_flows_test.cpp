// The proof pack's own flows against real sidecars in a private tmux server,
// and the poker frame that keeps personal progress out of the pack.
#include "e2e/public_flows.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "e2e/public_text.h"
#include "support/cli_harness.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The filter works on whole lines: one matching phrase drops its line, and every kept line is
// written back with a single line feed.
TEST(PublicPokerFrame, DropsExactlyThePersonalProgressLines) {
  struct Case {
    const char* name;
    std::string capture;
    std::string frame;
  };
  // `leveled` and `streaky` stay because the blank after the word is part of the match. `a\r\nb`
  // splits into two lines and returns as `a\nb\n`. `a\n\nb\n\n` is four lines, two of them empty,
  // and comes back unchanged.
  for (const Case& c : std::vector<Case>{
           {"streak and level lines", "Poker: Spot 1\nStreak 3 days\nLevel 4 | 120 XP\nSelected: Raise\n",
            "Poker: Spot 1\nSelected: Raise\n"},
           {"level in capitals", "LEVEL 2\nQ: raise?\n", "Q: raise?\n"},
           {"session hands and accuracy", "12 session hands\n80% Accuracy\nExpected: Call\n", "Expected: Call\n"},
           {"words without their blank stay", "leveled\nstreaky\n", "leveled\nstreaky\n"},
           {"no final line feed, CR LF ends", "a\r\nb", "a\nb\n"},
           {"blank lines kept, one final feed", "a\n\nb\n\n", "a\n\nb\n\n"},
       })
    EXPECT_EQ(select_public_poker_frame(c.capture), c.frame) << c.name;
}

// A private tmux server for the flows: its own socket directory, kept alive
// between sessions, killed at the end.
class PublicFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the server starts, because tmux puts its socket below this directory.
    env_.set("TMUX_TMPDIR", sandbox_.tmux_tmpdir.string());
    // With `TMUX` set, as inside a tmux session, a client would talk to that outer server and not
    // to the private one.
    env_.set("TMUX", std::nullopt);
    env_.set("TMUX_PANE", std::nullopt);
    env_.set("KELPYARD_DATA_DIR", sandbox_.data_dir.string());
    env_.set("HOME", sandbox_.home.string());
    // `-f /dev/null` skips the user's tmux configuration. The lone `;` argument separates two tmux
    // commands, with no shell involved. A tmux server normally exits once it has no sessions;
    // `exit-empty off` keeps it up between flows.
    auto started = process::run(process::make_command(
        {"tmux", "-f", "/dev/null", "start-server", ";", "set-option", "-g", "exit-empty", "off"}));
    ASSERT_TRUE(started && started->success()) << (started ? started->err : started.error().message());
  }
  // Runs while `env_` still exists, so the kill reaches the private server. The result is ignored
  // because after a failed SetUp there may be no server to kill.
  void TearDown() override { (void)process::run(process::make_command({"tmux", "kill-server"})); }

  // Each capture of `stem` exists and passes the public rules.
  void expect_public_capture(const std::string& stem) {
    for (const char* ext : {".txt", ".svg"}) {
      const std::string name = stem + ext;
      ASSERT_TRUE(fs::exists(out_.path / name)) << name;
      auto ok = assert_public_proof_text(name, testing::read_file(out_.path / name));
      EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
    }
  }

  // Members are destroyed in reverse order, so `env_` goes before `sandbox_`, whose paths its
  // variables hold.
  testing::Sandbox sandbox_;
  ScopedEnv env_;
  TempDir out_{"kelpyard-public-out"};
  TempDir scratch_{"kelpyard-public-scratch"};
  fs::path exe_ = testing::kelpyard_bin();
};

// The three flows run one after another on the same server, so a session left over from any of
// them shows up in the list at the end.
TEST_F(PublicFlows, BrowseApprovalAndPokerKeepTheirPublicCaptures) {
  auto browse = tmux_public_browse_flow(exe_, out_.path);
  ASSERT_TRUE(browse) << browse.error().to_string();
  expect_public_capture("05-browse-activities");
  EXPECT_NE(testing::read_file(out_.path / "05-browse-activities.txt").find("Browse activities"), std::string::npos);

  auto approval = tmux_public_approval_return_flow(exe_, out_.path, scratch_.path);
  ASSERT_TRUE(approval) << approval.error().to_string();
  expect_public_capture("06-approval-return");
  // The approval events belong in the scratch directory, apart from the captures in the output
  // directory.
  EXPECT_TRUE(fs::exists(scratch_.path / "proof-approval-events.tsv"));

  auto poker = tmux_public_poker_flow(exe_, out_.path);
  ASSERT_TRUE(poker) << poker.error().to_string();
  expect_public_capture("poker-interactive");

  // Every flow killed its own session.
  auto sessions = process::run(process::make_command({"tmux", "list-sessions", "-F", "#{session_name}"}));
  ASSERT_TRUE(sessions);
  // The server outlives its sessions here, so an empty list means that the flows cleaned up after
  // themselves.
  EXPECT_EQ(sessions->out, "");
}

TEST_F(PublicFlows, SmokeRendersAtEachSizeAndAFailedRenderWritesNothing) {
  ASSERT_TRUE(run_public_smoke_at(exe_, out_.path, "responsive-recommendation-80x10", "80x10"));
  expect_public_capture("responsive-recommendation-80x10");

  // A smoke render that exits with status 1 names the stem and the status.
  const fs::path failing = sandbox_.write_script("failing-kelpyard", "#!/bin/sh\nexit 1\n");
  // The script stands in for the executable and fails at once, so there is no output to capture
  // and no text file may appear.
  auto r = run_public_smoke_at(failing, out_.path, "responsive-recommendation-160x36", "160x36");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "public proof smoke check responsive-recommendation-160x36 failed with status 1");
  EXPECT_FALSE(fs::exists(out_.path / "responsive-recommendation-160x36.txt"));
}

}  // namespace
}  // namespace kelpyard::e2e
