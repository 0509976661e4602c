// A typing sprint played in the live sidecar: `kelpyard pane` runs in a
// private tmux server, the prompt is typed with send-keys (one wrong key,
// corrected), and the record appended to stats.jsonl is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "core/activity.h"
#include "drills/typing.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

// The sprint's one line in stats.jsonl, read back once it is there; none (and
// a failure said) when it never comes, is not alone or does not read.
std::optional<activity::ActivityResult> one_record(const std::filesystem::path& stats, std::string* text = nullptr) {
  if (!wait_until([&] { return read_file(stats).find('\n') != std::string::npos; })) {
    ADD_FAILURE() << "no record in " << stats;
    return std::nullopt;
  }
  const std::string line = read_file(stats);
  if (text) *text = line;
  if (line.find('\n') != line.size() - 1) {
    ADD_FAILURE() << "more than one record: " << line;
    return std::nullopt;
  }
  auto r = activity::ActivityResult::from_json(line.substr(0, line.size() - 1));
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return std::nullopt;
  }
  return *r;
}

TEST(TypingRoad, SprintInTheLiveSidecarAppendsItsRecord) {
  Sandbox sb;
  const std::string command = "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd'; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  tmux.send_text("main", "ax");
  tmux.send_keys("main", {"BSpace"});
  tmux.send_text("main", "b cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  std::string text;
  const auto r = one_record(stats, &text);
  ASSERT_TRUE(r) << tmux.capture("main");
  EXPECT_EQ(r->activity, activity::ActivityKind::Typing);
  EXPECT_EQ(r->prompt_id, "custom");
  EXPECT_EQ(r->prompt_text, "ab cd");
  EXPECT_EQ(r->difficulty, typing::Difficulty::Medium);
  EXPECT_EQ(r->chars, 5u);
  EXPECT_EQ(r->keypresses, 6u);
  EXPECT_EQ(r->errors, 1u);
  EXPECT_EQ(r->backspaces, 1u);
  EXPECT_EQ(r->accuracy, 83.3);
  EXPECT_EQ(r->typing_char_stats, (typing::TypingCharStats{5, 0, 0, 0}));
  EXPECT_EQ(r->attempts, 0u);
  EXPECT_EQ(r->score, 1);
  EXPECT_TRUE(r->completed);
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(r->wpm.has_value());
  EXPECT_TRUE(r->pace_consistency.has_value());

  // The result card shows the reward; leaving writes nothing more.
  ASSERT_TRUE(tmux.wait_for_text("main", "Progress banked.")) << tmux.capture("main");
  tmux.send_keys("main", {"Escape"});
  EXPECT_EQ(read_file(stats), text);
}

// A sprint left to its time limit is recorded as it stands.
TEST(TypingRoad, SprintLeftToItsTimeLimitIsRecorded) {
  Sandbox sb;
  const std::string command =
      "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd' --max-seconds 2; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  tmux.send_text("main", "a");
  const auto stats = sb.data_dir / "stats.jsonl";
  std::string text;
  const auto r = one_record(stats, &text);
  ASSERT_TRUE(r) << tmux.capture("main");
  EXPECT_EQ(r->activity, activity::ActivityKind::Typing);
  EXPECT_EQ(r->prompt_text, "ab cd");
  EXPECT_EQ(r->keypresses, 1u);
  EXPECT_FALSE(r->completed);
  EXPECT_GE(r->duration_ms, 2000u);
  EXPECT_TRUE(tmux.wait_for_text("main", "Practice reviewed")) << tmux.capture("main");
  // The result shows the figures stored, not ones that sink as it waits (the
  // screen rounds the unrounded speed, the record keeps one decimal).
  const std::string screen = tmux.capture("main");
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(screen, shown, std::regex(R"((\d+) WPM · (\d+)% accuracy · (\d+) mistakes)")))
      << screen;
  ASSERT_TRUE(r->wpm && r->accuracy);
  EXPECT_LE(std::abs(std::stod(shown[1]) - *r->wpm), 0.55) << screen;
  EXPECT_EQ(shown[2], "100") << screen;
  EXPECT_EQ(shown[3], "0") << screen;

  // Keys after the time-out do not record the sprint again; Esc leaves.
  tmux.send_text("main", "b");
  tmux.send_keys("main", {"Escape"});
  EXPECT_TRUE(wait_until([&] {
    return tmux.tmux({"display-message", "-p", "-t", "main", "#{pane_current_command}"}).out == "sleep\n";
  })) << tmux.capture("main");
  EXPECT_EQ(read_file(stats), text);
}

