// The sidecar's one way out of its own state: the configuration it started
// with, the agent's hook event file, the content decks, the telemetry log, the
// configuration file and the results store. PaneApp owns exactly one BackendServices and reaches
// these only through it; smoke renders use a form that never touches the
// user's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <deque>
#include <filesystem>
#include <map>
#include <queue>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "cli/cli.h"
#include "core/activity.h"
#include "core/config.h"
#include "drills/quiz.h"
#include "drills/typing_prompt.h"
#include "hooks/event_file.h"

namespace kelpyard::telemetry {
struct RecordedEvent;
}

namespace kelpyard::pane::backend {

// The latest hook event as a short "Agent: label" text.
class LifecycleBackend {
 public:
  virtual ~LifecycleBackend() = default;
  // The label of the newest event at or after `since_unix`; none without an
  // event file, without an event, or when the newest is older.
  virtual Result<std::optional<std::string>> latest_event_label_since(uint64_t since_unix) const = 0;
};

// Quiz questions and typing prompts for the pane's options.
class DeckBackend {
 public:
  virtual ~DeckBackend() = default;
  virtual Result<std::vector<quiz::QuizQuestion>> quiz_questions(const cli::PaneArgs& args) const = 0;
  virtual Result<std::vector<typing::TypingPrompt>> typing_prompts(const cli::PaneArgs& args) const = 0;
};

// One telemetry event and the once-only milestones it triggers. Never fails
// towards the caller.
class TelemetryBackend {
 public:
  virtual ~TelemetryBackend() = default;
  virtual Status record_telemetry(std::string_view event_name, json::Value properties) const = 0;
};

// The configuration file: the colour theme (only with local files), and any
// change made under the file's write lock, so that concurrent writers keep
// each other's keys; nothing is written when `change` fails.
class ConfigBackend {
 public:
  virtual ~ConfigBackend() = default;
  virtual Status save_color_theme(config::ColorTheme theme) const = 0;
  virtual Status update_config(const std::function<Status(config::KelpyardConfig&)>& change) const = 0;
};

// The results store: one finished drill's record appended.
class ResultStoreBackend {
 public:
  virtual ~ResultStoreBackend() = default;
  virtual Status append_result(const activity::ActivityResult& result) const = 0;
};

// A file's modification time as last seen: missing file, time unavailable, or
// seconds and nanoseconds.
struct FileMissing {
  bool operator==(const FileMissing&) const = default;
};
struct FileTimeUnavailable {
  bool operator==(const FileTimeUnavailable&) const = default;
};
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};
using FileTimeState = std::variant<FileMissing, FileTimeUnavailable, FileTime>;

// The last hook event read and the file state it was read under; a state is
// only ever recorded together with the event read under it.
struct LifecycleLabelCache {
  std::optional<std::filesystem::path> path;
  uint64_t event_unix = 0;
  std::optional<std::string> event_name;
  std::string label;  // what the pane shows for the event, made when it is read
  uint64_t size = 0;
  FileTimeState modified = FileMissing{};
  // How far the file has been read, so a changed file is read only from
  // what was appended since.
  hooks::EventFileMark mark;
};

// Recorded telemetry, kept for inspection when a sink is installed (tests);
// its definition, with the properties' full JSON type, is in core/telemetry.h.
using RecordedEvent = telemetry::RecordedEvent;

