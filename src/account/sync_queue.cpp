#include "account/sync_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/core.h>

#include "account/rest.h"
#include "account/session.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/storage.h"

namespace kelpyard::supabase {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRowRequestTimeout{3000};

std::string trimmed(std::string_view s) { return unicode::trim(s); }

// "eyJ" and three pieces split at ".": the shape of a JSON Web Token.
bool looks_like_jwt(std::string_view key) {
  if (!key.starts_with("eyJ")) return false;
  std::size_t dots = 0;
  for (char c : key) dots += c == '.';
  return dots == 2;
}

std::optional<QueueKind> kind_from_name(std::string_view name) {
  if (name == "activity") return QueueKind::activity;
  if (name == "telemetry") return QueueKind::telemetry;
  return std::nullopt;
}

bool is_column(QueueKind kind, std::string_view key) {
  for (std::string_view c : kind_columns(kind))
    if (c == key) return true;
  return false;
}

// One line read as a queued row: one object with the four fields exactly,
// a known kind, schema 1, a key, and a row object with its kind's columns only.
std::optional<QueuedSupabaseRow> parse_queue_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object() || parsed->size() != 4) return std::nullopt;
  const json::Value& v = *parsed;
  auto version = v.find("schema_version");
  auto kind = v.find("kind");
  auto key = v.find("dedupe_key");
  auto row = v.find("row");
  if (version == v.end() || kind == v.end() || key == v.end() || row == v.end()) return std::nullopt;
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return std::nullopt;
  if (!kind->is_string() || !key->is_string() || !row->is_object()) return std::nullopt;
  auto k = kind_from_name(kind->get_ref<const std::string&>());
  if (!k) return std::nullopt;
  const std::string& dedupe = key->get_ref<const std::string&>();
  if (dedupe.empty()) return std::nullopt;
  for (const auto& [column, value] : row->items())
    if (!is_column(*k, column)) return std::nullopt;
  QueuedSupabaseRow out;
  out.schema_version = 1;
  out.kind = *k;
  out.dedupe_key = dedupe;
  out.row = *row;
  return out;
}

// Held across processes for as long as the in-process lock: the kernel
// drops it when the descriptor closes or the process dies.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

Status create_queue_dir(const fs::path& dir) {
  if (auto made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create Supabase queue directory {}", dir.string())));
  return {};
}

Result<FileLock> lock_queue_across_processes(const fs::path& dir) {
  KY_TRY_VOID(create_queue_dir(dir));
  const fs::path lock_path = dir / kQueueLockFileName;
  auto fd = files::lock_file_exclusive(lock_path);
  if (!fd)
    return fail(std::move(fd.error()).context(fmt::format("failed to lock Supabase queue {}", lock_path.string())));
  return FileLock(fd->release());
}

// The directory is made private, but only when it is ours and not a shared
// place such as a sticky temporary directory.
Status make_queue_dir_private(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to create Supabase queue directory {}", dir.string())));
  if (st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) != 0) return {};
  if ((st.st_mode & 07777) == files::kPrivateDir) return {};
  if (::chmod(dir.c_str(), files::kPrivateDir) != 0)
    return failf("failed to set permissions on {}: {}", dir.string(), files::os_error(errno));
  return {};
}

Result<fs::path> queue_path() {
  const fs::path dir = KY_TRY(storage::data_dir());
  return dir / kQueueFileName;
}

// Posts one row. Accepted: 2xx or 409 (the backend already has it).
Status send_row(const SupabaseSettings& settings, const QueuedSupabaseRow& queued) {
  const bool activity = queued.kind == QueueKind::activity;
  const std::string& table = activity ? settings.activity_table : settings.telemetry_table;
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/rest/v1/{}?on_conflict={}", settings.base_url, table, id_column(queued.kind));
  request.timeout = kRowRequestTimeout;
  request.connect_timeout = kRowRequestTimeout;
  const std::string key = trimmed(settings.api_key);
  KY_TRY_VOID(auth::header_value_ok(key, "Supabase API key"));
  request.headers.emplace_back("user-agent", "kelpyard");
  request.headers.emplace_back("content-type", "application/json");
  request.headers.emplace_back("apikey", key);
  request.headers.emplace_back("prefer", "return=minimal,resolution=ignore-duplicates");
  std::optional<std::string> bearer;
  if (settings.access_token) bearer = "Bearer " + *settings.access_token;
  else if (looks_like_jwt(key)) bearer = "Bearer " + key;
  if (bearer) {
    KY_TRY_VOID(auth::header_value_ok(*bearer, "Supabase bearer token"));
    request.headers.emplace_back("authorization", std::move(*bearer));
  }
  request.body = json::dump_compact(queued.row);

  auto reply = http::send(request);
  if (!reply) {
    Error cause = http::to_error(reply.error());
    if (reply.error().kind == http::ErrorKind::Unavailable)
      return fail(std::move(cause).context("failed to build Supabase client"));
    return fail(std::move(cause).context("failed to post Supabase row"));
  }
  const long status = reply->status;
  if ((status >= 200 && status <= 299) || status == 409) return {};
  return failf("Supabase sync failed with HTTP {}", auth::status_text(status));
}

