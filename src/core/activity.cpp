/*
 * Converts activity results to compact JSON objects and back, and decides which results count as a
 * success or towards a streak. One set of name tables serves both directions: to_string indexes
 * them by enum value and the reader searches them by text. Writing appends fields to a single
 * string, with nested objects written into the same buffer. Reading goes from read_json through
 * read_result into the nested readers, which fill the record directly as the text is scanned, so a
 * failed read can leave it half filled.
 */
#include "core/activity.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/core.h>

#include "base/json.h"
#include "base/json_lexer.h"
#include "base/time.h"

namespace kelpyard::typing {

namespace {
// Position equals the enum value, so the order must follow the Difficulty enum. The table is also
// used further down to read the names back.
constexpr std::array<std::string_view, 3> kDifficultyNames = {"easy", "medium", "hard"};
}

std::string_view to_string(Difficulty d) { return kDifficultyNames[static_cast<size_t>(d)]; }

}  // namespace kelpyard::typing

namespace kelpyard::activity {

namespace {

// These tables are indexed by enum value without a bounds check, so a new enumerator needs its
// name at the matching place. The texts are what gets stored in results, and changing one makes
// records written earlier unreadable for that field.
constexpr std::array<std::string_view, 4> kKindNames = {"typing", "quiz", "chess", "poker"};
constexpr std::array<std::string_view, 3> kModeNames = {"puzzle", "lichess_ai", "local_bot"};
constexpr std::array<std::string_view, 2> kColorNames = {"white", "black"};
constexpr std::array<std::string_view, 15> kOutcomeNames = {
    "puzzle_solved",  "puzzle_failed",   "move_submitted", "waiting_for_bot", "survived",
    "checkmate_win",  "checkmate_loss",  "draw",           "resignation_win", "resignation_loss",
    "timeout_win",    "timeout_loss",    "resigned",       "aborted",         "network_error"};
constexpr std::array<std::string_view, 6> kReasonNames = {
    "checkmate", "stalemate", "fifty_move_rule", "threefold_repetition", "insufficient_material", "aborted"};

template <typename E, size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view text) {
  // Compares exact text, including case, and turns the position into the enum value: "chess" is
  // found at 2 in kKindNames and becomes the enumerator with value 2.
  for (size_t k = 0; k < N; ++k)
    if (names[k] == text) return static_cast<E>(k);
  return std::nullopt;
}

}  // namespace

std::string_view to_string(ActivityKind v) { return kKindNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessResultMode v) { return kModeNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessPlayerColor v) { return kColorNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessOutcome v) { return kOutcomeNames[static_cast<size_t>(v)]; }
std::string_view to_string(ChessTerminalReason v) { return kReasonNames[static_cast<size_t>(v)]; }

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

