/*
 * Checks how stored activity records turn into six scored skill tracks, a per-pack quiz score, a
 * history summary and poker statistics. A typical case builds a few records with the shared
 * builders, changes the fields that matter, runs them through track_evaluations and reads one
 * track back with the track helper. Expected scores are often written as sums of weighted parts,
 * so a changed weight shows up as a wrong term. Records are passed oldest first, and the streak,
 * the fifty-record window and the pack window are counted from the end. The cases share no state
 * and can run in any order.
 */
#include "core/progress.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_builders.h"

namespace kelpyard::progress {
namespace {

using activity::ActivityKind;
using activity::ChessOutcome;
using activity::ChessResultMode;
using activity::ChessTerminalReason;
using testing::poker_answer;
using testing::quiz_answer;
using testing::record;
using testing::set_retry;
using testing::typing_sprint;

// Evaluates the whole history and picks one track by id, so a test sees the same result a full
// evaluation gives. ADD_FAILURE is used because the fatal ASSERT macros can't be used in a
// function that returns a value. After a missing id the caller goes on with a default evaluation,
// and its own checks may then fail as well.
TrackEvaluation track(const std::vector<ActivityResult>& records, std::string_view id) {
  for (TrackEvaluation& e : track_evaluations(records)) {
    if (e.progress.id == id) return e;
  }
  ADD_FAILURE() << "no track " << id;
  return {};
}

TEST(SkillTracks, EmptyHistoryHasNoDataEverywhere) {
  const std::vector<ActivityResult> none;
  const std::vector<TrackEvaluation> tracks = track_evaluations(none);
  // Must be fatal: the loop below indexes want with the same i, so a seventh track would read past
  // the table.
  ASSERT_EQ(tracks.size(), 6u);
  // One row per track, in evaluation order: id, label, headline, detail. The columns are read by
  // position below.
  const std::vector<std::vector<std::string>> want = {
      {"command_fluency", "Command Fluency", "No command drills yet",
       "Complete command typing drills to build command fluency."},
      {"codebase_knowledge", "Knowledge", "No knowledge drills yet",
       "Complete a shipped or private question pack to build this track."},
      {"agent_ops", "Agent Ops", "No agent-operation drills yet",
       "Complete Codex, tmux, approval, or WSL drills to build this track."},
      {"focus", "Focus", "No drills completed yet", "Complete any drill to start a focus trail."},
      {"logic", "Logic", "No logic drills yet",
       "Complete chess puzzles or quiz drills to build logic."},
      {"risk", "Risk", "No risk signals yet",
       "Complete drills with accuracy or error data to build risk discipline."},
  };
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].order, i);
    // A track without data still carries a score of 100, so the number alone can't tell an
    // untouched track from a perfect one. The NoData status does that, and skill_track_score
    // returns nullopt instead of the 100.
    EXPECT_EQ(tracks[i].score, 100.0);
    EXPECT_EQ(tracks[i].progress.status, TrackStatus::NoData);
    EXPECT_EQ(std::string(tracks[i].progress.id), want[i][0]);
    EXPECT_EQ(std::string(tracks[i].progress.label), want[i][1]);
    EXPECT_EQ(tracks[i].progress.headline, want[i][2]);
    EXPECT_EQ(tracks[i].progress.detail, want[i][3]);
    EXPECT_EQ(skill_track_score(none, want[i][0]), std::nullopt);
  }
  // With no record at all there is no weakest track, even though six evaluations exist.
  EXPECT_EQ(weakest_skill_track(none), std::nullopt);
  EXPECT_EQ(quiz_pack_score(none, "git"), std::nullopt);

  const ProgressSummary s = ProgressSummary::from_records(none);
  EXPECT_EQ(s.record_count, 0u);
  EXPECT_EQ(s.success_count, 0u);
  EXPECT_EQ(s.current_streak, 0u);
  EXPECT_EQ(s.best_wpm, std::nullopt);
  EXPECT_TRUE(s.by_activity.empty());
  EXPECT_EQ(s.poker, PokerProgressSummary{});
  EXPECT_EQ(s.skill_tracks.size(), 6u);
}

TEST(SkillTracks, StatusTexts) {
  EXPECT_EQ(status_text(TrackStatus::NoData), "no data");
  EXPECT_EQ(status_text(TrackStatus::Building), "building");
  EXPECT_EQ(status_text(TrackStatus::Steady), "steady");
  EXPECT_EQ(status_text(TrackStatus::Sharp), "sharp");
}