class BackendServices final : public LifecycleBackend,
                              public DeckBackend,
                              public TelemetryBackend,
                              public ConfigBackend,
                              public ResultStoreBackend {
 public:
  config::KelpyardConfig config;
  std::string session_id;  // random UUID v4, one per construction
  // Updated by the (logically read-only) label read; main thread only.
  mutable LifecycleLabelCache label_cache;
  // The event file's path, found on the first read: the environment that
  // names it does not change while the process runs.
  mutable std::optional<std::filesystem::path> event_path;
  bool local_files = false;
  bool telemetry_enabled = false;
  // When set, every event handed to record_telemetry is appended here as
  // well, so tests can see what the pane recorded.
  std::vector<RecordedEvent>* telemetry_sink = nullptr;
  // Counts event-file reads (a cache miss that found a file); for tests.
  mutable uint64_t event_file_reads = 0;

  // The normal sidecar: config.toml (defaults when it cannot be read) with
  // the environment overrides; local files and telemetry on.
  static BackendServices local();
  // Smoke renders and tests: the given configuration, nothing on disk.
  static BackendServices with_config(config::KelpyardConfig config);

  Result<std::optional<std::string>> latest_event_label_since(uint64_t since_unix) const override;
  Result<std::vector<quiz::QuizQuestion>> quiz_questions(const cli::PaneArgs& args) const override;
  Result<std::vector<typing::TypingPrompt>> typing_prompts(const cli::PaneArgs& args) const override;
  Status record_telemetry(std::string_view event_name, json::Value properties) const override;
  Status save_color_theme(config::ColorTheme theme) const override;
  Status update_config(const std::function<Status(config::KelpyardConfig&)>& change) const override;
  Status append_result(const activity::ActivityResult& result) const override;
  // At the start, with local files: results saved but never queued for the
  // cloud backup (a sidecar killed between the two) are queued and sent on
  // the sync worker; never waits.
  void queue_saved_results() const;

  // The user's usual agent wait (seconds) and the number of waits it rests
  // on, read back from the telemetry log; (cap, 0) when there is nothing to go on.
  std::pair<uint64_t, uint64_t> recommendation_wait_budget(uint64_t cap_seconds) const;
};

// One "wait_state_changed" line of the telemetry log as the wait budget reads
// it: a wait starts (the new state is "active"), ends (the previous state was
// "active"), or neither.
struct WaitLine {
  enum class Kind : std::uint8_t { start, end, other };
  std::string session_id;
  uint64_t ts_unix = 0;
  Kind kind = Kind::other;
};
// None for a line that is not a telemetry event named "wait_state_changed".
std::optional<WaitLine> read_wait_line(std::string_view line);

// Pairs the wait lines per session, in file order, from a start to the next
// end (a later start replaces an open one); keeps the last 40 waits of 2..600 s.
class WaitSampler {
 public:
  void add_line(std::string_view line);
  std::vector<uint64_t> samples() const;

 private:
  std::map<std::string, uint64_t> open_;  // session id -> unix seconds of the open start
  std::deque<uint64_t> samples_;
};

// The same samples found from the end of the log: lines are fed last first,
// each with its byte offset. An end waits for the nearest earlier start of its
// session (an earlier end of the session replaces it, as in file order that
// end would have closed the start first). Settled once 40 samples are known
// and no waiting end lies after the 40th latest of them, since no earlier line
// can then change the last 40; the log's older part is never read.
class LatestWaitSampler {
 public:
  void add_line_backwards(std::string_view line, uint64_t offset);
  bool settled() const;
  std::vector<uint64_t> samples() const;  // in file order

 private:
  struct End {
    uint64_t ts_unix;
    uint64_t offset;
  };
  std::map<std::string, End> waiting_;  // session id -> its nearest end without a start yet
  std::set<uint64_t> waiting_offsets_;
  // The latest 40 samples by the offset of their end: (offset, seconds), smallest offset on top.
  std::priority_queue<std::pair<uint64_t, uint64_t>, std::vector<std::pair<uint64_t, uint64_t>>,
                      std::greater<>>
      latest_;
};

// How much of the log's end a start reads for its wait samples.
inline constexpr uint64_t kWaitSampleWindow = uint64_t{1} << 20;
// The last 40 wait samples among the whole lines of the newest `window_bytes`
// of a telemetry log file, read from its end in chunks of `chunk_bytes`; a
// read error ends the scan with what it found. The log is never cut, so the
// window keeps a start's cost the same however long the log has grown.
std::vector<uint64_t> latest_wait_samples_from_file(const std::filesystem::path& path,
                                                    std::size_t chunk_bytes = 64 * 1024,
                                                    uint64_t window_bytes = kWaitSampleWindow);

// The budget from wait samples, already filtered to 2..600 s and in file order.
std::pair<uint64_t, uint64_t> wait_budget_from_samples(std::vector<uint64_t> samples, uint64_t cap_seconds);
// Wait samples (seconds) from the text of a telemetry log: "wait_state_changed"
// events paired per session from an "active" start to the next event leaving
// "active"; the last 40 kept.
std::vector<uint64_t> wait_samples_from_log(std::string_view text);

}  // namespace kelpyard::pane::backend
