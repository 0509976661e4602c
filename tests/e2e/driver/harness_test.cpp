/*
 * Checks the tmux driver in two halves: helpers that only compute or parse are fed literal values,
 * and the pane functions run against a live tmux. Each live test first builds a PrivateServer,
 * which redirects tmux through process-wide environment variables and so has to exist before the
 * first tmux call. The test then creates a session, polls captures until an expected text shows,
 * acts on the pane or queries it, and kills the session. Positions found in a capture feed the
 * click, and the wording of errors is pinned too.
 */
#include "e2e/harness.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/process.h"
#include "e2e/capture.h"
#include "support/cli_harness.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// One wait is two seconds; a loaded machine gets several.
Result<std::string> eventually(std::string_view target, const e2e::CapturePredicate& shown) {
  // Starting from a failure makes the loop run at least once. It ends at the first success; after
  // ten failures the last error goes back to the caller, so the test can print what the final wait
  // saw.
  Result<std::string> capture = fail("not yet");
  for (int i = 0; i < 10 && !capture; ++i) capture = e2e::wait_for_capture(target, shown);
  return capture;
}

// A tmux server private to one test: its own socket directory, no TMUX of the
// caller, killed at the end.
struct PrivateServer {
  // Declared before env, so it is destroyed after env, and both outlive the destructor body that
  // still needs the redirected socket directory.
  TempDir dir{"kp-e2e-tmux"};
  ScopedEnv env;
  PrivateServer() {
    env.set("TMUX_TMPDIR", dir.path.string());
    // TMUX names the socket of an enclosing session and wins over TMUX_TMPDIR, so a test started
    // inside tmux would otherwise talk to the developer's own server.
    env.unset("TMUX");
    env.unset("TMUX_PANE");
  }
  // The body runs before the members are destroyed, so kill-server still reaches the private
  // socket. Its result is dropped because the server may already have ended with its last session.
  ~PrivateServer() { (void)process::run(process::make_command({"tmux", "kill-server"})); }
};

}  // namespace

// The expected text is one shell line: variable assignments first, then each argument in single
// quotes. A quote inside an argument closes the string, adds an escaped quote and reopens it, so
// it's becomes 'it'\''s'.
TEST(E2ePaneCommand, BuildsTheSidecarLine) {
  // Begins with the variable unset, so a value in the caller's environment cannot add an
  // assignment to the first expected line.
  ScopedEnv env("KELPYARD_DATA_DIR", std::nullopt);
  EXPECT_EQ(e2e::pane_command("/opt/kp/kelpyard", {"pane", "--prompt", "it's"}, std::nullopt),
            "KELPYARD_AUTO_EXPAND_DELAY_MS=0 KELPYARD_AUTO_COLLAPSE_DELAY_MS=0 KELPYARD_SNOOZE_MINUTES=1 "
            "'/opt/kp/kelpyard' 'pane' '--prompt' 'it'\\''s'");
  // pane_command reads the variable at the time of the call, so setting it here changes only the
  // second line.
  env.set("KELPYARD_DATA_DIR", "/scratch dir/data");
  // Paths with blanks stay one word through the quotes, and the empty argument has to appear as ''
  // or the shell would drop it.
  EXPECT_EQ(e2e::pane_command("/b/kelpyard", {"pane", ""}, fs::path("/s/ev ents.tsv")),
            "KELPYARD_AUTO_EXPAND_DELAY_MS=0 KELPYARD_AUTO_COLLAPSE_DELAY_MS=0 KELPYARD_SNOOZE_MINUTES=1 "
            "KELPYARD_DATA_DIR='/scratch dir/data' KELPYARD_EVENT_FILE='/s/ev ents.tsv' '/b/kelpyard' 'pane' ''");
}

