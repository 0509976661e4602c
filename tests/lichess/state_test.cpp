/*
 * Pins the rules for Lichess game state: which texts are accepted, which records are valid, how a
 * record looks as JSON and how a scope is found in the environment. Two builders supply the
 * starting points, a new game and a finished one; the validation table changes one of them per
 * row, and the file tests encode them and then edit the JSON. Errors are compared as whole
 * messages, so rewording one breaks these tests. The scope tests change process-wide state, the
 * environment variables and in one case the working directory.
 */
#include "lichess/state.h"

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/json.h"
#include "hooks/event_file.h"
#include "support/scratch.h"

using namespace kelpyard::lichess_state;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

namespace {

// Sets only the scope id. The session and correlation ids stay absent, which
// FreshGameIsWrittenExactly relies on when it expects null for both.
LichessScope scope(std::string id = "proj-1") {
  LichessScope s;
  s.scope_id = std::move(id);
  return s;
}

// Uses EXPECT because the ASSERT macros return without a value and so can't be used in a function
// that returns a record. The start time of 1000 is the base for the durations in closed_game.
LichessGameRecord fresh() {
  auto r = LichessGameRecord::create(scope(), 3, LichessRequestedColor::White, 1000);
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

// A fully closed game whose result has been recorded: every optional part present.
LichessGameRecord closed_game() {
  // Starts from a valid new game and fills in the rest. Several values are tied together, so
  // changing one here means changing its partners, or validate() refuses the record and the closed
  // rows of the invariant table fail for the wrong reason.
  LichessGameRecord r = fresh();
  r.scope.session_id = "sess-1";
  r.scope.correlation_id = "corr:1";
  r.game_id = "AbCd1234";
  r.assigned_color = LichessAssignedColor::White;
  r.remote_status = "mate";
  r.moves = {"e2e4", "e7e5", "d1h5", "b8c6", "f1c4", "g8f6", "h5f7"};
  r.worker_generation = 9;
  // A closed safe exit needs a closed game and a terminal result, and a terminal result in turn
  // can't go with a safe exit of None. These two dispositions and the result therefore have to be
  // set together.
  r.disposition = LichessDisposition::Closed;
  r.safe_exit_disposition = LichessSafeExitDisposition::Closed;
  r.safe_exit_action = LichessSafeExitAction::Resign;
  // The result repeats the game id, status, moves and player colour of the record around it.
  // Validation compares the two copies, so both must hold the same values.
  LichessTerminalResult t;
  t.game_id = "AbCd1234";
  t.player_color = LichessAssignedColor::White;
  t.winner = LichessAssignedColor::White;
  t.outcome = LichessTerminalOutcome::PlayerWin;
  t.reason = LichessTerminalReason::Checkmate;
  t.remote_status = "mate";
  t.moves = r.moves;
  // The number of half-moves, which must equal the length of the move list: the seven entries
  // above give 7, and the invariant table shows that 6 is refused.
  t.ply = 7;
  t.completed_at_unix_ms = 61000;
  // Completion less start: 61000 - 1000 = 60000.
  t.duration_ms = 60000;
  r.terminal_result = t;
  r.result_recorded = true;
  // The receipt may not be earlier than completion. Equal times, as here, are the earliest that
  // pass; 60999 would fail.
  r.result_recorded_at_unix_ms = 61000;
  r.updated_at_unix_ms = 61000;
  return r;
}

// Turns success into "ok", so that one comparison serves rows that pass and rows that fail, and a
// mismatch prints the actual message.
std::string error_of(const kelpyard::Status& s) { return s ? std::string("ok") : s.error().message(); }

}  // namespace

// An identifier has 1 to 128 characters. Letters, digits and the marks - . : _ pass, while
// slashes, blanks, newlines and non-ASCII bytes don't. The slash matters because scope ids become
// file names in the store.
TEST(LichessTextRules, Identifiers) {
  EXPECT_TRUE(is_identifier("a"));
  EXPECT_TRUE(is_identifier("Game-1.2:3_x"));
  EXPECT_TRUE(is_identifier(std::string(128, 'a')));
  // 129 is one past the longest length allowed; the 128 above is the longest that passes.
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a/b"), std::string("a b"),
                          std::string("caf\xc3\xa9"), std::string("a\nb")})
    EXPECT_FALSE(is_identifier(bad)) << bad;
  // The required form doesn't trim: a leading blank is an error here, while the optional form in
  // the next test strips it. The first argument becomes the noun in the message.
  EXPECT_EQ(error_of(required_identifier("game", " a")), "persisted Lichess game identifier is invalid");
}