// The score is the sum of speed, up to 55 points and reached at a mean of 60 WPM, accuracy, up to
// 35, and 10 points for clean runs. The first sprint gets 55 + 35 + 10 = 100. The second gets 30 /
// 60 * 55 = 27.5 for speed, 90% of 35 = 31.5 for accuracy, and nothing for cleanliness because it
// has errors.
TEST(CommandFluency, ScoresSpeedAccuracyAndCleanRuns) {
  const TrackEvaluation fast = track({typing_sprint(60, 100, 0, "git status")}, kCommandFluency);
  EXPECT_DOUBLE_EQ(fast.score, 100.0);
  EXPECT_EQ(fast.progress.status, TrackStatus::Sharp);
  EXPECT_EQ(fast.progress.headline, "60.0 WPM @ 100.0% accuracy");
  EXPECT_EQ(fast.progress.detail, "Best 60.0 WPM across 1 command drill(s).");

  const TrackEvaluation slow = track({typing_sprint(30, 90, 2, "git status")}, kCommandFluency);
  EXPECT_NEAR(slow.score, 59.0, 1e-9);  // 27.5 + 31.5 + 0
  // 59 is still Building, while the 61 reached in the two-quiz case further down is Steady, so
  // these two cases hold that boundary from both sides.
  EXPECT_EQ(slow.progress.status, TrackStatus::Building);

  // Speed is capped at 55; best and mean WPM are reported separately.
  const TrackEvaluation two =
      track({typing_sprint(90, 100, 0, "git log"), typing_sprint(30, 100, 0, "git add")},
            kCommandFluency);
  // The mean is taken before the speed is turned into points: (90 + 30) / 2 = 60 WPM earns the
  // full 55. Scoring each sprint first and then averaging would give (55 + 27.5) / 2 = 41.25.
  EXPECT_DOUBLE_EQ(two.score, 100.0);
  EXPECT_EQ(two.progress.headline, "60.0 WPM @ 100.0% accuracy");
  EXPECT_EQ(two.progress.detail, "Best 90.0 WPM across 2 command drill(s).");
}

TEST(CommandFluency, HeadlineFallbacks) {
  // A quiz record named after a command item: no WPM, accuracy only from keys.
  ActivityResult keys_only = quiz_answer(true, "git-quiz");
  // Accuracy is derived from the keys here: 2 errors in 8 presses leave 75%, worth 35 * 0.75 =
  // 26.25. The missing WPM earns a neutral 35 of 55 points, and the errors cost the clean-run
  // part.
  keys_only.keypresses = 8;
  keys_only.errors = 2;
  const TrackEvaluation accuracy = track({keys_only}, kCommandFluency);
  EXPECT_EQ(accuracy.progress.headline, "75.0% accuracy");
  EXPECT_EQ(accuracy.progress.detail, "1 command drill(s), WPM not recorded yet.");
  EXPECT_NEAR(accuracy.score, 35.0 + 26.25 + 0.0, 1e-9);

  ActivityResult wpm_only = typing_sprint(30, 0, 0, "tmux ls");
  // Both fields have to go. With keypresses left in place, record_accuracy would work out a
  // percentage from them and the headline would show an accuracy again.
  wpm_only.accuracy.reset();
  wpm_only.keypresses.reset();
  const TrackEvaluation speed = track({wpm_only}, kCommandFluency);
  EXPECT_EQ(speed.progress.headline, "30.0 WPM average");
  EXPECT_NEAR(speed.score, 27.5 + 25.0 + 10.0, 1e-9);

  // With neither measure present, the neutral values 35 for speed and 25 for accuracy apply, plus
  // 10 because no error is recorded.
  const TrackEvaluation neither = track({quiz_answer(true, "shell-1")}, kCommandFluency);
  EXPECT_EQ(neither.progress.headline, "1 command drill(s)");
  EXPECT_DOUBLE_EQ(neither.score, 35.0 + 25.0 + 10.0);
}