// With the completion action set to move on, the recommendation card follows
// a finished sprint by itself.
TEST(TypingRoad, CompletionActionMovesOnWithoutAKey) {
  Sandbox sb;
  std::filesystem::create_directories(sb.data_dir);
  std::ofstream(sb.data_dir / "config.toml") << "completion_action = \"next_recommendation\"\n"
                                                "completion_delay_ms = 300\n";
  const std::string command = "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd'; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  tmux.send_text("main", "ab cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return read_file(stats).find('\n') != std::string::npos; }))
      << tmux.capture("main");
  EXPECT_TRUE(tmux.wait_for_text("main", "ONE GOOD REP")) << tmux.capture("main");
  const std::string text = read_file(stats);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The whole road beside an agent: the agent starts working, the sidecar grows
// and offers a rep, Enter starts it, the sprint is recorded, and when the
// agent stops the pane steps aside.
TEST(TypingRoad, WaitAwareSidecarOffersARepAndRecordsIt) {
  Sandbox sb;
  sb.env["KELPYARD_EVENT_FILE"] = (sb.root / "events.tsv").string();
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  auto fmt = [&](const std::string& target, const std::string& format) {
    std::string out = tmux.tmux({"display-message", "-p", "-t", target, format}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  const std::string agent = fmt("main", "#{pane_id}");
  RunResult split = tmux.tmux({"split-window", "-v", "-l", "10", "-t", agent, "-P", "-F", "#{pane_id}",
                               "'" + kelpyard_bin().string() + "' pane --wait-aware --prompt 'ab cd'"});
  ASSERT_EQ(split.status, 0) << split.err;
  std::string sidecar = split.out;
  while (!sidecar.empty() && sidecar.back() == '\n') sidecar.pop_back();
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "ONE GOOD REP")) << tmux.capture(sidecar);

  tmux.send_keys(sidecar, {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "READY · timer starts on your first key")) << tmux.capture(sidecar);
  tmux.send_text(sidecar, "ab cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  std::string text;
  const auto r = one_record(stats, &text);
  ASSERT_TRUE(r) << tmux.capture(sidecar);
  EXPECT_EQ(r->prompt_text, "ab cd");
  EXPECT_TRUE(r->completed);
  EXPECT_EQ(r->keypresses, 5u);

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "Stop"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return height() == "1" && fmt(agent, "#{pane_active}") == "1"; }))
      << height() << " " << fmt(agent, "#{pane_active}");
  EXPECT_EQ(read_file(stats), text);
}

// The prompt on a typing screen: the rows under the header, up to the first
// blank one, without the frame, joined where they wrapped.
std::string prompt_on_screen(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  auto inner = [](std::string row) {
    const std::string bar = "\u2502";
    if (row.starts_with(bar)) row.erase(0, bar.size());
    if (row.ends_with(bar)) row.erase(row.size() - bar.size());
    const auto first = row.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return row.substr(first, row.find_last_not_of(' ') - first + 1);
  };
  size_t i = 0;
  while (i < rows.size() && rows[i].find("KelpYard / Typing Sprint") == std::string::npos) ++i;
  i += 2;
  std::string text;
  for (; i < rows.size() && !inner(rows[i]).empty(); ++i) text += (text.empty() ? "" : " ") + inner(rows[i]);
  return text;
}

// Plays `reps` sprints one after another in the sidecar, each typed as shown
// and followed by Enter (the recommendation card) and Enter (the next sprint),
// and gives the prompts the records hold, in order.
std::vector<std::string> play_typing_reps(const Sandbox& sb, const PrivateTmux& tmux, size_t reps) {
  const auto stats = sb.data_dir / "stats.jsonl";
  std::vector<std::string> prompts;
  for (size_t i = 0; i < reps; ++i) {
    const bool ready = tmux.wait_for_text("main", "READY · timer starts on your first key");
    EXPECT_TRUE(ready) << tmux.capture("main");
    const std::string prompt = prompt_on_screen(tmux.capture("main"));
    EXPECT_FALSE(prompt.empty()) << tmux.capture("main");
    if (!ready || prompt.empty()) break;
    const std::string before = read_file(stats);
    tmux.send_text("main", prompt);
    const bool recorded = wait_until([&] {
      const std::string text = read_file(stats);
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) == i + 1;
    });
    EXPECT_TRUE(recorded) << prompt << "\n" << tmux.capture("main");
    if (!recorded) break;
    const std::string text = read_file(stats);
    const std::string line = text.substr(before.size(), text.size() - before.size() - 1);
    auto r = activity::ActivityResult::from_json(line);
    EXPECT_TRUE(r) << line;
    if (!r) break;
    EXPECT_TRUE(r->completed) << line;
    prompts.push_back(r->prompt_text);
    EXPECT_TRUE(tmux.wait_for_text("main", "Progress banked.")) << tmux.capture("main");
    tmux.send_keys("main", {"Enter"});
    EXPECT_TRUE(tmux.wait_for_text("main", "ONE GOOD REP")) << tmux.capture("main");
    tmux.send_keys("main", {"Enter"});
  }
  return prompts;
}