// The return value has two layers: the outer result carries an error, the inner optional says
// whether there is an identifier. The single star below unwraps only the outer one, so a blank
// text is a success that holds nothing.
TEST(LichessTextRules, OptionalIdentifierTrimsAndDropsBlanks) {
  EXPECT_EQ(*optional_identifier("session", std::nullopt), std::nullopt);
  EXPECT_EQ(*optional_identifier("session", std::string("  \t")), std::nullopt);
  EXPECT_EQ(*optional_identifier("session", std::string("  s-1 ")), "s-1");
  // Trimming removes blanks at the ends only. The inner one survives and makes the identifier
  // invalid, which is an error and not the same as absent.
  auto bad = optional_identifier("session", std::string("a b"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "persisted Lichess session identifier is invalid");
}

TEST(LichessTextRules, UciMovesAndStatuses) {
  // Only the form is checked, since no board position is passed in: two squares from a1 to h8,
  // then at most one promotion letter in lower case.
  for (auto ok : {"e7e8q", "a1h8", "h2h1n", "b7b8r"}) EXPECT_TRUE(is_uci_move_text(ok)) << ok;
  // Each text breaks one part of the form: an upper-case promotion, a check mark, file i, a
  // missing rank, rank 9, a sixth character, and promotion to a king.
  for (auto bad : {"e7e8Q", "e2e4+", "i2i4", "e2e", "e2e9", "e2e4qq", "e7e8k"}) EXPECT_FALSE(is_uci_move_text(bad)) << bad;

  EXPECT_TRUE(is_remote_status_text("not_started"));
  // The limit is 64, half that of an identifier, and the dot and colon that identifiers allow are
  // refused here.
  EXPECT_TRUE(is_remote_status_text(std::string(64, 'x')));
  for (std::string bad : {std::string(), std::string(65, 'x'), std::string("a.b"), std::string("a:b"), std::string("a b")})
    EXPECT_FALSE(is_remote_status_text(bad)) << bad;

  // Every status after "started" ends the game, names not known today too.
  for (auto closed : {"mate", " Resign ", "OUTOFTIME", "variantEnd", "nostart", "cheat", "unknownFinish",
                      "insufficientMaterialClaim", "mated"})
    EXPECT_TRUE(remote_status_is_closed(closed)) << closed;
  // The open statuses are the ones listed, compared after trimming and without regard to case, and
  // everything else counts as closed. A blank text is open, so a status that hasn't been received
  // doesn't end a game.
  for (auto open : {"", "  ", "started", "created", "not_started", " Started "})
    EXPECT_FALSE(remote_status_is_closed(open)) << open;
}

// The scope is what remains of the last path component once the "codex-" prefix and the ".tsv"
// ending are removed. The ending may be missing, the prefix may not, and the remainder must be a
// valid identifier, so an empty one or one with a blank gives no scope.
TEST(LichessTextRules, ScopeFromEventFile) {
  EXPECT_EQ(scope_from_event_file("/x/events/codex-0123456789abcdef.tsv"), "0123456789abcdef");
  EXPECT_EQ(scope_from_event_file("codex-abc"), "abc");
  EXPECT_EQ(scope_from_event_file("/x/claude-abc.tsv"), std::nullopt);
  EXPECT_EQ(scope_from_event_file("/x/codex-.tsv"), std::nullopt);
  EXPECT_EQ(scope_from_event_file("/x/codex-a b.tsv"), std::nullopt);
  EXPECT_EQ(scope_from_event_file("/"), std::nullopt);
}

TEST(LichessRecord, NewGameAndLevels) {
  LichessGameRecord r = fresh();
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.remote_status, "not_started");
  EXPECT_EQ(r.disposition, LichessDisposition::Active);
  EXPECT_EQ(r.started_at_unix_ms, 1000u);
  EXPECT_EQ(r.updated_at_unix_ms, 1000u);
  // One expectation covers four optionals: the expression is true as soon as one of them holds a
  // value.
  EXPECT_FALSE(r.game_id || r.terminal_result || r.pending_uci || r.next_retry_unix_ms);
  // Levels run from 1 to 8. The loop takes the nearest values outside, and 8 is accepted just
  // below.
  for (uint8_t level : {0, 9}) {
    auto bad = LichessGameRecord::create(scope(), level, LichessRequestedColor::Random, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "persisted Lichess level is invalid");
  }
  EXPECT_TRUE(LichessGameRecord::create(scope(), 8, LichessRequestedColor::Random, 1));
  // Makes sure the finished game is valid before it is changed. The next test depends on this,
  // because an already invalid base could report some other error in its closed rows.
  EXPECT_EQ(error_of(closed_game().validate()), "ok");
}

