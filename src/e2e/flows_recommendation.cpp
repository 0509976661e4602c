/*
 * Drives one sidecar pane through typing, quiz and chess by sending keys and polling captures
 * until the expected screen appears. The entry point writes the hook event file, creates the tmux
 * session and hands the pane to a walk whose stages run in a fixed order, since each starts on the
 * screen the one before it left. The stages share a struct holding the window id, layout and scope
 * read before the first key, and the chess stage compares against these when its window closes.
 * The stages append to one transcript, which is written out only when the whole walk succeeds. The
 * session is killed whether the walk returns success or an error.
 */
#include "e2e/flows_recommendation.h"

#include <thread>
#include <vector>

#include <fmt/core.h>

#include "e2e/capture.h"
#include "e2e/chess_children.h"
#include "e2e/harness.h"
#include "e2e/interactive.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "e2e/smoke.h"
#include "tmux/tmux.h"
#include "base/strings.h"
#include "base/version.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using K = TmuxKeyInput;

using strings::contains;

// A public capture's title: the program and its version, then what it shows.
std::string capture_title(std::string_view what) { return fmt::format("KelpYard v{} \u00b7 {}", kVersion, what); }

// Bytes of the first UTF-8 character (1 for a stray byte).
size_t first_character_length(std::string_view text) {
  // The lead byte alone gives the length: 0xC3 shifted right by 5 is 0x6, so two bytes, and 0xE2
  // shifted right by 4 is 0xE, so three. A length that runs past the end of the text falls back to
  // 1, and empty text gives 0, so the result can be used as a split point within the string.
  if (text.empty()) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  return len <= text.size() ? len : 1;
}

// Searches the whole capture, not just the recommended drill's name, so one of these words
// anywhere on the screen makes tab_to_chess fail even when chess is on offer.
bool abstract_or_live(std::string_view capture) {
  return contains(capture, "Mixed") || contains(capture, "Poker") || contains(capture, "Live Lichess");
}

// What the walk's stages share: where captures go, the tmux targets, the
// layout to find again, and the transcript so far.
struct Walk {
  // The reference members point into the callers' frames and must outlive the Walk. The three
  // plain strings are owned and stay empty until walk fills them, which it does before the first
  // stage.
  const fs::path& output_dir;
  const fs::path& reports_dir;
  const std::string& session;
  const std::string& pane;
  std::string window;
  std::string layout;
  // Window id and pane id joined by the tmux field separator, the form wait_for_tmux_active_target
  // reads back, so the two can be compared as plain strings.
  std::string scope;
  std::string& transcript;
};

// The first recommendation, beside the agent at work.
Status walk_recommendation(Walk& w) {
  const std::string& pane = w.pane;
  std::string recommendation = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return contains(c, "recommended drill") && contains(c, "Typing Sprint");
  }));
  w.transcript += fmt::format("\n--- recommendation ---\n{}", recommendation);
  std::string agent_pane;
  // The first listed pane that is not the sidecar is taken as the agent's, which is enough in a
  // window split in two.
  for (const TmuxPane& p : KY_TRY(tmux_list_panes(w.session)).panes)
    if (p.id != pane && agent_pane.empty()) agent_pane = p.id;
  if (agent_pane.empty()) return fail("recommendation loop found no agent pane above the sidecar");
  std::string agent = KY_TRY(capture_pane(agent_pane));
  return write_public_capture(w.output_dir, "00-codex-working-recommendation",
                              capture_title("agent working \u00b7 recommendation"),
                              fmt::format("--- CODING AGENT ---\n{}\n--- KELPYARD ---\n{}", agent, recommendation));
}