// A record can qualify in two ways: a typing prompt whose text starts with a command, or a prompt
// id that names a command item, whatever the activity. Text is matched after leading whitespace
// and letter case are dropped. The gitk rows show the difference: as text it is a different word
// from git and fails, but as the id gitk-1 it matches.
TEST(CommandFluency, WhichRecordsAreCommandDrills) {
  struct Case {
    std::string prompt_text;
    std::string prompt_id;
    ActivityKind kind;
    bool command;
  };
  const std::vector<Case> cases = {
      {"git status", "prompt", ActivityKind::Typing, true},
      {"  GIT status", "prompt", ActivityKind::Typing, true},
      {"\tnpm install", "prompt", ActivityKind::Typing, true},
      {"gitk", "prompt", ActivityKind::Typing, false},
      {"gitk", "gitk-1", ActivityKind::Typing, true},
      {"git status", "prompt", ActivityKind::Quiz, false},  // prefixes apply to typing only
      {"words", "Git-Basics", ActivityKind::Quiz, true},
  };
  for (const Case& c : cases) {
    ActivityResult r = record(c.kind, c.prompt_id);
    r.prompt_text = c.prompt_text;
    r.completed = true;
    const bool has_data =
        track({r}, kCommandFluency).progress.status != TrackStatus::NoData;
    EXPECT_EQ(has_data, c.command) << c.prompt_text << " / " << c.prompt_id;
  }
}

// An id matches when an item occurs in it, even in the middle of a word, as the long run of a's
// ending in git shows. Outer whitespace and letter case don't matter. An inner space, a slash or a
// non-ASCII byte stops the match, while dots, underscores and colons are accepted. The length
// limit is 96 bytes: 93 + 3 passes, 94 + 3 does not.
TEST(ItemMatching, PromptIds) {
  struct Case {
    std::string id;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"Git-Basics", true},     {"shell-basics-3", true}, {"  tmux:split  ", true},
      {"x.cmd_1", true},        {"git basics", false},    {"pack/git-1", false},
      {"", false},              {"   ", false},           {"gït-1", false},
      {"docs", false},          {std::string(93, 'a') + "git", true},
      {std::string(94, 'a') + "git", false},  // 97 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_id_matches(c.id, kCommandItems), c.matches) << c.id;
  }
}

// The same two quiz answers feed both the logic and the knowledge track, with equal scores but
// different texts. The last term of the sum is the pace: the mean of 5000 and 20000 ms is 12500
// ms, which falls in the 8.5 band. The scores are set to 0 so that credit depends on success
// alone.
TEST(OutcomeTracks, TwoQuizRecordsExample) {
  ActivityResult right = quiz_answer(true);
  right.score = 0;
  right.duration_ms = 5000;
  ActivityResult wrong = quiz_answer(false);
  wrong.score = 0;
  wrong.duration_ms = 20000;
  const std::vector<ActivityResult> records = {right, wrong};

  const TrackEvaluation logic = track(records, kLogic);
  EXPECT_DOUBLE_EQ(logic.score, 61.0);  // 25 + 15 + 7.5 + 5 + 8.5
  EXPECT_EQ(logic.progress.status, TrackStatus::Steady);
  EXPECT_EQ(logic.progress.headline, "50% logic success");
  EXPECT_EQ(logic.progress.detail, "1/2 logic drill(s) solved: 0 chess, 2 quiz.");

  const TrackEvaluation knowledge = track(records, kCodebaseKnowledge);
  EXPECT_DOUBLE_EQ(knowledge.score, 61.0);
  EXPECT_EQ(knowledge.progress.status, TrackStatus::Steady);
  EXPECT_EQ(knowledge.progress.headline, "1/2 knowledge drill(s) successful");
  EXPECT_EQ(knowledge.progress.detail,
            "Tracks recall from shipped quiz packs and safe local result IDs.");
}

TEST(OutcomeTracks, PackIdsReachAgentOpsNever) {
  // A pack question id holds a slash, so it never names an item.
  const std::vector<ActivityResult> records = {quiz_answer(true, "codex/agent-1")};
  EXPECT_EQ(track(records, kAgentOps).progress.status, TrackStatus::NoData);
  EXPECT_NE(track(records, kCodebaseKnowledge).progress.status, TrackStatus::NoData);
  EXPECT_NE(track(records, kLogic).progress.status, TrackStatus::NoData);

  // The typing record has the same kind of name without a slash, so it reaches the agent track
  // that the pack question could not.
  ActivityResult agent = record(ActivityKind::Typing, "codex-approval-1");
  agent.completed = true;
  const TrackEvaluation ops = track({agent}, kAgentOps);
  EXPECT_EQ(ops.progress.headline, "1/1 agent drill(s) successful");
  EXPECT_EQ(ops.progress.detail,
            "Measures AI-agent workflow fluency without reading prompts or terminal output.");
}

