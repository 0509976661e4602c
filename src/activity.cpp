/*
 * Turns activity results into compact JSON records and back, and judges which results count as a
 * success or towards a streak. Writing appends fields straight to one string through small object
 * writers. Reading runs one cursor over the text: a generic object walker matches keys against a
 * name table and hands the key's index to a switch that fills the matching field. The key tables,
 * switch cases and required-key masks must therefore stay in step, as must the enum name tables
 * that both directions share. The first reading error ends the parse and carries its line and
 * column.
 */
#include "activity.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "base/json.h"

namespace kelpyard::typing {

namespace {
// Indexed by the enumerator's value, so the order here must be the order of Difficulty. The reader
// uses the same table in the other direction.
constexpr std::array<std::string_view, 3> kDifficultyNames = {"easy", "medium", "hard"};
}

std::string_view to_string(Difficulty d) { return kDifficultyNames[static_cast<size_t>(d)]; }

}  // namespace kelpyard::typing

namespace kelpyard::activity {

namespace {

// Name tables in enumerator order: the position is the enum value and the text is what records
// store. Renaming an entry makes records that hold the old name fail to read.
constexpr std::array<std::string_view, 4> kKindNames = {"typing", "quiz", "chess", "poker"};
constexpr std::array<std::string_view, 3> kModeNames = {"puzzle", "lichess_ai", "local_bot"};
constexpr std::array<std::string_view, 2> kColorNames = {"white", "black"};
constexpr std::array<std::string_view, 15> kOutcomeNames = {
    "puzzle_solved",  "puzzle_failed",   "move_submitted", "waiting_for_bot", "survived",
    "checkmate_win",  "checkmate_loss",  "draw",           "resignation_win", "resignation_loss",
    "timeout_win",    "timeout_loss",    "resigned",       "aborted",         "network_error"};
constexpr std::array<std::string_view, 6> kReasonNames = {
    "checkmate", "stalemate", "fifty_move_rule", "threefold_repetition", "insufficient_material", "aborted"};

// Linear search whose hit position is cast back to the enum: "chess" is found at index 2 and
// becomes ActivityKind value 2. The match is exact and case-sensitive, so "Chess" gives no value.
template <typename E, size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t k = 0; k < N; ++k)
    if (names[k] == text) return static_cast<E>(k);
  return std::nullopt;
}

}  // namespace

// The value indexes the table directly, so it must be a declared enumerator.
std::string_view to_string(ActivityKind v) { return kKindNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessResultMode v) { return kModeNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessPlayerColor v) { return kColorNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessOutcome v) { return kOutcomeNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessTerminalReason v) { return kReasonNames[static_cast<size_t>(v)]; }

// Each specialisation binds an enum to its own table. Unknown text gives an empty optional here,
// whereas Reader::enum_value turns it into an error that lists the accepted names.
template <>
std::optional<ActivityKind> from_string<ActivityKind>(std::string_view t) {
  return lookup<ActivityKind>(kKindNames, t);
}
template <>
std::optional<ChessResultMode> from_string<ChessResultMode>(std::string_view t) {
  return lookup<ChessResultMode>(kModeNames, t);
}
template <>
std::optional<ChessPlayerColor> from_string<ChessPlayerColor>(std::string_view t) {
  return lookup<ChessPlayerColor>(kColorNames, t);
}
template <>
std::optional<ChessOutcome> from_string<ChessOutcome>(std::string_view t) {
  return lookup<ChessOutcome>(kOutcomeNames, t);
}
template <>
std::optional<ChessTerminalReason> from_string<ChessTerminalReason>(std::string_view t) {
  return lookup<ChessTerminalReason>(kReasonNames, t);
}
template <>
std::optional<typing::Difficulty> from_string<typing::Difficulty>(std::string_view t) {
  return lookup<typing::Difficulty>(typing::kDifficultyNames, t);
}

// ---------------------------------------------------------------- success rules

