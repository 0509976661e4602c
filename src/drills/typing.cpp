/*
 * Runs a typing sprint from keystrokes to a stored result, and chooses and trims the prompts it is
 * typed against. Keys enter through handle_char_at, which grows the input, its cluster ends and
 * the event record together; the first key starts the clock, and the key that makes the input
 * equal the prompt stops it. The figures are then derived on request from that shared state,
 * partly through caches that const methods fill in. Demo screens go through the same key handlers
 * with scripted instants. On the prompt side, a text is cut at a word boundary to suit a number of
 * seconds, scored, and the best-scoring candidate of a window in the deck is returned.
 */
#include "drills/typing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "base/unicode.h"
#include "cli/enums.h"

namespace kelpyard::typing {

namespace {

using namespace std::chrono_literals;

// The least time charged per key when speeds are computed, which holds raw speed to 100 words per
// minute: 10 keys cost at least 1.2 s, or 0.02 minutes, and 10 / 5 / 0.02 = 100.
constexpr Duration kMinKeyInterval = 120ms;

Duration non_negative(Duration d) { return d < Duration::zero() ? Duration::zero() : d; }

// A negative duration counts as zero. The product is formed in 128 bits, where 63 by 64 bits
// cannot overflow, and then capped at the largest Duration.
Duration saturating_mul(Duration d, uint64_t n) {
  const auto max = std::numeric_limits<Duration::rep>::max();
  unsigned __int128 v = static_cast<unsigned __int128>(std::max<Duration::rep>(d.count(), 0)) * n;
  return Duration(v > static_cast<unsigned __int128>(max) ? max : static_cast<Duration::rep>(v));
}

// Seconds as whole seconds plus the fraction, the way speeds are computed.
double as_seconds(Duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - secs;
  return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
}

double to_tenth(double x) { return std::round(x * 10.0) / 10.0; }

// x^n by squaring, for the small fixed powers of the pace curve.
double int_pow(double x, unsigned n) {
  // For n = 5 (binary 101) r takes x, x becomes x^2 and then x^4, and r ends as x * x^4. With n =
  // 0 the result is 1.
  double r = 1.0;
  while (true) {
    if (n & 1u) r *= x;
    n >>= 1u;
    if (n == 0) break;
    x *= x;
  }
  return r;
}

// Adds `d` to an instant, or nothing when the result falls off the clock's range.
std::optional<MonoInstant> checked_add(MonoInstant t, Duration d) {
  const auto rep = t.time_since_epoch().count();
  Duration::rep out;
  // The builtin reports signed overflow instead of running into undefined behaviour, so the caller
  // can pick its own fallback.
  if (__builtin_add_overflow(rep, d.count(), &out)) return std::nullopt;
  return MonoInstant(MonoInstant::duration(out));
}

std::optional<MonoInstant> checked_sub(MonoInstant t, Duration d) {
  const auto rep = t.time_since_epoch().count();
  Duration::rep out;
  if (__builtin_sub_overflow(rep, d.count(), &out)) return std::nullopt;
  return MonoInstant(MonoInstant::duration(out));
}

}  // namespace

// ---------------------------------------------------------------- session

TypingSession::TypingSession(std::string id, std::string text, Difficulty d)
    : prompt_id(std::move(id)), prompt_text(std::move(text)), difficulty(d) {}

TypingSession::TypingSession(const TypingPrompt& prompt)
    : TypingSession(prompt.id, prompt.text, prompt.difficulty) {}

// Leaves the input, events and clock as they are. The cluster cache needs no reset here, because
// prompt_graphemes compares its text on the next call.
void TypingSession::set_prompt(const TypingPrompt& prompt) {
  prompt_id = prompt.id;
  prompt_text = prompt.text;
  difficulty = prompt.difficulty;
}

const std::vector<std::string>& TypingSession::prompt_graphemes() const {
  SegmentedPrompt& s = segmented_prompt_;
  // The whole text is compared because prompt_text is a public member and can change without a
  // call into the session. A rebuild invalidates references into the vector handed out earlier.
  if (!s.made || s.text != prompt_text) {
    s.graphemes = unicode::graphemes(prompt_text);
    s.text = prompt_text;
    s.made = true;
  }
  return s.graphemes;
}

// The view points into input_, so the next key, backspace or clear may invalidate it. Cluster i
// runs from the end of cluster i - 1 to its own end: with ends {1, 3}, cluster 1 is bytes 1 and 2.
std::string_view TypingSession::typed_grapheme(size_t i) const {
  const size_t start = i == 0 ? 0 : typed_ends_[i - 1];
  return std::string_view(input_).substr(start, typed_ends_[i] - start);
}

// Ignored once the sprint has finished. Wrong keys are recorded and also enter the input, so they
// stay there until removed by backspace or clear_input.
void TypingSession::handle_char_at(char32_t ch, MonoInstant at) {
  if (finished_at) return;
  if (!started_at) started_at = at;
  TypingKeyEvent ev;
  // Taken before the key is added, so it names the slot the key was aimed at. Past the prompt's
  // end expected stays empty and the key counts as wrong.
  ev.position = typed_ends_.size();
  {
    const auto& prompt = prompt_graphemes();
    if (ev.position < prompt.size()) ev.expected = prompt[ev.position];
  }
  ev.typed = unicode::encode(ch);
  ev.correct = ev.expected && *ev.expected == ev.typed;
  // The new code point can only join the last cluster, so only that one is
  // segmented again.
  const size_t last_start = typed_ends_.size() < 2 ? 0 : typed_ends_[typed_ends_.size() - 2];
  // The last cluster's end is dropped because segmenting from last_start writes it again. With
  // ends {1, 2} and "ab" typed, a "c" gives last_start 1, leaves {1}, and segmenting "bc" restores
  // {1, 2, 3}; a combining accent instead would only move the last end.
  if (!typed_ends_.empty()) typed_ends_.pop_back();
  input_ += ev.typed;
  unicode::append_grapheme_ends(std::string_view(input_).substr(last_start), last_start, typed_ends_);
  ev.elapsed = non_negative(at - *started_at);
  events.push_back(std::move(ev));
  // The whole input must match byte for byte, so a sprint with an uncorrected mistake does not
  // finish, however many keys follow.
  if (input_ == prompt_text) finished_at = at;
}

// Takes off a whole cluster, which may be several code points. The events stay, so a corrected
// mistake still lowers accuracy.
void TypingSession::backspace() {
  if (finished_at || typed_ends_.empty()) return;
  typed_ends_.pop_back();
  input_.resize(typed_ends_.empty() ? 0 : typed_ends_.back());
  ++backspaces;
}

// Does not count as backspaces. The next key's position starts again from 0, while its event is
// added after the earlier ones.
void TypingSession::clear_input() {
  if (finished_at) return;
  input_.clear();
  typed_ends_.clear();
}

// Compares the input as it stands with the prompt, cluster by cluster at the same index, so one
// skipped letter can make all that follow incorrect. Seven clusters typed against a prompt of five
// give extra = 2; three typed give missed = 2, but only when count_missed is set.
TypingCharStats TypingSession::char_stats(bool count_missed) const {
  const auto& prompt = prompt_graphemes();
  const size_t typed = typed_ends_.size();
  const size_t compared = std::min(typed, prompt.size());
  TypingCharStats s;
  for (size_t i = 0; i < compared; ++i) {
    if (typed_grapheme(i) == prompt[i])
      ++s.correct;
    else
      ++s.incorrect;
  }
  s.extra = typed - compared;
  if (count_missed && prompt.size() > typed) s.missed = prompt.size() - typed;
  return s;
}

double TypingSession::progress() const {
  const size_t total = prompt_graphemes().size();
  // An empty prompt counts as complete, which also avoids dividing by zero.
  if (total == 0) return 1.0;
  const double p = static_cast<double>(typed_ends_.size()) / static_cast<double>(total);
  return std::min(p, 1.0);
}

Duration TypingSession::elapsed(MonoInstant now) const {
  if (!started_at) return Duration::zero();
  // The finishing key takes precedence over a stopped clock, and only a sprint with neither keeps
  // running with now.
  const MonoInstant end = finished_at ? *finished_at : stopped_at ? *stopped_at : now;
  return non_negative(end - *started_at);
}

const TypingSession::KeyTotals& TypingSession::key_totals() const {
  KeyTotals& t = key_totals_;
  // Fewer events than already folded means the record was replaced, so counting starts over. A
  // replacement of equal or greater length would not show here, which is why the preload resets
  // the totals itself.
  if (t.folded > events.size()) t = KeyTotals{};
  for (; t.folded < events.size(); ++t.folded) {
    const TypingKeyEvent& e = events[t.folded];
    if (!e.correct) ++t.errors;
    // The first key has no key before it, so it adds to the error count but gives no interval.
    if (t.folded == 0) continue;
    const double v = as_seconds(non_negative(e.elapsed - events[t.folded - 1].elapsed));
    const double n = static_cast<double>(t.folded);  // intervals so far, this one included
    const double delta = v - t.interval_mean;
    t.interval_mean += delta / n;
    // Uses the mean from before and after the update, as Welford's method requires, so the order
    // of these lines matters. Intervals of 0.2 s and 0.4 s give a mean of 0.3 and m2 = 0.2 * 0.1 =
    // 0.02.
    t.interval_m2 += delta * (v - t.interval_mean);
  }
  return t;
}

std::optional<double> TypingSession::pace_consistency() const {
  if (events.size() < 4) return std::nullopt;
  const KeyTotals& t = key_totals();
  const double n = static_cast<double>(events.size() - 1);
  const double mean = t.interval_mean;
  // Keys that all share one instant have a mean of zero, which would make the ratio below
  // meaningless.
  if (!std::isfinite(mean) || !(mean > 0.0)) return std::nullopt;
  const double cv = std::sqrt(t.interval_m2 / n) / mean;
  if (!std::isfinite(cv)) return std::nullopt;
  // Up to the fifth power this is the series of the inverse tanh, so for a small cv the score is
  // close to 100 * (1 - cv), and a large cv sinks towards 0 without going negative. Intervals of
  // 0.2, 0.4 and 0.3 s give cv = 0.272 and a score of about 72.8.
  const double x = int_pow(cv, 3) / 3.0 + cv + int_pow(cv, 5) / 5.0;
  return (1.0 - std::tanh(x)) * 100.0;
}

// Two kinds of error are kept apart: errors counts wrong keys in the record and survives
// corrections, while char_errors looks only at the input as it stands.
TypingMetrics TypingSession::metrics(MonoInstant now) const {
  TypingMetrics m;
  m.keypresses = events.size();
  m.errors = key_totals().errors;
  const TypingCharStats stats = char_stats(false);
  m.char_errors = stats.incorrect + stats.extra;
  Duration speed_time = elapsed(now);
  // Without this floor a first key, typed at elapsed zero, or a pasted burst would give no speed
  // or an enormous one.
  if (m.keypresses > 0) speed_time = std::max(speed_time, saturating_mul(kMinKeyInterval, m.keypresses));
  const double minutes = as_seconds(speed_time) / 60.0;
  if (minutes > 0.0) {
    // Five characters make one word. Net speed counts correct clusters still in the input, raw
    // speed counts every recorded key.
    m.wpm = static_cast<double>(stats.correct) / 5.0 / minutes;
    m.raw_wpm = static_cast<double>(m.keypresses) / 5.0 / minutes;
  }
  if (m.keypresses > 0)
    m.accuracy = static_cast<double>(m.keypresses - m.errors) / static_cast<double>(m.keypresses) * 100.0;
  m.backspaces = backspaces;
  m.progress = progress();
  m.pace_consistency = pace_consistency();
  return m;
}

// Moves the start later, so elapsed and the next key's interval both leave the pause out. With a
// key at 10 s, a pause of 5 s and the next key at 16 s, that key is recorded at 11 s and the
// interval is 1 s.
void TypingSession::pause_for(Duration paused, MonoInstant now) {
  if (!started_at || finished_at || stopped_at || paused <= Duration::zero()) return;
  // A pause longer than the sprint so far must not push the start beyond now.
  const Duration shift = std::min(paused, elapsed(now));
  if (auto shifted = checked_add(*started_at, shift)) started_at = *shifted;
}

void TypingSession::stop_clock(MonoInstant at) {
  if (!started_at || finished_at || stopped_at) return;
  // An instant before the start is raised to it, so elapsed gives zero. A later call changes
  // nothing, because the first stop holds.
  stopped_at = std::max(at, *started_at);
}

bool TypingSession::timed_out(uint64_t limit_seconds, MonoInstant now) const {
  if (!started_at || finished_at) return false;
  // Part seconds are dropped: with a limit of 30, 29.9 s has not timed out. A limit of 0 is
  // reached as soon as the first key is typed.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed(now)).count();
  return static_cast<uint64_t>(secs) >= limit_seconds;
}

// The caller decides whether the sprint counts as completed; finished_at is not consulted for it.
// Building the record changes neither result_recorded nor the clock.
activity::ActivityResult TypingSession::result(bool completed, MonoInstant now, uint64_t ts_unix) const {
  const TypingMetrics m = metrics(now);
  activity::ActivityResult r;
  r.ts_unix = ts_unix;
  r.activity = activity::ActivityKind::Typing;
  r.prompt_id = prompt_id;
  r.prompt_text = prompt_text;
  r.difficulty = difficulty;
  // This is the real elapsed time, without the per-key floor used for speed, so the stored speeds
  // of a very fast sprint cannot be recomputed from it.
  r.duration_ms = static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(now)).count());
  r.chars = typed_ends_.size();
  r.keypresses = m.keypresses;
  r.errors = m.errors;
  r.attempts = 0;
  r.score = completed ? 1 : 0;
  // Rounding to one decimal happens only in the stored record; metrics hands out the full values.
  r.wpm = to_tenth(m.wpm);
  r.raw_wpm = to_tenth(m.raw_wpm);
  if (m.accuracy) r.accuracy = to_tenth(*m.accuracy);
  r.backspaces = backspaces;
  // Clusters never reached are reported as missed only when the sprint was left incomplete.
  r.typing_char_stats = char_stats(!completed);
  if (m.pace_consistency) r.pace_consistency = to_tenth(*m.pace_consistency);
  r.completed = completed;
  r.success = completed;
  return r;
}