// Each row breaks one rule, or shows a neighbouring state that is still allowed, and names the
// message that validate() must give. Where one change would also upset a second rule, the row
// adjusts both sides. Clearing the colour, for example, is done in the result and in the game, so
// that the winner rule is tested and not the mismatch between the two.
TEST(LichessRecord, EveryInvariantInOrder) {
  using R = LichessGameRecord;
  // One row of the table.
  struct Case {
    // Printed when the row fails. All rows share one EXPECT, so without it the failing one
    // couldn't be told apart.
    const char* what;
    bool closed;  // starts from the closed game, else from a fresh one
    // A std::function rather than a plain function pointer, because some rows capture the helper
    // below.
    std::function<void(R&)> change;
    // A null pointer means that the changed record must still be valid.
    const char* error;
  };
  // A waiting move is kept while a game is offline or in retry, but a closed game must not hold
  // one. The rows that use this helper set the disposition themselves. It is captured by
  // reference, so it has to live as long as the table.
  auto pending = [](R& r) { r.pending_uci = "e2e4"; };
  // The duration rows follow one rule: completion less start, but not below 0. With 61000 and 1000
  // that is 60000, so 59999 fails. A completion at 500, before the start at 1000, requires 0, and
  // 1 fails. A start of 0 switches the comparison off, which is why 7 passes there. The receipt
  // rows ask for the flag and its time together, or neither.
  const std::vector<Case> cases = {
      {"version", false, [](R& r) { r.version = 2; }, "persisted Lichess state uses an unsupported schema version"},
      {"scope", false, [](R& r) { r.scope.scope_id = "a/b"; }, "persisted Lichess scope identifier is invalid"},
      {"empty scope", false, [](R& r) { r.scope.scope_id = ""; }, "persisted Lichess scope identifier is invalid"},
      {"blank session passes", false, [](R& r) { r.scope.session_id = "  "; }, nullptr},
      {"session", false, [](R& r) { r.scope.session_id = "a b"; }, "persisted Lichess session identifier is invalid"},
      {"correlation", false, [](R& r) { r.scope.correlation_id = "a/b"; },
       "persisted Lichess correlation identifier is invalid"},
      {"level", false, [](R& r) { r.level = 0; }, "persisted Lichess level is invalid"},
      {"game id", false, [](R& r) { r.game_id = "a b"; }, "persisted Lichess game identifier is invalid"},
      {"remote status", false, [](R& r) { r.remote_status = "a.b"; }, "persisted Lichess remote status is invalid"},
      {"move", false, [](R& r) { r.moves = {"e2e4", "e7e8Q"}; }, "persisted Lichess move is invalid"},
      {"pending move", false, [](R& r) { r.pending_uci = "e2e"; }, "persisted Lichess move is invalid"},
      {"submitted without a move", false, [](R& r) { r.pending_uci_submitted = true; },
       "persisted Lichess pending-move state is invalid"},
      {"active with a retry time", false, [](R& r) { r.next_retry_unix_ms = 5; },
       "persisted Lichess retry timestamp is unexpected"},
      {"offline with a pending move", false, [&](R& r) { r.disposition = LichessDisposition::Offline; pending(r); },
       nullptr},
      {"retry without a time", false, [](R& r) { r.disposition = LichessDisposition::Retry; },
       "persisted Lichess retry state is incomplete"},
      {"retry with a time and a move", false,
       [&](R& r) { r.disposition = LichessDisposition::Retry; r.next_retry_unix_ms = 5; pending(r); }, nullptr},
      {"closed with a retry time", false,
       [](R& r) { r.disposition = LichessDisposition::Closed; r.next_retry_unix_ms = 5; },
       "persisted Lichess retry timestamp is unexpected"},
      {"closed with a pending move", false, [&](R& r) { r.disposition = LichessDisposition::Closed; pending(r); },
       "closed Lichess state cannot retain a pending move"},
      {"retained with an action", false,
       [](R& r) { r.safe_exit_disposition = LichessSafeExitDisposition::Retained; r.safe_exit_action = LichessSafeExitAction::Abort; },
       "persisted Lichess safe-exit state has an unexpected action"},
      {"pending exit without an action", false,
       [](R& r) { r.safe_exit_disposition = LichessSafeExitDisposition::RequestPending; },
       "persisted Lichess safe-exit state is incomplete"},
      {"awaiting with an action", false,
       [](R& r) { r.safe_exit_disposition = LichessSafeExitDisposition::AwaitingTerminal; r.safe_exit_action = LichessSafeExitAction::Resign; },
       nullptr},
      {"closed exit of an open game", false, [](R& r) { r.safe_exit_disposition = LichessSafeExitDisposition::Closed; },
       "persisted Lichess safe-exit state is inconsistent"},
      {"closed exit without a result", false,
       [](R& r) { r.disposition = LichessDisposition::Closed; r.safe_exit_disposition = LichessSafeExitDisposition::Closed; },
       "persisted Lichess closed safe-exit state has no terminal result"},
      {"receipt without a result", false, [](R& r) { r.result_recorded = true; },
       "persisted Lichess result receipt has no terminal result"},
      {"receipt time without a result", false, [](R& r) { r.result_recorded_at_unix_ms = 5; },
       "persisted Lichess result receipt is incomplete"},
      {"closed exit without an action", true, [](R& r) { r.safe_exit_action.reset(); }, nullptr},
      {"result game id", true, [](R& r) { r.terminal_result->game_id = "a b"; },
       "persisted Lichess game identifier is invalid"},
      {"result status", true, [](R& r) { r.terminal_result->remote_status = "a:b"; },
       "persisted Lichess remote status is invalid"},
      {"result not terminal", true, [](R& r) { r.remote_status = r.terminal_result->remote_status = "started"; },
       "persisted Lichess terminal result is not terminal"},
      {"result move", true, [](R& r) { r.terminal_result->moves.back() = "h5f7+"; }, "persisted Lichess move is invalid"},
      {"ply", true, [](R& r) { r.terminal_result->ply = 6; }, "persisted Lichess terminal ply is invalid"},
      {"win for the other side", true, [](R& r) { r.terminal_result->winner = LichessAssignedColor::Black; },
       "persisted Lichess winner mapping is invalid"},
      {"win without a colour", true,
       [](R& r) { r.terminal_result->player_color.reset(); r.assigned_color.reset(); },
       "persisted Lichess winner mapping is invalid"},
      {"loss to the same side", true,
       [](R& r) { r.terminal_result->outcome = LichessTerminalOutcome::PlayerLoss; },
       "persisted Lichess winner mapping is invalid"},
      {"draw with a winner", true, [](R& r) { r.terminal_result->outcome = LichessTerminalOutcome::Draw; }, nullptr},
      {"another game", true, [](R& r) { r.terminal_result->game_id = "Other123"; },
       "persisted Lichess terminal result does not match its game state"},
      {"no game id", true, [](R& r) { r.game_id.reset(); },
       "persisted Lichess terminal result does not match its game state"},
      {"other status", true, [](R& r) { r.remote_status = "resign"; },
       "persisted Lichess terminal result does not match its game state"},
      {"other moves", true, [](R& r) { r.moves.pop_back(); },
       "persisted Lichess terminal result does not match its game state"},
      {"other colour", true, [](R& r) { r.assigned_color = LichessAssignedColor::Black; },
       "persisted Lichess terminal result does not match its game state"},
      {"no safe exit", true, [](R& r) { r.safe_exit_disposition = LichessSafeExitDisposition::None; r.safe_exit_action.reset(); },
       "persisted Lichess terminal result does not match its game state"},
      {"duration", true, [](R& r) { r.terminal_result->duration_ms = 59999; },
       "persisted Lichess terminal duration is inconsistent"},
      {"completed before the start: 0", true,
       [](R& r) { r.started_at_unix_ms = 1000; r.terminal_result->completed_at_unix_ms = 500; r.terminal_result->duration_ms = 0; r.result_recorded_at_unix_ms = 500; },
       nullptr},
      {"completed before the start: not 0", true,
       [](R& r) { r.terminal_result->completed_at_unix_ms = 500; r.terminal_result->duration_ms = 1; r.result_recorded_at_unix_ms = 500; },
       "persisted Lichess terminal duration is inconsistent"},
      {"no start: any duration", true, [](R& r) { r.started_at_unix_ms = 0; r.terminal_result->duration_ms = 7; }, nullptr},
      {"recorded without a time", true, [](R& r) { r.result_recorded_at_unix_ms.reset(); },
       "persisted Lichess result receipt is incomplete"},
      {"time without recorded", true, [](R& r) { r.result_recorded = false; },
       "persisted Lichess result receipt is incomplete"},
      {"receipt before completion", true, [](R& r) { r.result_recorded_at_unix_ms = 60999; },
       "persisted Lichess result receipt predates completion"},
      {"receipt at completion", true, [](R& r) { r.result_recorded_at_unix_ms = 61000; }, nullptr},
      {"not recorded yet", true, [](R& r) { r.result_recorded = false; r.result_recorded_at_unix_ms.reset(); }, nullptr},
  };
  for (const auto& c : cases) {
    // Builds a new record for each row, so that no change carries over to the next.
    R r = c.closed ? closed_game() : fresh();
    c.change(r);
    // The left side is a std::string, so the text is compared and not the pointers.
    EXPECT_EQ(error_of(r.validate()), c.error ? c.error : "ok") << c.what;
  }
}