bool ActivityResult::counts_as_success() const {
  // A game against the local bot is judged by outcome and reason together, and the success flag is
  // not consulted. A checkmate win stored with the reason aborted is no success even when success
  // is true.
  if (activity == ActivityKind::Chess && chess_mode == ChessResultMode::LocalBot) {
    if (!chess_outcome || !chess_terminal_reason) return false;
    if (*chess_outcome == ChessOutcome::CheckmateWin) return *chess_terminal_reason == ChessTerminalReason::Checkmate;
    if (*chess_outcome == ChessOutcome::Draw) {
      // A draw needs one of the four drawing reasons; paired with checkmate or aborted it does not
      // count.
      switch (*chess_terminal_reason) {
        case ChessTerminalReason::Stalemate:
        case ChessTerminalReason::FiftyMoveRule:
        case ChessTerminalReason::ThreefoldRepetition:
        case ChessTerminalReason::InsufficientMaterial:
          return true;
        default:
          return false;
      }
    }
    // Survived, resignation wins and timeout wins also end here for the local bot, although the
    // general rule below accepts them.
    return false;
  }
  // Outside local bot games the stored flag is enough by itself, and a typing run counts once
  // completed, whatever its errors or accuracy.
  if (success) return true;
  if (activity == ActivityKind::Typing && completed) return true;
  // Reached with success false, so the outcome alone has to carry the result. A game waiting for
  // the bot counts; puzzle_solved falls to the default and depends on the flag above.
  if (chess_outcome) {
    switch (*chess_outcome) {
      case ChessOutcome::WaitingForBot:
      case ChessOutcome::Survived:
      case ChessOutcome::CheckmateWin:
      case ChessOutcome::Draw:
      case ChessOutcome::ResignationWin:
      case ChessOutcome::TimeoutWin:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Stricter than counts_as_success in one case: a poker decision whose lineage says it was revealed
// before the attempt may be a success but adds nothing to a streak. A decision without lineage is
// not held back.
bool ActivityResult::counts_for_streak() const {
  if (activity == ActivityKind::Poker && poker_decision && poker_decision->retry_lineage &&
      poker_decision->retry_lineage->revealed_before_attempt)
    return false;
  return counts_as_success();
}

uint64_t now_unix() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // timestamp, so it becomes 0.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// ---------------------------------------------------------------- writing

namespace {

// Peels off decimal digits by division, lowest first: 305 fills buf with 5, 0, 3, and the last
// loop reverses them.
std::string u128_text(unsigned __int128 v) {
  // The division loop yields no digit for zero, which would leave the record with an empty value.
  if (v == 0) return "0";
  // The largest 128-bit value has 39 digits, so 40 bytes hold any input.
  char buf[40];
  size_t n = 0;
  while (v > 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string out(n, '0');
  for (size_t k = 0; k < n; ++k) out[k] = buf[n - 1 - k];
  return out;
}

// Builds one compact object; the caller adds fields in declaration order.
class ObjectWriter {
 public:
  // Opens the brace at once; nothing is closed on destruction, so each writer needs exactly one
  // finish(). The string is borrowed, which lets a nested writer append to it between the parent's
  // key() and the parent's next field.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void finish() { out_ += '}'; }

  // The comma goes before each field except the first, so skipped optional fields leave no stray
  // separator. After key() the caller must append exactly one value.
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;  // field names are plain ASCII
    out_ += "\":";
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    out_ += json::quote(v);
  }
  // An absent value writes no key at all instead of null; Reader::optional accepts null as well.
  void opt_str(std::string_view k, const std::optional<std::string>& v) {
    if (v) str(k, *v);
  }
  template <typename U>
  void uint(std::string_view k, U v) {
    key(k);
    // Twenty characters cover both 18446744073709551615 and -9223372036854775808. Signed values
    // pass through here too, since score may be negative.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  template <typename U>
  void opt_uint(std::string_view k, const std::optional<U>& v) {
    if (v) uint(k, *v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void opt_float(std::string_view k, const std::optional<double>& v) {
    if (!v) return;
    key(k);
    out_ += json::format_float(*v);
  }
  // The text goes in unescaped, so it must already be valid JSON, such as a run of digits or a
  // quoted name from the enum tables.
  void raw(std::string_view k, std::string_view text) {
    key(k);
    out_ += text;
  }
  void str_list(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    out_ += '[';
    for (size_t n = 0; n < v.size(); ++n) {
      if (n) out_ += ',';
      out_ += json::quote(v[n]);
    }
    out_ += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// All four fields are written unconditionally because read_lineage requires all four.
void write_lineage(std::string& out, const PokerRetryLineage& l) {
  ObjectWriter w(out);
  w.str("lineage_id", l.lineage_id);
  w.str("attempt_id", l.attempt_id);
  w.uint("retry_index", l.retry_index);
  w.boolean("revealed_before_attempt", l.revealed_before_attempt);
  w.finish();
}

// The fields written with str and str_list are the ones read_decision marks as required. Leaving
// one of them out here would make the record unreadable.
void write_decision(std::string& out, const PokerDecisionRecord& d) {
  ObjectWriter w(out);
  w.opt_str("mode", d.mode);
  w.opt_str("street", d.street);
  w.opt_str("position", d.position);
  w.opt_str("quality_band", d.quality_band);
  w.opt_str("content_id", d.content_id);
  if (d.retry_lineage) {
    // key() puts down the separator and the name, then write_lineage appends its object to the
    // same string as the value.
    w.key("retry_lineage");
    write_lineage(out, *d.retry_lineage);
  }
  w.str("strategy_version", d.strategy_version);
  w.str("method", d.method);
  w.str("recommended_action", d.recommended_action);
  w.str_list("acceptable_actions", d.acceptable_actions);
  w.opt_str("selected_action", d.selected_action);
  w.opt_str("selected_amount_kind", d.selected_amount_kind);
  w.opt_uint("selected_amount_chips", d.selected_amount_chips);
  w.opt_str("grade", d.grade);
  w.opt_uint("regret_points", d.regret_points);
  w.str("confidence", d.confidence);
  w.finish();
}

}  // namespace

// The fields follow the order of kResultKeys, though the reader accepts them in any order.
std::string ActivityResult::to_json() const {
  std::string out;
  // Room for the short fields plus the prompt, which cuts regrowth; a longer record still grows
  // the string.
  out.reserve(256 + prompt_text.size());
  ObjectWriter w(out);
  w.uint("ts_unix", ts_unix);
  w.raw("activity", fmt::format("\"{}\"", to_string(activity)));
  w.str("prompt_id", prompt_id);
  w.str("prompt_text", prompt_text);
  w.opt_str("answer_text", answer_text);
  if (difficulty) w.raw("difficulty", fmt::format("\"{}\"", typing::to_string(*difficulty)));
  // Written only when true; on reading, a record without the key keeps the field's initial value.
  if (local_only) w.boolean("local_only", true);
  // A 128-bit number can outgrow the 24-byte buffer in uint, so its digits are made separately and
  // inserted as raw text.
  w.raw("duration_ms", u128_text(duration_ms));
  w.opt_uint("chars", chars);
  w.opt_uint("keypresses", keypresses);
  w.uint("errors", errors);
  w.uint("attempts", attempts);
  w.uint("score", score);
  w.opt_float("wpm", wpm);
  w.opt_float("raw_wpm", raw_wpm);
  w.opt_float("accuracy", accuracy);
  w.opt_uint("backspaces", backspaces);
  if (typing_char_stats) {
    w.key("typing_char_stats");
    // t fills the nested object while w waits after its key. t.finish() must come before w's next
    // field, or that field would land inside the nested object.
    ObjectWriter t(out);
    t.uint("correct", typing_char_stats->correct);
    t.uint("incorrect", typing_char_stats->incorrect);
    t.uint("extra", typing_char_stats->extra);
    t.uint("missed", typing_char_stats->missed);
    t.finish();
  }
  w.opt_float("pace_consistency", pace_consistency);
  if (chess_mode) w.raw("chess_mode", fmt::format("\"{}\"", to_string(*chess_mode)));
  if (chess_outcome) w.raw("chess_outcome", fmt::format("\"{}\"", to_string(*chess_outcome)));
  if (chess_player_color) w.raw("chess_player_color", fmt::format("\"{}\"", to_string(*chess_player_color)));
  w.opt_uint("chess_ply", chess_ply);
  if (chess_bot_level) w.uint("chess_bot_level", static_cast<unsigned>(*chess_bot_level));
  if (chess_moves) w.str_list("chess_moves", *chess_moves);
  if (chess_terminal_reason)
    w.raw("chess_terminal_reason", fmt::format("\"{}\"", to_string(*chess_terminal_reason)));
  if (poker_decision) {
    w.key("poker_decision");
    write_decision(out, *poker_decision);
  }
  w.boolean("completed", completed);
  w.boolean("success", success);
  w.finish();
  return out;
}

// ---------------------------------------------------------------- reading
//
// A direct reader rather than a parse into a generic value and a walk over it:
// the results file is read whole on every stats run and by the sidecar, so the
// record is filled straight from the text, and errors can say where they are.

namespace {

// End and Bad are not values: End means the text ran out, Bad that the next byte cannot start any
// JSON value.
enum class Tok { Null, Bool, Number, String, Array, Object, End, Bad };

// A cursor over borrowed text, which must outlive the reader. Parsing methods return false after
// storing an error, and callers must then return at once, because going on could overwrite the
// error with a later, misleading one. Most value readers start with peek(), which also skips
// leading whitespace.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Moves the error out, so call it once, after a method has returned false.
  Error take_error() { return std::move(err_); }

  // Line and column of the last consumed byte, counted as an editor does.
  bool fail_at(std::string msg, size_t upto) {
    size_t line = 1, col = 0;
    for (size_t k = 0; k < upto && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    err_ = Error(fmt::format("{} at line {} column {}", msg, line, col));
    return false;
  }
  // fail_here suits text already consumed, fail_peek a byte still under the cursor. With the
  // cursor at offset 4 of a single line they report columns 4 and 5.
  bool fail_here(std::string msg) { return fail_at(std::move(msg), i_); }
  bool fail_peek(std::string msg) { return fail_at(std::move(msg), i_ + 1); }
  bool fail_eof(const char* what) { return fail_at(fmt::format("EOF while parsing {}", what), s_.size()); }

  void ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        ++i_;
      else
        break;
    }
  }

  // Classifies by the first byte alone and consumes nothing but whitespace. Bool for a leading t
  // does not yet mean that "true" follows; literal() checks that.
  Tok peek() {
    ws();
    if (i_ >= s_.size()) return Tok::End;
    switch (s_[i_]) {
      case 'n': return Tok::Null;
      case 't':
      case 'f': return Tok::Bool;
      case '"': return Tok::String;
      case '[': return Tok::Array;
      case '{': return Tok::Object;
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return Tok::Number;
        return Tok::Bad;
    }
  }

  bool at_end() {
    ws();
    return i_ >= s_.size();
  }
  size_t pos() const { return i_; }

  // Text that ends inside the word is reported as EOF, a wrong letter at its own column: "trux"
  // fails at column 4. What follows the word is left for the caller, so "nullx" stops at the x
  // afterwards.
  bool literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return fail_at("EOF while parsing a value", s_.size());
      if (s_[i_ + k] != word[k]) return fail_at("expected ident", i_ + k + 1);
    }
    i_ += word.size();
    return true;
  }

  bool null() { return literal("null"); }

  // The caller must have seen Tok::Bool, as any byte other than t is tried as "false". The output
  // is set before the spelling is checked, so ignore it on failure.
  bool boolean(bool& out) {
    if (s_[i_] == 't') {
      out = true;
      return literal("true");
    }
    out = false;
    return literal("false");
  }

  // Scans a number token; sets is_int when it has no fraction or exponent.
  bool number_token(std::string_view& text, bool& is_int) {
    // Checks the JSON number grammar and leaves conversion to the caller, since the target type
    // decides the range. The caller must have seen Tok::Number.
    size_t start = i_;
    is_int = true;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return fail_eof("a value");
    if (s_[i_] == '0') {
      ++i_;
      // JSON forbids leading zeros: 0 and 0.5 pass, 01 is refused at the 1.
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return fail_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return fail_peek("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      is_int = false;
      ++i_;
      if (i_ >= s_.size()) return fail_eof("a value");
      // At least one digit must follow the point, so "1.," is refused.
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // An exponent makes the token a float even when its value is whole: 1e3 is not accepted
      // where an integer is expected.
      is_int = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail_eof("a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    text = s_.substr(start, i_ - start);
    return true;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four hex digits, each shifting the earlier ones up by one place: 00e9 gives
  // 0xE9, which is 233.
  bool hex4(uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_eof("a string");
      int h = hexval(s_[i_]);
      if (h < 0) return fail_peek("invalid escape");
      cp = cp * 16 + static_cast<uint32_t>(h);
      ++i_;
    }
    return true;
  }

  // Picks the shortest encoding by range and spreads the bits over lead and continuation bytes:
  // 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. Surrogates must be combined by the caller
  // first.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the valid UTF-8 sequence at the start of `s`, or 0.
  static size_t utf8_len(std::string_view s) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // Needs a non-empty view. string() calls it just for bytes from 0x80 up; an ASCII byte would
    // give 0.
    unsigned char c = b(0);
    auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // Lead bytes C0 and C1 are left out because they could only encode ASCII in two bytes, which
    // UTF-8 forbids as overlong.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      // E0 with a second byte below A0 would be an overlong form of a value under 0x800.
      if (c == 0xE0 && b(1) < 0xA0) return 0;
      // ED with a second byte above 9F would encode a surrogate, D800 to DFFF, which UTF-8 does
      // not allow.
      if (c == 0xED && b(1) > 0x9F) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // These two bounds keep four-byte forms within 0x10000 to 0x10FFFF: F0 below 90 is overlong,
      // F4 above 8F lies past the last code point.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Reads a string at the cursor (which is on the opening quote). When it has
  // no escapes, `view` points into the text and `out` is untouched; otherwise
  // `out` holds the decoded text and `view` points at it.
  bool string(std::string& out, std::string_view& view) {
    ++i_;
    // Start of the stretch not yet copied to `out`. For a\nb with an escaped newline, "a" is
    // copied at the backslash, the newline is added, and the run restarts at b.
    size_t run = i_;
    bool escaped = false;
    while (true) {
      // Fast path over plain ASCII.
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      if (i_ >= s_.size()) return fail_eof("a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (escaped) {
          out.append(s_.substr(run, i_ - run));
          view = out;
        } else {
          view = s_.substr(run, i_ - run);
        }
        ++i_;
        return true;
      }
      // JSON wants control characters escaped, so a raw newline or tab inside a string is an
      // error.
      if (c < 0x20) return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        size_t len = utf8_len(s_.substr(i_));
        if (len == 0) return fail_peek("invalid unicode code point");
        // The whole sequence stays part of the current run and is copied or viewed with it,
        // unchanged.
        i_ += len;
        continue;
      }
      // Backslash.
      if (!escaped) {
        // Cleared at the first escape only, so a caller may reuse its buffer and later escapes
        // keep what has been decoded.
        out.clear();
        escaped = true;
      }
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (i_ >= s_.size()) return fail_eof("a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // A low surrogate cannot come first; it is valid only as the second half of a pair.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return fail_here("unexpected end of hex escape");
            i_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, which put_utf8 writes as four bytes.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail_here("invalid escape");
      }
      // The next run begins after the escape; otherwise its raw characters would be copied along
      // with the decoded one.
      run = i_;
    }
  }

  // Skips any value, checking its syntax.
  bool skip(int depth) {
    // Each nesting level is a recursive call, so the limit keeps deeply nested input from
    // exhausting the stack.
    if (depth > 128) return fail_peek("recursion limit exceeded");
    switch (peek()) {
      case Tok::Null: return null();
      case Tok::Bool: {
        bool b;
        return boolean(b);
      }
      case Tok::Number: {
        std::string_view t;
        bool is_int;
        if (!number_token(t, is_int)) return false;
        // Floats must fit a double even in an ignored field, so 1e999 fails the record. Integers
        // are checked for syntax alone, whatever their length.
        if (!is_int) {
          double d;
          auto r = std::from_chars(t.data(), t.data() + t.size(), d);
          if (r.ec != std::errc() || !std::isfinite(d)) return fail_here("number out of range");
        }
        return true;
      }
      case Tok::String: {
        // A scratch buffer is needed because string() decodes escapes even when the result is
        // thrown away.
        std::string tmp;
        std::string_view v;
        return string(tmp, v);
      }
      case Tok::Array: {
        ++i_;
        if (peek() == Tok::End) return fail_eof("a list");
        if (s_[i_] == ']') {
          ++i_;
          return true;
        }
        while (true) {
          if (!skip(depth + 1)) return false;
          ws();
          if (i_ >= s_.size()) return fail_eof("a list");
          if (s_[i_] == ',') {
            ++i_;
            ws();
            // Looking past the comma here gives a clear message; otherwise the next round would
            // report the bracket as an unexpected value.
            if (i_ < s_.size() && s_[i_] == ']') return fail_peek("trailing comma");
            continue;
          }
          if (s_[i_] == ']') {
            ++i_;
            return true;
          }
          return fail_peek("expected `,` or `]`");
        }
      }
      case Tok::Object: {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return true;
        }
        while (true) {
          ws();
          if (i_ >= s_.size()) return fail_eof("an object");
          // Keys must be quoted strings; they are decoded and dropped, so repeated keys inside a
          // skipped object pass unnoticed.
          if (s_[i_] != '"') return fail_peek("key must be a string");
          std::string tmp;
          std::string_view k;
          if (!string(tmp, k)) return false;
          ws();
          if (i_ >= s_.size()) return fail_eof("an object");
          if (s_[i_] != ':') return fail_peek("expected `:`");
          ++i_;
          if (!skip(depth + 1)) return false;
          ws();
          if (i_ >= s_.size()) return fail_eof("an object");
          if (s_[i_] == ',') {
            ++i_;
            ws();
            if (i_ < s_.size() && s_[i_] == '}') return fail_peek("trailing comma");
            continue;
          }
          if (s_[i_] == '}') {
            ++i_;
            return true;
          }
          return fail_peek("expected `,` or `}`");
        }
      }
      case Tok::End: return fail_eof("a value");
      case Tok::Bad: return fail_peek("expected value");
    }
    return false;
  }

  // Names the value at the cursor for a type error and consumes it.
  bool invalid_type(std::string_view expected) {
    // Reads the offending scalar first so the message can quote it: 7 in place of a string gives
    // "invalid type: integer `7`, expected a string". If the scalar is itself malformed, that
    // syntax error is reported instead. Returns false on every path, so callers can return it
    // directly.
    std::string what;
    switch (peek()) {
      case Tok::Null:
        if (!null()) return false;
        what = "null";
        break;
      case Tok::Bool: {
        bool b;
        if (!boolean(b)) return false;
        what = fmt::format("boolean `{}`", b ? "true" : "false");
        break;
      }
      case Tok::Number: {
        std::string_view t;
        bool is_int;
        if (!number_token(t, is_int)) return false;
        if (is_int) {
          what = fmt::format("integer `{}`", t);
        } else {
          double d;
          auto r = std::from_chars(t.data(), t.data() + t.size(), d);
          if (r.ec != std::errc() || !std::isfinite(d)) return fail_here("number out of range");
          what = fmt::format("floating point `{}`", json::format_float(d));
        }
        break;
      }
      case Tok::String: {
        std::string tmp;
        std::string_view v;
        if (!string(tmp, v)) return false;
        what = fmt::format("string {}", json::quote(v));
        break;
      }
      case Tok::Array:
        // Arrays and objects are reported at their opening bracket without being read.
        return fail_peek(fmt::format("invalid type: sequence, expected {}", expected));
      case Tok::Object:
        return fail_peek(fmt::format("invalid type: map, expected {}", expected));
      case Tok::End: return fail_eof("a value");
      case Tok::Bad: return fail_peek("expected value");
    }
    return fail_here(fmt::format("invalid type: {}, expected {}", what, expected));
  }

  // ---- typed values

  template <typename U>
  bool unsigned_int(U& out, std::string_view expected) {
    // U sets the accepted range: 255 fits a uint8_t, 256 is reported as an invalid value. The
    // output changes only on success.
    Tok t = peek();
    if (t != Tok::Number) return invalid_type(expected);
    size_t start = i_;
    std::string_view text;
    bool is_int;
    if (!number_token(text, is_int)) return false;
    if (!is_int) {
      // The token has been consumed, so the cursor goes back for invalid_type to read it again and
      // name it as a floating point value. Even 2.0 is refused this way.
      i_ = start;
      return invalid_type(expected);
    }
    U v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The explicit minus test also turns down -0, which an unsigned field does not accept.
    if (text[0] == '-' || r.ec != std::errc() || r.ptr != text.data() + text.size())
      return fail_here(fmt::format("invalid value: integer `{}`, expected {}", text, expected));
    out = v;
    return true;
  }

  bool u128(unsigned __int128& out) {
    Tok t = peek();
    if (t != Tok::Number) return invalid_type("u128");
    size_t start = i_;
    std::string_view text;
    bool is_int;
    if (!number_token(text, is_int)) return false;
    if (!is_int) {
      i_ = start;
      return invalid_type("u128");
    }
    auto bad = [&] { return fail_here(fmt::format("invalid value: integer `{}`, expected u128", text)); };
    if (text[0] == '-') return bad();
    // All bits set is the largest unsigned 128-bit value.
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 r = 0;
    for (char c : text) {
      unsigned d = static_cast<unsigned>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With a maximum of
      // 255 as a small model, r = 25 and d = 5 pass because 250 / 10 is 25, while d = 6 fails
      // because 249 / 10 is 24.
      if (r > (max - d) / 10) return bad();
      r = r * 10 + d;
    }
    out = r;
    return true;
  }

  // The signed counterpart of unsigned_int: a leading minus is allowed, and 9223372036854775808 is
  // one too many.
  bool i64(int64_t& out) {
    Tok t = peek();
    if (t != Tok::Number) return invalid_type("i64");
    size_t start = i_;
    std::string_view text;
    bool is_int;
    if (!number_token(text, is_int)) return false;
    if (!is_int) {
      i_ = start;
      return invalid_type("i64");
    }
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc()) return fail_here(fmt::format("invalid value: integer `{}`, expected i64", text));
    out = v;
    return true;
  }

  // Integer tokens are welcome here, so 60 reads as 60.0. Values outside the range of a double are
  // refused.
  bool f64(double& out) {
    if (peek() != Tok::Number) return invalid_type("f64");
    std::string_view text;
    bool is_int;
    if (!number_token(text, is_int)) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || !std::isfinite(out)) return fail_here("number out of range");
    return true;
  }

  bool boolean_value(bool& out) {
    if (peek() != Tok::Bool) return invalid_type("a boolean");
    return boolean(out);
  }

  bool string_value(std::string& out) {
    if (peek() != Tok::String) return invalid_type("a string");
    std::string tmp;
    std::string_view v;
    if (!string(tmp, v)) return false;
    // The view points at tmp only when an escape forced decoding, and then the buffer can be
    // moved. Otherwise it points into the input and must be copied, because the result has to own
    // its text.
    if (v.data() == tmp.data())
      out = std::move(tmp);
    else
      out.assign(v);
    return true;
  }

  template <typename E, size_t N>
  bool enum_value(E& out, const std::array<std::string_view, N>& names) {
    // The names come from the tables that to_string uses, so any name written can be read back.
    if (peek() != Tok::String) return invalid_type("variant identifier");
    std::string tmp;
    std::string_view v;
    if (!string(tmp, v)) return false;
    if (auto e = lookup<E>(names, v)) {
      out = *e;
      return true;
    }
    // Builds the list of accepted names for the message: "golf" as an activity yields `typing`,
    // `quiz`, `chess`, `poker`.
    std::string expected;
    for (size_t k = 0; k < N; ++k) {
      if (k) expected += ", ";
      expected += fmt::format("`{}`", names[k]);
    }
    return fail_here(fmt::format("unknown variant `{}`, expected one of {}", v, expected));
  }

  // A unit variant, also accepted as a one-key map whose value is null
  // ({"medium":null}).
  template <typename E, size_t N>
  bool unit_enum_value(E& out, const std::array<std::string_view, N>& names) {
    if (peek() != Tok::Object) return enum_value(out, names);
    // Steps inside the brace; the name, the colon, a null and the closing brace must follow, and a
    // second key is refused.
    ++i_;
    if (peek() != Tok::String) return fail_peek("expected a variant name");
    if (!enum_value(out, names)) return false;
    ws();
    if (i_ >= s_.size()) return fail_eof("an object");
    if (s_[i_] != ':') return fail_peek("expected `:`");
    ++i_;
    if (peek() != Tok::Null) return invalid_type("unit variant");
    if (!null()) return false;
    ws();
    if (i_ >= s_.size()) return fail_eof("an object");
    if (s_[i_] != '}') return fail_peek("expected `}`");
    ++i_;
    return true;
  }

  // A sequence whose items `item(index)` reads; `count` is how many there were.
  template <typename F>
  bool sequence(F&& item, size_t& count) {
    // `item` must consume exactly one value and return false on error. `count` doubles as the
    // index passed to it, and it is raised only after the item has been read.
    if (peek() != Tok::Array) return invalid_type("a sequence");
    ++i_;
    count = 0;
    ws();
    if (i_ >= s_.size()) return fail_eof("a list");
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      if (!item(count)) return false;
      ++count;
      ws();
      if (i_ >= s_.size()) return fail_eof("a list");
      if (s_[i_] == ',') {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == ']') return fail_peek("trailing comma");
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      return fail_peek("expected `,` or `]`");
    }
  }

  bool string_list(std::vector<std::string>& out) {
    if (peek() != Tok::Array) return invalid_type("a sequence");
    ++i_;
    // The list is replaced, not extended. If a later item fails, the items read so far remain in
    // it.
    out.clear();
    ws();
    if (i_ >= s_.size()) return fail_eof("a list");
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      std::string item;
      if (!string_value(item)) return false;
      out.push_back(std::move(item));
      ws();
      if (i_ >= s_.size()) return fail_eof("a list");
      if (s_[i_] == ',') {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == ']') return fail_peek("trailing comma");
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      return fail_peek("expected `,` or `]`");
    }
  }

  // An optional field: null is absent, otherwise the inner reader.
  template <typename T, typename F>
  bool optional(std::optional<T>& out, F&& inner) {
    if (peek() == Tok::Null) {
      out.reset();
      return null();
    }
    // Reads into a fresh value and moves it over on success, so a failure leaves the field as it
    // was.
    T v{};
    if (!inner(v)) return false;
    out = std::move(v);
    return true;
  }

  // Walks one object whose known keys are `names`: calls `field(index)` with
  // the cursor on the value of a known key, skips unknown keys, refuses a
  // known key named twice, then checks that every key of `required` was seen.
  template <size_t N, typename F>
  bool object(std::string_view struct_name, const std::array<std::string_view, N>& names, uint64_t required,
              F&& field, int depth) {
    // One bit per key is kept in a uint64_t, which limits a table to 64 names.
    static_assert(N <= 64);
    if (depth > 128) return fail_peek("recursion limit exceeded");
    if (peek() != Tok::Object) return invalid_type(fmt::format("struct {}", struct_name));
    ++i_;
    uint64_t seen = 0;
    ws();
    // An empty object skips the loop but still reaches the required-key check, so {} fails for a
    // struct with required keys.
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
    } else {
      // Declared outside the loop to reuse its storage; the decoded key may view it, so the key is
      // valid only until the next one is read.
      std::string key_buf;
      while (true) {
        ws();
        if (i_ >= s_.size()) return fail_eof("an object");
        if (s_[i_] != '"') return fail_peek("key must be a string");
        std::string_view key;
        if (!string(key_buf, key)) return false;
        // N stands for an unknown key, as valid indexes end at N - 1.
        size_t idx = N;
        for (size_t k = 0; k < N; ++k) {
          if (names[k].size() == key.size() && std::memcmp(names[k].data(), key.data(), key.size()) == 0) {
            idx = k;
            break;
          }
        }
        // The duplicate test comes before the value is read, so a repeat cannot overwrite the
        // first value.
        if (idx < N && (seen & (uint64_t{1} << idx)))
          return fail_here(fmt::format("duplicate field `{}`", names[idx]));
        ws();
        if (i_ >= s_.size()) return fail_eof("an object");
        if (s_[i_] != ':') return fail_peek("expected `:`");
        ++i_;
        if (idx < N) {
          // A key counts as seen even if its value is null; whether null is acceptable is left to
          // the field's reader.
          seen |= uint64_t{1} << idx;
          if (!field(idx)) return false;
        } else {
          // Unknown keys are tolerated, so a record with extra fields still loads provided their
          // values are well-formed.
          if (!skip(depth + 1)) return false;
        }
        ws();
        if (i_ >= s_.size()) return fail_eof("an object");
        if (s_[i_] == ',') {
          ++i_;
          ws();
          if (i_ < s_.size() && s_[i_] == '}') return fail_peek("trailing comma");
          continue;
        }
        if (s_[i_] == '}') {
          ++i_;
          break;
        }
        return fail_peek("expected `,` or `}`");
      }
    }
    // With required 0b1111 and seen 0b0101, missing is 0b1010. Its lowest set bit is 1, so the key
    // at index 1 is named; others missing go unmentioned.
    uint64_t missing = required & ~seen;
    if (missing) {
      size_t idx = static_cast<size_t>(__builtin_ctzll(missing));
      return fail_here(fmt::format("missing field `{}`", names[idx]));
    }
    return true;
  }

 private:
  std::string_view s_;
  // Byte offset of the next unread character.
  size_t i_ = 0;
  Error err_;
};