// Steps 2 to 10 of a sync call, run under both locks.
Status enqueue_and_drain_locked(const SupabaseSettings& settings, QueueKind kind, json::Value row) {
  QueuedSupabaseRow queued;
  queued.kind = kind;
  queued.dedupe_key = dedupe_key(kind, row);
  queued.row = std::move(row);

  const fs::path path = KY_TRY(queue_path());
  const FileLock across = KY_TRY(lock_queue_across_processes(path.parent_path()));

  std::vector<QueuedSupabaseRow> rows = KY_TRY(read_queue(path));
  bool present = false;
  for (const auto& r : rows) present = present || r.dedupe_key == queued.dedupe_key;
  if (!present) {
    rows.push_back(std::move(queued));
    if (rows.size() > kQueueMaxRows) rows.erase(rows.begin(), rows.end() - kQueueMaxRows);
    KY_TRY_VOID(write_queue(path, rows));
  }

  // Drain from the file as it now is.
  const fs::path again = KY_TRY(queue_path());
  std::vector<QueuedSupabaseRow> waiting = KY_TRY(read_queue(again));
  if (waiting.empty()) return {};
  std::optional<Error> failed;
  std::vector<QueuedSupabaseRow> remaining;
  for (auto& r : waiting) {
    if (!failed) {
      auto sent = send_row(settings, r);
      if (sent) continue;
      failed = std::move(sent.error());
    }
    remaining.push_back(std::move(r));
  }
  KY_TRY_VOID(write_queue(again, remaining));
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace

Result<std::optional<SupabaseSettings>> SupabaseSettings::from_config(const config::KelpyardConfig& config) {
  using Found = std::optional<SupabaseSettings>;
  if (config.supabase_mode == config::SupabaseMode::Off) return Found();
  std::string url = trimmed(config.supabase_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return Found();
  // Same rule as the sign-in: plain http only to localhost itself.
  if (!auth::accepted_backend_url(url)) return fail("supabase_url must start with https:// or http://localhost");

  auto session = KY_TRY(auth::active_session_for_config(config));
  SupabaseSettings s;
  s.base_url = std::move(url);
  if (!session) {
    const std::string env_name = trimmed(config.supabase_key_env);
    if (env_name.empty()) return Found();
    std::string value = process::env_utf8(env_name.c_str()).value_or("");
    if (trimmed(value).empty()) return Found();
    s.api_key = std::move(value);
  } else {
    auto key = KY_TRY(auth::publishable_key_from_config(config));
    if (!key) return Found();
    s.api_key = std::move(*key);
    s.access_token = session->access_token;
    s.user_id = session->user.id;
  }
  s.activity_table = KY_TRY(validated_table_name(config.supabase_activity_table, "supabase_activity_table"));
  s.telemetry_table = KY_TRY(validated_table_name(config.supabase_telemetry_table, "supabase_telemetry_table"));
  return Found(std::move(s));
}

Result<std::string> validated_table_name(std::string_view value, std::string_view key) {
  std::string name = trimmed(value);
  auto ok = [&] {
    if (name.empty() || name.size() > 63) return false;
    const char first = name.front();
    if (!((first >= 'a' && first <= 'z') || first == '_')) return false;
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
  };
  if (!ok()) return failf("{} must be a lowercase PostgreSQL table name", key);
  return name;
}

std::string_view kind_name(QueueKind kind) { return kind == QueueKind::activity ? "activity" : "telemetry"; }

std::string_view id_column(QueueKind kind) { return kind == QueueKind::activity ? "result_id" : "event_id"; }

const std::vector<std::string_view>& kind_columns(QueueKind kind) {
  static const std::vector<std::string_view> activity = {
      "result_id",         "user_id",          "install_id",          "session_id",
      "ts_unix",           "app_version",      "os",                  "arch",
      "activity",          "difficulty",       "duration_ms",         "chars",
      "keypresses",        "errors",           "attempts",            "score",
      "wpm",               "raw_wpm",          "accuracy",            "backspaces",
      "typing_char_stats", "pace_consistency", "completed",           "success",
      "poker_mode",        "poker_street",     "poker_position",      "poker_chosen_action",
      "poker_recommended_action", "poker_quality_band", "poker_regret_points", "poker_strategy_version",
      "poker_lineage_id",  "poker_retry_index", "poker_revealed_before_attempt"};
  static const std::vector<std::string_view> telemetry = {
      "user_id", "schema_version", "event_id", "install_id", "session_id", "ts_unix",
      "app_version", "os", "arch", "event_name", "properties"};
  return kind == QueueKind::activity ? activity : telemetry;
}

std::string dedupe_key(QueueKind kind, const json::Value& row) {
  if (row.is_object()) {
    auto it = row.find(std::string(id_column(kind)));
    if (it != row.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return fmt::format("{}:{}", kind_name(kind), it->get_ref<const std::string&>());
  }
  return fmt::format("{}:{}", kind_name(kind), crypto::sha256_hex(json::dump_compact(row)));
}

std::string queue_line(const QueuedSupabaseRow& row) {
  return fmt::format("{{\"schema_version\":{},\"kind\":{},\"dedupe_key\":{},\"row\":{}}}", row.schema_version,
                     json::quote(kind_name(row.kind)), json::quote(row.dedupe_key), json::dump_compact(row.row));
}

Result<std::vector<QueuedSupabaseRow>> read_queue(const fs::path& path) {
  std::vector<QueuedSupabaseRow> rows;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return rows;
  auto wrap = [&](Error e) {
    return std::unexpected<Error>(std::move(e).context(fmt::format("failed to read Supabase queue {}", path.string())));
  };
  // Only a regular file is read, so a FIFO put in its place never blocks a sync.
  auto text = files::read_regular_file(path);
  if (!text) return wrap(std::move(text.error()));
  if (!unicode::is_valid_utf8(*text)) return wrap(Error("stream did not contain valid UTF-8"));

  std::string_view rest = *text;
  std::size_t looked = 0;
  while (!rest.empty() && looked < kQueueMaxLinesRead) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++looked;
    if (line.size() > kQueueMaxLineBytes) continue;
    if (auto row = parse_queue_line(line)) rows.push_back(std::move(*row));
  }
  if (rows.size() > kQueueMaxRows) rows.erase(rows.begin(), rows.end() - kQueueMaxRows);
  return rows;
}

Status write_queue(const fs::path& path, const std::vector<QueuedSupabaseRow>& rows) {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return fail("Supabase queue path has no parent directory");
  KY_TRY_VOID(create_queue_dir(dir));
  KY_TRY_VOID(make_queue_dir_private(dir));

  if (rows.empty()) {
    std::error_code ec;
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      return fail(Error(files::os_error(ec.value())).context(fmt::format("failed to clear Supabase queue {}", path.string())));
    return {};
  }

  // Every line is checked before anything is written, so a refused row leaves
  // the file exactly as it was.
  std::string content;
  for (const auto& r : rows) {
    std::string line = queue_line(r);
    if (line.size() > kQueueMaxLineBytes) return fail("sanitized Supabase queue row exceeds the local safety limit");
    content += line;
    content += '\n';
  }
  files::WriteOptions options;
  options.mode = files::kPrivateFile;
  options.describe = [](const files::WriteFailure& f) -> Error {
    switch (f.step) {
      case files::WriteStep::create_temp:
      case files::WriteStep::set_mode:
        return Error(files::os_error(f.err)).context("failed to create private Supabase queue temporary file");
      case files::WriteStep::replace:
        return Error::format("failed to persist Supabase queue {}: {}", f.target.string(), files::os_error(f.err));
      default:
        return Error(files::os_error(f.err)).context(fmt::format("failed to write Supabase queue {}", f.target.string()));
    }
  };
  return files::write_atomic(path, content, options);
}

Status QueueLock::run(const std::function<Status()>& body) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail("Supabase queue lock is poisoned");
  try {
    return body();
  } catch (const std::exception& e) {
    poisoned_ = true;
    return fail(Error(e.what()).context("Supabase queue operation failed unexpectedly"));
  } catch (...) {
    poisoned_ = true;
    return fail("Supabase queue operation failed unexpectedly");
  }
}

QueueLock& queue_lock() {
  // Never destroyed: a worker may still hold it while the process exits.
  static QueueLock* lock = new QueueLock();
  return *lock;
}

Status enqueue_and_drain(const SupabaseSettings& settings, QueueKind kind, json::Value row) {
  return queue_lock().run([&]() -> Status { return enqueue_and_drain_locked(settings, kind, std::move(row)); });
}

}  // namespace kelpyard::supabase