TEST(LichessRecordFile, ClosedGameRoundTripsWithEveryKeyInOrder) {
  LichessGameRecord r = closed_game();
  auto text = encode_record(r);
  ASSERT_TRUE(text);
  // The encoded text ends at the closing brace with no newline after it.
  EXPECT_NE(text->back(), '\n');
  auto back = decode_record(*text);
  ASSERT_TRUE(back) << back.error().message();
  // Compares whole records, so a field that is written but not read back, or the reverse, shows up
  // here. The finished game suits this best because its optional parts are filled, apart from the
  // pending move and the retry time.
  EXPECT_EQ(*back, r);

  // Parses into a document that keeps the keys in the order they were written, which is what the
  // two lists below compare.
  auto doc = kelpyard::json::parse_ordered(*text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  // The order is part of what is tested, not just the set of names: a new or moved field in the
  // encoder needs the same change in this list.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "version", "scope", "game_id", "level", "requested_color", "assigned_color", "remote_status",
                      "moves", "pending_uci", "pending_uci_submitted", "worker_generation", "disposition",
                      "retry_attempt", "next_retry_unix_ms", "started_at_unix_ms", "safe_exit_disposition",
                      "safe_exit_action", "terminal_result", "result_recorded", "result_recorded_at_unix_ms",
                      "updated_at_unix_ms"}));
  std::vector<std::string> terminal_keys;
  for (auto it = (*doc)["terminal_result"].begin(); it != (*doc)["terminal_result"].end(); ++it)
    terminal_keys.push_back(it.key());
  // The nested result has its own order, with the duration before the completion time.
  EXPECT_EQ(terminal_keys, (std::vector<std::string>{"game_id", "player_color", "winner", "outcome", "reason",
                                                     "remote_status", "moves", "ply", "duration_ms",
                                                     "completed_at_unix_ms"}));
  // Enum values are stored as lower-case words joined by underscores. Decoding is strict about
  // this: StrictReading shows "Active" being refused.
  EXPECT_EQ((*doc)["safe_exit_disposition"], "closed");
  EXPECT_EQ((*doc)["terminal_result"]["outcome"], "player_win");
}