// In these key tables the position is the index passed to the matching switch below. Inserting or
// moving a name means renumbering the cases and the required bits.
constexpr std::array<std::string_view, 4> kCharStatsKeys = {"correct", "incorrect", "extra", "missed"};
constexpr std::array<std::string_view, 4> kLineageKeys = {"lineage_id", "attempt_id", "retry_index",
                                                          "revealed_before_attempt"};
constexpr std::array<std::string_view, 16> kDecisionKeys = {
    "mode",           "street",           "position",        "quality_band",
    "content_id",     "retry_lineage",    "strategy_version", "method",
    "recommended_action", "acceptable_actions", "selected_action", "selected_amount_kind",
    "selected_amount_chips", "grade",     "regret_points",   "confidence"};
// The order also matches what to_json writes, which makes the two easy to compare when a field is
// added.
constexpr std::array<std::string_view, 29> kResultKeys = {
    "ts_unix",     "activity",          "prompt_id",     "prompt_text",        "answer_text",
    "difficulty",  "local_only",        "duration_ms",   "chars",              "keypresses",
    "errors",      "attempts",          "score",         "wpm",                "raw_wpm",
    "accuracy",    "backspaces",        "typing_char_stats", "pace_consistency", "chess_mode",
    "chess_outcome", "chess_player_color", "chess_ply",  "chess_bot_level",    "chess_moves",
    "chess_terminal_reason", "poker_decision", "completed", "success"};

