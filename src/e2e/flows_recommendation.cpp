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
  if (text.empty()) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  return len <= text.size() ? len : 1;
}

bool abstract_or_live(std::string_view capture) {
  return contains(capture, "Mixed") || contains(capture, "Poker") || contains(capture, "Live Lichess");
}

Status walk(const fs::path& output_dir, const fs::path& reports_dir, const std::string& session, const std::string& pane,
            const TypingPlan& plan, std::string& transcript) {
  pause_ms(700);
  // The sidecar resizes its own pane as it starts; the layout the walk must
  // find again is the one after that, so it is read once the first frame is
  // drawn, however slow the machine.
  KY_TRY(wait_for_sidecar_frame(pane));
  const std::string window = KY_TRY(tmux_display_value(pane, "#{window_id}"));
  const std::string layout = KY_TRY(tmux_display_value(window, "#{window_layout}"));
  const std::string scope = fmt::format("{}{}{}", window, tmux::kFieldSeparator, pane);
  if (!KY_TRY(tmux_chess_child_windows(session)).empty())
    return fail("recommendation loop started with an unexpected chess child");

  std::string recommendation = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return contains(c, "recommended drill") && contains(c, "Typing Sprint");
  }));
  transcript += fmt::format("\n--- recommendation ---\n{}", recommendation);
  std::string agent_pane;
  for (const TmuxPane& p : KY_TRY(tmux_list_panes(session)).panes)
    if (p.id != pane && agent_pane.empty()) agent_pane = p.id;
  if (agent_pane.empty()) return fail("recommendation loop found no agent pane above the sidecar");
  std::string agent = KY_TRY(capture_pane(agent_pane));
  KY_TRY_VOID(write_public_capture(output_dir, "00-codex-working-recommendation",
                                   capture_title("agent working \u00b7 recommendation"),
                                   fmt::format("--- CODING AGENT ---\n{}\n--- KELPYARD ---\n{}", agent,
                                               recommendation)));

  // Typing.
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_typing_ready(c); }));
  if (plan.text.empty()) return fail("recommendation loop typing fixture cannot be empty");
  size_t first_len = first_character_length(plan.text);
  KY_TRY_VOID(send_key(pane, K::Literal(plan.text.substr(0, first_len))));
  std::string in_progress = KY_TRY(
      wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_active_typing(c); }));
  transcript += fmt::format("\n--- typing in progress ---\n{}", in_progress);
  KY_TRY_VOID(write_public_capture(output_dir, "01-drill-in-progress", capture_title("drill in progress"),
                                   in_progress));
  if (plan.pause) std::this_thread::sleep_for(*plan.pause);
  KY_TRY_VOID(send_key(pane, K::Literal(plan.text.substr(first_len))));
  std::string result;
  if (plan.pause)
    result = KY_TRY(wait_for_visible_capture(
        pane, [](const std::string& c) { return commercial_proof_typing_result_is_credible(c); }));
  else
    result = KY_TRY(
        wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_typing_result(c); }));
  transcript += fmt::format("\n--- typing result ---\n{}", result);
  KY_TRY_VOID(write_public_capture(output_dir, "02-clear-result", capture_title("truthful result"), result));

  // The next recommendation: the quiz.
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  std::string next = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return contains(c, "recommended drill") && contains(c, "Quick Quiz");
  }));
  transcript += fmt::format("\n--- next recommendation ---\n{}", next);
  KY_TRY_VOID(
      write_public_capture(output_dir, "03-next-recommendation", capture_title("next recommendation"), next));

  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  std::string quiz =
      KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_quiz_ready(c); }));
  transcript += fmt::format("\n--- quiz in progress ---\n{}", quiz);
  KY_TRY_VOID(send_key(pane, K::Literal("A")));
  std::string answered = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
    return contains(c, "\u2713 Correct") && contains(c, "Why \u00b7") && contains(c, "progress saving off") &&
           (contains(c, "Local progress is off for this session") || contains(c, "Session only"));
  }));
  transcript += fmt::format("\n--- quiz result ---\n{}", answered);

  // Tab through the recommendations until a concrete chess drill is offered.
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  std::string current =
      KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return tmux_capture_shows_recommendation(c); }));
  int32_t tabs = 0;
  auto press_tab = [&]() -> Status {
    KY_TRY_VOID(send_key(pane, K::Key("Tab")));
    ++tabs;
    const std::string previous = current;
    current = KY_TRY(wait_for_visible_capture(pane, [&](const std::string& c) {
      return tmux_capture_shows_recommendation(c) && c != previous;
    }));
    return {};
  };
  if (recommendation_capture_is_chess(current)) KY_TRY_VOID(press_tab());
  for (int i = 0; i < 4 && !recommendation_capture_is_chess(current); ++i) KY_TRY_VOID(press_tab());
  if (!recommendation_capture_is_chess(current) || abstract_or_live(current))
    return failf(
        "recommendation loop could not select concrete Chess Tactics without exposing an abstract or live-game "
        "recommendation\n{}",
        current);
  transcript += fmt::format("\n--- concrete chess recommendation ---\ntab selections: {}\n{}", tabs, current);

  // The drill opens in the full-screen chess window.
  KY_TRY_VOID(send_key(pane, K::Key("Enter")));
  const std::string child = KY_TRY(wait_for_tmux_value(window, "#{@kelpyard-chess-child-id}", is_chess_child_id));
  if (!is_chess_child_id(child)) {
    std::string capture = KY_TRY(capture_pane(pane));
    std::vector<std::string> children = KY_TRY(tmux_chess_child_windows(session));
    std::string options = KY_TRY(tmux_display_value(window, kChessSourceScopeFormat));
    return failf("Chess Tactics recommendation did not open an owned fullscreen child; children={} scope={}\n{}",
                 debug_list(children), debug_quote(options), capture);
  }
  std::vector<std::string> owned = KY_TRY(wait_for_chess_child_windows(session, 1));
  if (owned != std::vector<std::string>{child})
    return failf("Chess Tactics recommendation expected exactly one owned child, got {}", debug_list(owned));
  // The child is a second sidecar process starting up.
  KY_TRY(wait_for_sidecar_frame(child));
  KY_TRY(wait_for_capture(child, [](const std::string& c) {
    return contains(c, "Find mate in 1") && contains(c, "Type move or use board");
  }));
  KY_TRY_VOID(send_key(child, K::Literal("Qh4#")));
  KY_TRY_VOID(send_key(child, K::Key("Enter")));
  std::string solved = KY_TRY(wait_for_capture(
      child, [](const std::string& c) { return contains(c, "Mate found") && contains(c, "Qh4#"); }));
  KY_TRY_VOID(send_key(child, K::Key("Escape")));

  std::string active = KY_TRY(wait_for_tmux_active_target(session, scope));
  if (active != scope)
    return failf("recommended chess restored {}, expected {}", debug_quote(active), debug_quote(scope));
  if (!KY_TRY(wait_for_window_layout(window, layout)))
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
  transcript += fmt::format(
      "\n--- recommended fullscreen chess ---\n{}\n--- recommended chess return ---\nsource target restored: yes\n"
      "source layout restored: yes\nsource scope cleared: yes\nowned child count after return: 0\n{}",
      solved, returned);

  // Back to the agent.
  KY_TRY_VOID(send_key(pane, K::Key("Escape")));
  std::string back =
      KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return contains(c, "returned to Codex"); }));
  transcript += fmt::format("\n--- return to Codex ---\n{}", back);
  KY_TRY_VOID(write_public_capture(output_dir, "04-return-to-codex", capture_title("returned to Codex"), back));
  return write_capture(reports_dir, "recommendation-loop", "KelpYard recommendation loop interactive", transcript);
}

}  // namespace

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
  Status outcome = [&]() -> Status {
    std::string pane =
        KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, event_file), standard_pane_size()));
    std::string transcript;
    return walk(output_dir, reports_dir.value_or(output_dir), session, pane, plan, transcript);
  }();
  persist_tmux_failure(output_dir, "recommendation-loop", session, outcome);
  kill_tmux_session(session);
  return outcome;
}

}  // namespace kelpyard::e2e
