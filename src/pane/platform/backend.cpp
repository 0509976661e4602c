#include "pane/platform/backend.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>

#include "account/sync.h"
#include "base/crypto.h"
#include "base/file_tail.h"
#include "base/json.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/unicode.h"
#include "drills/decks.h"
#include "hooks/event_file.h"
#include "hooks/hooks.h"
#include "pane/platform/env.h"
#include "core/storage.h"
#include "stats/store.h"
#include "teachback/teachback.h"
#include "core/telemetry.h"
#include "drills/typing.h"

namespace kelpyard::pane::backend {

namespace {

namespace fs = std::filesystem;

struct FileState {
  bool exists = false;
  uint64_t size = 0;
  FileTimeState modified = FileMissing{};
};

FileState stat_file(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileState s;
  s.exists = true;
  s.size = uint64_t(st.st_size);
  const timespec& mtime = sys::modified_time(st);
  s.modified = FileTime{int64_t(mtime.tv_sec), int64_t(mtime.tv_nsec)};
  return s;
}

bool cache_hit(const LifecycleLabelCache& cache, const fs::path& path, const FileState& now) {
  if (!cache.path) return false;
  // Component by component, so "a//b" and "a/b" name the same file.
  if (!std::equal(cache.path->begin(), cache.path->end(), path.begin(), path.end())) return false;
  if (!now.exists) return std::holds_alternative<FileMissing>(cache.modified);
  if (std::holds_alternative<FileMissing>(cache.modified)) return false;
  if (cache.size != now.size) return false;
  return cache.modified == now.modified;
}

// A random version-4 UUID straight from the system's entropy: smoke renders
// make one and never use it, and starting the crypto library for it would
// cost them a third of their run.
std::string fresh_session_id() {
  std::array<uint8_t, 16> b{};
  if (::getentropy(b.data(), b.size()) != 0) return crypto::uuid_v4();
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace

BackendServices BackendServices::local() {
  config::KelpyardConfig cfg = config::load().value_or(config::KelpyardConfig::defaults());
  BackendServices b;
  b.config = cfg.with_env_overrides();
  b.session_id = fresh_session_id();
  b.local_files = true;
  b.telemetry_enabled = true;
  return b;
}

BackendServices BackendServices::with_config(config::KelpyardConfig config) {
  BackendServices b;
  b.config = std::move(config);
  b.session_id = fresh_session_id();
  return b;
}

Result<std::optional<std::string>> BackendServices::latest_event_label_since(uint64_t since_unix) const {
  if (!event_path) event_path = KY_TRY(hooks::event_path_for_agent(hooks::Agent::codex));
  const fs::path& path = *event_path;
  FileState now = stat_file(path);
  if (!cache_hit(label_cache, path, now)) {
    // The mark belongs to the path it was taken on.
    hooks::EventFileMark mark;
    if (label_cache.path && *label_cache.path == path) mark = std::move(label_cache.mark);
    if (!now.exists) {
      label_cache = LifecycleLabelCache{path, 0, std::nullopt, {}, 0, FileMissing{}, {}};
    } else {
      ++event_file_reads;
      auto entry = hooks::latest_event_since(path, mark);
      if (!entry) {
        label_cache = LifecycleLabelCache{};  // read again next time
        return std::unexpected(std::move(entry.error()));
      }
      LifecycleLabelCache fresh{path, 0, std::nullopt, {}, now.size, now.modified, std::move(mark)};
      if (*entry) {
        fresh.event_unix = (*entry)->seconds;
        fresh.event_name = (*entry)->event;
        fresh.label = fmt::format("{}: {}", agent_display_name(), hooks::event_label(*fresh.event_name));
      }
      label_cache = std::move(fresh);
    }
  }
  if (!label_cache.event_name || label_cache.event_unix < since_unix) return std::optional<std::string>{};
  return std::optional<std::string>(label_cache.label);
}

Result<std::vector<quiz::QuizQuestion>> BackendServices::quiz_questions(const cli::PaneArgs& args) const {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return failf("failed to read the current directory: {}", ec.message());
  if (args.quiz_file) return decks::load_quiz_deck(*args.quiz_file);
  std::vector<quiz::QuizQuestion> out;
  // Questions about the user's own codebase come first; a store that cannot
  // be read costs them, never the quiz.
  if (local_files) {
    if (auto own = teachback::fresh_questions(cwd)) out = std::move(*own);
  }
  std::vector<quiz::QuizQuestion> deck = quiz::deck_questions(args.quiz_deck);
  out.insert(out.end(), std::make_move_iterator(deck.begin()), std::make_move_iterator(deck.end()));
  return out;
}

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
  if (fs::exists(built, ec)) return decks::load_typing_deck(built, decks::DeckSource::folder);
  return typing::deck_prompts("accuracy");
}

namespace {

constexpr uint64_t kDaySeconds = 86400;
constexpr uint64_t kWeekSeconds = 7 * kDaySeconds;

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
  if (telemetry_sink) telemetry_sink->push_back({std::string(event_name), properties});
  if (!telemetry_enabled) return {};
  const bool local = config.telemetry_mode == config::TelemetryMode::Local;