// Builds the required masks from key indexes: bit(6) is 64. The 64-bit constant matters, as k may
// pass 31.
constexpr uint64_t bit(size_t k) { return uint64_t{1} << k; }

// Accepts the counters either as an object with all four keys or as an array of exactly four
// numbers, so {"correct":9,"incorrect":1,"extra":0,"missed":0} and [9,1,0,0] give the same result.
bool read_char_stats(Reader& r, typing::TypingCharStats& out, int depth) {
  if (r.peek() == Tok::Array) {
    // The four counters in field order.
    uint64_t* fields[] = {&out.correct, &out.incorrect, &out.extra, &out.missed};
    size_t count = 0;
    if (!r.sequence(
            [&](size_t k) {
              // Stops at the fifth item, before the pointer array would be indexed out of range.
              if (k >= 4) return r.fail_peek("invalid length 5, expected struct TypingCharStats with 4 elements");
              return r.unsigned_int(*fields[k], "u64");
            },
            count))
      return false;
    // The array is closed by now, so this catches the short ones: [1,2,3] reports length 3.
    if (count != 4)
      return r.fail_here(fmt::format("invalid length {}, expected struct TypingCharStats with 4 elements", count));
    return true;
  }
  return r.object(
      "TypingCharStats", kCharStatsKeys, 0b1111,
      [&](size_t k) {
        switch (k) {
          case 0: return r.unsigned_int(out.correct, "u64");
          case 1: return r.unsigned_int(out.incorrect, "u64");
          case 2: return r.unsigned_int(out.extra, "u64");
          default: return r.unsigned_int(out.missed, "u64");
        }
      },
      depth);
}