// For chess, success comes from the mode and outcome. The lost bot game is marked successful and
// must still count as a failure, which leaves the puzzle as the one solved drill out of three,
// shown as 33%. Both games count as chess in the detail, solved or not.
TEST(OutcomeTracks, ChessCountsInLogicDetail) {
  ActivityResult puzzle = record(ActivityKind::Chess, "mate-in-2");
  puzzle.chess_mode = ChessResultMode::Puzzle;
  puzzle.chess_outcome = ChessOutcome::PuzzleSolved;
  puzzle.success = true;
  puzzle.completed = true;
  ActivityResult lost = record(ActivityKind::Chess, "bot");
  lost.chess_mode = ChessResultMode::LocalBot;
  lost.chess_outcome = ChessOutcome::CheckmateLoss;
  lost.chess_terminal_reason = ChessTerminalReason::Checkmate;
  lost.success = true;  // stored flag is not trusted for the local bot
  lost.completed = true;
  const TrackEvaluation logic = track({puzzle, lost, quiz_answer(false)}, kLogic);
  EXPECT_EQ(logic.progress.detail, "1/3 logic drill(s) solved: 2 chess, 1 quiz.");
  EXPECT_EQ(logic.progress.headline, "33% logic success");
}

TEST(Focus, CompletionSuccessAndStreak) {
  const std::vector<ActivityResult> records = {quiz_answer(true), quiz_answer(false),
                                               quiz_answer(true)};
  const TrackEvaluation focus = track(records, kFocus);
  // A streak of one earns a fifth of the 25 streak points, full completion earns 40, and two
  // successes out of three earn two thirds of 35. That is 5 + 40 + 23.33 = 68.33. The streak
  // counts back from the newest record, so the wrong answer in the middle ends it at one.
  EXPECT_NEAR(focus.score, 25 * 0.2 + 40 + 35 * 2.0 / 3, 1e-9);
  EXPECT_NEAR(focus.score, 68.33, 0.01);
  EXPECT_EQ(focus.progress.status, TrackStatus::Steady);
  EXPECT_EQ(focus.progress.headline, "100% completion | 1 streak");
  EXPECT_EQ(focus.progress.detail, "3/3 drill(s) completed across all activities.");
  EXPECT_EQ(ProgressSummary::from_records(records).current_streak, 1u);
}

TEST(Focus, WholePercentHeadlinesRoundTiesToEven) {
  // One completed record out of eight: 12.5% completion is shown as 12%,
  // and 5 of 8 (62.5%) logic successes as 62%.
  std::vector<ActivityResult> records(7, record(ActivityKind::Quiz, "q"));
  for (ActivityResult& r : records) r.attempts = 1;
  records.push_back(quiz_answer(true));
  EXPECT_EQ(track(records, kFocus).progress.headline, "12% completion | 1 streak");
  // Together with the last record this makes five successes out of eight. The next block leaves
  // records 2, 4 and 7 successful, three out of eight.
  for (int i = 0; i < 4; ++i) records[i].success = true;
  EXPECT_EQ(track(records, kLogic).progress.headline, "62% logic success");
  // Three of eight, 37.5%: ties go to the even digit, upwards here.
  records[0].success = false;
  records[1].success = false;
  records[2].success = true;
  records[3].success = false;
  records[4].success = true;
  EXPECT_EQ(track(records, kLogic).progress.headline, "38% logic success");
}

TEST(Risk, TypingExampleAndPokerSample) {
  ActivityResult typing = typing_sprint(50, 95, 0);
  typing.score = 0;
  typing.duration_ms = 8000;
  const TrackEvaluation risk = track({typing}, kRisk);
  // The parts are 35 * 0.95 = 33.25 for accuracy, 25 for the error-free record, 20 for success, 10
  // for credit and 10 for pace.
  EXPECT_DOUBLE_EQ(risk.score, 98.25);
  EXPECT_EQ(risk.progress.headline, "98% safe execution");
  EXPECT_EQ(risk.progress.detail, "1/1 drill(s) finished without recorded errors.");
  EXPECT_EQ(risk.progress.status, TrackStatus::Sharp);

  // With a poker record present, the sample success is the poker records' alone.
  ActivityResult poker = poker_answer(false);
  // The same duration as the typing record keeps the pace at its full 10 points, so the mixed
  // score differs only through the other parts.
  poker.duration_ms = 8000;
  const TrackEvaluation mixed = track({typing, poker}, kRisk);
  // Q: no accuracy on poker, mean 95 -> 0.95; E 1/2; R 0/1; D (1 + 0) / 2; P 10.
  EXPECT_DOUBLE_EQ(mixed.score, 35 * 0.95 + 12.5 + 0 + 5 + 10);
}