activity::ActivityResult TypingSession::result(bool completed) const {
  return result(completed, time::mono_now(), activity::now_unix());
}

// ---------------------------------------------------------------- demo input

std::vector<size_t> select_even_positions(std::span<const size_t> positions, size_t count) {
  std::vector<size_t> out;
  const size_t len = positions.size();
  const size_t k = std::min(len, count);
  if (k == 0) return out;
  out.reserve(k);
  for (size_t j = 0; j < k; ++j) {
    // Spreads k picks by integer division: 3 out of 10 positions take indices 0, 3 and 6. The
    // product is formed in 128 bits so that a long list cannot overflow it.
    size_t idx = static_cast<size_t>(static_cast<unsigned __int128>(j) * len / k);
    idx = std::min(idx, len - 1);
    const size_t v = positions[idx];
    // Repeated values in the list are taken once, so the result can be shorter than count.
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

// Upper case is folded first, so 'A' and 'a' both give 's'. Characters that match neither the
// table nor the digits, such as a space, give 'x'.
char32_t wrong_key_for(char32_t ch) {
  if (ch >= U'A' && ch <= U'Z') ch = ch - U'A' + U'a';
  switch (ch) {
    case U',': return U'.';
    case U'-': return U'=';
    case U'.': return U',';
    case U'a': return U's';
    case U'b': return U'n';
    case U'c': return U'v';
    case U'd': return U'f';
    case U'e': return U'r';
    case U'f': return U'g';
    case U'g': return U'h';
    case U'h': return U'j';
    case U'i': return U'o';
    case U'j': return U'k';
    case U'k': return U'l';
    case U'l': return U's';
    case U'm': return U'n';
    case U'n': return U'm';
    case U'o': return U'p';
    case U'p': return U'o';
    case U'q': return U'w';
    case U'r': return U't';
    case U's': return U'd';
    case U't': return U'y';
    case U'u': return U'i';
    case U'v': return U'b';
    case U'w': return U'e';
    case U'x': return U'c';
    case U'y': return U'u';
    case U'z': return U'x';
    default: break;
  }
  if (ch >= U'0' && ch <= U'9') return U'7';
  return U'x';
}

// Works in code points, not clusters. Only non-space positions where the text agrees with the
// prompt may get a slip, and retypes are drawn from those left over, so no position gets both. For
// "cat" against itself with one of each, the steps are v, backspace, c, a, backspace, a, t.
std::vector<RenderInputAction> render_input_script(std::string_view text, std::string_view prompt_text,
                                                   size_t wrong_keys, size_t retypes) {
  const std::u32string chars = unicode::decode(text);
  const std::u32string prompt = unicode::decode(prompt_text);
  std::vector<size_t> candidates;
  for (size_t i = 0; i < chars.size() && i < prompt.size(); ++i)
    if (chars[i] == prompt[i] && !unicode::is_white_space(chars[i])) candidates.push_back(i);
  const std::vector<size_t> wrong = select_even_positions(candidates, wrong_keys);
  std::vector<size_t> rest;
  for (size_t c : candidates)
    if (std::find(wrong.begin(), wrong.end(), c) == wrong.end()) rest.push_back(c);
  const std::vector<size_t> retype = select_even_positions(rest, retypes);

  using K = RenderInputAction::Kind;
  std::vector<RenderInputAction> script;
  // Each wrong key or retype adds two steps, a key and a backspace, to the one its character needs
  // anyway.
  script.reserve(chars.size() + 2 * (wrong.size() + retype.size()));
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (std::find(wrong.begin(), wrong.end(), i) != wrong.end()) {
      script.push_back({K::Type, wrong_key_for(c)});
      script.push_back({K::Backspace, 0});
    } else if (std::find(retype.begin(), retype.end(), i) != retype.end()) {
      script.push_back({K::Type, c});
      script.push_back({K::Backspace, 0});
    }
    script.push_back({K::Type, c});
  }
  return script;
}

void TypingSession::preload_input_for_render_with_history(std::string_view text, Duration history,
                                                          size_t wrong_keys, size_t retypes, MonoInstant now) {
  input_.clear();
  typed_ends_.clear();
  events.clear();
  // Needed because the replayed record may be as long as the old one, and key_totals would then go
  // on using the old figures.
  key_totals_ = KeyTotals{};
  backspaces = 0;
  finished_at.reset();
  stopped_at.reset();
  result_recorded = false;
  if (text.empty()) {
    started_at.reset();
    return;
  }
  history = non_negative(history);
  // Set before the replay, so the first scripted key does not start the clock itself. If the
  // history reaches back beyond the clock's range, the sprint starts at now.
  started_at = checked_sub(now, history).value_or(now);

  const auto script = render_input_script(text, prompt_text, wrong_keys, retypes);
  // The weights set how the time is shared out: a key takes 100 parts and a backspace 45. The
  // "cat" script above has 5 keys and 2 backspaces, 590 parts, so a history of 5900 ms gives 1000
  // ms per key and 450 ms per backspace.
  constexpr uint64_t kTypeWeight = 100;
  constexpr uint64_t kBackspaceWeight = 45;
  uint64_t total = 0;
  for (const auto& step : script)
    total += step.kind == RenderInputAction::Kind::Type ? kTypeWeight : kBackspaceWeight;
  total = std::max<uint64_t>(total, 1);
  const uint64_t history_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(history).count());
  // At least one millisecond per part. When the history is shorter than that, the later steps
  // would fall after now and are held at now below.
  const uint64_t span = std::max(history_ms, total);

  const MonoInstant start = *started_at;
  uint64_t running = 0;
  for (const auto& step : script) {
    running += step.kind == RenderInputAction::Kind::Type ? kTypeWeight : kBackspaceWeight;
    // Computed from the running sum rather than by adding rounded steps, so errors do not build up
    // and the last step falls exactly at span.
    const unsigned __int128 offset_ms = static_cast<unsigned __int128>(span) * running / total;
    MonoInstant at = now;
    // The largest count of milliseconds that still fits once converted to nanoseconds; a larger
    // offset leaves the step at now.
    constexpr auto kMaxMs = static_cast<unsigned __int128>(std::numeric_limits<Duration::rep>::max() / 1'000'000);
    if (offset_ms <= kMaxMs) {
      if (auto t = checked_add(start, std::chrono::milliseconds(static_cast<int64_t>(offset_ms))))
        at = std::min(*t, now);
    }
    if (step.kind == RenderInputAction::Kind::Type)
      handle_char_at(step.ch, at);
    else
      backspace();
  }
}