bool is_winning_outcome(std::optional<ChessOutcome> outcome) {
  // A missing outcome is not a win, which lets counts_as_success pass the field of any activity
  // without checking it first.
  if (!outcome) return false;
  switch (*outcome) {
    // Broader than a won game: a draw, surviving and waiting for the bot's reply count too.
    // PuzzleSolved is absent, so a solved puzzle counts through the success flag instead.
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

// Separates draws reached under the rules from other endings. Checkmate and Aborted fall to the
// default, so a draw recorded with the reason Aborted is not accepted.
bool is_draw_by_rule(ChessTerminalReason reason) {
  switch (reason) {
    case ChessTerminalReason::Stalemate:
    case ChessTerminalReason::FiftyMoveRule:
    case ChessTerminalReason::ThreefoldRepetition:
    case ChessTerminalReason::InsufficientMaterial:
      return true;
    default:
      return false;
  }
}

bool ActivityResult::counts_as_success() const {
  // Games against the local bot are judged by outcome and reason alone, and the stored success
  // flag is ignored. This branch always returns, so the looser rules below do not apply to them.
  if (activity == ActivityKind::Chess && chess_mode == ChessResultMode::LocalBot) {
    // Both fields are needed, so a game still in progress, or a record lacking either one, is not
    // a success.
    if (!chess_outcome || !chess_terminal_reason) return false;
    // The outcome and the reason have to agree: CheckmateWin with Stalemate as its reason is
    // refused.
    if (*chess_outcome == ChessOutcome::CheckmateWin) return *chess_terminal_reason == ChessTerminalReason::Checkmate;
    return *chess_outcome == ChessOutcome::Draw && is_draw_by_rule(*chess_terminal_reason);
  }
  if (success) return true;
  // Finishing a typing prompt is enough, even when success is false.
  if (activity == ActivityKind::Typing && completed) return true;
  return is_winning_outcome(chess_outcome);
}

bool ActivityResult::is_revealed_retry() const {
  // The tests run left to right, so the lineage is looked at only once the decision exists, and a
  // result without either is no retry.
  return poker_decision && poker_decision->retry_lineage && poker_decision->retry_lineage->revealed_before_attempt;
}

bool ActivityResult::counts_for_streak() const {
  // A poker retry made after the answer was shown may still be a success, but it must not extend a
  // streak, so it is refused before the success rule is asked.
  if (activity == ActivityKind::Poker && is_revealed_retry()) return false;
  return counts_as_success();
}

uint64_t now_unix() {
  const int64_t secs = time::now_unix();
  // A clock set before 1970 gives a negative count, and casting -1 would yield
  // 18446744073709551615. Zero is used instead.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// ---------------------------------------------------------------- writing

namespace {

std::string u128_text(unsigned __int128 v) {
  // The loop below produces no digits for zero, so zero is answered here.
  if (v == 0) return "0";
  // The largest 128-bit value has 39 decimal digits, so 40 characters are enough.
  char buf[40];
  size_t n = 0;
  while (v > 0) {
    // Digits come out lowest first: 1205 is stored as 5, 0, 2, 1 and turned round by the copy
    // below.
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
  // Opens the object at once, so finish has to be called exactly once, after the last field. The
  // writer keeps a reference to the string, which must outlive it.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void finish() { out_ += '}'; }

  void key(std::string_view k) {
    // first_ belongs to this writer, so a nested object starts its own comma count while the outer
    // one carries on correctly afterwards.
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
  // An empty optional writes nothing at all, not even null, and the other optional writers follow
  // the same rule.
  void opt_str(std::string_view k, const std::optional<std::string>& v) {
    if (v) str(k, *v);
  }
  template <typename U>
  void uint(std::string_view k, U v) {
    key(k);
    // A 64-bit integer needs at most 20 characters, sign included, so the conversion always fits.
    // It also handles signed values, which score needs.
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
  // The text is inserted unchanged, so the caller must supply valid JSON. It is used here for enum
  // names, which need no escaping, and for the 128-bit duration.
  void raw(std::string_view k, std::string_view text) {
    key(k);
    out_ += text;
  }
  void str_list(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    out_ += '[';
    // An empty list is written as [], so it stays different from an absent optional list.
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

void write_lineage(std::string& out, const PokerRetryLineage& l) {
  ObjectWriter w(out);
  w.str("lineage_id", l.lineage_id);
  w.str("attempt_id", l.attempt_id);
  w.uint("retry_index", l.retry_index);
  w.boolean("revealed_before_attempt", l.revealed_before_attempt);
  w.finish();
}

void write_decision(std::string& out, const PokerDecisionRecord& d) {
  ObjectWriter w(out);
  w.opt_str("mode", d.mode);
  w.opt_str("street", d.street);
  w.opt_str("position", d.position);
  w.opt_str("quality_band", d.quality_band);
  w.opt_str("content_id", d.content_id);
  // key has to come first, because the nested writer appends its opening brace right after the
  // colon. The nested object is finished before the outer writer adds its next field.
  if (d.retry_lineage) {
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

// Fields are written in the order of kResultKeys, which is what lets the reader find almost every
// key on its first comparison. Keep the two in step when adding a field.
std::string ActivityResult::to_json() const {
  std::string out;
  // A starting size that saves regrowing the string for typical records; a longer one still grows
  // as usual.
  out.reserve(256 + prompt_text.size());
  ObjectWriter w(out);
  w.uint("ts_unix", ts_unix);
  w.raw("activity", fmt::format("\"{}\"", to_string(activity)));
  w.str("prompt_id", prompt_id);
  w.str("prompt_text", prompt_text);
  w.opt_str("answer_text", answer_text);
  if (difficulty) w.raw("difficulty", fmt::format("\"{}\"", typing::to_string(*difficulty)));
  // Written only when true, so a record without the key reads back with the field's initial value.
  if (local_only) w.boolean("local_only", true);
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
  // completed and success are written even when false, unlike local_only.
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

using json::Token;

// The record grammar on top of the shared lexer: typed values whose errors
// name what was expected ("invalid type: string \"5\", expected u64").
class Reader : public json::Lexer {
 public:
  using Lexer::Lexer;

  // Skips any value, checking its syntax.
  bool skip(int depth) {
    // Unknown keys may hold values nested to any depth, and each level calls skip again, so the
    // limit keeps hostile or broken text from using up the stack.
    if (depth > 128) return fail_peek("recursion limit exceeded");
    switch (peek()) {
      case Token::Null: return literal("null");
      case Token::Bool: {
        bool b;
        return boolean(b);
      }
      case Token::Number: {
        std::string_view t;
        bool is_int;
        if (!number(t, is_int)) return false;
        double d;
        // An integer is accepted whatever its size because its value is thrown away. Anything with
        // a fraction or exponent must still convert to a finite double.
        return is_int || finite_double(t, d);
      }
      case Token::String: {
        std::string tmp;
        std::string_view v;
        return string(tmp, v);
      }
      case Token::Array: return items([&] { return skip(depth + 1); });
      case Token::Object:
        return members([](std::string_view) { return true; }, [&] { return skip(depth + 1); });
      case Token::End: return fail_eof("a value");
      case Token::Bad: return fail_peek("expected value");
    }
    return false;
  }

  // Names the value at the cursor for a type error and consumes it.
  bool invalid_type(std::string_view expected) {
    // A scalar is read to the end before it is described, so a malformed one reports its own
    // syntax error in place of the type error. Arrays and objects are named without being read.
    std::string what;
    switch (peek()) {
      case Token::Null:
        if (!literal("null")) return false;
        what = "null";
        break;
      case Token::Bool: {
        bool b;
        if (!boolean(b)) return false;
        what = fmt::format("boolean `{}`", b ? "true" : "false");
        break;
      }
      case Token::Number: {
        std::string_view t;
        bool is_int;
        if (!number(t, is_int)) return false;
        if (is_int) {
          // Integers are quoted exactly as written, so even one too large for any type is shown in
          // full.
          what = fmt::format("integer `{}`", t);
        } else {
          double d;
          if (!finite_double(t, d)) return false;
          what = fmt::format("floating point `{}`", json::format_float(d));
        }
        break;
      }
      case Token::String: {
        std::string tmp;
        std::string_view v;
        if (!string(tmp, v)) return false;
        what = fmt::format("string {}", json::quote(v));
        break;
      }
      case Token::Array:
        return fail_peek(fmt::format("invalid type: sequence, expected {}", expected));
      case Token::Object:
        return fail_peek(fmt::format("invalid type: map, expected {}", expected));
      case Token::End: return fail_eof("a value");
      case Token::Bad: return fail_peek("expected value");
    }
    // Callers return this result directly, and it stands for failure even though the value was
    // read correctly.
    return fail_here(fmt::format("invalid type: {}, expected {}", what, expected));
  }

  // ---- typed values

  // The text of an integer at the cursor; a type error for anything else.
  bool integer_text(std::string_view& text, std::string_view expected) {
    if (peek() != Token::Number) return invalid_type(expected);
    // Remembers where the number begins. If it turns out to have a fraction or exponent, the
    // cursor goes back so that invalid_type can read it again and name it: 1.5 gives "floating
    // point `1.5`".
    size_t start = i_;
    bool is_int;
    if (!number(text, is_int)) return false;
    if (!is_int) {
      i_ = start;
      return invalid_type(expected);
    }
    return true;
  }

  template <typename U>
  bool unsigned_int(U& out, std::string_view expected) {
    std::string_view text;
    if (!integer_text(text, expected)) return false;
    U v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // Refuses a minus sign, a value too large for U and text not fully consumed. Reading 300 into
    // a uint8_t ends here with "invalid value: integer `300`, expected u8", and out is left
    // untouched.
    if (text[0] == '-' || r.ec != std::errc() || r.ptr != text.data() + text.size())
      return fail_here(fmt::format("invalid value: integer `{}`, expected {}", text, expected));
    out = v;
    return true;
  }

  bool u128(unsigned __int128& out) {
    std::string_view text;
    if (!integer_text(text, "u128")) return false;
    auto bad = [&] { return fail_here(fmt::format("invalid value: integer `{}`, expected u128", text)); };
    if (text[0] == '-') return bad();
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 r = 0;
    for (char c : text) {
      unsigned d = static_cast<unsigned>(c - '0');
      // Tests before multiplying, since the product could wrap. With a limit of 255 the same test
      // would work like this: for r = 25 and d = 6, (255 - 6) / 10 is 24, so 256 is refused; for d
      // = 5 it is 25, so 255 passes.
      if (r > (max - d) / 10) return bad();
      r = r * 10 + d;
    }
    out = r;
    return true;
  }

  bool i64(int64_t& out) {
    std::string_view text;
    if (!integer_text(text, "i64")) return false;
    int64_t v = 0;
    // Parses into a signed type, so a leading minus is accepted here, unlike in unsigned_int.
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc()) return fail_here(fmt::format("invalid value: integer `{}`, expected i64", text));
    out = v;
    return true;
  }

  bool f64(double& out) {
    // Any JSON number will do, so 60 is read as well as 60.0.
    if (peek() != Token::Number) return invalid_type("f64");
    std::string_view text;
    bool is_int;
    return number(text, is_int) && finite_double(text, out);
  }

  bool boolean_value(bool& out) {
    if (peek() != Token::Bool) return invalid_type("a boolean");
    return boolean(out);
  }

  bool string_value(std::string& out) {
    if (peek() != Token::String) return invalid_type("a string");
    std::string tmp;
    std::string_view v;
    if (!string(tmp, v)) return false;
    // The lexer returns a view either into tmp or into the source text. When it points at tmp the
    // string can be moved without a copy; otherwise the characters must be copied, because out has
    // to own them.
    if (v.data() == tmp.data())
      out = std::move(tmp);
    else
      out.assign(v);
    return true;
  }

  template <typename E, size_t N>
  bool enum_value(E& out, const std::array<std::string_view, N>& names) {
    if (peek() != Token::String) return invalid_type("variant identifier");
    std::string tmp;
    std::string_view v;
    if (!string(tmp, v)) return false;
    if (auto e = lookup<E>(names, v)) {
      out = *e;
      return true;
    }
    // The list of names is built only on failure. For the colour table, "red" gives "unknown
    // variant `red`, expected one of `white`, `black`".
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
    // Plain strings take the usual path; the code below deals with the map form alone.
    if (peek() != Token::Object) return enum_value(out, names);
    ++i_;
    // Checked before enum_value so that an empty object is reported as lacking a variant name and
    // not as a type error.
    if (peek() != Token::String) return fail_peek("expected a variant name");
    if (!enum_value(out, names) || !colon()) return false;
    if (peek() != Token::Null) return invalid_type("unit variant");
    if (!literal("null")) return false;
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("an object");
    // Exactly one key is allowed, so a comma after the null fails here as well.
    if (s_[i_] != '}') return fail_peek("expected `}`");
    ++i_;
    return true;
  }

  // A sequence whose items `item(index)` reads; `count` is how many there were.
  template <typename F>
  bool sequence(F&& item, size_t& count) {
    if (peek() != Token::Array) return invalid_type("a sequence");
    count = 0;
    // item gets the zero-based index and count is raised before it runs, so after a full read
    // count is the number of items.
    return items([&] { return item(count++); });
  }

  bool string_list(std::vector<std::string>& out) {
    // Clears old contents, so reading into a used vector replaces the list and does not add to it.
    out.clear();
    size_t count;
    return sequence(
        [&](size_t) {
          std::string item;
          if (!string_value(item)) return false;
          out.push_back(std::move(item));
          return true;
        },
        count);
  }

  // An optional field: null is absent, otherwise the inner reader.
  template <typename T, typename F>
  bool optional(std::optional<T>& out, F&& inner) {
    if (peek() == Token::Null) {
      // An explicit null wipes an earlier value, whereas a key that is absent altogether leaves
      // the field alone.
      out.reset();
      return literal("null");
    }
    // Filled in place: a failure drops the whole record anyway.
    return inner(out.emplace());
  }

  template <typename T, typename F>
  bool optional(BoxedOptional<T>& out, F&& inner) {
    // The declared type of the field picks between this overload and the one above, so the calling
    // code looks the same for both.
    if (peek() == Token::Null) {
      out.reset();
      return literal("null");
    }
    return inner(out.emplace());
  }

  // Walks one object whose known keys are `names`: calls `field(index)` with
  // the cursor on the value of a known key, skips unknown keys, refuses a
  // known key named twice, then checks that every key of `required` was seen.
  template <size_t N, typename F>
  bool object(std::string_view struct_name, const std::array<std::string_view, N>& names, uint64_t required,
              F&& field, int depth) {
    // seen and required hold one bit per key in 64 bits; the largest table here has 29.
    static_assert(N <= 64);
    if (depth > 128) return fail_peek("recursion limit exceeded");
    if (peek() != Token::Object) return invalid_type(fmt::format("struct {}", struct_name));
    uint64_t seen = 0;
    // N means that the current key is unknown. The two lambdas share idx: the first sets it from
    // the key and the second uses it for the value. A nested object has its own copy, since these
    // are locals of the call.
    size_t idx = N;
    size_t expect = 0;  // the writer's order makes the next key almost always this one
    bool ok = members(
        [&](std::string_view key) {
          idx = N;
          for (size_t step = 0; step < N; ++step) {
            // Starts at the expected key and wraps round. With 29 names and expect 27, step 0
            // tries 27, step 1 tries 28 and step 2 tries 27 + 2 - 29 = 0. After prompt_text at 3,
            // a record that omits the next three keys finds duration_ms at 7 on the fourth try.
            size_t k = expect + step < N ? expect + step : expect + step - N;
            if (names[k].size() == key.size() && std::memcmp(names[k].data(), key.data(), key.size()) == 0) {
              idx = k;
              expect = k + 1 < N ? k + 1 : 0;
              break;
            }
          }
          // The range test comes first because an unknown key has no bit. Unknown keys may
          // therefore repeat, while a known key may not, even if its first value was null.
          if (idx < N && (seen & (uint64_t{1} << idx)))
            return fail_here(fmt::format("duplicate field `{}`", names[idx]));
          return true;
        },
        [&] {
          // Unknown keys are skipped with their syntax checked, so records with extra fields can
          // still be read.
          if (idx == N) return skip(depth + 1);
          seen |= uint64_t{1} << idx;
          return field(idx);
        });
    if (!ok) return false;
    uint64_t missing = required & ~seen;
    if (missing) {
      // The lowest set bit is the earliest missing key in the table. If a poker decision lacks
      // strategy_version (6) and confidence (15), the error names strategy_version. The builtin is
      // undefined for zero, so the test above is needed.
      size_t first = static_cast<size_t>(__builtin_ctzll(missing));
      return fail_here(fmt::format("missing field `{}`", names[first]));
    }
    return true;
  }
};

// In each key table the position is both the case number in the matching reader and the bit in its
// required mask. Inserting a key in the middle shifts both for all later ones.
constexpr std::array<std::string_view, 4> kCharStatsKeys = {"correct", "incorrect", "extra", "missed"};
constexpr std::array<std::string_view, 4> kLineageKeys = {"lineage_id", "attempt_id", "retry_index",
                                                          "revealed_before_attempt"};
constexpr std::array<std::string_view, 16> kDecisionKeys = {
    "mode",           "street",           "position",        "quality_band",
    "content_id",     "retry_lineage",    "strategy_version", "method",
    "recommended_action", "acceptable_actions", "selected_action", "selected_amount_kind",
    "selected_amount_chips", "grade",     "regret_points",   "confidence"};
constexpr std::array<std::string_view, 29> kResultKeys = {
    "ts_unix",     "activity",          "prompt_id",     "prompt_text",        "answer_text",
    "difficulty",  "local_only",        "duration_ms",   "chars",              "keypresses",
    "errors",      "attempts",          "score",         "wpm",                "raw_wpm",
    "accuracy",    "backspaces",        "typing_char_stats", "pace_consistency", "chess_mode",
    "chess_outcome", "chess_player_color", "chess_ply",  "chess_bot_level",    "chess_moves",
    "chess_terminal_reason", "poker_decision", "completed", "success"};

constexpr uint64_t bit(size_t k) { return uint64_t{1} << k; }

bool read_char_stats(Reader& r, typing::TypingCharStats& out, int depth) {
  // Two forms are accepted, an object with named counters or a plain array: [90,3,1,0] gives
  // correct 90, incorrect 3, extra 1 and missed 0.
  if (r.peek() == Token::Array) {
    // The four counters in field order.
    uint64_t* fields[] = {&out.correct, &out.incorrect, &out.extra, &out.missed};
    size_t count = 0;
    if (!r.sequence(
            [&](size_t k) {
              // Has to run before the pointer table is indexed, since a fifth item would read past
              // its end. It stops at that item, so the length in the message is fixed at 5.
              if (k >= 4) return r.fail_peek("invalid length 5, expected struct TypingCharStats with 4 elements");
              return r.unsigned_int(*fields[k], "u64");
            },
            count))
      return false;
    // Longer arrays have already failed above, so this catches the shorter ones.
    if (count != 4)
      return r.fail_here(fmt::format("invalid length {}, expected struct TypingCharStats with 4 elements", count));
    return true;
  }
  // The mask 0b1111 makes all four counters required in the object form too.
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
  // A lineage is all or nothing: the four fields are required whenever the object is present.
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

bool read_decision(Reader& r, PokerDecisionRecord& out, int depth) {
  // Wraps the plain string reader so that null is accepted, for the fields declared optional.
  auto opt_str = [&](std::optional<std::string>& f) {
    return r.optional(f, [&](std::string& v) { return r.string_value(v); });
  };
  // The required bits are strategy_version, method, recommended_action, acceptable_actions and
  // confidence, the same five that write_decision writes unconditionally.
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
  // Only ts_unix is required, so {"ts_unix":5} is a valid record and every other field keeps what
  // out held before the call.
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
            // difficulty uses the reader that also takes the map form; the other enums must be
            // plain strings.
            return r.optional(out.difficulty,
                              [&](typing::Difficulty& v) { return r.unit_enum_value(v, typing::kDifficultyNames); });
          case 6: return r.boolean_value(out.local_only);
          // Needs its own reader because the duration is a 128-bit value, matching u128_text on
          // the writing side.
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
          default: return r.boolean_value(out.success);
        }
      },
      0);
}

}  // namespace

Status ActivityResult::read_json(std::string_view text, ActivityResult& into) {
  // Keys absent from the text leave the fields of into unchanged, so pass a freshly built record
  // unless old values are meant to show through. After an error its contents should not be used.
  Reader r(text);
  if (!read_result(r, into)) return std::unexpected(r.take_error());
  // Without this test, {"ts_unix":1}{"ts_unix":2} would be accepted as the first object and the
  // rest silently lost.
  if (!r.at_end()) {
    r.fail_at("trailing characters", r.pos() + 1);
    return std::unexpected(r.take_error());
  }
  return {};
}

Result<ActivityResult> ActivityResult::from_json(std::string_view text) {
  // Starts from a new record, so absent fields get their initial values, and a partly filled one
  // is dropped when reading fails.
  ActivityResult out;
  KY_TRY_VOID(read_json(text, out));
  return out;
}

}  // namespace kelpyard::activity