TEST(Risk, HeadlineRoundsHalvesAwayFromZeroBeforeFormatting) {
  ActivityResult r = typing_sprint(50, 70, 1);
  r.score = 0;
  r.duration_ms = 8000;
  const TrackEvaluation risk = track({r}, kRisk);
  ASSERT_DOUBLE_EQ(risk.score, 64.5);  // 24.5 + 0 + 20 + 10 + 10
  // 64.5 becomes 65 here, whereas formatting it directly with ties to even would print 64. The
  // focus and logic headlines do round ties to even, so the two kinds of headline can't share one
  // rounding helper.
  EXPECT_EQ(risk.progress.headline, "65% safe execution");

  // The headline is taken before the clamp, so it can pass 100.
  ActivityResult over = typing_sprint(50, 400, 0);
  over.duration_ms = 1000;
  const TrackEvaluation high = track({over}, kRisk);
  EXPECT_EQ(high.score, 100.0);
  EXPECT_EQ(high.progress.headline, "205% safe execution");  // 140 + 25 + 20 + 10 + 10
}

// Feeds in the largest and smallest values the fields can hold. Three maximum durations add up to
// more than 128 bits can store, and the scores likewise reach both ends of their 64-bit range.
// Every track must still end up finite and between 0 and 100.
TEST(Risk, ExtremeValuesStayFinite) {
  ActivityResult r = record(ActivityKind::Poker, "p");
  r.score = std::numeric_limits<int64_t>::max();
  r.attempts = 1;
  r.duration_ms = ~static_cast<unsigned __int128>(0);
  ActivityResult s = r;
  s.score = std::numeric_limits<int64_t>::min();
  s.keypresses = 3;
  s.errors = std::numeric_limits<uint64_t>::max();
  const std::vector<ActivityResult> records = {r, s, r};
  for (const TrackEvaluation& e : track_evaluations(records)) {
    EXPECT_TRUE(std::isfinite(e.score)) << e.progress.id;
    EXPECT_GE(e.score, 0.0);
    EXPECT_LE(e.score, 100.0);
  }
  RecordRefs refs = {&r, &s, &r};
  // All three records have the maximum duration, since s was copied from r, so the mean belongs in
  // the slowest band.
  EXPECT_EQ(duration_pace_score(refs), 4.5);
  // More errors than keypresses must give 0. Subtracting the unsigned counts directly would wrap
  // around to a huge number of correct keys.
  EXPECT_EQ(record_accuracy(s), 0.0);
}

// The bands apply to the mean duration, and their upper limits are inclusive: up to 10000 ms gives
// 10, up to 30000 gives 8.5, up to 60000 gives 6.5, and longer gives 4.5. No records, or nothing
// but zero durations, gives the neutral 7. The pair 30000 and 30001 averages 30000.5 and falls in
// the slower band; a mean truncated to whole milliseconds would give 8.5.
TEST(Measures, PaceBands) {
  struct Case {
    std::vector<unsigned __int128> durations;
    double pace;
  };
  const std::vector<Case> cases = {
      {{}, 7.0},          {{0, 0}, 7.0},       {{10000}, 10.0},     {{10001}, 8.5},
      {{0, 30000}, 8.5},  {{30000, 30001}, 6.5}, {{60000}, 6.5},    {{60001}, 4.5},
      {{5000, 15000}, 10.0},
  };
  for (const Case& c : cases) {
    std::vector<ActivityResult> records;
    for (auto d : c.durations) {
      ActivityResult r = record(ActivityKind::Quiz);
      r.duration_ms = d;
      records.push_back(r);
    }
    RecordRefs refs;
    // The pointers are collected in a second loop, after the vector has stopped growing. Taking
    // them while pushing could leave them dangling after a reallocation.
    for (const ActivityResult& r : records) refs.push_back(&r);
    EXPECT_EQ(duration_pace_score(refs), c.pace) << c.durations.size();
  }
}

TEST(Measures, CreditAndAccuracy) {
  ActivityResult r = quiz_answer(true);
  // A score of zero falls back to success and counts as 1. A positive score is used as it is, and
  // a negative one gives 0 even though the answer was right. Poker credit is divided by three, so
  // a successful hand with score 0 earns 1/3.
  r.score = 0;
  EXPECT_EQ(record_credit(r), 1.0);
  r.score = 4;
  EXPECT_EQ(record_credit(r), 4.0);
  r.score = -2;
  EXPECT_EQ(record_credit(r), 0.0);
  ActivityResult p = poker_answer(true);
  p.score = 0;
  EXPECT_DOUBLE_EQ(record_credit(p), 1.0 / 3);

  ActivityResult t = record(ActivityKind::Typing);
  EXPECT_EQ(record_accuracy(t), std::nullopt);
  // Zero keypresses mean no accuracy rather than a division by zero. A stored accuracy takes
  // precedence over the keys: 42 is returned although the keys would give 90.
  t.keypresses = 0;
  EXPECT_EQ(record_accuracy(t), std::nullopt);
  t.keypresses = 10;
  t.errors = 1;
  EXPECT_DOUBLE_EQ(*record_accuracy(t), 90.0);
  t.accuracy = 42.0;
  EXPECT_EQ(record_accuracy(t), 42.0);
}

