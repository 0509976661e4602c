/*
 * Builds one activity session from the content lists and drives it through a common interface,
 * whichever of the four kinds it holds. build_session settles the kind and the item position,
 * picks the item and wraps the new session in the variant. Each key then enters handle_key, which
 * lets a quiz decide for itself and otherwise checks for a finished session, then for a timed-out
 * one, before the key reaches the typing, poker or chess rules. The returned outcome tells the
 * pane what to do next. The other methods ask the session held for its clock, status, progress or
 * item id.
 */
#include "pane/app/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/core.h>

#include "pane/app/keymap.h"
#include "poker/drill.h"
#include "poker/table.h"

namespace kelpyard::pane {

namespace {

using tui::KeyCode;
using tui::KeyEvent;

// Any modifier other than Shift.
bool modified(const KeyEvent& key) {
  // Shift is masked out so that capital letters and shifted symbols still count as plain typing.
  return (key.modifiers.bits() & ~tui::KeyModifiers::shift.bits()) != 0;
}

bool is_either(const KeyEvent& key, char32_t lower) {
  // The capital is found by ASCII offset, so `lower` must be in a..z: 'q' (0x71) becomes 'Q'
  // (0x51).
  return key.is_char(lower) || key.is_char(lower - U'a' + U'A');
}

// Fractions are dropped, so 59.9 s counts as 59 and a 60 s limit is not reached early. A negative
// duration becomes 0 instead of wrapping to a huge unsigned value.
uint64_t whole_seconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : uint64_t(s);
}

SessionKeyOutcome from_quiz(quiz::KeyOutcome o) {
  switch (o) {
    case quiz::KeyOutcome::NotHandled: return SessionKeyOutcome::ignored;
    case quiz::KeyOutcome::Redraw: return SessionKeyOutcome::handled;
    case quiz::KeyOutcome::Answered: return SessionKeyOutcome::finished;
    case quiz::KeyOutcome::Next: return SessionKeyOutcome::next;
    case quiz::KeyOutcome::Retry: return SessionKeyOutcome::retry;
  }
  return SessionKeyOutcome::ignored;
}

// Only puzzle mode uses `puzzle`; the bot and Lichess games are set up from the options alone.
chess_puzzle::ChessSession build_chess(const chess_puzzle::MatePuzzle& puzzle, const ChessOptions& o) {
  switch (o.mode) {
    case cli::ChessModeArg::Bot:
      return chess_puzzle::ChessSession::with_local_bot(o.pieces, o.bot_level);
    case cli::ChessModeArg::LichessAi:
      return chess_puzzle::ChessSession::with_lichess_ai(o.pieces, o.lichess_color, o.lichess_level);
    case cli::ChessModeArg::Puzzle: break;
  }
  return chess_puzzle::ChessSession::with_options(puzzle, ChessMode::puzzle, o.pieces);
}

// Wraps the running index round the list, so index 7 in a list of 5 picks item 2. The empty check
// must come first because the modulo would divide by zero. The pointer refers into the caller's
// list and is valid only as long as that list is.
template <typename T>
Result<const T*> pick(std::span<const T> list, uint64_t index, const char* what) {
  if (list.empty()) return failf("no {} to play: the content list is empty", what);
  return &list[index % list.size()];
}

SessionKeyOutcome typing_key(typing::TypingSession& s, const KeyEvent& key, time::MonoInstant now) {
  // Modified keys are settled here so that a chord is never typed into the prompt; Ctrl+U is the
  // one that acts.
  if (modified(key)) {
    if (key.modifiers.contains(tui::KeyModifiers::ctrl) && is_either(key, U'u')) {
      s.clear_input();
      return SessionKeyOutcome::handled;
    }
    return SessionKeyOutcome::ignored;
  }
  if (key.code == KeyCode::character) {
    s.handle_char_at(key.ch, now);
    // Checked after the character is handled, since that character may be the one that completes
    // the prompt.
    return s.finished() ? SessionKeyOutcome::finished : SessionKeyOutcome::handled;
  }
  if (key.code == KeyCode::backspace) {
    s.backspace();
    return SessionKeyOutcome::handled;
  }
  return SessionKeyOutcome::ignored;
}

// The same key means different things in different states, so the states are tested in a fixed
// order: pending promotion, open move entry, text already in the input, then the bare board. For
// example, 'b' picks a bishop during a promotion but is text in move entry, and 'h' asks for a
// hint on the bare board but is a character once '/' has opened move entry.
SessionKeyOutcome chess_key(chess_puzzle::ChessSession& s, const KeyEvent& key) {
  using chess_puzzle::PieceKind;
  if (modified(key)) return SessionKeyOutcome::ignored;
  const bool enter = key.code == KeyCode::enter;
  const bool is_char = key.code == KeyCode::character;
  auto done = [](bool over) { return over ? SessionKeyOutcome::finished : SessionKeyOutcome::handled; };

  // A pending promotion takes every key: until a piece is chosen or Backspace cancels, no other
  // key reaches the board or the input.
  if (s.view.pending_promotion) {
    if (enter || is_either(key, U'q')) return done(s.choose_promotion(PieceKind::Queen));
    if (is_either(key, U'r')) return done(s.choose_promotion(PieceKind::Rook));
    if (is_either(key, U'b')) return done(s.choose_promotion(PieceKind::Bishop));
    if (is_either(key, U'n')) return done(s.choose_promotion(PieceKind::Knight));
    if (key.code == KeyCode::backspace) {
      s.cancel_promotion();
      return SessionKeyOutcome::handled;
    }
    return SessionKeyOutcome::ignored;
  }
  if (s.view.move_entry) {
    if (key.code == KeyCode::backspace) {
      s.backspace();
      return SessionKeyOutcome::handled;
    }
    if (enter) {
      if (s.input.empty()) return SessionKeyOutcome::ignored;
      s.submit();
      // A submitted move need not end the game, so the session's finished flag is read afterwards
      // to choose the outcome.
      return done(s.finished);
    }
    // '/' closes the entry only while it is empty; after the first character it is passed on as
    // text by the branch below.
    if (key.is_char(U'/') && s.input.empty()) {
      s.cancel_move_entry();
      return SessionKeyOutcome::handled;
    }
    if (is_char) {
      s.handle_char(key.ch);
      return SessionKeyOutcome::handled;
    }
    return SessionKeyOutcome::ignored;
  }
  // Text can be present without move entry being open. Characters then go to that text, so j, k,
  // l, s and Space stop acting as board commands, and the arrows and Tab are ignored until the
  // input is empty again.
  if (!s.input.empty()) {
    if (key.code == KeyCode::backspace) {
      s.backspace();
      return SessionKeyOutcome::handled;
    }
    if (enter) {
      s.submit();
      return done(s.finished);
    }
    if (is_char) {
      s.handle_char(key.ch);
      return SessionKeyOutcome::handled;
    }
    return SessionKeyOutcome::ignored;
  }
  // Board control with nothing typed. Up passes +1 as the second argument and Down -1, and k and j
  // below must keep the same signs.
  switch (key.code) {
    case KeyCode::backspace: s.backspace(); return SessionKeyOutcome::handled;
    case KeyCode::enter: return done(s.select_or_move_cursor());
    case KeyCode::left: s.move_cursor(-1, 0); return SessionKeyOutcome::handled;
    case KeyCode::right: s.move_cursor(1, 0); return SessionKeyOutcome::handled;
    case KeyCode::up: s.move_cursor(0, 1); return SessionKeyOutcome::handled;
    case KeyCode::down: s.move_cursor(0, -1); return SessionKeyOutcome::handled;
    case KeyCode::tab: s.cycle_legal_destination(false); return SessionKeyOutcome::handled;
    case KeyCode::back_tab: s.cycle_legal_destination(true); return SessionKeyOutcome::handled;
    case KeyCode::character: break;
    default: return SessionKeyOutcome::ignored;
  }
  switch (key.ch) {
    case U' ': return done(s.select_or_move_cursor());
    case U'/': s.begin_move_entry(); break;
    case U'?': s.view.help_visible = !s.view.help_visible; break;
    case U'h': case U'H':
      // With a piece selected the key does nothing, yet it still counts as handled.
      if (!s.view.selected) s.cycle_hint();
      break;
    case U'j': case U'J': s.move_cursor(0, -1); break;
    case U'k': case U'K': s.move_cursor(0, 1); break;
    case U'l': case U'L': s.move_cursor(1, 0); break;
    case U's': case U'S': s.cycle_skin(3); break;
    // Characters that are not board commands go to the session as move text.
    default: s.handle_char(key.ch); break;
  }
  return SessionKeyOutcome::handled;
}

}  // namespace

