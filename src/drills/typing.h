// Typing sprints: one session over one prompt with its keystroke record and
// the figures derived from it, and the built-in prompts with their fitting to
// the time a user is expected to wait.
//
// Positions, counts and comparisons are in extended grapheme clusters; display
// width never enters here. Every operation that needs the time takes the
// monotonic instant as an argument (the pane passes now), so a sprint can be
// replayed exactly in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.h"
#include "base/time.h"
#include "drills/typing_prompt.h"

namespace kelpyard::cli {
enum class TypingDeckArg : uint8_t;
}

namespace kelpyard::typing {

using Duration = std::chrono::nanoseconds;
using time::MonoInstant;

// One accepted keystroke.
struct TypingKeyEvent {
  std::string typed;                    // the code point typed, as UTF-8
  std::optional<std::string> expected;  // prompt grapheme at `position`; none past the end
  Duration elapsed{0};                  // since started_at, never negative
  uint64_t position = 0;                // graphemes in the input before this key
  bool correct = false;                 // expected present and byte-equal to typed

  bool operator==(const TypingKeyEvent&) const = default;
};

// Figures of a sprint, computed on demand.
struct TypingMetrics {
  std::optional<double> accuracy;          // percent of correct keystrokes; none without keys
  std::optional<double> pace_consistency;  // 0..100; none with fewer than three intervals
  double wpm = 0.0;                        // net, from correct graphemes
  double raw_wpm = 0.0;                    // from all keystrokes
  uint64_t keypresses = 0;
  uint64_t errors = 0;  // wrong keystrokes
  uint64_t backspaces = 0;
  uint64_t char_errors = 0;  // incorrect + extra graphemes in the input as it stands
  double progress = 0.0;     // 0..1
};

// One step of a scripted demo input.
struct RenderInputAction {
  enum class Kind { Type, Backspace };
  Kind kind = Kind::Type;
  char32_t ch = 0;  // for Type
  bool operator==(const RenderInputAction&) const = default;
};

class TypingSession {
 public:
  TypingSession() = default;
  TypingSession(std::string prompt_id, std::string prompt_text, Difficulty difficulty);
  explicit TypingSession(const TypingPrompt& prompt);

  std::string prompt_id;
  std::string prompt_text;
  Difficulty difficulty = Difficulty::Medium;
  // Only the session's own keys and replays change it: the figures over it
  // are kept as it grows.
  std::vector<TypingKeyEvent> events;
  std::optional<MonoInstant> started_at;   // first keystroke, shifted later by pauses
  std::optional<MonoInstant> finished_at;  // keystroke that made input equal the prompt
  // When an unfinished sprint's result was stored (its time ran out): its
  // clock stands still there, so the figures shown afterwards stay the ones
  // stored instead of sinking as the result screen waits.
  std::optional<MonoInstant> stopped_at;
  uint64_t backspaces = 0;
  bool result_recorded = false;

  bool finished() const { return finished_at.has_value(); }

  // The text typed so far. Only the session changes it, so it can keep the
  // text's clusters as it grows: a key costs the same at the start of a long
  // paste as at its end.
  const std::string& input() const { return input_; }
  // Grapheme clusters typed so far, and the i-th of them (i < typed_count()).
  size_t typed_count() const { return typed_ends_.size(); }
  std::string_view typed_grapheme(size_t i) const;

  // The prompt's grapheme clusters. Segmenting is the dear part of drawing a
  // sprint, and the prompt stays the same for the whole sprint: the clusters
  // are kept and made again only when prompt_text is no longer the text they
  // were made from. Not for readers on several threads at once.
  const std::vector<std::string>& prompt_graphemes() const;

  // Replaces the prompt of a session nobody has typed into yet.
  void set_prompt(const TypingPrompt& prompt);

  void handle_char_at(char32_t ch, MonoInstant at);
  // Removes the last grapheme; counts only when something was removed.
  void backspace();
  // The clear-line key: empties the input while keeping the keystroke record.
  void clear_input();