  // Milestones first, so a milestone's line precedes the event that earned it.
  // Every milestone outcome is dropped: telemetry never disturbs the pane.
  auto milestone = [&](std::string_view name) {
    return telemetry::record_milestone_once_for_config(config, name, properties);
  };
  if (event_name == "recommendation_shown") {
    (void)milestone("first_recommendation_shown");
  } else if (event_name == "activity_completed" && completed_true(properties)) {
    (void)milestone("first_completion");
  } else if (event_name == "pane_started" && local) {
    if (auto age = installation_age(); age && *age >= kDaySeconds) {
      auto day_1 = milestone("retention_day_1_reached");
      if (day_1 && *age >= kWeekSeconds) (void)milestone("retention_day_7_reached");
    }
  }

  // What the local log records goes on to the cloud backup by the sink the
  // command layer set, as every command's events do.
  (void)telemetry::record_event_for_config(config, session_id, event_name, std::move(properties));
  return {};
}

Status BackendServices::save_color_theme(config::ColorTheme theme) const {
  if (!local_files) return {};
  return config::update([&](config::KelpyardConfig& file) -> Status {
    file.color_theme = theme;
    return {};
  });
}

Status BackendServices::update_config(const std::function<Status(config::KelpyardConfig&)>& change) const {
  return config::update(change);
}

Status BackendServices::append_result(const activity::ActivityResult& result) const {
  return stats::append_result(result);
}

void BackendServices::queue_saved_results() const {
  if (local_files) supabase::queue_saved_results_async(config, session_id);
}

std::optional<WaitLine> read_wait_line(std::string_view line) {
  // A line that cannot name the event (the text absent and no escapes that
  // could spell it) is skipped unparsed.
  if (line.find("wait_state_changed") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
    return std::nullopt;
  if (!unicode::is_valid_utf8(line)) return std::nullopt;
  auto change = telemetry::read_wait_change(line);
  if (!change) return std::nullopt;
  WaitLine out;
  out.session_id = std::move(change->session_id);
  out.ts_unix = change->ts_unix;
  out.kind = change->to_active     ? WaitLine::Kind::start
             : change->from_active ? WaitLine::Kind::end
                                   : WaitLine::Kind::other;
  return out;
}

namespace {

constexpr size_t kKeptSamples = 40;

// Far past the longest event line the program appends to the log.
constexpr size_t kLongestTelemetryLine = size_t{64} << 10;

std::optional<uint64_t> wait_sample(uint64_t start_unix, uint64_t end_unix) {
  uint64_t sample = end_unix > start_unix ? end_unix - start_unix : 0;
  if (sample < 2 || sample > 600) return std::nullopt;
  return sample;
}

}  // namespace

void WaitSampler::add_line(std::string_view line) {
  auto wait = read_wait_line(line);
  if (!wait) return;
  if (wait->kind == WaitLine::Kind::start) {
    open_[wait->session_id] = wait->ts_unix;
  } else if (wait->kind == WaitLine::Kind::end) {
    auto it = open_.find(wait->session_id);
    if (it == open_.end()) return;
    auto sample = wait_sample(it->second, wait->ts_unix);
    open_.erase(it);  // the start is used up either way
    if (!sample) return;
    samples_.push_back(*sample);
    if (samples_.size() > kKeptSamples) samples_.pop_front();
  }
}

void LatestWaitSampler::add_line_backwards(std::string_view line, uint64_t offset) {
  auto wait = read_wait_line(line);
  if (!wait) return;
  auto it = waiting_.find(wait->session_id);
  if (wait->kind == WaitLine::Kind::end) {
    if (it != waiting_.end()) {
      // In file order this end comes first and would close the start; the
      // later one then finds nothing.
      waiting_offsets_.erase(it->second.offset);
      it->second = End{wait->ts_unix, offset};
    } else {
      waiting_.emplace(std::move(wait->session_id), End{wait->ts_unix, offset});
    }
    waiting_offsets_.insert(offset);
  } else if (wait->kind == WaitLine::Kind::start && it != waiting_.end()) {
    if (auto sample = wait_sample(wait->ts_unix, it->second.ts_unix)) {
      latest_.emplace(it->second.offset, *sample);
      if (latest_.size() > kKeptSamples) latest_.pop();
    }
    waiting_offsets_.erase(it->second.offset);
    waiting_.erase(it);
  }
}

bool LatestWaitSampler::settled() const {
  if (latest_.size() < kKeptSamples) return false;
  return waiting_offsets_.empty() || *waiting_offsets_.rbegin() < latest_.top().first;
}

std::vector<uint64_t> LatestWaitSampler::samples() const {
  auto heap = latest_;
  std::vector<uint64_t> out;
  out.reserve(heap.size());
  while (!heap.empty()) {  // smallest offset first: file order
    out.push_back(heap.top().second);
    heap.pop();
  }
  return out;
}

std::vector<uint64_t> latest_wait_samples_from_file(const fs::path& path, size_t chunk_bytes, uint64_t window_bytes) {
  LatestWaitSampler sampler;
  // Non-blocking: a FIFO put in the event file's place is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st{};
  const uint64_t size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  const uint64_t lowest = size > window_bytes ? size - window_bytes : 0;
  chunk_bytes = std::max<size_t>(chunk_bytes, 1);
  // A line longer than any the program writes (a huge file without line
  // breaks in the log's place) is skipped without its bytes being held; a
  // line begun before the window is not looked at; a read error ends the scan
  // with what it found.
  files::TailLines lines(fd, size,
                         {.begin = lowest, .begin_starts_line = lowest == 0, .longest_line = kLongestTelemetryLine,
                          .first_block = chunk_bytes, .largest_block = chunk_bytes});
  while (!sampler.settled()) {
    auto line = lines.next();
    if (!line || !*line) break;
    if (!(*line)->overlong) sampler.add_line_backwards((*line)->text, (*line)->offset);
  }
  ::close(fd);
  return sampler.samples();
}

std::vector<uint64_t> WaitSampler::samples() const { return {samples_.begin(), samples_.end()}; }

std::vector<uint64_t> wait_samples_from_log(std::string_view text) {
  WaitSampler sampler;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    sampler.add_line(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return sampler.samples();
}

std::pair<uint64_t, uint64_t> wait_budget_from_samples(std::vector<uint64_t> samples, uint64_t cap_seconds) {
  uint64_t cap = cap_seconds == 0 ? 1 : cap_seconds;
  uint64_t n = samples.size();
  if (n < 3) return {cap, n};
  std::sort(samples.begin(), samples.end());
  uint64_t q = samples[(n - 1) / 4];
  q = q < 2 ? 0 : q - 2;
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
  if (!fs::is_regular_file(log, ec)) return {cap, 0};
  return wait_budget_from_samples(latest_wait_samples_from_file(log), cap);
}

}  // namespace kelpyard::pane::backend
