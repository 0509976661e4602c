// The Lichess failed-end recovery flow: its evidence file, its seeded game,
// the identity check of the stored record, and the whole flow against a real
// sidecar (and its chess child windows) in a private tmux server, with no
// token and no network.
#include "e2e/flows_lichess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "e2e/interactive.h"
#include "e2e/public_text.h"
#include "hooks/event_file.h"
#include "support/cli_harness.h"
#include "support/driver_isolation.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
namespace ls = lichess_state;
using kelpyard::testing::read_file;
using kelpyard::testing::TempDir;

// Tests the recovery flow for a Lichess game whose end request cannot go through, from its parts
// up to a whole run. Small tests pin the evidence JSON, the seeded game record, the identity check
// of the stored record and the report text. The flow tests then run in a scratch project on an
// isolated tmux server, once with the real program, once with a script that never reacts, and once
// with an unusable scratch directory. After each run they look at the files left behind, the
// restored environment and, where a session could exist, that it is gone. This scope serves the
// seeding and identity tests, which must save and load under the same id.
ls::LichessScope test_scope() {
  ls::LichessScope scope;
  scope.scope_id = "scope-1";
  return scope;
}

// Only the reopened flag differs from the defaults, so the literal also pins the value of each
// untouched field.
TEST(LichessRecoveryEvidence, IsPrettyJsonInFieldOrderWithOneLineFeed) {
  LichessRecoveryEvidence e;
  e.reopened_single_owned_child = true;
  EXPECT_EQ(evidence_json_text(e),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"fixture\": \"no-network-resumable-live-game\",\n"
            "  \"network_request_succeeded\": false,\n"
            "  \"recovery_choices_visible\": true,\n"
            "  \"same_resumable_game_retained\": true,\n"
            "  \"source_restored_after_keep_active\": true,\n"
            "  \"reopened_single_owned_child\": true,\n"
            "  \"owned_child_count_after_recovery\": 0\n"
            "}\n");
  EXPECT_TRUE(assert_public_proof_text("lichess-recovery.json", evidence_json_text(e)));
}