  TypingCharStats char_stats(bool count_missed) const;
  TypingMetrics metrics(MonoInstant now) const;
  std::optional<double> pace_consistency() const;
  double progress() const;
  Duration elapsed(MonoInstant now) const;
  void pause_for(Duration paused, MonoInstant now);
  // Stops the clock of a started, unfinished sprint at `at`.
  void stop_clock(MonoInstant at);
  bool timed_out(uint64_t limit_seconds, MonoInstant now) const;

  // The record of this sprint; `ts_unix` is the wall-clock stamp to write.
  activity::ActivityResult result(bool completed, MonoInstant now, uint64_t ts_unix) const;
  // Same, stamped with the clocks' current readings.
  activity::ActivityResult result(bool completed) const;

  // Replays `text` as if typed over the last `history`, with wrong keys and
  // retypes spread evenly over it, for demo screens.
  void preload_input_for_render_with_history(std::string_view text, Duration history, size_t wrong_keys,
                                             size_t retypes, MonoInstant now);
  void preload_input_for_render_with_history(std::string_view text, Duration history, size_t wrong_keys,
                                             size_t retypes);

 private:
  struct SegmentedPrompt {
    std::string text;
    std::vector<std::string> graphemes;
    bool made = false;
  };
  mutable SegmentedPrompt segmented_prompt_;
  // Running figures over `events`, folded in as keys arrive, so a frame does
  // not walk every key of a long sprint again.
  struct KeyTotals {
    size_t folded = 0;  // events folded in
    uint64_t errors = 0;
    double interval_mean = 0.0;  // seconds between consecutive keys (Welford)
    double interval_m2 = 0.0;
  };
  mutable KeyTotals key_totals_;
  const KeyTotals& key_totals() const;
  std::string input_;
  std::vector<size_t> typed_ends_;  // where each typed cluster ends in input_
};

// `count` positions spread evenly over the list, in list order, first always taken.
std::vector<size_t> select_even_positions(std::span<const size_t> positions, size_t count);
// The key a hurried typist hits instead of `ch` (neighbouring key on a US layout).
char32_t wrong_key_for(char32_t ch);
// The scripted steps that preload replays for `text` against `prompt_text`.
std::vector<RenderInputAction> render_input_script(std::string_view text, std::string_view prompt_text,
                                                   size_t wrong_keys, size_t retypes);

// ---------------------------------------------------------------- prompts

const std::vector<TypingPrompt>& built_in_prompts();
const std::vector<TypingPrompt>& accuracy_deck();
const std::vector<TypingPrompt>& speed_deck();
// Built-in deck by the typing deck option's name ("public-domain", "dev",
// "accuracy", "speed"): accuracy and speed have their own decks; anything
// else gives the built-in prompts.
const std::vector<TypingPrompt>& deck_prompts(std::string_view deck_name);
const std::vector<TypingPrompt>& deck_prompts(cli::TypingDeckArg deck);

// Characters (code points) a user is expected to type in `seconds` at 35 words
// per minute of 5 characters; saturating.
uint64_t target_chars_for_seconds(uint64_t seconds);

std::string finish_prose_sentence(std::string_view text);
bool excerpt_has_clean_ending(std::string_view text);
int64_t prompt_micro_rep_score(const TypingPrompt& prompt, int64_t target_chars);
TypingPrompt prompt_for_target_duration(const TypingPrompt& prompt, uint64_t seconds);
TypingPrompt prompt_from_deck_for_target_duration(std::span<const TypingPrompt> deck, uint64_t index,
                                                  uint64_t seconds);
// How many of the last reps' prompts a new rep avoids repeating.
inline constexpr size_t kRecentPromptReps = 20;
// The best fit in the window that is none of the last texts shown (oldest
// first; the last kRecentPromptReps, and at most one fewer than the deck
// holds, count); the best fit of all when every candidate was shown.
TypingPrompt prompt_from_deck_for_target_duration(std::span<const TypingPrompt> deck, uint64_t index,
                                                  uint64_t seconds, std::span<const std::string> recent_texts);
// Adds a shown prompt's text, keeping the last kRecentPromptReps.
void remember_shown_prompt(std::deque<std::string>& recent_texts, std::string text);

}  // namespace kelpyard::typing
