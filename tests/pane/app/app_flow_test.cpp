// The sidecar's activity flow on a real PaneApp: a typing sprint played to
// the end and recorded, skipped drills, the next drill, retries, switches,
// presets and recommendations. No terminal, no tmux.
#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/update/flow.h"
#include "pane/update/edit.h"
#include "base/unicode.h"
#include "stats/store.h"
#include "support/pane_fixture.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using activity::ActivityKind;

// Drives a real PaneApp through whole activity steps and checks the outcome in three places: the
// state read through app.state(), the telemetry collected in events, and the stats file under the
// fixture's data directory. Tests go through edit(app) when they need to force a state, such as a
// given card or counter, and then call the public flow method under test.
class PaneFlowTest : public fixtures::PaneDataDirTest {
 protected:
  // Uses EXPECT rather than ASSERT for the construction check, since gtest's fatal assertions only
  // compile in functions returning void.
  PaneApp build(cli::ActivityArg activity = cli::ActivityArg::Typing,
                cli::ChessModeArg chess_mode = cli::ChessModeArg::Puzzle) {
    cli::PaneArgs args;
    args.activity = activity;
    args.chess_mode = chess_mode;
    backend::BackendServices b = backend::BackendServices::with_config({});
    // The app keeps reporting into the fixture's own vector after it is moved out to the test, so
    // events has to outlive every app built here.
    b.telemetry_sink = &events;
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start(0));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    // Drops whatever construction reported, so a test that compares the full event list sees only
    // what its own calls caused.
    events.clear();
    return std::move(*app);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }

  std::string stats_text() const {
    return kelpyard::testing::read_file(dir / "stats.jsonl");
  }

  // Plays the prompt without a mistake and without sleeping: each key gets an invented time 150 ms
  // after the one before, so 41 characters span 40 * 150 ms = 6 s. The text is decoded to code
  // points first, so a multibyte character counts as one key press.
  static void type_all(typing::TypingSession& t) {
    auto at = time::mono_now();
    for (char32_t c : unicode::decode(t.prompt_text)) {
      t.handle_char_at(c, at);
      at += std::chrono::milliseconds(150);
    }
  }

  // Filled in order of arrival. Tests index it by position or compare all of it, so they clear it
  // before the step they measure.
  std::vector<backend::RecordedEvent> events;
};

TEST_F(PaneFlowTest, FinishedSprintIsRecordedOnceWithItsStatusAndDeadline) {
  PaneApp app = build();
  edit(app).config().completion_action = config::CompletionAction::NextRecommendation;
  auto* t = edit(app).session.typing();
  ASSERT_NE(t, nullptr);
  type_all(*t);
  ASSERT_TRUE(t->finished());
  // Counts are compared with this starting value, so the check is about the growth caused by
  // recording.
  const uint64_t before = app.state().history.summary.record_count();

  app.record_result();
  EXPECT_TRUE(app.state().session.typing()->result_recorded);
  EXPECT_EQ(app.state().flow, ProductFlow::result);
  // Only the fixed parts of the status are matched, because the figures around them depend on the
  // prompt and the run.
  EXPECT_NE(app.state().status.find(" wpm | raw "), std::string::npos) << app.state().status;
  EXPECT_NE(app.state().status.find(" XP | Enter next | r retry"), std::string::npos) << app.state().status;
  ASSERT_EQ(app.state().history.summary.record_count(), before + 1);
  EXPECT_EQ(app.state().history.success_streak, 1u);
  ASSERT_TRUE(app.state().result_reward.has_value());
  EXPECT_TRUE(app.state().completion_deadline.has_value());
  EXPECT_EQ(event_names(), std::vector<std::string>{"activity_completed"});

  const auto stored = stats::parse_records(stats_text(), stats::kAllLines);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  // Compares the record parsed back from disk with the newest one in memory, so a field lost in
  // writing or parsing shows up here.
  EXPECT_EQ((*stored)[0], app.state().history.summary.recent().back());
  EXPECT_TRUE((*stored)[0].completed);

  app.record_result();  // the same session again: nothing more
  EXPECT_EQ(stats::parse_records(stats_text(), stats::kAllLines)->size(), 1u);
  EXPECT_EQ(app.state().history.summary.record_count(), before + 1);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(PaneFlowTest, UntouchedSprintIsSkippedAndTheRecommendationShown) {
  PaneApp app = build();
  // No key was typed, so recording takes the idle path: it still reports a completion, with a skip
  // reason, but goes straight on to the card and sets no deadline.
  app.record_result();
  EXPECT_EQ(app.state().status, "Skipped idle drill | Enter/n | Esc quits");
  EXPECT_EQ(app.state().flow, ProductFlow::recommended);
  // A skipped drill must not even create the stats file, let alone add a line to it.
  EXPECT_FALSE(fs::exists(dir / "stats.jsonl"));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"activity_completed", "recommendation_shown"}));
  EXPECT_EQ(events[0].properties["reason"], "timeout_skipped");
  EXPECT_FALSE(app.state().completion_deadline.has_value());
}