activity::ActivityKind ActivitySession::kind() const {
  // The case numbers are positions in the variant's type list, so reordering that list means
  // changing them too. Chess, at index 2, is covered by the default.
  switch (value.index()) {
    case 0: return activity::ActivityKind::Typing;
    case 1: return activity::ActivityKind::Quiz;
    case 3: return activity::ActivityKind::Poker;
    default: return activity::ActivityKind::Chess;
  }
}

bool& ActivitySession::result_recorded() {
  // The explicit bool& return type matters: a plain auto return would yield a copy of the flag,
  // not the flag that callers write to.
  return std::visit([](auto& s) -> bool& { return s.result_recorded; }, value);
}

bool ActivitySession::result_recorded() const {
  return std::visit([](const auto& s) { return s.result_recorded; }, value);
}

void ActivitySession::pause_for(std::chrono::nanoseconds paused, time::MonoInstant now) {
  if (auto* t = typing()) return t->pause_for(paused, now);
  if (auto* q = quiz()) return q->pause_for(paused, now);
  if (auto* p = poker()) return p->pause_for(paused, now);
  // The three other kinds have returned by now, so chess() is not null. Its clock uses its own
  // duration type, hence the cast, and it takes no `now`.
  chess()->pause_for(std::chrono::duration_cast<chess_puzzle::Clock::duration>(paused));
}