TEST(Weakest, TiesGoToTheEarlierTrack) {
  TrackEvaluation focus, logic;
  focus.score = 70.0;
  focus.order = 3;
  logic.score = 70.0;
  logic.order = 4;
  EXPECT_TRUE(compare_track_weakness(focus, logic) < 0);
  EXPECT_TRUE(compare_track_weakness(logic, focus) > 0);
  logic.score = 69.0;
  EXPECT_TRUE(compare_track_weakness(logic, focus) < 0);
  // NaN is neither less than, equal to nor greater than 70, so the scores can't be ordered.
  // Falling back to the track order still gives a definite answer.
  focus.score = std::nan("");
  EXPECT_TRUE(compare_track_weakness(focus, logic) < 0);  // incomparable: by order
}

TEST(Weakest, LooksOnlyAtTheNewestFifty) {
  // A failed poker record whose id names an agent item, so it is the one record that gives the
  // agent track data. Followed by 49 sprints it is the oldest of exactly fifty and still counts;
  // one more sprint pushes it out of the window.
  ActivityResult agent = poker_answer(false);
  agent.prompt_id = "agent-wait";
  std::vector<ActivityResult> records = {agent};
  for (int i = 0; i < 49; ++i) records.push_back(typing_sprint(70, 100, 0));
  EXPECT_EQ(std::string(weakest_skill_track(records)->id), "agent_ops");
  records.push_back(typing_sprint(70, 100, 0));
  const auto weakest = weakest_skill_track(records);
  ASSERT_TRUE(weakest.has_value());
  EXPECT_NE(weakest->id, kAgentOps);
  // Over all records the old quiz still counts.
  EXPECT_TRUE(skill_track_score(records, kAgentOps).has_value());
}

TEST(Weakest, PicksTheLowestScore) {
  ActivityResult typing = typing_sprint(70, 100, 0);
  ActivityResult bad_puzzle = record(ActivityKind::Chess, "mate-1");
  bad_puzzle.chess_mode = ChessResultMode::Puzzle;
  bad_puzzle.chess_outcome = ChessOutcome::PuzzleFailed;
  bad_puzzle.completed = true;
  bad_puzzle.errors = 1;
  const auto weakest = weakest_skill_track(std::vector<ActivityResult>{typing, bad_puzzle});
  ASSERT_TRUE(weakest.has_value());
  // Logic sees just the failed puzzle, because typing records don't feed it. Tracks such as focus
  // mix the puzzle with the good sprint and come out higher.
  EXPECT_EQ(weakest->id, kLogic);
  EXPECT_EQ(skill_track_score(std::vector<ActivityResult>{typing}, "nope"), std::nullopt);
  // Ids are compared exactly: the label Focus is not the id focus, and an unknown id gives nullopt
  // instead of a default score.
  EXPECT_EQ(skill_track_score(std::vector<ActivityResult>{typing}, "Focus"), std::nullopt);
  EXPECT_DOUBLE_EQ(*skill_track_score(std::vector<ActivityResult>{typing}, "focus"),
                   25 * 0.2 + 40 + 35);
}