TEST_F(PaneFlowTest, FailedSaveIsShownAndCountsNothing) {
  PaneApp app = build();
  // A regular file where the data directory should be: the append cannot succeed.
  const fs::path blocker = dir / "not-a-dir";
  // The temporary stream closes at the end of this statement, so the blocking file is on disk
  // before the variable points at it.
  std::ofstream(blocker) << "x";
  // Set after build(), so the app starts with a usable directory and only the save at the end of
  // the sprint meets the blocked one.
  scoped_env.set("KELPYARD_DATA_DIR", blocker.string());
  type_all(*edit(app).session.typing());
  const uint64_t before = app.state().history.summary.record_count();
  app.record_result();
  EXPECT_EQ(app.state().flow, ProductFlow::result);
  EXPECT_TRUE(app.state().status.ends_with(" | Progress not saved")) << app.state().status;
  // The summary and the streak follow what was stored: a finished sprint that could not be written
  // adds to neither, though the result is still shown.
  EXPECT_EQ(app.state().history.summary.record_count(), before);
  EXPECT_EQ(app.state().history.success_streak, 0u);
}

TEST_F(PaneFlowTest, NextAfterTypingShowsTheCardAndAcceptingStartsTheDrill) {
  PaneApp app = build();
  type_all(*edit(app).session.typing());
  app.record_result();
  events.clear();
  const uint64_t counter = app.state().item_counter;

  app.start_next();
  EXPECT_EQ(app.state().flow, ProductFlow::recommended);
  EXPECT_EQ(app.state().item_counter, counter);  // no session built
  EXPECT_FALSE(app.state().result_reward.has_value());
  EXPECT_EQ(event_names(), std::vector<std::string>{"recommendation_shown"});

  // Overwrites the card with known values, so the rest does not depend on what the recommender
  // picked.
  edit(app).recommendation.activity = ActivityKind::Typing;
  edit(app).recommendation.paused_rep = false;
  edit(app).recommendation.expected_seconds = 60;
  events.clear();
  const std::string played = app.state().session.typing()->prompt_text;
  // Copied before the accept, which replaces the session. The expected prompt has to be worked out
  // from the list as it stood when the choice was made.
  const std::vector<std::string> shown(app.state().recent_typing_texts.begin(), app.state().recent_typing_texts.end());
  app.accept_recommendation();
  EXPECT_EQ(app.state().flow, ProductFlow::in_progress);
  EXPECT_EQ(app.state().args.max_seconds, 60u);
  ASSERT_NE(app.state().session.typing(), nullptr);
  EXPECT_FALSE(app.state().session.typing()->finished());  // the finished sprint was replaced
  // The new sprint is built from the old counter value and the counter then moves on: with a
  // counter of 1, item 1 is built and 2 is left for the next one.
  EXPECT_EQ(app.state().item_counter, counter + 1);
  // Fitted to the accepted card's duration, at the item the switch built,
  // passing over the sprint just played.
  EXPECT_EQ(app.state().session.typing()->prompt_id,
            typing::prompt_from_deck_for_target_duration(app.state().typing_prompts, counter, 60, shown).id);
  EXPECT_NE(app.state().session.typing()->prompt_text, played);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"activity_switched", "activity_started",
                                                     "recommendation_accepted"}));
}