TEST(LichessRecordFile, FreshGameIsWrittenExactly) {
  auto r = LichessGameRecord::create(scope("abc"), 8, LichessRequestedColor::Random, 42);
  ASSERT_TRUE(r);
  // Pins the exact bytes, including the two-space indent. Absent values are written as null
  // instead of being left out, and an empty move list stays on one line. The creation time 42
  // appears twice because a new game starts with its update time equal to its start time.
  EXPECT_EQ(*encode_record(*r),
            "{\n"
            "  \"version\": 1,\n"
            "  \"scope\": {\n"
            "    \"scope_id\": \"abc\",\n"
            "    \"session_id\": null,\n"
            "    \"correlation_id\": null\n"
            "  },\n"
            "  \"game_id\": null,\n"
            "  \"level\": 8,\n"
            "  \"requested_color\": \"random\",\n"
            "  \"assigned_color\": null,\n"
            "  \"remote_status\": \"not_started\",\n"
            "  \"moves\": [],\n"
            "  \"pending_uci\": null,\n"
            "  \"pending_uci_submitted\": false,\n"
            "  \"worker_generation\": 0,\n"
            "  \"disposition\": \"active\",\n"
            "  \"retry_attempt\": 0,\n"
            "  \"next_retry_unix_ms\": null,\n"
            "  \"started_at_unix_ms\": 42,\n"
            "  \"safe_exit_disposition\": \"none\",\n"
            "  \"safe_exit_action\": null,\n"
            "  \"terminal_result\": null,\n"
            "  \"result_recorded\": false,\n"
            "  \"result_recorded_at_unix_ms\": null,\n"
            "  \"updated_at_unix_ms\": 42\n"
            "}");
}

