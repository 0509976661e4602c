// The thin layer through which the program drives tmux: one child process per
// command, started from an argument vector (no shell), plus the parsers for the
// text tmux prints and the project-scoped session names. Nothing is cached.
//
// Targets are always exact. A bare session name given to tmux is matched as a
// prefix ("foo" finds "foobar"), so session targets carry "=" and the agent's
// window is addressed as the session's lowest-numbered window ("=NAME:^"),
// which exists whatever `base-index` the user configured.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace kelpyard::tmux {

// The pane option a sidecar sets to "1" once it has drawn its first frame; a
// fresh launch counts the sidecar as started only then, since one that merely
// runs may still fail while it loads.
inline constexpr std::string_view kSidecarReadyOption = "@kelpyard-ready";

// Joins the fields of every multi-field tmux format. It cannot occur inside
// pane ids, window ids, numbers or command names, so a plain split suffices.
inline constexpr std::string_view kFieldSeparator = "|:kelpyard-field:|";

// One row of `list-panes`.
struct PaneInfo {
  std::string id;               // "%N"
  std::string current_command;  // as tmux reports it, possibly empty
  uint64_t index = 0;           // position in its window (base-index dependent)
  uint16_t height = 0;          // rows
  bool operator==(const PaneInfo&) const = default;
};

// (major, minor); compared in that order.
using TmuxVersion = std::pair<uint32_t, uint32_t>;

// ---- exact targets
// "=NAME": the session with exactly this name (has-session, attach, kill-session).
std::string session_target(std::string_view session);
// "=NAME:": the session's current window; set-option and show-options need the
// colon for an exact session match.
std::string session_window_target(std::string_view session);
// "=NAME:^": the session's lowest-numbered window, where the launcher puts the
// agent; valid with any base-index.
std::string agent_window_target(std::string_view session);

// ---- calls
// Status call: tmux's own output reaches the terminal.
Status run_tmux(const std::vector<std::string>& args);
// Quiet call on "=session"; every failing exit counts as "no such session".
Result<bool> tmux_has_session(std::string_view session);
// Captured "tmux -V".
Result<TmuxVersion> installed_tmux_version();
// "switch-client" when TMUX is set (even empty), else "attach-session", on "=session".
Status tmux_attach(std::string_view session);
// Captured display-message -p. Absent when tmux can't run, fails, or the target
// doesn't exist (tmux prints empty fields for a missing target and exits 0).
std::optional<std::string> tmux_format_value(std::string_view target, std::string_view format);
std::optional<uint16_t> tmux_format_u16(std::string_view target, std::string_view format);
// True when tmux resolves the target to a session (and, for window or pane ids,
// to that window or pane).
bool tmux_target_exists(std::string_view target);
// Global user option; no value when tmux is not installed, no server runs, or
// the option is unset.
Result<std::optional<std::string>> tmux_global_option(std::string_view name);
// Window option, trimmed; empty when unset. A target that doesn't exist is an
// error, although tmux itself reports it as an empty value.
Result<std::string> tmux_window_option(std::string_view target, std::string_view name);
Status tmux_set_window_option(std::string_view target, std::string_view name, std::string_view value);
// Best effort; failures are ignored. With `shown_ms`, the message stays that
// long (or until a key) instead of tmux's display-time.
void tmux_display_message(std::string_view message, std::optional<unsigned> shown_ms = std::nullopt);
// Wakes the program in `pane` as a change of the pane's size would: a SIGWINCH
// to the foreground process group of the pane's terminal (tmux makes each
// pane's process the leader of a session of its own; a sidecar started from
// the pane's shell is a job of that shell; the signal is ignored by whatever
// runs there unless it asks for it). The sidecar reads its window's options again at once, where
// an option written without a resize is otherwise seen on its next idle read.
// Best effort.
void wake_pane(std::string_view pane);
Result<std::vector<PaneInfo>> list_panes_for_target(std::string_view target);
// Looks a program up on this process's PATH (the one tmux and the agent are
// started with); `message` is the error when it isn't found.
Status ensure_command(std::string_view name, std::string_view message);
// "searched {PATH}" or "PATH is not set", for messages about a failed lookup.
std::string searched_path_text();

// ---- text
std::string shell_quote(std::string_view text);
// tmux expands formats ("#{...}", "#(...)" which runs a shell command) in some
// arguments: session names and start directories of new-session and
// split-window, display-message texts, run-shell commands. Every outside text
// placed there goes through this: each "#" doubled, so tmux reads it literally.
std::string escape_format(std::string_view text);

// A double-quoted argument of tmux's configuration syntax (source-file) that
// tmux reads back as `text`, byte for byte. Its single quotes would not do:
// across a line break they drop the next line's leading blanks, take a line
// that starts with "#" for a comment and a backslash before it for a
// continuation.
std::string config_quote(std::string_view text);
// A session name as tmux keeps it: tmux turns "." and ":" (its target
// separators) into "_". Names tmux would rewrite otherwise (control characters,
// backslashes, "$" before a character) or refuse (empty), and names it cannot
// find again (a leading "$" reads as a session id), are refused here.
Result<std::string> tmux_session_name(std::string_view requested);
// The `list-panes -F` format: index, id, command, height.
std::string pane_row_format();
Result<std::vector<PaneInfo>> parse_panes(std::string_view output);
Result<TmuxVersion> parse_tmux_version(std::string_view output);
// Splits a line at every separator; exactly `n` pieces or nothing.
std::optional<std::vector<std::string>> parse_tmux_format_fields(std::string_view line, size_t n);
template <size_t N>
std::optional<std::array<std::string, N>> parse_tmux_format_fields(std::string_view line) {
  auto v = parse_tmux_format_fields(line, N);
  if (!v) return std::nullopt;
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = std::move((*v)[i]);
  return out;
}
// Splits at the first two separators only; the third piece keeps the rest.
std::optional<std::array<std::string, 3>> parse_tmux_format_fields_with_tail(std::string_view line);
// "exit status: N" or "signal: N" (the process module's).
using process::describe_exit;

// ---- project session naming
// The working directory made canonical; as read when that fails.
Result<std::filesystem::path> caller_project_dir();
// "{prefix}-{slug}-{hash8}".
Result<std::string> project_session_name(std::string_view prefix, const std::filesystem::path& project_dir);
// The slug part alone: 1 to 32 of [a-z0-9-], never starting or ending in "-".
std::string project_slug(const std::filesystem::path& project_dir);

}  // namespace kelpyard::tmux