// Twenty reps in a row show no prompt twice while the deck holds one not
// shown: every prompt of the small default deck in turn, and twenty different
// ones from a built deck of a thousand sentences.
TEST(TypingRoad, RepsInARowShowNoPromptTwiceWhileTheDeckHasAnother) {
  struct Case {
    std::string name;
    bool built_deck;
    size_t span;  // reps in a row that must all differ
  };
  const Case cases[] = {{"default deck", false, typing::accuracy_deck().size()}, {"built deck", true, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    if (c.built_deck) {
      const auto corpus = sb.data_dir / "corpus" / "public-domain-books";
      ASSERT_EQ(run_kelpyard(sb, {"decks", "public-domain", "init"}).status, 0);
      // Sentences of one shape and a spread of lengths, so that many fit the
      // sprint's duration about equally well.
      const std::vector<std::string> words = {"river", "stone",  "garden", "window", "lantern",
                                              "quiet", "harbor", "meadow", "valley", "candle"};
      std::string book = "*** START OF THE PROJECT GUTENBERG EBOOK ALICE ***\n";
      for (size_t i = 0; i < 1000; ++i) {
        std::string sentence = "Number " + std::to_string(i);
        for (size_t w = 0; w < 6 + i % 9; ++w) sentence += " " + words[(i * 7 + w * 3) % words.size()];
        book += sentence + ".\n";
      }
      book += "*** END OF THE PROJECT GUTENBERG EBOOK ALICE ***\n";
      write_file(corpus / "raw" / "alice-wonderland-gutenberg-11.txt", book);
      RunResult build =
          run_kelpyard(sb, {"decks", "public-domain", "build", "--limit", "1000", "--per-book-limit", "1000"});
      ASSERT_EQ(build.status, 0) << build.err;
      RunResult validate = run_kelpyard(sb, {"decks", "validate"});
      ASSERT_EQ(validate.out, "ok: " + (sb.data_dir / "decks" / "public-domain-books.json").string() +
                                  " (typing 1000 item(s))\n");
    }
    const std::string command = "'" + kelpyard_bin().string() + "' pane --activity typing; exec sleep 120";
    PrivateTmux tmux(sb, "", "main", command, 200, 24);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    const std::vector<std::string> prompts = play_typing_reps(sb, tmux, 20);
    ASSERT_EQ(prompts.size(), 20u);
    for (size_t i = 0; i + c.span <= prompts.size(); ++i) {
      const std::set<std::string> distinct(prompts.begin() + i, prompts.begin() + i + c.span);
      EXPECT_EQ(distinct.size(), c.span) << "from rep " << i << ": " << ::testing::PrintToString(prompts);
    }
  }
}

// Bytes the sidecar never asked the terminal for (a bracketed-paste start
// marker arriving alone, as in pasted terminal logs) do not take the keys
// that follow: the sprint is still typed, recorded, and Ctrl-C still leaves.
TEST(TypingRoad, AStrayPasteMarkerDoesNotSwallowTheKeysAfterIt) {
  Sandbox sb;
  const std::string command = "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd'; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  ASSERT_EQ(tmux.tmux({"send-keys", "-t", "main", "-H", "1b", "5b", "32", "30", "30", "7e"}).status, 0);
  tmux.send_text("main", "ab cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  std::string text;
  const auto r = one_record(stats, &text);
  ASSERT_TRUE(r) << tmux.capture("main");
  EXPECT_EQ(r->chars, 5u);
  EXPECT_EQ(r->keypresses, 5u);
  EXPECT_TRUE(r->completed);

  ASSERT_EQ(tmux.tmux({"send-keys", "-t", "main", "-H", "1b", "5b", "32", "30", "30", "7e"}).status, 0);
  tmux.send_keys("main", {"C-c"});
  EXPECT_TRUE(wait_until([&] {
    return tmux.tmux({"display-message", "-p", "-t", "main", "#{pane_current_command}"}).out == "sleep\n";
  })) << tmux.capture("main");
  EXPECT_EQ(read_file(stats), text);
}

}  // namespace
}  // namespace kelpyard::testing