bool read_lineage(Reader& r, PokerRetryLineage& out, int depth) {
  return r.object(
      "PokerRetryLineage", kLineageKeys, 0b1111,
      [&](size_t k) {
        switch (k) {
          case 0: return r.string_value(out.lineage_id);
          case 1: return r.string_value(out.attempt_id);
          case 2: return r.unsigned_int(out.retry_index, "u32");
          default: return r.boolean_value(out.revealed_before_attempt);
        }
      },
      depth);
}

// The caller passes the nesting depth by hand; the lineage inside is read one level deeper.
bool read_decision(Reader& r, PokerDecisionRecord& out, int depth) {
  auto opt_str = [&](std::optional<std::string>& f) {
    return r.optional(f, [&](std::string& v) { return r.string_value(v); });
  };
  // The mask requires strategy_version, method, recommended_action, acceptable_actions and
  // confidence, the fields write_decision puts in every record.
  return r.object(
      "PokerDecisionRecord", kDecisionKeys, bit(6) | bit(7) | bit(8) | bit(9) | bit(15),
      [&](size_t k) {
        switch (k) {
          case 0: return opt_str(out.mode);
          case 1: return opt_str(out.street);
          case 2: return opt_str(out.position);
          case 3: return opt_str(out.quality_band);
          case 4: return opt_str(out.content_id);
          case 5:
            return r.optional(out.retry_lineage,
                              [&](PokerRetryLineage& v) { return read_lineage(r, v, depth + 1); });
          case 6: return r.string_value(out.strategy_version);
          case 7: return r.string_value(out.method);
          case 8: return r.string_value(out.recommended_action);
          case 9: return r.string_list(out.acceptable_actions);
          case 10: return opt_str(out.selected_action);
          case 11: return opt_str(out.selected_amount_kind);
          case 12:
            return r.optional(out.selected_amount_chips,
                              [&](uint32_t& v) { return r.unsigned_int(v, "u32"); });
          case 13: return opt_str(out.grade);
          case 14:
            return r.optional(out.regret_points, [&](uint16_t& v) { return r.unsigned_int(v, "u16"); });
          default: return r.string_value(out.confidence);
        }
      },
      depth);
}

