// The agent's event file: `kelpyard hook-event` appends one line per lifecycle
// event, the sidecar reads the latest one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks {

namespace fs = std::filesystem;

// The latest line of an event file.
struct HookEventEntry {
  uint64_t seconds = 0;
  std::string event;
  bool operator==(const HookEventEntry&) const = default;
};

// The event file stays bounded: the append that takes it past the first size
// keeps only its newest lines of at most the second (files::AppendBound), so
// a long-lived agent session never makes the file, or its reader, grow.
inline constexpr uint64_t kEventFileMaxBytes = uint64_t{1} << 20;
inline constexpr uint64_t kEventFileKeepBytes = uint64_t{64} << 10;

// `kelpyard hook-event`: appends "{unix seconds}\t{event}\n" to the agent's
// event file when the trimmed name is one of its lifecycle events, then drains
// standard input. Never fails and prints nothing: a hook must not break the agent.
Status record_event(Agent agent, std::string_view event);
// The command lines the installed hooks run, `hook-event [--agent A] --event E`
// with A "codex" or "claude", recorded as above without building the command
// tree (the agents start one per event). False for any other command line,
// which the full parser then handles.
bool record_event_from_args(int argc, const char* const* argv);
// The same for the usual case alone, with nothing the C++ runtime sets up
// before main: the path on the stack, no allocation, no exception, no locale.
// True when the command line was the hook's and its work is done; false for
// any other command line and for an event that needs more (a path longer than
// the stack buffer, a data directory to create), which then goes through
// record_event_from_args from main. Nothing is written before it says false.
bool record_event_before_main(int argc, const char* const* argv);

// KELPYARD_EVENT_FILE when set and not blank, else "{agent}-events.tsv" in the
// data directory.
Result<fs::path> event_path_for_agent(Agent agent);
// KELPYARD_EVENT_FILE when set and not empty, else
// "events/{agent}-{scoped id}.tsv" in the data directory.
Result<fs::path> event_path_for_project(bool is_claude, const fs::path& project_dir, std::string_view session);
// 16 hex digits naming one agent's session in one project.
Result<std::string> scoped_project_id(std::string_view agent_id, const fs::path& project_dir, std::string_view session);
// No entry for a missing file or one with only blank lines. Reads the file
// back from its end only as far as its newest non-blank line.
Result<std::optional<HookEventEntry>> latest_event_from_path(const fs::path& path);

// How far a reader of one event file has read: the file (device and inode),
// its size then, whether that ended a line, and the newest event found.
struct EventFileMark {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  bool line_ended = false;
  std::optional<HookEventEntry> newest;
};
// The newest event of the file at `path`, reading only what was appended
// since `mark` (back from the end to the newest non-blank line, and no
// further back than the mark when the same file only grew from a line's
// end); a truncated, replaced or new file is read back from its end alone.
// Updates `mark`; on an error the mark is reset, so the next read starts over.
Result<std::optional<HookEventEntry>> latest_event_since(const fs::path& path, EventFileMark& mark);
// The same, over the file's text.
std::optional<HookEventEntry> latest_event_in(std::string_view text);
// "idle", "working", "using tool", "tool finished", "tool failed",
// "approval needed", or "hook event" for anything else.
std::string_view event_label(std::string_view event);

}  // namespace kelpyard::hooks