TEST(LichessRecoveryEvidence, WritesOnlyWhatThePublicRulesAccept) {
  TempDir dir{"kelpyard-lichess-evidence"};
  LichessRecoveryEvidence e;
  // A count other than the default 0 shows that the file carries the record's own value. The
  // public rules look at what the text gives away, not at whether the recovery went well.
  e.owned_child_count_after_recovery = 2;
  ASSERT_TRUE(write_public_json(dir.path, e));
  auto parsed = json::parse(read_file(dir.path / "lichess-recovery.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["owned_child_count_after_recovery"], 2u);

  // A fixture name that leaks a game id assignment is refused and nothing is written.
  TempDir other{"kelpyard-lichess-evidence"};
  e.fixture = "game_id=abc";
  Status s = write_public_json(other.path, e);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "public proof rejected lichess-recovery.json: contains a game identifier assignment");
  EXPECT_FALSE(fs::exists(other.path / "lichess-recovery.json"));
}

// The start lies 15 s before the given time: 100,000 - 15,000 = 85,000 ms. The update time is the
// given time itself. The two moves are one by each side, so it is White's turn, and White is the
// player's assigned colour.
TEST(SeededLichessRecord, IsAStartedGameTwoMovesInThatBeganFifteenSecondsAgo) {
  auto r = seeded_lichess_record(test_scope(), "e2e-retained-game-1-2", 100'000);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->game_id, std::optional<std::string>("e2e-retained-game-1-2"));
  EXPECT_EQ(r->level, 4);
  EXPECT_EQ(r->requested_color, ls::LichessRequestedColor::White);
  EXPECT_EQ(r->assigned_color, std::optional(ls::LichessAssignedColor::White));
  EXPECT_EQ(r->remote_status, "started");
  EXPECT_EQ(r->moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_EQ(r->started_at_unix_ms, 85'000u);
  EXPECT_EQ(r->updated_at_unix_ms, 100'000u);
  EXPECT_EQ(r->disposition, ls::LichessDisposition::Active);
  EXPECT_EQ(r->safe_exit_disposition, ls::LichessSafeExitDisposition::None);
  EXPECT_FALSE(r->pending_uci);
  EXPECT_FALSE(r->terminal_result);
  EXPECT_FALSE(r->result_recorded);

  // A clock closer to the epoch than 15 s starts the game at 0.
  auto early = seeded_lichess_record(test_scope(), "g", 9'000);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->started_at_unix_ms, 0u);
  // An id the record refuses is refused before anything is stored.
  EXPECT_FALSE(seeded_lichess_record(test_scope(), "bad id", 100'000));
}

// Gives each test an empty store and a record that matches what check() asks for. A test saves a
// changed record and sees whether the check notices.
class LichessIdentity : public ::testing::Test {
 protected:
  // Uses the scope and game id that check() expects, so an unchanged record passes. The
  // dereference relies on these fixed inputs being accepted.
  ls::LichessGameRecord seeded() { return *seeded_lichess_record(test_scope(), "game-1", 100'000); }
  Status check(ls::LichessSafeExitDisposition expected) {
    return assert_lichess_game_identity(store, test_scope(), "game-1", expected);
  }
  TempDir dir{"kelpyard-lichess-identity"};
  // Declared after dir because its path is built from it, and members are initialised in the order
  // of declaration.
  ls::LichessStateStore store{dir.path / "lichess-games"};
};

// Nothing has been saved, so the check has no record to compare. It reports that in words of its
// own instead of as a changed identity.
TEST_F(LichessIdentity, AMissingRecordHasDisappeared) {
  Status s = check(ls::LichessSafeExitDisposition::None);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "project-scoped Lichess E2E record disappeared");
}

// A mismatch in any one fact prints all of them next to the expected values, so one message is
// enough to see what moved. An absent game id prints as None and a present one as Some with the
// quoted id.
TEST_F(LichessIdentity, NamesEveryStoredFactWhenOneChanged) {
  struct Case {
    const char* name;
    void (*change)(ls::LichessGameRecord&);
    // Empty for the case in which the check must succeed.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](ls::LichessGameRecord&) {}, ""},
      {"new game", [](ls::LichessGameRecord& r) { r.game_id = "game-2"; },
       "project-scoped Lichess identity changed: game=Some(\"game-2\") moves=[\"e2e4\", \"e7e5\"] safe_exit=None "
       "terminal=false expected_game=\"game-1\" expected_safe_exit=None"},
      {"not challenged", [](ls::LichessGameRecord& r) { r.game_id.reset(); },
       "project-scoped Lichess identity changed: game=None moves=[\"e2e4\", \"e7e5\"] safe_exit=None "
       "terminal=false expected_game=\"game-1\" expected_safe_exit=None"},
      {"a move more", [](ls::LichessGameRecord& r) { r.moves.push_back("g1f3"); },
       "project-scoped Lichess identity changed: game=Some(\"game-1\") moves=[\"e2e4\", \"e7e5\", \"g1f3\"] "
       "safe_exit=None terminal=false expected_game=\"game-1\" expected_safe_exit=None"},
      {"retained", [](ls::LichessGameRecord& r) { r.safe_exit_disposition = ls::LichessSafeExitDisposition::Retained; },
       "project-scoped Lichess identity changed: game=Some(\"game-1\") moves=[\"e2e4\", \"e7e5\"] "
       "safe_exit=Retained terminal=false expected_game=\"game-1\" expected_safe_exit=None"},
      {"ended",
       [](ls::LichessGameRecord& r) {
         // A finished game needs several fields that agree with each other. The result repeats the
         // record's game id, moves and remote status, and its ply of 2 equals the number of moves.
         // The player has White and Black wins, so the outcome is a loss. It ends 1,000 ms after
         // the start, at 86,000, which matches the duration.
         r.remote_status = "resign";
         r.disposition = ls::LichessDisposition::Closed;
         r.safe_exit_disposition = ls::LichessSafeExitDisposition::Closed;
         r.safe_exit_action = ls::LichessSafeExitAction::Resign;
         ls::LichessTerminalResult t;
         t.game_id = *r.game_id;
         t.player_color = r.assigned_color;
         t.winner = ls::LichessAssignedColor::Black;
         t.outcome = ls::LichessTerminalOutcome::PlayerLoss;
         t.reason = ls::LichessTerminalReason::Resignation;
         t.remote_status = "resign";
         t.moves = r.moves;
         t.ply = 2;
         t.completed_at_unix_ms = r.started_at_unix_ms + 1000;
         t.duration_ms = 1000;
         r.terminal_result = t;
       },
       "project-scoped Lichess identity changed: game=Some(\"game-1\") moves=[\"e2e4\", \"e7e5\"] safe_exit=Closed "
       "terminal=true expected_game=\"game-1\" expected_safe_exit=None"},
  };
  for (const Case& c : cases) {
    ls::LichessGameRecord r = seeded();
    c.change(r);
    // Each case saves under the same scope, so its record takes the place of the one before it and
    // the check reads the latest.
    ASSERT_TRUE(store.save(r)) << c.name;
    Status s = check(ls::LichessSafeExitDisposition::None);
    if (c.message.empty()) {
      EXPECT_TRUE(s) << c.name << ": " << s.error().to_string();
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message(), c.message) << c.name;
    }
  }
}

// The safe-exit state is compared with the caller's expectation and has no fixed right value. The
// same stored record passes when RequestPending is expected and fails when Retained is.
TEST_F(LichessIdentity, ExpectsTheGivenSafeExitState) {
  ls::LichessGameRecord r = seeded();
  r.safe_exit_disposition = ls::LichessSafeExitDisposition::RequestPending;
  r.safe_exit_action = ls::LichessSafeExitAction::Abort;
  ASSERT_TRUE(store.save(r));
  EXPECT_TRUE(check(ls::LichessSafeExitDisposition::RequestPending));
  Status s = check(ls::LichessSafeExitDisposition::Retained);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("safe_exit=RequestPending terminal=false expected_game=\"game-1\" "
                                     "expected_safe_exit=Retained"),
            std::string::npos)
      << s.error().message();
}

// The eight captures go in by position, so single letters are enough to show that each lands under
// its own heading. Swapping two arguments would put a screen under the wrong title.
TEST(LichessRecoveryReport, ListsTheFactsThenTheCapturesInOrder) {
  std::string report = lichess_recovery_report({"A", "B", "C", "D", "E", "F", "G", "H"});
  EXPECT_EQ(report.rfind("network: disabled (isolated data + empty E2E token)\n", 0), 0u);
  EXPECT_NE(report.find("final child count: 0\n\n=== source active ===\nA\n=== Browse before launch ===\nB\n"
                        "=== first child ===\nC\n=== first safe-exit dialog ===\nD\n=== failed end recovery ===\nE\n"
                        "=== first source return ===\nF\n=== reopened child ===\nG\n"
                        "=== reopened safe-exit dialog ===\nH"),
            std::string::npos)
      << report;
  // The report ends with the last capture itself; no line feed is added after it.
  EXPECT_EQ(report.back(), 'H');
}

// Builds a project directory, an output directory and an outer data directory inside one scratch
// directory. The flow makes its own data directory next to them, which lets the tests tell the two
// apart.
class LichessRecoveryFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    fs::create_directories(scratch.path / "project");
    // The first flow test computes the expected scope from the project directory and the session
    // name, so an id inherited from the caller's environment must not play a part.
    isolation.env().unset("KELPYARD_PROJECT_ID");
    previous_cwd = fs::current_path();
  }
  // The working directory belongs to the whole process. It has to leave the scratch directory
  // before that is removed, and before another test in the same process relies on it.
  void TearDown() override { fs::current_path(previous_cwd); }

  // The data directories the flow made under the scratch directory.
  std::vector<fs::path> inner_data_dirs() const {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(scratch.path))
      if (entry.path().filename().string().starts_with("lichess-safe-exit-data-")) dirs.push_back(entry.path());
    return dirs;
  }

  TempDir scratch{"kelpyard-lichess-flow"};
  fs::path out = scratch.path / "out";
  fs::path outer_data = scratch.path / "data";
  fs::path events = scratch.path / "active-events.tsv";
  fs::path previous_cwd;
  // Needs the two paths above it, so it must stay below them in the class.
  kelpyard::testing::DriverIsolation isolation{scratch.path, outer_data};
  const fs::path exe = kelpyard::testing::kelpyard_bin();
};

// Covers the whole path: a seeded game, an end request that fails for lack of a login, the choice
// to keep the game, and a second opening that finds the same game. The checks then go from the
// environment and the session to the stored record and at last to the public files.
TEST_F(LichessRecoveryFlow, KeepsTheSameGameThroughAFailedEndAndAReopen) {
  // The driver reaches its project through a symbolic link: the scope it seeds
  // must be the one the chess window derives from the canonical directory.
  fs::create_directory_symlink(scratch.path / "project", scratch.path / "link");
  fs::current_path(scratch.path / "link");

  Status s = tmux_lichess_failed_end_recovery_flow(exe, out, scratch.path, events);
  // On failure the saved screens are printed with the error, since the session they came from no
  // longer exists by then.
  ASSERT_TRUE(s) << s.error().to_string() << "\n" << read_file(out / "lichess-failed-end-recovery-failure-interactive.txt");

  // The driver's own data directory is back and was never used.
  EXPECT_EQ(std::string(std::getenv("KELPYARD_DATA_DIR")), outer_data.string());
  EXPECT_FALSE(fs::exists(outer_data / "lichess-games"));
  EXPECT_FALSE(kelpyard::testing::DriverIsolation::session_exists(flow_session_name("lichess-safe-exit")));

  // The isolated directory stays in the scratch directory with the game kept.
  std::vector<fs::path> inner = inner_data_dirs();
  ASSERT_EQ(inner.size(), 1u);
  const std::string name = inner[0].filename().string();
  // The data directory and the game id end in the same suffix, which starts with the process id.
  // For example "lichess-safe-exit-data-4321-7" goes with the game "e2e-retained-game-4321-7", so
  // the test can work out the id without being told.
  const std::string suffix = name.substr(std::string("lichess-safe-exit-data-").size());
  const std::string game_id = "e2e-retained-game-" + suffix;
  ASSERT_EQ(suffix.rfind(std::to_string(::getpid()) + "-", 0), 0u) << name;
  ls::LichessScope scope;
  // Computed from the real project directory, although the flow was started through the link. Had
  // the flow seeded the game under the link's path, the ids would differ and the record would not
  // be found below.
  scope.scope_id =
      hooks::scoped_project_id("codex", scratch.path / "project", flow_session_name("lichess-safe-exit")).value();
  ls::LichessStateStore store{inner[0] / "lichess-games"};
  // Retained is the state that choosing to keep the game leaves behind. The check also requires
  // the seeded moves and no terminal result.
  EXPECT_TRUE(assert_lichess_game_identity(store, scope, game_id, ls::LichessSafeExitDisposition::Retained));
  EXPECT_EQ(fs::directory_iterator(inner[0] / "lichess-games")->path().filename(), scope.scope_id + ".json");
  EXPECT_FALSE(fs::exists(inner[0] / "lichess_token"));

  // The wait-aware sidecar saw an agent at work.
  const std::string event_line = read_file(events);
  // The text before the first tab is left out of the comparison. The rest must be one event and
  // its line feed, so a second line in the file would fail here.
  EXPECT_EQ(event_line.substr(event_line.find('\t')), "\tPreToolUse\n");

  const std::string recovery = read_file(out / "lichess-recovery.txt");
  for (const char* text : {"LIVE LICHESS GAME", "Lichess login is required to end this game", "Resume game",
                           "Keep active and close", "retry end request"})
    EXPECT_NE(recovery.find(text), std::string::npos) << text << "\n" << recovery;
  // The recovery text is meant for publication, so neither the game id nor the name of the
  // isolated data directory may appear in it.
  EXPECT_EQ(recovery.find(game_id), std::string::npos);
  EXPECT_EQ(recovery.find(name), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(out / "lichess-recovery.svg"));

  auto evidence = json::parse(read_file(out / "lichess-recovery.json"));
  ASSERT_TRUE(evidence);
  EXPECT_EQ((*evidence)["network_request_succeeded"], false);
  // The default of this flag is false, so true can only come from the flow having set it.
  EXPECT_EQ((*evidence)["reopened_single_owned_child"], true);
  EXPECT_EQ((*evidence)["owned_child_count_after_recovery"], 0u);

  const std::string report = read_file(out / "lichess-failed-end-recovery-interactive.txt");
  EXPECT_EQ(report.rfind("network: disabled (isolated data + empty E2E token)\n", 0), 0u);
  for (const char* header : {"=== source active ===", "=== reopened child ===", "=== reopened safe-exit dialog ==="})
    EXPECT_NE(report.find(header), std::string::npos) << header;
  EXPECT_NE(report.find("Play vs Lichess AI"), std::string::npos) << report;
  EXPECT_TRUE(fs::is_regular_file(out / "lichess-failed-end-recovery-interactive.svg"));
  // Failure captures belong to failed runs only; one left after a success would mislead whoever
  // reads the output directory.
  EXPECT_FALSE(fs::exists(out / "lichess-failed-end-recovery-failure-interactive.txt"));
}

// The script prints one line and then ignores its input, so start-up succeeds and the first wait
// that needs a reaction runs out. That puts the failure at a point where the session and the
// seeded game both exist and have to be dealt with.
TEST_F(LichessRecoveryFlow, AFailureOnceTheSessionExistsKeepsTheScreensAndKillsTheSession) {
  // A pane program that draws the chrome line and never answers F2: the flow
  // gets past start-up and fails on the Browse wait.
  const fs::path fake = scratch.path / "fake-kelpyard";
  { std::ofstream(fake) << "#!/bin/sh\nprintf 'KelpYard | stand-in\\n'\nexec sleep 60\n"; }
  // tmux has to execute the script, and a newly written file has no execute permission. The stream
  // above is already closed at this point, since the system refuses to run a file that is still
  // open for writing.
  fs::permissions(fake, fs::perms::owner_all);
  fs::current_path(scratch.path / "project");

  Status s = tmux_lichess_failed_end_recovery_flow(fake, out, scratch.path, events);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("timed out waiting for tmux pane state\n", 0), 0u) << s.error().to_string();
  // The error carries the last screen after its first line, so the cause can be read without
  // opening the capture file.
  EXPECT_NE(s.error().message().find("KelpYard | stand-in"), std::string::npos);
  EXPECT_NE(read_file(out / "lichess-failed-end-recovery-failure-interactive.txt").find("=== window 1 ==="),
            std::string::npos);
  EXPECT_FALSE(kelpyard::testing::DriverIsolation::session_exists(flow_session_name("lichess-safe-exit")));
  EXPECT_EQ(std::string(std::getenv("KELPYARD_DATA_DIR")), outer_data.string());
  // Evidence and the public text may only come from a run that passed, so a failed one must leave
  // neither.
  EXPECT_FALSE(fs::exists(out / "lichess-recovery.json"));
  EXPECT_FALSE(fs::exists(out / "lichess-recovery.txt"));
  // The seeded game stays in the isolated directory, untouched.
  ASSERT_EQ(inner_data_dirs().size(), 1u);
  EXPECT_TRUE(fs::is_directory(inner_data_dirs()[0] / "lichess-games"));
}

// A regular file stands where the scratch directory should be, so no directory can be made below
// it. The flow must stop there, before it starts a session, and therefore without a failure
// capture.
TEST_F(LichessRecoveryFlow, AScratchDirectoryItCannotUseEndsTheFlowBeforeAnySession) {
  const fs::path blocked = scratch.path / "not-a-dir";
  { std::ofstream(blocked) << "x"; }
  Status s = tmux_lichess_failed_end_recovery_flow(exe, out, blocked, events);
  ASSERT_FALSE(s);
  // Only the start of the message is compared, because the directory name ends in a suffix that
  // changes with each run.
  EXPECT_EQ(s.error().message().rfind("failed to create isolated Lichess E2E data directory " + blocked.string() +
                                          "/lichess-safe-exit-data-",
                                      0),
            0u)
      << s.error().to_string();
  // The early return must leave the driver's data directory setting as it was, just like a full
  // run.
  EXPECT_EQ(std::string(std::getenv("KELPYARD_DATA_DIR")), outer_data.string());
  EXPECT_FALSE(fs::exists(out / "lichess-failed-end-recovery-failure-interactive.txt"));
}

}  // namespace
}  // namespace kelpyard::e2e