bool ActivitySession::finished() const {
  if (auto* t = typing()) return t->finished();
  if (auto* q = quiz()) return q->answered();
  if (auto* p = poker()) return p->answered();
  return chess()->finished;
}

bool ActivitySession::timed_out(uint64_t limit_seconds, time::MonoInstant now) const {
  // A finished session never turns into a timed-out one, however long it stays on screen.
  if (finished()) return false;
  // The typing clock starts only once started_at is set, so an untouched prompt cannot time out.
  if (auto* t = typing()) return t->started_at && whole_seconds(t->elapsed(now)) >= limit_seconds;
  if (auto* q = quiz()) return whole_seconds(q->elapsed(now)) >= limit_seconds;
  // The tighter of the two limits applies: a 20 s drill under a 60 s limit ends at 20 s.
  if (auto* p = poker())
    return whole_seconds(p->elapsed(now)) >= std::min<uint64_t>(p->drill().target_seconds, limit_seconds);
  const auto* c = chess();
  return c->view.mode == ChessMode::puzzle && whole_seconds(c->elapsed()) >= limit_seconds;
}

SessionKeyOutcome ActivitySession::handle_key(const KeyEvent& key, uint64_t limit_seconds, time::MonoInstant now) {
  // The quiz session carries these rules itself.
  if (auto* q = quiz()) return from_quiz(q->handle_key(key, limit_seconds, now));

  const bool enter = key.code == KeyCode::enter;
  if (finished()) {
    // Enter is tested before the modifier check, so it moves on even when held with Ctrl or Alt.
    if (enter || is_either(key, U'n')) return SessionKeyOutcome::next;
    if (modified(key)) return SessionKeyOutcome::ignored;
    if (auto* c = chess()) {
      if (key.is_char(U'?')) {
        c->view.help_visible = !c->view.help_visible;
        return SessionKeyOutcome::handled;
      }
      if (is_either(key, U'r')) {
        // A Lichess game is handed back to the pane to be started anew, while puzzles and local
        // bot games reset themselves in place and report restarted.
        if (c->view.mode == ChessMode::lichess_ai) return SessionKeyOutcome::retry;
        c->retry();
        return SessionKeyOutcome::restarted;
      }
      return SessionKeyOutcome::ignored;
    }
    return is_either(key, U'r') ? SessionKeyOutcome::retry : SessionKeyOutcome::ignored;
  }
  // Checked before the key is passed on, so an answer that arrives after the limit is not
  // accepted; only next and retry still work.
  if (timed_out(limit_seconds, now)) {
    if (enter || is_either(key, U'n')) return SessionKeyOutcome::next;
    if (is_either(key, U'r')) return SessionKeyOutcome::retry;
    return SessionKeyOutcome::ignored;
  }
  if (auto* t = typing()) return typing_key(*t, key, now);
  if (auto* p = poker()) {
    // The range check protects the narrowing to char below: U+0161 would otherwise be cut to 0x61
    // and be taken for 'a'.
    if (modified(key) || key.code != KeyCode::character || key.ch > 0x7f) return SessionKeyOutcome::ignored;
    return p->submit_shortcut(static_cast<char>(key.ch), now, activity::now_unix()) ? SessionKeyOutcome::finished
                                                                                   : SessionKeyOutcome::ignored;
  }
  return chess_key(*chess(), key);
}