// Fills `out` field by field in whatever order the keys come. On failure it may be half filled,
// which is why from_json then returns just the error.
bool read_result(Reader& r, ActivityResult& out) {
  auto opt_str = [&](std::optional<std::string>& f) {
    return r.optional(f, [&](std::string& v) { return r.string_value(v); });
  };
  auto opt_u64 = [&](std::optional<uint64_t>& f) {
    return r.optional(f, [&](uint64_t& v) { return r.unsigned_int(v, "u64"); });
  };
  auto opt_f64 = [&](std::optional<double>& f) {
    return r.optional(f, [&](double& v) { return r.f64(v); });
  };
  // Only ts_unix is required. A missing key leaves its field at its initial value, so records with
  // fewer fields still load.
  return r.object(
      "ActivityResult", kResultKeys, bit(0),
      [&](size_t k) -> bool {
        switch (k) {
          case 0: return r.unsigned_int(out.ts_unix, "u64");
          case 1: return r.enum_value(out.activity, kKindNames);
          case 2: return r.string_value(out.prompt_id);
          case 3: return r.string_value(out.prompt_text);
          case 4: return opt_str(out.answer_text);
          case 5:
            // The one enum field that also takes the map form; the others insist on a plain
            // string.
            return r.optional(out.difficulty,
                              [&](typing::Difficulty& v) { return r.unit_enum_value(v, typing::kDifficultyNames); });
          case 6: return r.boolean_value(out.local_only);
          // Needs the 128-bit reader because to_json prints the duration at full width.
          case 7: return r.u128(out.duration_ms);
          case 8: return opt_u64(out.chars);
          case 9: return opt_u64(out.keypresses);
          case 10: return r.unsigned_int(out.errors, "u64");
          case 11: return r.unsigned_int(out.attempts, "u64");
          case 12: return r.i64(out.score);
          case 13: return opt_f64(out.wpm);
          case 14: return opt_f64(out.raw_wpm);
          case 15: return opt_f64(out.accuracy);
          case 16: return opt_u64(out.backspaces);
          case 17:
            // These structs sit one level below the record, hence depth 1.
            return r.optional(out.typing_char_stats,
                              [&](typing::TypingCharStats& v) { return read_char_stats(r, v, 1); });
          case 18: return opt_f64(out.pace_consistency);
          case 19:
            return r.optional(out.chess_mode, [&](ChessResultMode& v) { return r.enum_value(v, kModeNames); });
          case 20:
            return r.optional(out.chess_outcome, [&](ChessOutcome& v) { return r.enum_value(v, kOutcomeNames); });
          case 21:
            return r.optional(out.chess_player_color,
                              [&](ChessPlayerColor& v) { return r.enum_value(v, kColorNames); });
          case 22: return opt_u64(out.chess_ply);
          case 23:
            return r.optional(out.chess_bot_level, [&](uint8_t& v) { return r.unsigned_int(v, "u8"); });
          case 24:
            return r.optional(out.chess_moves, [&](std::vector<std::string>& v) { return r.string_list(v); });
          case 25:
            return r.optional(out.chess_terminal_reason,
                              [&](ChessTerminalReason& v) { return r.enum_value(v, kReasonNames); });
          case 26:
            return r.optional(out.poker_decision,
                              [&](PokerDecisionRecord& v) { return read_decision(r, v, 1); });
          case 27: return r.boolean_value(out.completed);
          // The default stands for the last key, index 28. A key appended to the table without its
          // own case would land here and be read as success.
          default: return r.boolean_value(out.success);
        }
      },
      0);
}

}  // namespace

// Parses one complete record and returns either the filled result or the first error, never a
// partial result.
Result<ActivityResult> ActivityResult::from_json(std::string_view text) {
  Reader r(text);
  ActivityResult out;
  if (!read_result(r, out)) return std::unexpected(r.take_error());
  // Whitespace after the record, such as a line ending, is fine; a second value on the same text
  // is an error.
  if (!r.at_end()) {
    // The extra 1 places the error on the first unexpected byte, which has not been consumed.
    r.fail_at("trailing characters", r.pos() + 1);
    return std::unexpected(r.take_error());
  }
  return out;
}

}  // namespace kelpyard::activity