// Decoding has two messages. A text that parses as JSON but lacks the integer version 1 gives the
// version error; the other rows here, from broken syntax to unknown keys and wrong types, give the
// malformed error.
TEST(LichessRecordFile, StrictReading) {
  const std::string good = *encode_record(closed_game());
  // Parses the good text afresh on each call, so that every row holds exactly one deviation from a
  // valid file.
  auto edit = [&](const std::function<void(kelpyard::json::Ordered&)>& change) {
    auto doc = *kelpyard::json::parse_ordered(good);
    change(doc);
    return kelpyard::json::dump_pretty(doc);
  };
  const std::string version = "persisted Lichess state uses an unsupported schema version";
  const std::string malformed = "persisted Lichess state is malformed";
  struct Case {
    const char* what;
    std::string text;
    // Refers to one of the two strings declared above, which must therefore outlive the table.
    const std::string& error;
  };
  // The version is judged before the rest: "[1]" is valid JSON without a version and gets the
  // version error, while "{" doesn't parse and is malformed. The number 1.0 and the string "1"
  // don't count as 1. The numeric rows sit just outside their ranges: 256 is one past the largest
  // 8-bit value, and 4294967296 is 2 to the power of 32, one past the largest 32-bit value.
  const std::vector<Case> cases = {
      {"version 2", edit([](auto& d) { d["version"] = 2; }), version},
      {"version string", edit([](auto& d) { d["version"] = "1"; }), version},
      {"version float", edit([](auto& d) { d["version"] = 1.0; }), version},
      {"no version", edit([](auto& d) { d.erase("version"); }), version},
      {"not an object", "[1]", version},
      {"not JSON", "{", malformed},
      {"trailing text", good + " x", malformed},
      {"extra key", edit([](auto& d) { d["extra"] = 1; }), malformed},
      {"extra scope key", edit([](auto& d) { d["scope"]["extra"] = 1; }), malformed},
      {"extra result key", edit([](auto& d) { d["terminal_result"]["extra"] = 1; }), malformed},
      {"repeated key", "{\"version\":1,\"version\":1}", malformed},
      {"no updated_at", edit([](auto& d) { d.erase("updated_at_unix_ms"); }), malformed},
      {"null required", edit([](auto& d) { d["moves"] = nullptr; }), malformed},
      {"null with default", edit([](auto& d) { d["result_recorded"] = nullptr; }), malformed},
      {"level out of range", edit([](auto& d) { d["level"] = 256; }), malformed},
      {"negative", edit([](auto& d) { d["worker_generation"] = -1; }), malformed},
      {"retry attempt past u32", edit([](auto& d) { d["retry_attempt"] = 4294967296ull; }), malformed},
      {"unknown enum", edit([](auto& d) { d["disposition"] = "Active"; }), malformed},
      {"wrong type", edit([](auto& d) { d["pending_uci_submitted"] = 0; }), malformed},
      {"scope not an object", edit([](auto& d) { d["scope"] = "proj-1"; }), malformed},
  };
  for (const auto& c : cases) {
    auto r = decode_record(c.text);
    // Stops the test at the first text that is accepted by mistake, since the lines below need an
    // error to look at.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    // The error carries no underlying cause, so details from the parser don't reach the caller.
    EXPECT_TRUE(r.error().causes().empty()) << c.what;
  }
}