void TypingSession::preload_input_for_render_with_history(std::string_view text, Duration history,
                                                          size_t wrong_keys, size_t retypes) {
  preload_input_for_render_with_history(text, history, wrong_keys, retypes, time::mono_now());
}

// ---------------------------------------------------------------- prompts

namespace {

TypingPrompt p(std::string_view id, Difficulty d, std::string_view text) {
  return TypingPrompt{std::string(id), std::string(text), d};
}

constexpr auto E = Difficulty::Easy;
constexpr auto M = Difficulty::Medium;
constexpr auto H = Difficulty::Hard;

bool is_closing_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u2019' || c == U'\u201D';
}
bool is_sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }
bool is_dangling_connector(char32_t c) {
  return c == U',' || c == U'-' || c == U':' || c == U';' || c == U'\u2013' || c == U'\u2014';
}
bool is_opening_quote(char32_t c) { return c == U'"' || c == U'\'' || c == U'\u2018' || c == U'\u201C'; }

constexpr std::string_view kWeakLastWords[] = {"a",  "an",   "and", "as", "at", "but", "by",  "for",
                                               "from", "in", "of",  "on", "or", "the", "to", "with"};
constexpr std::string_view kWeakFirstWords[] = {"although", "and",  "because", "but",   "if",    "or",
                                                "so",       "then", "though",  "unless", "when", "where",
                                                "which",    "while", "who",    "yet"};

