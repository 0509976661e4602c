/*
 * Answers questions about the text of a captured terminal screen: which view is showing, which
 * numbers it holds, and where a button can be clicked. The screen tests look for fixed phrases,
 * some in a lower-cased copy and some in the capture as it stands, so they depend on the exact
 * wording on screen. Stricter tests build on looser ones: they first require the right screen and
 * then read its numbers through metric_before_label. The poker spot, timer and button readers work
 * line by line over lines_of. No state is kept between calls.
 */
#include "e2e/predicates.h"
#include "base/strings.h"

#include <array>
#include <limits>
#include <vector>

#include <fmt/core.h>

namespace kelpyard::e2e {
namespace {

using strings::contains;
using strings::trim_ascii_space;

// Lines as a plain lines iterator gives them: split at line feeds, one
// carriage return before each dropped, no empty line after a final feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so they are usable only as long as the capture itself.
  // "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // The last line had no feed. Without this stop, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Digits only, with one optional leading "+", and no overflow.
std::optional<uint64_t> parse_count(std::string_view s) {
  return strings::parse_unsigned<uint64_t>(s, strings::LeadingPlus::allowed);
}

// Reads the number at the front and ignores what follows: "30s" gives 30. No digit at the front,
// or a number too large for 64 bits, gives nullopt.
std::optional<uint64_t> leading_digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  return parse_count(s.substr(0, n));
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Decodes one UTF-8 character at `i`; ill-formed bytes count as one character.
char32_t decode_at(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 0xE2 has the top half 0xE, so three bytes. A
  // stray continuation byte such as 0x85 falls through to 1.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // A wrong continuation byte cancels the whole sequence. The first byte stands alone with its
      // raw value, and decoding resumes at the byte right after it.
      len = 1;
      cp = b;
      break;
    }
    // Each continuation byte adds six bits. For E2 96 A3 the value goes from 0x2 to 0x96 to
    // 0x25A3.
    cp = (cp << 6) | (c & 0x3F);
  }
  // The step is at least 1, which is what makes the loops of the callers end.
  i += len;
  return cp;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

size_t capture_cell_width(std::string_view utf8) {
  size_t width = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = decode_at(utf8, i);
    // Only these six count double: "ab" followed by U+26A1 measures 4. Any other character counts
    // one cell, however wide a terminal draws it.
    bool wide = cp == 0x25A3 || cp == 0x25CE || cp == 0x2668 || cp == 0x26A1 || cp == 0x1F525 ||
                cp == 0x2716;
    width += wide ? 2 : 1;
  }
  return width;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = decode_at(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        else
          out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// --- Typing, quiz, completion and recommendation screens ------------------

bool tmux_capture_shows_typing_ready(std::string_view capture) {
  std::string t = ascii_lower(capture);
  // The title is required. After it, any one of the three signs below is enough, as the hints
  // differ between a waiting and a running sprint.
  if (!contains(t, "typing sprint")) return false;
  bool waiting = contains(t, "timer starts on your first key");
  bool typing_hint = (contains(t, "type to start") || contains(t, "keep typing")) &&
                     (contains(t, "backspace") || contains(t, "ctrl-u clear"));
  bool metrics = contains(t, "wpm") && contains(t, "accuracy") &&
                 (contains(t, "% complete") || contains(t, "keep typing"));
  if (!(waiting || typing_hint || metrics)) return false;
  // "completed" does not clash with the "% complete" metric above, because "50% complete" lacks
  // the final d. This veto also keeps this test and tmux_capture_shows_typing_result from both
  // being true.
  return !contains(t, "completed") && !contains(t, "recommended drill");
}

bool tmux_capture_shows_typing_result(std::string_view capture) {
  std::string t = ascii_lower(capture);
  return contains(t, "typing sprint") && contains(t, "completed") && contains(t, "xp") && contains(t, "enter next") &&
         contains(t, "r retry");
}

bool tmux_capture_shows_recommendation(std::string_view capture) {
  // The title is matched in any case, but the veto only knows "Completed" with a capital C.
  return contains(ascii_lower(capture), "recommended drill") && !contains(capture, "Completed");
}

bool recommendation_capture_is_chess(std::string_view capture) {
  return tmux_capture_shows_recommendation(capture) && contains(capture, "Chess Tactics") &&
         contains(capture, "Logic \u00b7 ~");
}

bool tmux_capture_shows_completion(std::string_view capture) {
  if (contains(capture, "Enter/n") || contains(capture, "Enter next") || contains(capture, "clean run") ||
      contains(capture, "Result: Correct"))
    return true;
  // "INCORRECT" contains "CORRECT", so a wrong answer counts as finished too.
  if (contains(capture, "BEST ACTION:") && (contains(capture, "CORRECT") || contains(capture, "REVIEW")))
    return true;
  if (contains(capture, "Mate found")) return true;
  return contains(capture, "+") && contains(capture, " XP | streak");
}

bool tmux_capture_shows_quiz_ready(std::string_view capture) {
  bool prompt_line = false;
  // Both phrases must stand on the same line; finding them on two separate lines does not make a
  // prompt.
  for (std::string_view line : lines_of(capture))
    if (contains(line, " answer") && contains(line, "Enter submit")) {
      prompt_line = true;
      break;
    }
  // A verdict mark anywhere means the question has been graded, even if the prompt line is still
  // visible.
  return prompt_line && !contains(capture, "\u2713 Correct") && !contains(capture, "\u00d7 Not quite");
}

bool tmux_capture_shows_active_typing(std::string_view capture) {
  if (!tmux_capture_shows_typing_ready(capture)) return false;
  auto wpm = metric_before_label(capture, "WPM");
  auto accuracy = metric_before_label(capture, "accuracy");
  auto complete = metric_before_label(capture, "complete");
  // Each metric must be present as well as in range. Zero speed or zero progress fails, so a
  // sprint that has not begun is not active.
  return wpm && *wpm > 0 && accuracy && *accuracy == 100 && complete && *complete > 0;
}

bool commercial_proof_typing_result_is_credible(std::string_view capture) {
  if (!tmux_capture_shows_typing_result(capture)) return false;
  auto accuracy = metric_before_label(capture, "accuracy");
  auto wpm = metric_before_label(capture, "WPM");
  // Both speed limits are inclusive: 45 and 80 pass, 44 and 81 do not.
  return accuracy && *accuracy == 100 && wpm && *wpm >= 45 && *wpm <= 80;
}

std::optional<uint64_t> metric_before_label(std::string_view text, std::string_view label) {
  const std::vector<std::string_view> words = strings::split_ascii_space(text);
  // Writing the bound as k + 1 < size also covers zero words and one word, where size - 1 could
  // wrap or leave no pair.
  for (size_t k = 0; k + 1 < words.size(); ++k) {
    // The label must be a whole word: "WPM," with its comma does not match "WPM".
    if (!iequals(words[k + 1], label)) continue;
    std::string_view number = words[k];
    while (!number.empty() && number.back() == '%') number.remove_suffix(1);
    // A word that is not a plain count does not end the search. In "avg WPM 62 WPM" the first pair
    // fails on "avg" and the second gives 62.
    if (auto value = parse_count(number)) return value;
  }
  return std::nullopt;
}

// --- Poker screens ---------------------------------------------------------

std::string debug_string(const PokerTimerState& timer) {
  return fmt::format("PokerTimerState {{ remaining_seconds: {}, limit_seconds: {} }}",
                     timer.remaining_seconds, timer.limit_seconds);
}

std::optional<uint64_t> poker_spot_number(std::string_view capture) {
  for (std::string_view raw : lines_of(capture)) {
    std::string line = ascii_lower(raw);
    size_t from = 0;
    while (true) {
      size_t at = line.find("spot", from);
      if (at == std::string::npos) break;
      // Skips the four letters, then any mix of spaces, "#" and ":", so "Spot: #12" reads 12.
      size_t p = at + 4;
      while (p < line.size() && (line[p] == ' ' || line[p] == '#' || line[p] == ':')) ++p;
      if (auto n = leading_digits(std::string_view(line).substr(p))) return n;
      // No number followed, as in "spotlight", so the search goes on behind this match and can
      // still find "spot 7" later on the line.
      from = at + 4;
    }
  }
  return std::nullopt;
}

std::optional<PokerTimerState> poker_timer_state(std::string_view capture) {
  for (std::string_view line : lines_of(capture)) {
    size_t at = line.find("Time ");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + 5);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    // "Time 12/30s" splits at the slash. The limit may carry a suffix, so "30s" gives 30, while
    // the remaining part must be a number as a whole.
    auto limit = leading_digits(trim_ascii_space(rest.substr(slash + 1)));
    auto remaining = parse_count(trim_ascii_space(rest.substr(0, slash)));
    if (limit && remaining) return PokerTimerState{*remaining, *limit};
  }
  return std::nullopt;
}

bool poker_capture_shows_review(std::string_view capture) {
  std::string t = ascii_lower(capture);
  bool grade = contains(t, "quality:") || contains(t, "q:optimal") || contains(t, "q:acceptable") ||
               contains(t, "q:questionable") || contains(t, "q:major") || contains(t, "regret");
  bool result = contains(t, "result:") || contains(t, "selected:");
  bool next = (contains(t, "enter/n next") || contains(t, "enter next")) && contains(t, "retry");
  // Two of the three signs are needed, so a single word such as "regret" elsewhere on the screen
  // is not taken for a review.
  return int(grade) + int(result) + int(next) >= 2;
}

std::string_view poker_grade_label(poker::PokerDecisionGrade grade) {
  switch (grade) {
    case poker::PokerDecisionGrade::optimal: return "optimal";
    case poker::PokerDecisionGrade::acceptable: return "acceptable";
    case poker::PokerDecisionGrade::questionable: return "questionable";
    case poker::PokerDecisionGrade::major_mistake: return "major mistake";
  }
  // Reached only by a value outside the four named grades; it gives such a value a defined result.
  return "optimal";
}

std::string_view poker_grade_debug_name(poker::PokerDecisionGrade grade) {
  switch (grade) {
    case poker::PokerDecisionGrade::optimal: return "Optimal";
    case poker::PokerDecisionGrade::acceptable: return "Acceptable";
    case poker::PokerDecisionGrade::questionable: return "Questionable";
    case poker::PokerDecisionGrade::major_mistake: return "MajorMistake";
  }
  return "Optimal";
}

bool poker_capture_matches_grade(std::string_view capture, poker::PokerDecisionGrade grade) {
  std::string t = ascii_lower(capture);
  std::string label(poker_grade_label(grade));
  // "major mistake" is also looked for as "major_mistake". For the one-word grades both spellings
  // are the same.
  std::string underscored = label;
  for (char& c : underscored)
    if (c == ' ') c = '_';
  for (const char* pattern : {"quality: {}", "q:{}", "{}:"})
    for (const std::string& name : {label, underscored})
      if (contains(t, fmt::format(fmt::runtime(pattern), name))) return true;
  return false;
}

bool poker_timeout_capture_is_locked(std::string_view capture) {
  std::string t = ascii_lower(capture);
  return contains(t, "time expired") && contains(t, "answers locked") && contains(t, "retry") && contains(t, "next");
}

std::optional<PokerClickTarget> poker_action_click_target(std::string_view capture) {
  struct Button {
    std::string_view searched, label, key;
  };
  // The searched texts are lower case to match the lowered line. Label and key point at string
  // literals, so a returned target stays usable after the capture is gone.
  static constexpr std::array<Button, 5> kButtons{{
      {"a  all-in", "All-in", "a"},
      {"r  raise", "Raise", "r"},
      {"c  call", "Call", "c"},
      {"c  check", "Check", "c"},
      {"f  fold", "Fold", "f"},
  }};
  std::vector<std::string_view> lines = lines_of(capture);
  // Buttons form the outer loop, so their order beats the position on screen: Raise on the last
  // row wins over Call on the first.
  for (const Button& button : kButtons) {
    for (size_t row = 0; row < lines.size(); ++row) {
      std::string lowered = ascii_lower(lines[row]);
      // Lowering changes no byte offsets, so `at` is also a position in the original line.
      size_t at = lowered.find(button.searched);
      if (at == std::string::npos) continue;
      // The offset aims at the first letter of the label: the key and two spaces take three cells,
      // and columns count from 1. For "  c  call" the width before the match is 2 and the column
      // is 6.
      size_t column = capture_cell_width(lines[row].substr(0, at)) + 4;
      constexpr size_t kMax = std::numeric_limits<uint16_t>::max();
      // Both values are capped at 65535 before the cast, which would otherwise wrap to a small,
      // wrong cell.
      return PokerClickTarget{button.label, static_cast<uint16_t>(std::min(column, kMax)),
                              static_cast<uint16_t>(std::min(row + 1, kMax)), button.key};
    }
  }
  return std::nullopt;
}

}  // namespace kelpyard::e2e