TEST(QuizPackScore, NewestTwentyCompletedOfThePack) {
  std::vector<ActivityResult> records;
  for (int i = 1; i <= 25; ++i) {
    // Right on the first five only: those fall outside the newest twenty.
    records.push_back(quiz_answer(i <= 5, "git/" + std::to_string(i)));
  }
  EXPECT_DOUBLE_EQ(*quiz_pack_score(records, "git"), 0.0);
  records[24].success = true;
  // Index 5 is git/6, the oldest answer inside the window, and index 24 is the newest. Two right
  // out of twenty give 10%, so an error of one at the old end would show.
  records[5].success = true;
  EXPECT_DOUBLE_EQ(*quiz_pack_score(records, "git"), 10.0);

  // Unfinished answers, other packs, ids without a slash and other kinds are skipped.
  ActivityResult unfinished = quiz_answer(false, "git/26");
  unfinished.completed = false;
  ActivityResult typing = typing_sprint(50, 100, 0);
  typing.prompt_id = "git/27";
  for (const ActivityResult& r : {unfinished, quiz_answer(false, "git"),
                                  quiz_answer(false, "Git/28"), typing}) {
    records.push_back(r);
  }
  // If one of the skipped wrong answers were counted, it would push git/6 out of the window and
  // lower the score to 1 / 20 = 5%.
  EXPECT_DOUBLE_EQ(*quiz_pack_score(records, "git"), 10.0);
  EXPECT_DOUBLE_EQ(*quiz_pack_score(records, "Git"), 0.0);
  EXPECT_EQ(quiz_pack_score(records, "gi"), std::nullopt);
  // The pack name ends at the first slash, so a/b/c belongs to pack a. The match is on the whole
  // name and on its case: gi finds nothing, and Git is a different pack from git.
  EXPECT_DOUBLE_EQ(*quiz_pack_score(std::vector<ActivityResult>{quiz_answer(true, "a/b/c")}, "a"), 100.0);
}

TEST(Summary, CountsStreakAndBestSpeed) {
  ActivityResult bot_loss = record(ActivityKind::Chess, "bot");
  bot_loss.chess_mode = ChessResultMode::LocalBot;
  bot_loss.chess_outcome = ChessOutcome::CheckmateLoss;
  bot_loss.chess_terminal_reason = ChessTerminalReason::Checkmate;
  bot_loss.success = true;
  ActivityResult retry = poker_answer(true);
  // The answer was revealed before this correct retry. It still adds to success_count but can't
  // continue a streak, so only the two quiz answers after it count.
  set_retry(retry, 1, true);
  const std::vector<ActivityResult> records = {typing_sprint(41.5, 97, 1), bot_loss,
                                               typing_sprint(63.25, 99, 0), quiz_answer(true),
                                               retry, quiz_answer(true), quiz_answer(true)};
  const ProgressSummary s = ProgressSummary::from_records(records);
  EXPECT_EQ(s.record_count, 7u);
  EXPECT_EQ(s.success_count, 6u);  // the local-bot loss does not count
  EXPECT_EQ(s.current_streak, 2u);  // the revealed retry ends the run
  EXPECT_EQ(s.best_wpm, 63.25);
  const std::map<std::string, uint64_t> by_activity = {
      {"chess", 1}, {"poker", 1}, {"quiz", 3}, {"typing", 2}};
  EXPECT_EQ(s.by_activity, by_activity);
  EXPECT_EQ(s.poker.total, 1u);
  ASSERT_EQ(s.skill_tracks.size(), 6u);
  EXPECT_EQ(s.skill_tracks[3].id, kFocus);
}

// Poker progress.

TEST(PokerProgress, UnansweredDrillOnlyCountsTotal) {
  ActivityResult r = record(ActivityKind::Poker, "drill");
  r.poker_decision = testing::poker_decision();
  r.poker_decision->selected_action = "  ";
  r.answer_text = " \t";
  PokerProgressSummary want;
  want.total = 1;
  EXPECT_EQ(poker_progress(std::vector<ActivityResult>{r}), want);
  EXPECT_EQ(poker_progress(std::vector<ActivityResult>{quiz_answer(true)}),
            PokerProgressSummary{});
}

TEST(PokerProgress, FirstTriesAndBuckets) {
  std::vector<ActivityResult> records = {poker_answer(true), poker_answer(false),
                                         poker_answer(true)};
  PokerProgressSummary p = poker_progress(records);
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.attempted, 3u);
  EXPECT_EQ(p.successful, 2u);
  EXPECT_EQ(p.accuracy_pct, 66.7);
  EXPECT_EQ(p.first_try_attempted, 3u);
  EXPECT_EQ(p.first_try_accuracy_pct, 66.7);
  const PokerBuckets two_of_three = {{"pot_odds", PokerBucket{3, 2, 66.7}}};
  EXPECT_EQ(p.by_mode, two_of_three);
  EXPECT_EQ(p.by_street, (PokerBuckets{{"flop", PokerBucket{3, 2, 66.7}}}));
  EXPECT_EQ(p.by_position, (PokerBuckets{{"button", PokerBucket{3, 2, 66.7}}}));
  EXPECT_TRUE(p.by_chosen_action.empty());

  // Retries: a revealed one and a plain second attempt are not first tries.
  ActivityResult revealed = poker_answer(true, "outs", "turn");
  set_retry(revealed, 1, true);
  ActivityResult second = poker_answer(true, "outs", "turn");
  set_retry(second, 1, false);
  ActivityResult revealed_first = poker_answer(false, "outs", "turn");
  set_retry(revealed_first, 0, true);
  ActivityResult first = poker_answer(false, "outs", "turn");
  set_retry(first, 0, false);
  records.insert(records.end(), {revealed, second, revealed_first, first});
  p = poker_progress(records);
  EXPECT_EQ(p.attempted, 7u);
  // Two from the first three records plus the two correct retries. Overall counts and buckets
  // include retries, but of the four added records only the last, with no earlier attempt and
  // nothing revealed, is a first try. That makes 3 + 1 = 4 first tries with 2 right.
  EXPECT_EQ(p.successful, 4u);
  EXPECT_EQ(p.first_try_attempted, 4u);
  EXPECT_EQ(p.first_try_successful, 2u);
  EXPECT_EQ(p.first_try_accuracy_pct, 50.0);
  EXPECT_EQ(p.by_mode.at("outs"), (PokerBucket{4, 2, 50.0}));
}