// The typing sprint it starts, typed in two parts.
Status walk_typing(Walk& w, const TypingPlan& plan) {
  const std::string& pane = w.pane;
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  // The prompt has to be up before the first literal key, so that the text goes to the sprint and
  // not to the recommendation screen.
  KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_typing_ready(c); }));
  if (plan.text.empty()) return fail("recommendation loop typing fixture cannot be empty");
  // The split falls on a character boundary, so a multi-byte first character is not sent as two
  // halves. For "abc" the first call sends "a" and the later one "bc".
  size_t first_len = first_character_length(plan.text);
  KY_TRY_VOID(send_key(pane, K::Literal(plan.text.substr(0, first_len))));
  std::string in_progress = KY_TRY(
      wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_active_typing(c); }));
  w.transcript += fmt::format("\n--- typing in progress ---\n{}", in_progress);
  KY_TRY_VOID(write_public_capture(w.output_dir, "01-drill-in-progress", capture_title("drill in progress"),
                                   in_progress));
  // The pause starts after the in-progress capture was found and written, so the real gap between
  // the first character and the rest is longer than the pause itself.
  if (plan.pause) std::this_thread::sleep_for(*plan.pause);
  KY_TRY_VOID(send_key(pane, K::Literal(plan.text.substr(first_len))));
  std::string result;
  // The pause also picks the predicate. A paced run has a speed that can be judged, so its result
  // must pass the credibility check; without a pause, a recognised result screen is enough.
  if (plan.pause)
    result = KY_TRY(wait_for_visible_capture(
        pane, [](const std::string& c) { return commercial_proof_typing_result_is_credible(c); }));
  else
    result = KY_TRY(
        wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_typing_result(c); }));
  w.transcript += fmt::format("\n--- typing result ---\n{}", result);
  return write_public_capture(w.output_dir, "02-clear-result", capture_title("truthful result"), result);
}

// The next recommendation, the quiz, answered.
Status walk_quiz(Walk& w) {
  const std::string& pane = w.pane;
  // This Enter leaves the typing result for the next recommendation; the second one below starts
  // the quiz it offers.
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  std::string next = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return contains(c, "recommended drill") && contains(c, "Quick Quiz");
  }));
  w.transcript += fmt::format("\n--- next recommendation ---\n{}", next);
  KY_TRY_VOID(
      write_public_capture(w.output_dir, "03-next-recommendation", capture_title("next recommendation"), next));

  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  std::string quiz =
      KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_quiz_ready(c); }));
  w.transcript += fmt::format("\n--- quiz in progress ---\n{}", quiz);
  // The first question in the quiz file passed in must have A as its right answer, because the
  // wait below accepts only a screen marked correct and otherwise times out.
  KY_TRY_VOID(send_key(pane, K::Literal("A")));
  // The explanation and the notice that saving is off must be on the same screen as the mark. The
  // notice goes with the --no-stats argument the sidecar is started with, and either wording of it
  // is accepted.
  std::string answered = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return contains(c, "\u2713 Correct") && contains(c, "Why \u00b7") && contains(c, "progress saving off") &&
           (contains(c, "Local progress is off for this session") || contains(c, "Session only"));
  }));
  w.transcript += fmt::format("\n--- quiz result ---\n{}", answered);
  return {};
}

// Tab through the recommendations until a concrete chess drill is offered.
Status tab_to_chess(Walk& w) {
  const std::string& pane = w.pane;
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  std::string current =
      KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_recommendation(c); }));
  int32_t tabs = 0;
  // Sends one Tab and waits for a recommendation that differs from the previous screen. Without
  // that comparison a capture taken too early would count the old screen as the new selection. If
  // Tab changes nothing, the wait times out and its error ends the stage.
  auto press_tab = [&]() -> Status {
    KY_TRY_VOID(send_key(pane, K::Key("Tab")));
    ++tabs;
    const std::string previous = current;
    current = KY_TRY(wait_for_visible_capture(pane, [&](const std::string& c) {
      return tmux_capture_shows_recommendation(c) && c != previous;
    }));
    return {};
  };
  // If chess is already on offer, one Tab moves off it first, so that chess is reached by tabbing.
  // The loop then sends up to four more: when chess comes first and returns on the loop's third
  // press, tabs ends at 4.
  if (recommendation_capture_is_chess(current)) KY_TRY_VOID(press_tab());
  for (int i = 0; i < 4 && !recommendation_capture_is_chess(current); ++i) KY_TRY_VOID(press_tab());
  if (!recommendation_capture_is_chess(current) || abstract_or_live(current))
    return failf(
        "recommendation loop could not select concrete Chess Tactics without exposing an abstract or live-game "
        "recommendation\n{}",
        current);
  w.transcript += fmt::format("\n--- concrete chess recommendation ---\ntab selections: {}\n{}", tabs, current);
  return {};
}

