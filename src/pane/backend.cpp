/*
 * Supplies the pane with its outside data: the latest hook event label, quiz and typing decks,
 * telemetry, the saved theme and a time budget for recommendations. Label lookups stat the event
 * file and parse it again only when the cached path, size or modification time no longer matches.
 * The budget comes from the telemetry log, where WaitSampler pairs the start and end of active
 * periods per session and wait_budget_from_samples reduces the durations to one number. The label
 * cache changes inside a const method without locking, so calls on one object must not overlap.
 */
#include "pane/backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <map>

#include "base/crypto.h"
#include "base/time.h"
#include "base/unicode.h"
#include "decks.h"
#include "hooks.h"
#include "pane/env.h"
#include "storage.h"
#include "telemetry.h"
#include "typing.h"

namespace kelpyard::pane::backend {

namespace {

namespace fs = std::filesystem;

struct FileState {
  bool exists = false;
  uint64_t size = 0;
  FileTimeState modified = FileMissing{};
};

// Any stat failure, not just a missing file, yields the default state and so reads as missing.
FileState stat_file(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileState s;
  s.exists = true;
  s.size = uint64_t(st.st_size);
  s.modified = FileTime{int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  return s;
}

bool cache_hit(const LifecycleLabelCache& cache, const fs::path& path, const FileState& now) {
  if (!cache.path) return false;
  // Component by component, so "a//b" and "a/b" name the same file.
  if (!std::equal(cache.path->begin(), cache.path->end(), path.begin(), path.end())) return false;
  // A missing file is a hit when it was missing last time too, so its absence is cached like its
  // content.
  if (!now.exists) return std::holds_alternative<FileMissing>(cache.modified);
  if (std::holds_alternative<FileMissing>(cache.modified)) return false;
  // Size is compared as well as time, which catches an append that falls within the same timestamp
  // tick.
  if (cache.size != now.size) return false;
  return cache.modified == now.modified;
}

}  // namespace

// A configuration that cannot be loaded is replaced by the defaults, so this does not fail on it;
// environment overrides apply in both cases.
BackendServices BackendServices::local() {
  config::KelpyardConfig cfg = config::load().value_or(config::KelpyardConfig::defaults());
  BackendServices b;
  b.config = cfg.with_env_overrides();
  b.session_id = crypto::uuid_v4();
  b.local_files = true;
  b.telemetry_enabled = true;
  return b;
}

BackendServices BackendServices::with_config(config::KelpyardConfig config) {
  BackendServices b;
  b.config = std::move(config);
  b.session_id = crypto::uuid_v4();
  return b;
}

Result<std::optional<std::string>> BackendServices::latest_event_label_since(uint64_t since_unix) const {
  fs::path path = KY_TRY(hooks::event_path_for_agent(hooks::Agent::codex));
  // The stat comes before the read. If the file grows in between, the cache holds the older size
  // or time and the next call reads again; the other order could keep a stale label.
  FileState now = stat_file(path);
  if (!cache_hit(label_cache, path, now)) {
    if (!now.exists) {
      label_cache = LifecycleLabelCache{path, 0, std::nullopt, 0, FileMissing{}};
    } else {
      ++event_file_reads;
      auto entry = hooks::latest_event_from_path(path);
      if (!entry) {
        label_cache = LifecycleLabelCache{};  // read again next time
        return std::unexpected(std::move(entry.error()));
      }
      LifecycleLabelCache fresh{path, 0, std::nullopt, now.size, now.modified};
      if (*entry) {
        fresh.event_unix = (*entry)->seconds;
        fresh.event_name = (*entry)->event;
      }
      label_cache = std::move(fresh);
    }
  }
  // The cutoff is applied to the cached event on every call, so a caller may pass a different
  // since_unix without forcing a read. An event stamped exactly at the cutoff still counts.
  if (!label_cache.event_name || label_cache.event_unix < since_unix) return std::optional<std::string>{};
  return std::optional<std::string>(
      fmt::format("{}: {}", agent_display_name(), hooks::event_label(*label_cache.event_name)));
}

Result<std::vector<quiz::QuizQuestion>> BackendServices::quiz_questions(const cli::PaneArgs& args) const {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return failf("failed to read the current directory: {}", ec.message());
  if (args.quiz_file) return decks::load_quiz_deck(*args.quiz_file);
  std::vector<quiz::QuizQuestion> out;
  // Questions about the user's own codebase would come first here, from the
  // teach-back store of `cwd`, once that store exists.
  (void)cwd;
  std::vector<quiz::QuizQuestion> deck = quiz::deck_questions(args.quiz_deck);
  out.insert(out.end(), std::make_move_iterator(deck.begin()), std::make_move_iterator(deck.end()));
  return out;
}

// The most specific choice wins: a single prompt, then a deck file, then the named deck. A prompt
// that fails validation returns the error and does not fall back to a deck.
Result<std::vector<typing::TypingPrompt>> BackendServices::typing_prompts(const cli::PaneArgs& args) const {
  if (args.prompt) {
    KY_TRY_VOID(decks::validate_single_line_text("typing prompt", *args.prompt, 150));
    return std::vector<typing::TypingPrompt>{{"custom", *args.prompt, typing::Difficulty::Medium}};
  }
  if (args.deck_file) return decks::load_typing_deck(*args.deck_file);
  switch (args.deck) {
    case cli::TypingDeckArg::Dev: return typing::deck_prompts("dev");
    case cli::TypingDeckArg::Accuracy: return typing::deck_prompts("accuracy");
    case cli::TypingDeckArg::Speed: return typing::deck_prompts("speed");
    case cli::TypingDeckArg::PublicDomain: break;
  }
  // The built public-domain deck, when the user has built one.
  fs::path built = KY_TRY(storage::data_dir()) / "decks" / "public-domain-books.json";
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be checked counts as absent and the
  // accuracy deck is used. A built deck that exists but fails to load returns its error.
  if (fs::exists(built, ec)) return decks::load_typing_deck(built);
  return typing::deck_prompts("accuracy");
}

namespace {

constexpr uint64_t kDaySeconds = 86400;
constexpr uint64_t kWeekSeconds = 7 * kDaySeconds;

// A missing key, a non-object or a non-boolean value such as the string "true" counts as not
// completed.
bool completed_true(const json::Value& props) {
  if (!props.is_object()) return false;
  auto it = props.find("completed");
  return it != props.end() && it->is_boolean() && it->get<bool>();
}

// How long ago this installation's identity was made, in whole seconds (0 for
// a clock behind it); none when the identity cannot be read or made.
std::optional<uint64_t> installation_age() {
  auto dir = storage::data_dir();
  if (!dir) return std::nullopt;
  auto installation = telemetry::load_or_create_installation(*dir);
  if (!installation) return std::nullopt;
  int64_t now = time::now_unix();
  uint64_t unix_now = now < 0 ? 0 : uint64_t(now);
  return unix_now > installation->created_at_unix ? unix_now - installation->created_at_unix : 0;
}

}  // namespace

Status BackendServices::record_telemetry(std::string_view event_name, json::Value properties) const {
  // The sink gets its copy before the enabled check, so it sees events even with telemetry off.
  if (telemetry_sink) telemetry_sink->push_back({std::string(event_name), properties});
  if (!telemetry_enabled) return {};
  const bool local = config.telemetry_mode == config::TelemetryMode::Local;

  // Milestones first, so a milestone's line precedes the event that earned it.
  // Every milestone outcome is dropped: telemetry never disturbs the pane.
  auto milestone = [&](std::string_view name) {
    // This reads properties by reference, so milestones have to run before the final record_event
    // call moves them away.
    return telemetry::record_milestone_once_for_config(config, name, properties);
  };
  if (event_name == "recommendation_shown") {
    (void)milestone("first_recommendation_shown");
  } else if (event_name == "activity_completed" && completed_true(properties)) {
    (void)milestone("first_completion");
  } else if (event_name == "pane_started" && local) {
    if (auto age = installation_age(); age && *age >= kDaySeconds) {
      // Day 7 is tried only if the day 1 result tests true, which keeps them in order. An
      // installation first seen at 8 days (691200 s) can pass both tests in one start.
      auto day_1 = milestone("retention_day_1_reached");
      if (day_1 && *age >= kWeekSeconds) (void)milestone("retention_day_7_reached");
    }
  }

  // The cloud mirror of recorded events joins here once cloud sync exists;
  // until then the event stays in the local log alone.
  (void)telemetry::record_event(local, session_id, event_name, std::move(properties));
  return {};
}

Status BackendServices::save_color_theme(config::ColorTheme theme) const {
  if (!local_files) return {};
  // The file is loaded afresh because the config member may carry environment overrides, which
  // saving it would make permanent. If the load fails, the error is returned and nothing is
  // written.
  config::KelpyardConfig file = KY_TRY(config::load());
  file.color_theme = theme;
  return config::save(file);
}

void WaitSampler::add_line(std::string_view line) {
  // Only "wait_state_changed" lines matter; a line that cannot name it (the
  // text absent and no escapes that could spell it) is skipped unparsed.
  if (line.find("wait_state_changed") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
    return;
  // The line comes from a file and may hold any bytes, so invalid UTF-8 is dropped before parsing.
  if (!unicode::is_valid_utf8(line)) return;
  auto event = telemetry::parse_event_line(line);
  if (!event || event->event_name != "wait_state_changed") return;
  auto str_prop = [&](const char* key) -> std::optional<std::string_view> {
    auto it = event->properties.find(key);
    if (it == event->properties.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  };
  if (str_prop("wait_state") == "active") {
    // A second start for the same session replaces the first, so the sample runs from the latest
    // one.
    open_[event->session_id] = event->ts_unix;
  } else if (str_prop("previous_wait_state") == "active") {
    auto it = open_.find(event->session_id);
    if (it == open_.end()) return;
    // An end stamped before its start gives 0 instead of wrapping, and the range check below then
    // drops it.
    uint64_t sample = event->ts_unix > it->second ? event->ts_unix - it->second : 0;
    // The start is erased before the range check, so a rejected sample cannot leave it to pair
    // with a later end.
    open_.erase(it);
    if (sample < 2 || sample > 600) return;
    samples_.push_back(sample);
    // Dropping from the front keeps the 40 samples whose ends were added last.
    if (samples_.size() > 40) samples_.pop_front();
  }
}

std::vector<uint64_t> WaitSampler::samples() const { return {samples_.begin(), samples_.end()}; }

std::vector<uint64_t> wait_samples_from_log(std::string_view text) {
  WaitSampler sampler;
  size_t pos = 0;
  // A last line without a newline is still passed on; pos then becomes size + 1 and the loop ends.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    sampler.add_line(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return sampler.samples();
}

// Returns the budget and the sample count. The budget is the lower quartile less 2 seconds, so
// about three in four past waits were longer. For 10, 20, 30, 40, 50 the index is (5 - 1) / 4 = 1,
// which picks 20 and gives 18; a cap of 15 lowers that to 15.
std::pair<uint64_t, uint64_t> wait_budget_from_samples(std::vector<uint64_t> samples, uint64_t cap_seconds) {
  uint64_t cap = cap_seconds == 0 ? 1 : cap_seconds;
  uint64_t n = samples.size();
  if (n < 3) return {cap, n};
  std::sort(samples.begin(), samples.end());
  uint64_t q = samples[(n - 1) / 4];
  q = q < 2 ? 0 : q - 2;
  // The floor is 8 seconds, or the cap if that is smaller: std::clamp needs lo <= cap, and a cap
  // of 5 would break that with a fixed 8.
  uint64_t lo = std::min<uint64_t>(cap, 8);
  return {std::clamp(q, lo, cap), n};
}

std::pair<uint64_t, uint64_t> BackendServices::recommendation_wait_budget(uint64_t cap_seconds) const {
  uint64_t cap = cap_seconds == 0 ? 1 : cap_seconds;
  if (!local_files) return {cap, 0};
  auto dir = storage::data_dir();
  if (!dir) return {cap, 0};
  fs::path log = *dir / "telemetry.jsonl";
  std::error_code ec;
  // Checked before opening because fopen on a FIFO would block the pane until a writer appears.
  if (!fs::is_regular_file(log, ec)) return {cap, 0};
  std::FILE* in = std::fopen(log.c_str(), "rb");
  if (!in) return {cap, 0};
  WaitSampler sampler;
  // Line by line through an 8 KiB buffer; a read error ends the scan and the
  // samples gathered so far are used.
  std::string line;
  char chunk[8192];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, in)) {
    std::string_view data(chunk, n);
    while (!data.empty()) {
      size_t nl = data.find('\n');
      // The rest of the chunk has no line end, so it is kept in line and the next chunk completes
      // it.
      if (nl == std::string_view::npos) {
        line.append(data);
        break;
      }
      line.append(data.substr(0, nl));
      sampler.add_line(line);
      line.clear();
      data.remove_prefix(nl + 1);
    }
  }
  // After a read error the leftover may be half a line and is dropped; at a normal end of file it
  // is a last line without a newline.
  if (!line.empty() && !std::ferror(in)) sampler.add_line(line);
  std::fclose(in);
  return wait_budget_from_samples(sampler.samples(), cap);
}

}  // namespace kelpyard::pane::backend