template <size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

std::u32string trim32(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && unicode::is_white_space(s[b])) ++b;
  while (e > b && unicode::is_white_space(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

// The words are views into s, so the text behind it must outlive them.
std::vector<std::u32string_view> words_of(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && unicode::is_white_space(s[i])) ++i;
    const size_t b = i;
    while (i < s.size() && !unicode::is_white_space(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// A word as the lists spell it: non-letters dropped from both ends, ASCII lower-cased.
std::string normalized_word(std::u32string_view w) {
  size_t b = 0, e = w.size();
  while (b < e && !unicode::is_alphabetic(w[b])) ++b;
  while (e > b && !unicode::is_alphabetic(w[e - 1])) --e;
  return unicode::ascii_lower(unicode::encode(w.substr(b, e - b)));
}

// Sets closing marks aside, mends the end of the sentence beneath them, and puts them back. For
// she said, "wait," the quote is set aside, the comma dropped and a full stop added, giving she
// said, "wait." An empty text becomes a lone full stop.
std::u32string finish_prose_sentence32(std::u32string_view text) {
  std::u32string stem = trim32(text);
  size_t cut = stem.size();
  while (cut > 0 && is_closing_mark(stem[cut - 1])) --cut;
  std::u32string closing = stem.substr(cut);
  stem.resize(cut);
  while (!stem.empty() && is_dangling_connector(stem.back())) {
    stem.pop_back();
    while (!stem.empty() && unicode::is_white_space(stem.back())) stem.pop_back();
  }
  if (stem.empty() || !is_sentence_end(stem.back())) stem.push_back(U'.');
  auto count = [&](char32_t c) {
    return std::count(stem.begin(), stem.end(), c) + std::count(closing.begin(), closing.end(), c);
  };
  // A straight quote looks the same at both ends, so an odd count is the only sign of an open one.
  // Curly quotes and brackets are compared as pairs, and at most one of each is added.
  if (closing.empty() && std::count(stem.begin(), stem.end(), U'"') % 2 == 1) closing.push_back(U'"');
  if (count(U'\u201D') < count(U'\u201C')) closing.push_back(U'\u201D');
  if (count(U')') < count(U'(')) closing.push_back(U')');
  return stem + closing;
}

// Tells whether the text could stop here without sounding cut off. End marks are ignored, so
// "walked to the." fails on its last word although it has a full stop; a text without words fails
// too.
bool clean_ending32(std::u32string_view text) {
  std::u32string t = trim32(text);
  while (!t.empty() && is_closing_mark(t.back())) t.pop_back();
  while (!t.empty() && is_sentence_end(t.back())) t.pop_back();
  const auto words = words_of(t);
  if (words.empty()) return false;
  const std::string w = normalized_word(words.back());
  return !w.empty() && !in_list(kWeakLastWords, w);
}

int64_t clamp_i64(__int128 v) {
  constexpr auto lo = std::numeric_limits<int64_t>::min();
  constexpr auto hi = std::numeric_limits<int64_t>::max();
  return v < lo ? lo : v > hi ? hi : static_cast<int64_t>(v);
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references to it stay
// valid. Ids must be neither "custom" nor contain "__excerpt_", since fitting and scoring treat
// those specially.
const std::vector<TypingPrompt>& built_in_prompts() {
  static const std::vector<TypingPrompt> prompts = {
      p("quiet_server_room", E, "The quiet server room held a soft hum while the work continued nearby."),
      p("open_notebook", E, "She opened her notebook, took a breath, and began with one clear sentence."),
      p("steady_progress", M, "Progress felt slow at first, but the small improvements started to add up."),
      p("clear_path", E, "A clear path appears when attention stays on the next simple move."),
      p("patient_morning", M, "The patient morning made difficult thoughts feel lighter and easier to hold."),
      p("even_breath", M, "Even breathing and steady hands made the next line feel natural."),
      p("small_corrections", M, "Small corrections made early can keep the whole day moving smoothly."),
      p("simple_rhythm", E, "The words settled into a simple rhythm, one phrase after another."),
      p("deep_work", M, "Deep work often begins with a quiet minute and a clean place to start."),
      p("useful_shape", H, "The rough idea slowly found a useful shape as each line became clearer."),
      p("steady_attention", M, "Steady attention is not loud; it is quiet, repeatable, and practical."),
      p("long_walk_home", H, "On the long walk home, the best answer arrived without any force."),
  };
  return prompts;
}

const std::vector<TypingPrompt>& accuracy_deck() {
  static const std::vector<TypingPrompt> prompts = {
      p("accuracy_clear_morning", E, "The morning felt clear and quiet, and each small task found its place."),
      p("accuracy_patient_work", E, "Patient work turns scattered ideas into something steady and useful."),
      p("accuracy_deep_focus", M, "Deep focus is easier when the room is calm and the next sentence is simple."),
      p("accuracy_slow_breath", M, "She took a slow breath, relaxed her hands, and let the rhythm settle."),
      p("accuracy_light_rain", M, "Light rain tapped against the window while the city moved below."),
      p("accuracy_clean_page", M, "A clean page makes it easier to notice the shape of a better thought."),
      p("accuracy_careful_steps", M, "Careful steps repeated every day become quiet progress over time."),
  };
  return prompts;
}

// These phrases have no full stop, so fitting a whole one still adds it and gives a new id: "soft
// light on quiet glass" becomes 26 characters under speed_soft_light__excerpt_26c.
const std::vector<TypingPrompt>& speed_deck() {
  static const std::vector<TypingPrompt> prompts = {
      p("speed_soft_light", E, "soft light on quiet glass"),
      p("speed_fresh_air", E, "fresh air after warm rain"),
      p("speed_small_steps", E, "small steps build steady pace"),
      p("speed_clear_focus", E, "clear focus beats rushed work"),
      p("speed_calm_rhythm", E, "calm rhythm steady hands"),
      p("speed_bright_window", E, "bright window open notebook"),
      p("speed_next_line", E, "next line same gentle flow"),
  };
  return prompts;
}

const std::vector<TypingPrompt>& deck_prompts(std::string_view deck_name) {
  if (deck_name == "accuracy") return accuracy_deck();
  if (deck_name == "speed") return speed_deck();
  return built_in_prompts();
}

const std::vector<TypingPrompt>& deck_prompts(cli::TypingDeckArg deck) {
  switch (deck) {
    case cli::TypingDeckArg::Accuracy: return accuracy_deck();
    case cli::TypingDeckArg::Speed: return speed_deck();
    case cli::TypingDeckArg::PublicDomain:
    case cli::TypingDeckArg::Dev: break;
  }
  return built_in_prompts();
}

uint64_t target_chars_for_seconds(uint64_t seconds) {
  uint64_t v = 0;
  // On overflow the builtin stores the wrapped product, so it has to be replaced by the maximum.
  // In the normal case 10 seconds give 10 * 35 * 5 / 60 = 29, rounded down.
  if (__builtin_mul_overflow(seconds, uint64_t{35}, &v)) v = std::numeric_limits<uint64_t>::max();
  if (__builtin_mul_overflow(v, uint64_t{5}, &v)) v = std::numeric_limits<uint64_t>::max();
  return v / 60;
}

std::string finish_prose_sentence(std::string_view text) {
  return unicode::encode(finish_prose_sentence32(unicode::decode(text)));
}

bool excerpt_has_clean_ending(std::string_view text) { return clean_ending32(unicode::decode(text)); }

// Higher is better. Each character away from the target costs one point, and the bonuses for
// wording are large enough to outweigh many characters of misfit. For a target of 43, a whole
// prompt of 50 characters that earns every bonus scores 660 - 7 - 4 = 649.
int64_t prompt_micro_rep_score(const TypingPrompt& prompt, int64_t target) {
  const std::u32string text = unicode::decode(prompt.text);
  const auto words = words_of(text);
  const __int128 chars = static_cast<__int128>(text.size());
  const __int128 d = chars - target;
  __int128 score = d < 0 ? d : -d;
  if (words.size() >= 3) score += 80;
  {
    size_t b = 0;
    while (b < text.size() && is_opening_quote(text[b])) ++b;
    const auto rest = words_of(std::u32string_view(text).substr(b));
    const std::string first = rest.empty() ? std::string() : normalized_word(rest.front());
    if (first.empty() || !in_list(kWeakFirstWords, first)) score += 180;
  }
  if (clean_ending32(text)) score += 240;
  // Rewards a prompt left whole, provided it has at least 70 percent of the target length.
  if (prompt.id.find("__excerpt_") == std::string::npos &&
      10 * chars >= 7 * static_cast<__int128>(std::max<int64_t>(target, 1)))
    score += 160;
  // Beyond six characters over the target, each further one costs four more points, so running
  // long is worse than falling short: 10 over costs 10 + 16 = 26.
  if (chars > static_cast<__int128>(target) + 6) score -= 4 * d - 24;
  return clamp_i64(score);
}

// Adds one word at a time and keeps each finished candidate until the next proves too long. For a
// target of 29, "Even breathing and steady hands." has 32 characters, so the result is "Even
// breathing and steady." with 26. A prompt with the id "custom" is returned untouched.
TypingPrompt prompt_for_target_duration(const TypingPrompt& prompt, uint64_t seconds) {
  if (prompt.id == "custom") return prompt;
  const std::u32string text = unicode::decode(prompt.text);
  const auto words = words_of(text);
  if (words.empty()) return prompt;
  const uint64_t target = target_chars_for_seconds(seconds);
  const size_t m = std::min<size_t>(words.size(), 3);

  std::u32string joined;
  std::u32string previous;  // candidate(k - 1)
  std::optional<std::u32string> chosen;
  for (size_t k = 1; k <= words.size(); ++k) {
    if (k > 1) joined.push_back(U' ');
    joined.append(words[k - 1]);
    std::u32string candidate = finish_prose_sentence32(joined);
    // Being over the target is not enough: the shorter candidate must also end well, otherwise
    // words are added until one does, and the result may exceed the target. The k > m test keeps
    // at least m words.
    if (k > m && candidate.size() > target && clean_ending32(previous)) {
      chosen = std::move(previous);
      break;
    }
    if (k >= m) {
      size_t e = joined.size();
      while (e > 0 && is_closing_mark(joined[e - 1])) --e;
      // A sentence that ends in the source text also ends the excerpt, even well short of the
      // target. The test reads joined, because candidate always has an end mark.
      if (e > 0 && is_sentence_end(joined[e - 1])) {
        chosen = std::move(candidate);
        break;
      }
    }
    previous = std::move(candidate);
  }
  // Without a stop the last candidate (all the words) is the result.
  std::u32string result = chosen ? std::move(*chosen) : std::move(previous);
  // An unchanged text keeps its original id. Words are joined by single spaces, so a prompt with
  // line breaks or double spaces counts as changed even when all its words are kept.
  if (result == trim32(text)) return prompt;
  TypingPrompt out;
  out.id = fmt::format("{}__excerpt_{}c", prompt.id, result.size());
  out.text = unicode::encode(result);
  out.difficulty = prompt.difficulty;
  return out;
}

TypingPrompt prompt_from_deck_for_target_duration(std::span<const TypingPrompt> deck, uint64_t index,
                                                  uint64_t seconds) {
  return prompt_from_deck_for_target_duration(deck, index, seconds, {});
}

TypingPrompt prompt_from_deck_for_target_duration(std::span<const TypingPrompt> deck, uint64_t index,
                                                  uint64_t seconds, std::span<const std::string> recent_texts) {
  if (deck.empty()) return TypingPrompt{"custom", "", Difficulty::Medium};
  const size_t start = static_cast<size_t>(index % deck.size());
  // With a single prompt, or a custom one at the start, there is nothing to choose, and
  // recent_texts is not consulted.
  if (deck.size() == 1 || deck[start].id == "custom") return prompt_for_target_duration(deck[start], seconds);
  const uint64_t target_u = target_chars_for_seconds(seconds);
  const int64_t target = static_cast<int64_t>(std::min<uint64_t>(target_u, std::numeric_limits<int64_t>::max()));
  // Limits the work per call on a large deck; the window wraps round the deck's end without
  // visiting an item twice.
  const size_t count = std::min<size_t>(deck.size(), 96);
  // The window moves by one item per rep, so the best fit alone would come
  // back rep after rep: a text shown in the last reps (at most one fewer than
  // the deck holds) is passed over while the window has another.
  const size_t remembered = std::min({recent_texts.size(), kRecentPromptReps, deck.size() - 1});
  const auto recent = recent_texts.last(remembered);
  const auto shown_recently = [&](const std::string& text) {
    return std::find(recent.begin(), recent.end(), text) != recent.end();
  };
  std::optional<TypingPrompt> best;
  int64_t best_score = 0;
  std::optional<TypingPrompt> best_fresh;
  int64_t best_fresh_score = 0;
  for (size_t j = 0; j < count; ++j) {
    TypingPrompt fitted = prompt_for_target_duration(deck[(start + j) % deck.size()], seconds);
    const int64_t score = prompt_micro_rep_score(fitted, target);
    // The fitted text is compared, not the id, so the caller has to remember the text as returned.
    // On equal scores the later candidate wins.
    if (!recent.empty() && !shown_recently(fitted.text) && (!best_fresh || score >= best_fresh_score)) {
      best_fresh = fitted;
      best_fresh_score = score;
    }
    if (!best || score >= best_score) {
      best = std::move(fitted);
      best_score = score;
    }
  }
  // The deck holds at least two prompts here, so best has a value. With no recent texts best_fresh
  // stays empty and best is used.
  return best_fresh ? *best_fresh : *best;
}

// Oldest texts leave from the front, which keeps the order the chooser expects. A deque is not
// contiguous, so it must be copied, for example into a vector, before it can be passed as a span.
void remember_shown_prompt(std::deque<std::string>& recent_texts, std::string text) {
  recent_texts.push_back(std::move(text));
  while (recent_texts.size() > kRecentPromptReps) recent_texts.pop_front();
}

}  // namespace kelpyard::typing
