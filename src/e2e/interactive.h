// The interactive self-test run (`e2e --tmux --interactive`): the fixtures that
// its flows share and the three generic flows that it calls with different
// arguments, the typing sprint, an activity driven by a list of keys, and the
// sidecar's answer to one agent hook event. Each flow owns one tmux session,
// named after the flow and the driver's process id, and kills it on every path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "e2e/harness.h"
#include "e2e/modes.h"  // run_tmux_input_flows, defined with these flows

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The fixture files of the interactive run, byte for byte (no final line feed).
inline constexpr std::string_view kTypingFixture =
    R"({"kind":"typing","prompts":[{"id":"type","text":"abc","difficulty":"easy"}]})";
inline constexpr std::string_view kQuizFixture =
    R"({"kind":"quiz","deck_id":"e2e","questions":[{"id":"q1","question":"Choose the deterministic E2E answer.","choices":["correct","wrong"],"answer":0,"explanation":"E2E explanation visible."}]})";
inline constexpr std::string_view kChessFixture =
    R"({"puzzles":[{"id":"mate","fen":"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2","side":"Black","answer_san":"Qh4#","hint":"The white king's diagonal is exposed."}]})";

// The standard session: a 140 x 44 window with a 32-row sidecar.
PaneSize standard_pane_size();

// "kelpyard-e2e-{name}-{pid}".
std::string flow_session_name(std::string_view name);

// The hook event line a fake agent's hook would append: "{unix seconds}\t{event}\n".
std::string hook_event_line(std::string_view event);

// Replaces the event file with one line for `event`, stamped now.
Status write_hook_event_file(const fs::path& file, std::string_view event);

// Starts a typing sprint over the prompt "abc", types it and checks the result.
Status tmux_typing_flow(const fs::path& exe, const fs::path& output_dir, const std::vector<std::string>& args,
                        const std::optional<fs::path>& event_file);

// Sends `keys` to a sidecar started with `args`, then checks that the screen
// holds every required text and none of the forbidden ones.
Status tmux_activity_flow_with_options(const fs::path& exe, const fs::path& output_dir, std::string_view name,
                                       const std::vector<std::string>& args, const std::vector<TmuxKeyInput>& keys,
                                       const std::vector<std::string>& required,
                                       const std::vector<std::string>& forbidden, const PaneSize& size,
                                       const std::optional<fs::path>& event_file);

// Writes one `event` line to "{name}-events.tsv" in the scratch directory,
// starts a wait-aware sidecar on it and checks that both expected texts show.
Status tmux_hook_state_flow(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir,
                            std::string_view name, std::string_view event,
                            const std::pair<std::string, std::string>& expected);

// The sidecar in `target` has drawn its first frame. A sidecar that starts on a
// loaded machine may need far longer than the screen waits allow; this is the
// one wait with a long budget, so that the flows' own short waits measure the
// sidecar's answers and not its start-up.
Result<std::string> wait_for_sidecar_frame(std::string_view target);

// Sleeps the flows' fixed pauses.
void pause_ms(int milliseconds);

}  // namespace kelpyard::e2e