// These four keys may be absent, and then take a default. That is not true of every key, as a
// missing updated_at_unix_ms is malformed, and it doesn't extend to null: an explicit null for
// result_recorded is refused as well.
TEST(LichessRecordFile, MissingKeysWithDefaults) {
  auto doc = *kelpyard::json::parse_ordered(*encode_record(fresh()));
  doc.erase("started_at_unix_ms");
  doc.erase("safe_exit_disposition");
  doc.erase("result_recorded");
  doc.erase("game_id");
  auto r = decode_record(kelpyard::json::dump_pretty(doc));
  ASSERT_TRUE(r) << r.error().message();
  // Zero stands for an unknown start, and validation then accepts any duration, as the "no start"
  // row above shows.
  EXPECT_EQ(r->started_at_unix_ms, 0u);
  EXPECT_EQ(r->safe_exit_disposition, LichessSafeExitDisposition::None);
  EXPECT_FALSE(r->result_recorded);
  EXPECT_EQ(r->game_id, std::nullopt);
}

class LichessScopeTest : public ::testing::Test {
 protected:
  // Clears the variables that from_environment() reads, so that values in the shell running the
  // tests can't decide the outcome. Each test then sets just what it needs.
  void SetUp() override {
    for (auto name : {"KELPYARD_PROJECT_ID", "KELPYARD_EVENT_FILE", "KELPYARD_SESSION_ID",
                      "KELPYARD_CHILD_CORRELATION_ID"})
      env.unset(name);
  }
  ScopedEnv env;
};