std::string ActivitySession::active_status() const {
  if (typing()) return "Type to start | Esc quits";
  if (quiz()) return "Choose answer | Esc quits";
  if (const auto* p = poker()) {
    return fmt::format("Poker {}: {} | {}", kelpyard::poker::mode_label(p->drill().mode), p->drill().input_hint(),
                       keymap::format_shortcuts(keymap::poker_active()));
  }
  const auto* c = chess();
  // The waiting state is recognised by wording in the hint text, so changing "reply pending" in
  // the chess session would make this fall through to the general line.
  if (c->view.mode == ChessMode::local_bot && c->hint_text().find("reply pending") != std::string::npos)
    return "Bot thinking | input locked | Esc quits";
  if (c->view.mode == ChessMode::lichess_ai) return c->status;
  return "Type move or use board | Esc quits";
}

double ActivitySession::progress() const {
  if (auto* t = typing()) return std::min(1.0, t->progress());
  if (auto* q = quiz()) return q->answered() ? 1.0 : 0.0;
  if (const auto* p = poker()) {
    if (p->answered()) return 1.0;
    const uint64_t limit = p->drill().target_seconds;
    // A zero target would divide by zero below, so it counts as full.
    if (limit == 0) return 1.0;
    return std::min(1.0, double(whole_seconds(p->elapsed())) / double(limit));
  }
  const auto* c = chess();
  if (c->finished) return 1.0;
  // The line holds both sides' moves with the user moving first, so halves are rounded up. A line
  // of 5 gives the user 3 moves; at ply 2 one has been played, which is 1/3, and at ply 3 two,
  // which is 2/3. The minimum of 1 keeps an empty line from dividing by zero.
  uint64_t line = chess_puzzle::puzzle_solution_moves(c->puzzle).size();
  uint64_t user_total = std::max<uint64_t>(1, (line + 1) / 2);
  uint64_t user_played = (c->solution_ply + 1) / 2;
  return std::min(1.0, double(user_played) / double(user_total));
}

std::string ActivitySession::item_id() const {
  if (auto* t = typing()) return t->prompt_id;
  if (auto* q = quiz()) return q->question.id;
  if (auto* p = poker()) return p->drill().id;
  return chess()->puzzle.id;
}