// Positions are one-based pairs of column and row. In the second row the symbol takes three bytes
// but counts as two columns, and with the blank after it Quick starts at column 4 of row 2.
TEST(E2eTextMousePosition, FindsTheFirstLineAndCountsWideSymbols) {
  using Pos = std::optional<std::pair<uint16_t, uint16_t>>;
  struct Case {
    std::string capture, needle;
    Pos want;
  } cases[] = {
      {"Enter next\n", "Enter", Pos({1, 1})},
      {"title\n\xe2\x96\xa3 Quick Quiz\n", "Quick", Pos({4, 2})},
      {"a\r\nxx hit\nhit\n", "hit", Pos({4, 2})},
      {"\xf0\x9f\x94\xa5\xe2\x9a\xa1ok", "ok", Pos({5, 1})},
      {"\xe4\xb8\xad ok", "ok", Pos({3, 1})},  // other wide characters count one
      {"nothing here\n", "hit", std::nullopt},
      {"", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(e2e::text_mouse_position(c.capture, c.needle), c.want) << c.capture;
}

// The row comes out as pane top plus row plus the last argument minus one: 10 + 3 + 0 - 1 = 12,
// and 13 when that argument is 1. Results stop at 0 and 65535 instead of wrapping, and the window
// size does not limit them.
TEST(E2eClickCoordinates, OffsetsIntoTheWindow) {
  e2e::PaneGeometry g{0, 10, 140, 44};
  EXPECT_EQ(e2e::click_coordinates(g, 5, 3, 0), (std::pair<uint16_t, uint16_t>{5, 12}));
  EXPECT_EQ(e2e::click_coordinates(g, 5, 3, 1), (std::pair<uint16_t, uint16_t>{5, 13}));
  EXPECT_EQ(e2e::click_coordinates({0, 0, 80, 24}, 1, 0, 0), (std::pair<uint16_t, uint16_t>{1, 0}));
  EXPECT_EQ(e2e::click_coordinates({65535, 65535, 1, 1}, 9, 9, 9), (std::pair<uint16_t, uint16_t>{65535, 65535}));
}

// The line end after the last field must not spoil the number. Too few fields and a field that is
// no number give different errors, the second naming the field.
TEST(E2eParseGeometry, FieldsAndErrors) {
  auto ok = e2e::parse_pane_geometry("0|:kelpyard-field:|10|:kelpyard-field:|140|:kelpyard-field:|44\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->pane_top, 10);
  EXPECT_EQ(ok->window_height, 44);
  auto short_line = e2e::parse_pane_geometry("0|:kelpyard-field:|10|:kelpyard-field:|140");
  ASSERT_FALSE(short_line);
  EXPECT_EQ(short_line.error().message(), "tmux returned incomplete pane geometry");
  auto bad = e2e::parse_pane_geometry("0|:kelpyard-field:|x|:kelpyard-field:|140|:kelpyard-field:|44");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid pane_top");
}

// A blank line is skipped rather than reported as an incomplete row, and the untouched input is
// kept in raw beside the parsed panes.
TEST(E2eParsePanes, RowsBlankLinesAndErrors) {
  std::string raw =
      "0|:kelpyard-field:|%1|:kelpyard-field:|sh|:kelpyard-field:|80|:kelpyard-field:|13\n"
      "1|:kelpyard-field:|%2|:kelpyard-field:|kelpyard|:kelpyard-field:|80|:kelpyard-field:|10\n"
      "\n";
  auto panes = e2e::parse_tmux_panes(raw);
  ASSERT_TRUE(panes) << panes.error().to_string();
  EXPECT_EQ(panes->raw, raw);
  ASSERT_EQ(panes->panes.size(), 2u);
  EXPECT_EQ(panes->panes[1].id, "%2");
  EXPECT_EQ(panes->panes[1].current_command, "kelpyard");
  EXPECT_EQ(panes->panes[1].height, 10);

  // Each row breaks one thing. The width 70000 does not fit sixteen bits and the height -1 is
  // negative; both are refused rather than wrapped or clamped.
  struct Case {
    std::string raw, message;
  } cases[] = {
      {"0|:kelpyard-field:|%1|:kelpyard-field:|sh|:kelpyard-field:|80\n", "tmux returned an incomplete pane row"},
      {"x|:kelpyard-field:|%1|:kelpyard-field:|sh|:kelpyard-field:|80|:kelpyard-field:|1\n", "invalid pane index"},
      {"0|:kelpyard-field:|%1|:kelpyard-field:|sh|:kelpyard-field:|70000|:kelpyard-field:|1\n", "invalid pane width"},
      {"0|:kelpyard-field:|%1|:kelpyard-field:|sh|:kelpyard-field:|8|:kelpyard-field:|-1\n", "invalid pane height"},
  };
  for (const auto& c : cases) {
    auto r = e2e::parse_tmux_panes(c.raw);
    ASSERT_FALSE(r) << c.raw;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// The real sidecar in a driver-owned session: keys, an attached mouse click,
// the waits and the queries, against a private tmux server.
TEST(E2eHarnessTmux, DrivesARealSidecarWithKeysAndAClick) {
  // Declared first and so destroyed last: when an ASSERT returns early from the test, the
  // destructor still ends the session and the sidecar in it.
  PrivateServer server;
  TempDir scratch;
  // Has to be set before pane_command builds the line below, since that is where the directory is
  // copied into the sidecar's command.
  ScopedEnv data("KELPYARD_DATA_DIR", (scratch.path / "data").string());
  fs::path deck = scratch.path / "quiz.json";
  // The temporary stream is closed at the end of this statement, so the whole deck is on disk
  // before the sidecar opens it.
  std::ofstream(deck) << R"({"kind":"quiz","deck_id":"t","questions":[{"id":"q1","question":"Pick the first row.",)"
                         R"("choices":["correct","wrong"],"answer":0,"explanation":"Rows are clickable."}]})";
  std::string session = "kelpyard-e2e-harness-test";
  std::string command = e2e::pane_command(kelpyard::testing::kelpyard_bin(),
                                          {"pane", "--activity", "quiz", "--no-stats", "--quiz-file", deck.string()},
                                          std::nullopt);
  // The three sizes are window width, window height and sidecar height, which the pane list below
  // confirms with 100 and 14.
  auto pane = e2e::create_interactive_tmux_pane(session, command, {"100", "30", "14"});
  ASSERT_TRUE(pane) << pane.error().to_string();
  EXPECT_TRUE(pane->starts_with("%"));

  auto panes = e2e::tmux_list_panes(session);
  ASSERT_TRUE(panes) << panes.error().to_string();
  // The agent pane has index 0 and the sidecar index 1; the returned id must be that of the
  // second.
  ASSERT_EQ(panes->panes.size(), 2u);
  EXPECT_EQ(panes->panes[1].id, *pane);
  EXPECT_EQ(panes->panes[1].height, 14);
  EXPECT_EQ(panes->panes[0].width, 100);
  auto windows = e2e::tmux_session_window_count(session);
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, 1u);
  // With tmux's mouse option off, the click further down would not be handled as a mouse event.
  auto mouse = e2e::tmux_display_value(session, "#{mouse}");
  ASSERT_TRUE(mouse);
  EXPECT_EQ(*mouse, "1");
  // Only the success of the query matters here, not the option's value. Window 0 exists because
  // sessions are created with an empty configuration, which leaves tmux's numbering at its
  // default.
  auto option = e2e::tmux_window_option_value(session + ":0", "remain-on-exit");
  ASSERT_TRUE(option) << option.error().to_string();

  // The agent pane shows the fake agent; the sidecar its question. Loaded
  // machines get more attempts than one wait's two seconds.
  std::string agent_target = session + ":0.0";
  auto agent = eventually(agent_target, [](const std::string& c) { return has(c, "Working..."); });
  ASSERT_TRUE(agent) << agent.error().to_string();
  EXPECT_TRUE(has(*agent, "Fake Codex READY"));
  // Written out because eventually() goes through wait_for_capture, while a click position has to
  // be measured on the visible screen.
  Result<std::string> question = fail("not yet");
  for (int i = 0; i < 10 && !question; ++i)
    question = e2e::wait_for_visible_capture(*pane, [](const std::string& c) { return has(c, "A  correct"); });
  ASSERT_TRUE(question) << question.error().to_string();

  auto pos = e2e::text_mouse_position(*question, "A  correct");
  ASSERT_TRUE(pos);
  // The press lands on the answer row (or, on its retry, the row below it):
  // either way the quiz is answered. A press sent before a slow machine's
  // client attached is lost, so the click is tried again until one lands.
  auto answered = [](const std::string& c) { return has(c, "Correct") || has(c, "Not quite"); };
  Result<std::string> result = fail("not yet");
  for (int i = 0; i < 5 && !result; ++i) {
    // An error from the click itself ends the test at once; only a click without effect leads to
    // another round.
    auto clicked = e2e::click_until(session, *pane, pos->first, pos->second, answered);
    ASSERT_TRUE(clicked) << clicked.error().to_string();
    result = e2e::wait_for_capture(*pane, answered);
  }
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(has(*result, "Why"));

  // A key reaches the sidecar: F2 opens Browse over the result.
  ASSERT_TRUE(e2e::send_key(*pane, e2e::TmuxKeyInput::Key("F2")));
  auto browse = eventually(*pane, [](const std::string& c) { return has(c, "Browse activities"); });
  ASSERT_TRUE(browse) << browse.error().to_string();

  // Window id and pane id are joined by the driver's field separator, the form
  // wait_for_tmux_active_target compares. The target is already active, so the wait has to return
  // this same value.
  auto sidecar_active = e2e::tmux_display_value(session + ":", "#{window_id}|:kelpyard-field:|#{pane_id}");
  ASSERT_TRUE(sidecar_active);
  auto found = e2e::wait_for_tmux_active_target(session, *sidecar_active);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *sidecar_active);

  e2e::kill_tmux_session(session);
  e2e::kill_tmux_session(session);  // a second kill finds nothing and is no error
  // The predicate can never hold, so the error must come from tmux itself: a vanished pane is
  // reported as a failed capture, not as a timeout.
  auto gone = e2e::wait_for_capture(*pane, [](const std::string&) { return false; });
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("tmux capture failed with status ")) << gone.error().message();
}

TEST(E2eHarnessTmux, WaitsTimeOutWithTheLastCaptureOrValue) {
  PrivateServer server;
  std::string session = "kelpyard-e2e-wait-test";
  // The sleep keeps the pane alive well beyond the waits, so they run into their time limit and
  // not into a closed pane.
  auto pane = e2e::create_interactive_tmux_pane(session, "printf 'steady screen\\n'; sleep 600", {"80", "24", "10"});
  ASSERT_TRUE(pane) << pane.error().to_string();
  auto shown = eventually(*pane, [](const std::string& c) { return has(c, "steady screen"); });
  ASSERT_TRUE(shown);

  auto timeout = e2e::wait_for_capture(*pane, [](const std::string&) { return false; });
  ASSERT_FALSE(timeout);
  EXPECT_TRUE(timeout.error().message().starts_with("timed out waiting for tmux pane state\n"));
  EXPECT_TRUE(has(timeout.error().message(), "steady screen"));
  auto visible = e2e::wait_for_visible_capture(*pane, [](const std::string&) { return false; });
  ASSERT_FALSE(visible);
  EXPECT_TRUE(visible.error().message().starts_with("timed out waiting for visible tmux pane state\n"));

  // These ids match nothing in the session. Unlike the capture waits, this one succeeds after its
  // time is up and hands back the last value seen, so the caller has to compare it.
  auto never = e2e::wait_for_tmux_active_target(session, "@999|:kelpyard-field:|%999");
  ASSERT_TRUE(never) << never.error().to_string();
  EXPECT_TRUE(never->starts_with("@"));
  EXPECT_TRUE(has(*never, "|:kelpyard-field:|%"));

  e2e::kill_tmux_session(session);
  // With its last session gone the server has ended: queries fail with tmux's status.
  auto missing = e2e::tmux_display_value(session, "#{pane_id}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("tmux display-message failed for " + session + " with status "))
      << missing.error().message();
  // A session that is gone gives an error, not a count of zero.
  auto count = e2e::tmux_session_window_count(session);
  EXPECT_FALSE(count);
}

TEST(E2eHarnessTmux, PanesStartInTheGivenDirectoryAndNamesAreNotReused) {
  PrivateServer server;
  TempDir dir;
  std::string session = "kelpyard-e2e-dir-test";
  auto pane = e2e::create_tmux_pane_in_dir(session, "pwd; sleep 60", {"80", "24", "10"}, dir.path);
  ASSERT_TRUE(pane) << pane.error().to_string();
  auto shown = eventually(*pane, [&](const std::string& c) { return has(c, dir.path.string()); });
  ASSERT_TRUE(shown) << shown.error().to_string();
  // The session from above still runs, so tmux refuses a second one of the same name. The error
  // quotes the command word by word; only its beginning is compared, as the sizes and the rest
  // follow.
  auto again = e2e::create_interactive_tmux_pane(session, "true", {"80", "24", "10"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with("command failed with status 1: \"tmux\" \"-f\" \"/dev/null\" \"new-session\""));
  e2e::kill_tmux_session(session);
}