// The drill opens in the full-screen chess window, is solved there, and the
// pane gets its window back as it was.
Status walk_chess_window(Walk& w) {
  const std::string& pane = w.pane;
  const std::string& session = w.session;
  const std::string& window = w.window;
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  const std::string child = KY_TRY(wait_for_tmux_value(window, "#{@kelpyard-chess-child-id}", is_chess_child_id));
  // wait_for_tmux_value returns the last value it read even when the predicate never held, so the
  // id is tested again before it is used as a target.
  if (!is_chess_child_id(child)) {
    std::string capture = KY_TRY(capture_pane(pane));
    std::vector<std::string> children = KY_TRY(tmux_chess_child_windows(session));
    std::string options = KY_TRY(tmux_display_value(window, kChessSourceScopeFormat));
    return failf("Chess Tactics recommendation did not open an owned fullscreen child; children={} scope={}\n{}",
                 debug_list(children), debug_quote(options), capture);
  }
  // The child must be the only one and must carry the id the window option named; a second window
  // or another id fails the walk.
  std::vector<std::string> owned = KY_TRY(wait_for_chess_child_windows(session, 1));
  if (owned != std::vector<std::string>{child})
    return failf("Chess Tactics recommendation expected exactly one owned child, got {}", debug_list(owned));
  // The child is a second sidecar process starting up.
  KY_TRY(wait_for_sidecar_frame(child));
  KY_TRY(wait_for_capture(child, [](const std::string& c) {
    return contains(c, "Find mate in 1") && contains(c, "Type move or use board");
  }));
  // The move has to be the mate for the position in the chess file passed in. It is sent only once
  // the child shows its move prompt.
  KY_TRY_VOID(send_key(child, K::Literal("Qh4#")));
  KY_TRY_VOID(send_key(child, K::Key("Enter")));
  std::string solved = KY_TRY(wait_for_capture(
      child, [](const std::string& c) { return contains(c, "Mate found") && contains(c, "Qh4#"); }));
  KY_TRY_VOID(send_key(child, K::Key("Escape")));

  // Escape in the child should make the source window and pane active again. The wait gives back
  // its last reading even on timeout, so the comparison after it decides.
  std::string active = KY_TRY(wait_for_tmux_active_target(session, w.scope));
  if (active != w.scope)
    return failf("recommended chess restored {}, expected {}", debug_quote(active), debug_quote(w.scope));
  // The layout string tmux prints encodes the size and position of the panes, so equality with the
  // one read at the start shows the split has the same geometry.
  if (!KY_TRY(wait_for_window_layout(window, w.layout)))
    return fail("recommended chess changed the source split layout");
  std::string state = KY_TRY(wait_for_chess_source_scope_clear(window));
  if (!chess_source_scope_is_clear(state))
    return failf("recommended chess left source ownership state behind: {}", debug_quote(state));
  std::vector<std::string> left = KY_TRY(wait_for_chess_child_windows(session, 0));
  if (!left.empty()) return failf("recommended chess left duplicate children: {}", debug_list(left));
  std::string returned = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return tmux_capture_shows_recommendation(c) && contains(c, "Chess Tactics") && contains(c, "Logic \u00b7 ~") &&
           contains(c, "Enter start");
  }));
  // The "yes" lines and the zero are fixed text. They hold because a failed check above has
  // already returned.
  w.transcript += fmt::format(
      "\n--- recommended fullscreen chess ---\n{}\n--- recommended chess return ---\nsource target restored: yes\n"
      "source layout restored: yes\nsource scope cleared: yes\nowned child count after return: 0\n{}",
      solved, returned);
  return {};
}

