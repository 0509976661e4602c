#include "pane/backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>

#include "base/crypto.h"
#include "base/unicode.h"
#include "decks.h"
#include "hooks.h"
#include "pane/env.h"
#include "storage.h"
#include "typing.h"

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
  s.modified = FileTime{int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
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

}  // namespace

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
  if (fs::exists(built, ec)) return decks::load_typing_deck(built);
  return typing::deck_prompts("accuracy");
}

Status BackendServices::record_telemetry(std::string_view event_name, json::Value properties) const {
  // The local telemetry log and its milestones are not part of this build;
  // the seam stays so the callers need not change when they arrive.
  if (telemetry_sink) telemetry_sink->push_back({std::string(event_name), std::move(properties)});
  return {};
}

Status BackendServices::save_color_theme(config::ColorTheme theme) const {
  if (!local_files) return {};
  config::KelpyardConfig file = KY_TRY(config::load());
  file.color_theme = theme;
  return config::save(file);
}

std::vector<uint64_t> wait_samples_from_log(std::string_view text) {
  std::deque<uint64_t> samples;
  std::map<std::string, int64_t> open;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty() || !unicode::is_valid_utf8(line)) continue;
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) continue;
    const json::Value& ev = *parsed;
    auto name = json::get_string(ev, "event_name");
    auto session = json::get_string(ev, "session_id");
    auto ts = json::get_i64(ev, "ts_unix");
    if (!name || !session || !ts) continue;
    auto props = ev.find("properties");
    if (props == ev.end() || !props->is_object()) continue;
    if (*name != "wait_state_changed") continue;
    auto str_prop = [&](const char* key) -> std::optional<std::string> {
      auto it = props->find(key);
      if (it == props->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (str_prop("wait_state") == std::optional<std::string>("active")) {
      open[*session] = *ts;
    } else if (str_prop("previous_wait_state") == std::optional<std::string>("active")) {
      auto it = open.find(*session);
      if (it == open.end()) continue;
      int64_t d = *ts - it->second;
      uint64_t sample = d < 0 ? 0 : uint64_t(d);
      open.erase(it);
      if (sample < 2 || sample > 600) continue;
      samples.push_back(sample);
      if (samples.size() > 40) samples.pop_front();
    }
  }
  return {samples.begin(), samples.end()};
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
  std::ifstream in(log, std::ios::binary);
  if (!in) return {cap, 0};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return wait_budget_from_samples(wait_samples_from_log(text), cap);
}

}  // namespace kelpyard::pane::backend