// Rep after rep through the card, as a user plays them: no prompt comes back
// while the deck holds one not shown in the last reps.
TEST_F(PaneFlowTest, RepsThroughTheCardShowNoPromptTwiceWhileTheDeckHasAnother) {
  PaneApp app = build();
  std::vector<std::string> shown;
  for (int rep = 0; rep < 30; ++rep) {
    ASSERT_NE(app.state().session.typing(), nullptr);
    shown.push_back(app.state().session.typing()->prompt_text);
    type_all(*edit(app).session.typing());
    app.record_result();
    app.start_next();
    ASSERT_EQ(app.state().flow, ProductFlow::recommended);
    edit(app).recommendation.activity = ActivityKind::Typing;
    edit(app).recommendation.paused_rep = false;
    app.accept_recommendation();
  }
  // A prompt must differ from the kRecentPromptReps before it, which makes windows of that many
  // plus one. A smaller deck caps the window at its own size, since repeats are then unavoidable:
  // 4 prompts allow only 4 distinct reps in a row.
  const size_t span = std::min(typing::kRecentPromptReps + 1, app.state().typing_prompts.size());
  // Slides the window over each start that fits: 30 reps with a span of 5 give starts 0 to 25. The
  // rep count above has to be at least the span, or nothing is checked.
  for (size_t i = 0; i + span <= shown.size(); ++i) {
    const std::set<std::string> distinct(shown.begin() + i, shown.begin() + i + span);
    EXPECT_EQ(distinct.size(), span) << "from rep " << i << ": " << ::testing::PrintToString(shown);
  }
  // A retry plays the same prompt again.
  const std::string last = app.state().session.typing()->prompt_text;
  // This sprint was opened by the last accept in the loop. It is finished and recorded first, so
  // the retry has to bring back a text that was only just played.
  type_all(*edit(app).session.typing());
  app.record_result();
  app.retry_current_activity();
  EXPECT_EQ(app.state().session.typing()->prompt_text, last);
}

// The chess card opens the pane's own chess: the local bot of a pane started
// with --chess-mode bot (also after a Lichess game was chosen meanwhile),
// puzzles otherwise, a Lichess pane's included.
TEST_F(PaneFlowTest, TheChessCardOpensThePanesOwnChess) {
  // Pairs the mode the pane was started with and the mode the card must ask for.
  struct Case {
    cli::ChessModeArg started;
    cli::ChessModeArg opened;
  };
  for (const Case& c : {Case{cli::ChessModeArg::Bot, cli::ChessModeArg::Bot},
                        Case{cli::ChessModeArg::Puzzle, cli::ChessModeArg::Puzzle},
                        Case{cli::ChessModeArg::LichessAi, cli::ChessModeArg::Puzzle}}) {
    PaneApp app = build(cli::ActivityArg::Typing, c.started);
    // Makes the current argument differ from the starting one in the first two cases, so the right
    // answer can only come from what the pane kept from its start.
    edit(app).args.chess_mode = cli::ChessModeArg::LichessAi;  // the Lichess entry chosen since
    edit(app).recommendation.activity = ActivityKind::Chess;
    edit(app).recommendation.paused_rep = false;
    // Starts empty, so a callback that is never called fails the comparison too.
    std::optional<cli::ChessModeArg> asked;
    // The callback stands in for opening a window and just notes the mode it was handed.
    app.accept_recommendation([&](PaneApp&, cli::ChessModeArg mode) { asked = mode; });
    EXPECT_EQ(asked, c.opened) << static_cast<int>(c.started);
  }
  // Without a window to open, the pane plays it itself.
  PaneApp app = build(cli::ActivityArg::Typing, cli::ChessModeArg::Bot);
  edit(app).recommendation.activity = ActivityKind::Chess;
  edit(app).recommendation.paused_rep = false;
  app.accept_recommendation();
  ASSERT_NE(app.state().session.chess(), nullptr);
  EXPECT_EQ(app.state().session.chess()->view.mode, ChessMode::local_bot);
}

TEST_F(PaneFlowTest, AcceptingOverAnUntouchedSprintKeepsItButRefitsThePrompt) {
  PaneApp app = build();
  const uint64_t counter = app.state().item_counter;
  edit(app).recommendation.activity = ActivityKind::Typing;
  edit(app).recommendation.paused_rep = false;
  edit(app).recommendation.expected_seconds = 10;
  app.accept_recommendation();
  EXPECT_EQ(app.state().item_counter, counter);
  // Building the sprint already moved the counter on, so the item on screen is counter - 1.
  // Refitting picks again for that same item, now for 10 seconds.
  const auto expected = typing::prompt_from_deck_for_target_duration(app.state().typing_prompts, counter - 1, 10);
  EXPECT_EQ(app.state().session.typing()->prompt_id, expected.id);
  // There is no activity_switched here, unlike accepting over a finished sprint, because the
  // session is kept.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"activity_started", "recommendation_accepted"}));
  EXPECT_EQ(events[0].properties["source"], "recommendation");
}