Result<ActivitySession> build_session(cli::ActivityArg kind, uint64_t index, const SessionContent& content,
                                      const poker::PokerTrainerOptions& poker_options, const ChessOptions& chess) {
  uint64_t position = index;
  if (kind == cli::ActivityArg::Recommended) {
    // Each kind moves on one item per round of four: index 6 gives position 1 and, as 6 % 4 is 2,
    // chess.
    position = index / 4;
    switch (index % 4) {
      case 0: kind = cli::ActivityArg::Typing; break;
      case 1: kind = cli::ActivityArg::Quiz; break;
      case 2: kind = cli::ActivityArg::Chess; break;
      default: kind = cli::ActivityArg::Poker; break;
    }
    // Chess in the rotation is forced to puzzle mode, whatever mode the options name; the copy
    // keeps the caller's piece style and leaves its options unchanged.
    if (kind == cli::ActivityArg::Chess) {
      const auto* puzzle = KY_TRY(pick(content.mate_puzzles, position, "chess puzzles"));
      ChessOptions puzzle_mode = chess;
      puzzle_mode.mode = cli::ChessModeArg::Puzzle;
      return ActivitySession{build_chess(*puzzle, puzzle_mode)};
    }
  }
  switch (kind) {
    case cli::ActivityArg::Typing: {
      const auto* prompt = KY_TRY(pick(content.typing_prompts, position, "typing prompts"));
      return ActivitySession{typing::TypingSession(*prompt)};
    }
    case cli::ActivityArg::Quiz: {
      const auto* question = KY_TRY(pick(content.quiz_questions, position, "quiz questions"));
      // The quiz is given its start time here, so its clock runs from the build and not from the
      // first key.
      return ActivitySession{quiz::QuizSession(*question, time::mono_now())};
    }
    case cli::ActivityArg::Chess: {
      // A puzzle is picked in every chess mode, so an empty puzzle list refuses bot and Lichess
      // games as well.
      const auto* puzzle = KY_TRY(pick(content.mate_puzzles, position, "chess puzzles"));
      return ActivitySession{build_chess(*puzzle, chess)};
    }
    case cli::ActivityArg::Poker: {
      // The options were validated when loaded, so generation cannot fail here.
      auto drill = poker::try_generate_drill_with_options(0, position, poker_options);
      if (!drill) {
        return fail(std::move(drill.error()).context("internal poker generation requires validated trainer options"));
      }
      return ActivitySession{KY_TRY(poker::PokerSession::start(std::move(*drill)))};
    }
    // Recommended was replaced by a concrete kind above; the case is here to complete the switch.
    case cli::ActivityArg::Recommended: break;
  }
  return fail("unknown activity");
}

Result<ActivitySession> build_session(cli::ActivityArg kind, uint64_t index, const SessionContent& content,
                                      const ChessOptions& chess) {
  const poker::PokerTrainerOptions builtin{std::string(poker::kBuiltinTableId), poker::builtin_default_table(),
                                           std::nullopt};
  return build_session(kind, index, content, builtin, chess);
}

bool fit_untouched_typing_prompt(typing::TypingSession& session, std::span<const typing::TypingPrompt> prompts,
                                 std::uint64_t index, std::uint64_t seconds) {
  // A throwaway list: there are no recent texts to avoid, and what gets remembered is dropped on
  // return.
  std::deque<std::string> none;
  return fit_untouched_typing_prompt(session, prompts, index, seconds, none, false);
}

// Swaps the prompt for one that suits `seconds`, and returns false without changing anything once
// the user has begun. `recent_texts` is updated in place, so the caller should pass the same list
// each time for repeats to be avoided.
bool fit_untouched_typing_prompt(typing::TypingSession& session, std::span<const typing::TypingPrompt> prompts,
                                 std::uint64_t index, std::uint64_t seconds, std::deque<std::string>& recent_texts,
                                 bool same_rep) {
  // Empty input alone does not prove an untouched session, since Backspace can empty it again; the
  // events must be empty too.
  if (!session.input().empty() || !session.events.empty() || session.finished()) return false;
  const typing::TypingPrompt current{session.prompt_id, session.prompt_text, session.difficulty};
  // A custom prompt is fitted from its own text, so neither the deck nor the recent list is
  // involved.
  if (current.id == "custom") {
    session.set_prompt(typing::prompt_for_target_duration(current, seconds));
    return true;
  }
  // On the same repetition the prompt being replaced should not count as already shown. With A, B
  // remembered and B on screen, B is removed, so it may be chosen again and is not remembered
  // twice.
  if (same_rep && !recent_texts.empty() && recent_texts.back() == current.text) recent_texts.pop_back();
  // Copied after the removal above, so the deck choice does not see the dropped text.
  const std::vector<std::string> recent(recent_texts.begin(), recent_texts.end());
  session.set_prompt(typing::prompt_from_deck_for_target_duration(prompts, index, seconds, recent));
  // Must follow set_prompt, because it remembers the text the session now shows.
  typing::remember_shown_prompt(recent_texts, session.prompt_text);
  return true;
}

}  // namespace kelpyard::pane