// Keys are trimmed and lowercased, then kept only if short and made of plain characters. Letters,
// digits, inner spaces, underscores and hyphens pass; a dot or a non-ASCII byte turns the whole
// value into unknown. 64 characters is the longest accepted key, and a longer one is replaced, not
// cut.
TEST(PokerProgress, DimensionKeys) {
  struct Case {
    std::optional<std::string> value;
    std::string key;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "unknown"},       {"", "unknown"},
      {"   ", "unknown"},              {"Small Blind ", "small blind"},
      {"pot.odds", "unknown"},         {"big_blind", "big_blind"},
      {"UTG-1", "utg-1"},              {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), "unknown"}, {"bouton\xc3\xa9", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(optional_poker_dimension(c.value), c.key) << c.value.value_or("<none>");
  }
}

TEST(PokerProgress, AnswersWithoutDecisionAndChosenActions) {
  ActivityResult bare = record(ActivityKind::Poker, "drill");
  bare.answer_text = "Fold";
  bare.success = true;
  ActivityResult chosen = poker_answer(false);
  // With zero attempts and no answer text, the selected action is the sole sign that this drill
  // was answered.
  chosen.attempts = 0;
  chosen.answer_text.reset();
  chosen.poker_decision->selected_action = " Raise ";
  ActivityResult odd_action = poker_answer(true);
  odd_action.poker_decision->selected_action = "all-in!";
  const PokerProgressSummary p =
      poker_progress(std::vector<ActivityResult>{bare, chosen, odd_action});
  EXPECT_EQ(p.attempted, 3u);
  EXPECT_EQ(p.by_mode.at("unknown"), (PokerBucket{1, 1, 100.0}));
  EXPECT_EQ(p.by_street.at("unknown"), (PokerBucket{1, 1, 100.0}));
  EXPECT_EQ(p.by_position.at("unknown"), (PokerBucket{1, 1, 100.0}));
  // The bare record has no decision and adds nothing here, although it lands in the unknown bucket
  // of mode, street and position. The unknown action comes from all-in!, whose exclamation mark is
  // not allowed in a key.
  const PokerBuckets actions = {{"raise", PokerBucket{1, 0, 0.0}},
                                {"unknown", PokerBucket{1, 1, 100.0}}};
  EXPECT_EQ(p.by_chosen_action, actions);
}

TEST(PokerProgress, PercentagesRoundHalvesAwayFromZero) {
  struct Case {
    uint64_t hits, attempts;
    double pct;
  };
  // Ties such as 1/16 = 6.25% go up to 6.3, and 1/400 = 0.25% to 0.3. Zero attempts give 0 instead
  // of a division by zero. The last row needs care with the arithmetic, as multiplying such a
  // count by 100 would overflow 64 bits.
  const std::vector<Case> cases = {
      {1, 8, 12.5}, {2, 3, 66.7}, {1, 3, 33.3}, {0, 0, 0.0},  {1, 16, 6.3},
      {1, 400, 0.3}, {3, 400, 0.8}, {1, 2000, 0.1}, {7, 7, 100.0},
      {std::numeric_limits<uint64_t>::max() - 1, std::numeric_limits<uint64_t>::max(), 100.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_to_tenth(c.hits, c.attempts), c.pct) << c.hits << "/" << c.attempts;
  }
  std::vector<ActivityResult> records(8, poker_answer(false));
  records[0].success = true;
  EXPECT_EQ(poker_progress(records).accuracy_pct, 12.5);
}

}  // namespace
}  // namespace kelpyard::progress