TEST_F(PaneFlowTest, RetryReplaysThePreviousItemAndPresetRefitsIt) {
  PaneApp app = build();
  // With the counter at 5, the item being played is 4. Both the retry and the preset must choose
  // from 4 and leave the counter at 5.
  edit(app).item_counter = 5;
  app.retry_current_activity();
  auto expected =
      typing::prompt_from_deck_for_target_duration(app.state().typing_prompts, 4, app.state().args.max_seconds);
  EXPECT_EQ(app.state().session.typing()->prompt_id, expected.id);
  EXPECT_EQ(app.state().item_counter, 5u);
  EXPECT_EQ(app.state().flow, ProductFlow::in_progress);

  // The preset's length also goes into the arguments and the card, so later retries and accepts
  // use the same 60 seconds.
  app.apply_typing_preset(60);
  expected = typing::prompt_from_deck_for_target_duration(app.state().typing_prompts, 4, 60);
  EXPECT_EQ(app.state().session.typing()->prompt_id, expected.id);
  EXPECT_EQ(app.state().args.max_seconds, 60u);
  EXPECT_EQ(app.state().recommendation.expected_seconds, 60u);
  EXPECT_EQ(app.state().item_counter, 5u);
  EXPECT_EQ(events.back().name, "activity_started");
  EXPECT_EQ(events.back().properties["source"], "typing_preset");

  // At zero there is no previous item. The counter is unsigned, so a plain subtraction would wrap
  // to a huge index; the retry has to stay on item 0. The 60 seconds still come from the preset
  // above.
  edit(app).item_counter = 0;
  app.retry_current_activity();
  expected = typing::prompt_from_deck_for_target_duration(app.state().typing_prompts, 0, 60);
  EXPECT_EQ(app.state().session.typing()->prompt_id, expected.id);
}

TEST_F(PaneFlowTest, SwitchBuildsTheNextItemAndIsRefusedInTheChessWindow) {
  PaneApp app = build();
  const uint64_t counter = app.state().item_counter;
  app.switch_activity(cli::ActivityArg::Quiz);
  EXPECT_NE(app.state().session.quiz(), nullptr);
  EXPECT_EQ(app.state().activity, cli::ActivityArg::Quiz);
  EXPECT_EQ(app.state().item_counter, counter + 1);
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  ASSERT_EQ(event_names(), (std::vector<std::string>{"activity_switched", "activity_started"}));
  EXPECT_EQ(json::dump_compact(events[0].properties), R"({"activity_from":"typing","activity_to":"quiz"})");
  EXPECT_EQ(events[1].properties["source"], "switch");

  // Marks the pane as the chess window's child. The switch must then change only the status and
  // leave the quiz session in place.
  edit(app).chess_window.is_child = true;
  app.switch_activity(cli::ActivityArg::Typing);
  EXPECT_EQ(app.state().status, "Fullscreen chess is chess-only | Esc returns");
  EXPECT_NE(app.state().session.quiz(), nullptr);
}

TEST_F(PaneFlowTest, AlternativeCardsCycleFromQuiz) {
  PaneApp app = build();
  // Starting from a known card makes the order checkable: three steps go through chess and typing
  // and end on quiz again.
  edit(app).recommendation.activity = ActivityKind::Quiz;
  std::vector<ActivityKind> seen;
  for (int i = 0; i < 3; ++i) {
    app.show_another_recommendation();
    seen.push_back(app.state().recommendation.activity);
    EXPECT_EQ(app.state().recommendation.reason, kAlternativeReason);
    EXPECT_EQ(app.state().flow, ProductFlow::recommended);
  }
  EXPECT_EQ(seen, (std::vector<ActivityKind>{ActivityKind::Chess, ActivityKind::Typing, ActivityKind::Quiz}));
}

TEST_F(PaneFlowTest, ApplyProgressRecordsRebuildsTheStreak) {
  PaneApp app = build();
  activity::ActivityResult win;
  win.activity = ActivityKind::Quiz;
  win.success = win.completed = true;
  win.attempts = 1;
  // Differs from the win only in success and stays completed, so it is the failure itself that
  // ends the streak.
  activity::ActivityResult miss = win;
  miss.success = false;
  // Oldest first. Counting back from the end gives win, win, then the miss stops it, hence a
  // streak of 2 out of 3 records. In the opposite order the streak would be 0.
  const std::vector<activity::ActivityResult> stored = {miss, win, win};
  app.apply_history(HistorySummary::of(stored));
  EXPECT_EQ(app.state().history.success_streak, 2u);
  EXPECT_EQ(app.state().history.summary.record_count(), 3u);
}

}  // namespace
}  // namespace kelpyard::pane