TEST_F(LichessScopeTest, ProjectIdThenEventFileThenStandalone) {
  // Both sources are set, which shows that the project id wins and that the blanks around it are
  // trimmed.
  env.set("KELPYARD_PROJECT_ID", "  proj-1  ");
  env.set("KELPYARD_EVENT_FILE", "/tmp/events/codex-abc.tsv");
  EXPECT_EQ(LichessScope::from_environment()->scope_id, "proj-1");

  env.unset("KELPYARD_PROJECT_ID");
  EXPECT_EQ(LichessScope::from_environment()->scope_id, "abc");

  env.set("KELPYARD_PROJECT_ID", "");  // empty counts as unset
  EXPECT_EQ(LichessScope::from_environment()->scope_id, "abc");

  // The name lacks the "codex-" prefix, so it yields no scope, and with an empty project id only
  // the working directory is left to derive one from.
  env.set("KELPYARD_EVENT_FILE", "/tmp/events/claude-abc.tsv");
  TempDir dir;
  char old[4096];
  // Remembers the current directory, because chdir() affects the whole process and the tests that
  // run after this one.
  ASSERT_TRUE(::getcwd(old, sizeof old));
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  auto standalone = LichessScope::from_environment();
  // Goes back before the result is examined. A failing ASSERT leaves the test at once, and the
  // process would otherwise stay in the temporary directory.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(standalone);
  // The fallback must equal the id that the hooks derive for the same directory, so both arrive at
  // one scope for it.
  EXPECT_EQ(standalone->scope_id, kelpyard::hooks::scoped_project_id("codex", dir.path, "standalone").value());
}

// Blanks are not the same as empty. An empty project id counts as unset and can end in the
// standalone scope, while one made of blanks stops that last fallback: without a usable event file
// the lookup fails.
TEST_F(LichessScopeTest, BlankProjectIdNeedsAnEventFile) {
  env.set("KELPYARD_PROJECT_ID", "   ");
  auto r = LichessScope::from_environment();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Lichess state needs a KelpYard project scope");
  env.set("KELPYARD_EVENT_FILE", "/e/codex-fromfile.tsv");
  EXPECT_EQ(LichessScope::from_environment()->scope_id, "fromfile");
}

TEST_F(LichessScopeTest, SessionAndCorrelationIds) {
  env.set("KELPYARD_PROJECT_ID", "p");
  // A blank session id counts as absent, not as an error.
  env.set("KELPYARD_SESSION_ID", "   ");
  env.set("KELPYARD_CHILD_CORRELATION_ID", " c-1 ");
  auto r = LichessScope::from_environment();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session_id, std::nullopt);
  EXPECT_EQ(r->correlation_id, "c-1");

  // A malformed optional id fails the whole lookup; it isn't dropped in silence.
  env.set("KELPYARD_SESSION_ID", "a b");
  EXPECT_EQ(LichessScope::from_environment().error().message(), "persisted Lichess session identifier is invalid");
  // Restores a valid session id first, so that the scope id is the only thing left to complain
  // about. An invalid project id is an error and doesn't lead on to the standalone scope.
  env.set("KELPYARD_SESSION_ID", "s");
  env.set("KELPYARD_PROJECT_ID", "a/b");
  EXPECT_EQ(LichessScope::from_environment().error().message(), "persisted Lichess scope identifier is invalid");
}

TEST(LichessClock, NowIsUnixMilliseconds) {
  // The bounds are wide but still catch a wrong unit: a present-day time in seconds is about 1.7
  // billion, far below the lower one, and in microseconds it lies far above the upper one.
  uint64_t now = now_unix_ms();
  EXPECT_GT(now, 1'600'000'000'000u);  // after 2020
  EXPECT_LT(now, 32'503'680'000'000u);  // before 3000
}