// Records the baseline, runs the stages and then leaves the sidecar. A failing stage returns at
// once: the later stages and the transcript file are skipped, while public captures already
// written stay on disk.
Status walk(const fs::path& output_dir, const fs::path& reports_dir, const std::string& session, const std::string& pane,
            const TypingPlan& plan, std::string& transcript) {
  pause_ms(700);
  // The sidecar resizes its own pane as it starts; the layout the walk must
  // find again is the one after that, so it is read once the first frame is
  // drawn, however slow the machine.
  KY_TRY(wait_for_sidecar_frame(pane));
  Walk w{output_dir, reports_dir, session, pane, {}, {}, {}, transcript};
  w.window = KY_TRY(tmux_display_value(pane, "#{window_id}"));
  w.layout = KY_TRY(tmux_display_value(w.window, "#{window_layout}"));
  w.scope = fmt::format("{}{}{}", w.window, tmux::kFieldSeparator, pane);
  // walk_chess_window expects exactly one child and later none, so a child present before the walk
  // would make those counts meaningless.
  if (!KY_TRY(tmux_chess_child_windows(session)).empty())
    return fail("recommendation loop started with an unexpected chess child");

  KY_TRY_VOID(walk_recommendation(w));
  KY_TRY_VOID(walk_typing(w, plan));
  KY_TRY_VOID(walk_quiz(w));
  KY_TRY_VOID(tab_to_chess(w));
  KY_TRY_VOID(walk_chess_window(w));

  // Back to the agent.
  KY_TRY_VOID(send_key(pane, K::Key("Escape")));
  std::string back =
      KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return contains(c, "returned to Codex"); }));
  transcript += fmt::format("\n--- return to Codex ---\n{}", back);
  KY_TRY_VOID(write_public_capture(output_dir, "04-return-to-codex", capture_title("returned to Codex"), back));
  return write_capture(reports_dir, "recommendation-loop", "KelpYard recommendation loop interactive", transcript);
}

}  // namespace

// The event file is written before the session exists, because the sidecar is started with its
// path in the environment.
Status tmux_recommendation_loop_flow(const fs::path& exe, const fs::path& output_dir,
                                     std::string_view typing_deck_file, std::string_view quiz_file,
                                     std::string_view chess_file, const fs::path& event_file, const TypingPlan& plan,
                                     const std::optional<fs::path>& reports_dir) {
  if (auto written = write_hook_event_file(event_file, "PreToolUse"); !written)
    return fail(std::move(written.error()).context(fmt::format("failed to refresh {}", path_text(event_file))));
  const std::string session = flow_session_name("recommendation");
  const std::vector<std::string> args = {"pane",        "--wait-aware",
                                         "--activity",  "recommended",
                                         "--no-stats",  "--deck-file",
                                         std::string(typing_deck_file), "--quiz-file",
                                         std::string(quiz_file), "--chess-file",
                                         std::string(chess_file), "--chess-pieces",
                                         "ascii"};
  // The lambda turns its early returns into a value, so the failure record and the session kill
  // below run on either path.
  Status outcome = [&]() -> Status {
    std::string pane =
        KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, event_file), standard_pane_size()));
    std::string transcript;
    // The directory that value_or returns is a temporary. It lives until walk returns, which
    // covers the reference Walk keeps to it. Without a reports directory the transcript goes
    // beside the public captures.
    return walk(output_dir, reports_dir.value_or(output_dir), session, pane, plan, transcript);
  }();
  // Takes the session by name and the outcome, so it has to run before the session is killed.
  persist_tmux_failure(output_dir, "recommendation-loop", session, outcome);
  kill_tmux_session(session);
  return outcome;
}

}  // namespace kelpyard::e2e
