#include "account/sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "account/activity_row.h"
#include "account/sync_queue.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "stats/store.h"

namespace kelpyard::supabase {
namespace {

namespace fs = std::filesystem;

// The process's one sync worker: jobs run in the order they arrive, on one
// detached thread that lives while jobs wait.
class SyncWorker {
 public:
  struct Job {
    bool telemetry = false;
    std::function<void()> run;
  };

  void submit(Job job) {
    std::lock_guard lock(mutex_);
    if (job.telemetry) {
      if (waiting_telemetry_ >= kMaxWaitingTelemetry) drop_oldest_telemetry();
      ++waiting_telemetry_;
    }
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    try {
      std::thread([this] { drain(); }).detach();
    } catch (const std::system_error&) {
      // No thread: the jobs are dropped; an activity job's receiver then
      // reads as a worker that ended without answering.
      running_ = false;
      jobs_.clear();
      waiting_telemetry_ = 0;
    }
  }

 private:
  void drop_oldest_telemetry() {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
      if (it->telemetry) {
        jobs_.erase(it);
        --waiting_telemetry_;
        return;
      }
  }

  void drain() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      if (job.telemetry) --waiting_telemetry_;
      lock.unlock();
      // A failure escaping a job must not end the process: the job's sender
      // goes with it, so its receiver reads as a worker that stopped.
      try {
        job.run();
      } catch (...) {
      }
      job.run = nullptr;  // the job's captures (a sender) go before the next
      lock.lock();
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::deque<Job> jobs_;
  std::size_t waiting_telemetry_ = 0;
  bool running_ = false;
};

SyncWorker& worker() {
  // Never destroyed: the thread may outlive main's return.
  static SyncWorker* w = new SyncWorker();
  return *w;
}

// The backup's mark in the results file: every result saved before it is
// in the queue (or was sent from it), so a result saved and then lost to a
// kill before its row was queued is found after it at the next start. Kept
// as "{inode} {offset}" of stats.jsonl. Writers never lock it: each writes an
// offset it checked from one it read, and an older one written last only
// makes a later start queue again what was queued already, which is harmless
// (a row carries its id, and the backend keeps the first copy).
constexpr std::string_view kMarkFileName = "supabase-queue.mark";

struct Mark {
  std::uint64_t inode = 0;  // 0: set before any results file existed
  std::uint64_t offset = 0;
  // Whether the mark reads the results file as it is now: a mark set before
  // there was one reads the first one from its start.
  std::optional<std::uint64_t> offset_in(std::uint64_t file_inode, std::uint64_t file_size) const {
    if (inode == 0) return std::uint64_t{0};
    if (inode != file_inode || offset > file_size) return std::nullopt;
    return offset;
  }
};

Result<fs::path> mark_path() { return KY_TRY(storage::data_dir()) / kMarkFileName; }

std::optional<Mark> read_mark(const fs::path& path) {
  auto text = files::read_regular_file(path, 64);
  if (!text) return std::nullopt;
  const std::string trimmed = unicode::trim(*text);
  const std::string_view t = trimmed;
  const std::size_t space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto inode = strings::parse_unsigned<std::uint64_t>(t.substr(0, space));
  auto offset = strings::parse_unsigned<std::uint64_t>(t.substr(space + 1));
  if (!inode || !offset) return std::nullopt;
  return Mark{*inode, *offset};
}

Status write_mark(const fs::path& path, Mark mark) {
  files::WriteOptions options;
  options.dir_sync = files::DirSync::skip;
  return files::write_atomic(path, fmt::format("{} {}\n", mark.inode, mark.offset), options);
}

// The results file opened for reading, with its inode and size; none when
// there is none.
struct OpenResults {
  files::Fd fd;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};
Result<std::optional<OpenResults>> open_results() {
  const fs::path path = KY_TRY(stats::stats_path());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<OpenResults>();
  OpenResults out{KY_TRY(files::open_regular(path))};
  if (::fstat(out.fd.get(), &st) != 0) return fail(files::os_error(errno));
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return std::optional<OpenResults>(std::move(out));
}

// The stored lines of the results this process queued, newest last, so the
// mark can pass them; a few suffice, the mark follows each result.
class QueuedHere {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (lines_.size() > kMost) lines_.pop_front();
  }
  bool contains(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  static constexpr std::size_t kMost = 64;
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

QueuedHere& queued_here() {
  // Never destroyed: the sync worker may still use it after main returns.
  static QueuedHere* q = new QueuedHere();
  return *q;
}

// Moves the mark past the results after it that this process queued; one
// saved by another process, or not queued, holds it where it is.
Status advance_mark() {
  const fs::path path = KY_TRY(mark_path());
  auto results = KY_TRY(open_results());
  if (!results) return {};
  const std::optional<Mark> mark = read_mark(path);
  // Backup switched on in this run: it starts here.
  if (!mark) return write_mark(path, Mark{results->inode, results->size});
  const auto from = mark->offset_in(results->inode, results->size);
  if (!from) return {};
  bool all_ours = true;
  const std::uint64_t end = KY_TRY(stats::for_each_record_from(
      results->fd.get(), *from, [&](const activity::ActivityResult& r, bool ended) {
        if (ended && !r.local_only && !queued_here().contains(r.to_json())) all_ours = false;
      }));
  if (!all_ours || (end == *from && mark->inode != 0)) return {};
  return write_mark(path, Mark{results->inode, end});
}

std::optional<std::string_view> user_of(const SupabaseSettings& settings) {
  if (settings.user_id) return std::string_view(*settings.user_id);
  return std::nullopt;
}

}  // namespace

Result<bool> queue_activity_result(const config::KelpyardConfig& config, std::string_view session_id,
                                   const activity::ActivityResult& result) {
  if (result.local_only) return false;
  auto settings = KY_TRY(SupabaseSettings::from_config(config, SupabaseSettings::SessionUse::stored));
  if (!settings) return false;
  const std::string install_id = KY_TRY(telemetry::install_id());
  KY_TRY_VOID(enqueue(QueueKind::activity, activity_result_row(install_id, session_id, user_of(*settings), result)));
  queued_here().add(result.to_json());
  return true;
}

Result<std::size_t> queue_saved_results(const config::KelpyardConfig& config, std::string_view session_id) {
  const fs::path path = KY_TRY(mark_path());
  auto settings = KY_TRY(SupabaseSettings::from_config(config, SupabaseSettings::SessionUse::stored));
  if (config.supabase_mode != config::SupabaseMode::Sync) {
    // Results saved while backup is off are not backed up later.
    std::error_code ec;
    fs::remove(path, ec);
    return std::size_t{0};
  }
  if (!settings) return std::size_t{0};  // signed out: they wait for the sign-in
  auto results = KY_TRY(open_results());
  const std::optional<Mark> mark = read_mark(path);
  if (!results) {
    // No result yet: every one the first results file will hold is new.
    if (!mark) KY_TRY_VOID(write_mark(path, Mark{}));
    return std::size_t{0};
  }
  const auto from = mark ? mark->offset_in(results->inode, results->size) : std::nullopt;
  // No mark yet (backup just switched on) or another results file (reset):
  // what is there already is not this backup's to send.
  if (!from) {
    KY_TRY_VOID(write_mark(path, Mark{results->inode, results->size}));
    return std::size_t{0};
  }
  const std::string install_id = KY_TRY(telemetry::install_id());
  std::size_t queued = 0;
  std::optional<Error> failed;
  const std::uint64_t end = KY_TRY(stats::for_each_record_from(
      results->fd.get(), *from, [&](const activity::ActivityResult& r, bool ended) {
        if (!ended || r.local_only || failed) return;
        if (auto done = enqueue(QueueKind::activity, activity_result_row(install_id, session_id, user_of(*settings), r)))
          ++queued;
        else
          failed = std::move(done.error());
      }));
  if (failed) return std::unexpected(std::move(*failed));
  if (end != *from || mark->inode == 0) KY_TRY_VOID(write_mark(path, Mark{results->inode, end}));
  return queued;
}

Result<bool> queue_telemetry_event(const config::KelpyardConfig& config, const telemetry::TelemetryEvent& event) {
  auto settings = KY_TRY(SupabaseSettings::from_config(config, SupabaseSettings::SessionUse::stored));
  if (!settings) return false;
  KY_TRY_VOID(enqueue(QueueKind::telemetry, telemetry_row(event, user_of(*settings))));
  return true;
}

Result<bool> send_queued(const config::KelpyardConfig& config) {
  auto settings = KY_TRY(SupabaseSettings::from_config(config));
  if (!settings) return false;
  KY_TRY_VOID(drain(*settings));
  return true;
}

Result<bool> sync_activity_result(const config::KelpyardConfig& config, std::string_view session_id,
                                  const activity::ActivityResult& result) {
  if (!KY_TRY(queue_activity_result(config, session_id, result))) return false;
  return send_queued(config);
}

json::Value telemetry_row(const telemetry::TelemetryEvent& event, std::optional<std::string_view> user_id) {
  constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  json::Value row = json::Value::object();
  row["schema_version"] = event.schema_version;
  row["event_id"] = event.event_id;
  row["install_id"] = event.install_id;
  row["session_id"] = event.session_id;
  row["ts_unix"] = static_cast<std::int64_t>(event.ts_unix > kMaxSigned ? kMaxSigned : event.ts_unix);
  row["app_version"] = event.app_version;
  row["os"] = event.os;
  row["arch"] = event.arch;
  row["event_name"] = event.event_name;
  row["properties"] = event.properties.is_object() ? event.properties : json::Value::object();
  if (user_id) row["user_id"] = std::string(*user_id);
  return row;
}

Status sync_telemetry_event(const config::KelpyardConfig& config, const telemetry::TelemetryEvent& event) {
  if (!KY_TRY(queue_telemetry_event(config, event))) return {};
  KY_TRY_VOID(send_queued(config));
  return {};
}

channel::Receiver<ActivitySyncAnswer> sync_activity_result_async(config::KelpyardConfig config, std::string session_id,
                                                                 activity::ActivityResult result) {
  auto [tx, rx] = channel::make_oneshot<ActivitySyncAnswer>();
  // The write-ahead, here on the caller's thread: once this returns the row
  // is in the queue file, and a quit or a kill cannot lose it.
  auto queued = queue_activity_result(config, session_id, result);
  if (!queued || !*queued) {
    if (queued) tx.send(false);
    else tx.send(std::unexpected(queued.error().message()));
    return std::move(rx);
  }
  return send_queued_async(std::move(config));
}

channel::Receiver<ActivitySyncAnswer> send_queued_async(config::KelpyardConfig config) {
  auto [tx, rx] = channel::make_oneshot<ActivitySyncAnswer>();
  auto sender = std::make_shared<channel::Sender<ActivitySyncAnswer>>(std::move(tx));
  worker().submit({false, [sender, config = std::move(config)] {
                     // The mark may pass the results queued here now; failing
                     // that, the next start queues them again.
                     (void)advance_mark();
                     auto outcome = send_queued(config);
                     if (outcome) sender->send(*outcome);
                     else sender->send(std::unexpected(outcome.error().message()));
                   }});
  return std::move(rx);
}

void queue_saved_results_async(config::KelpyardConfig config, std::string session_id) {
  if (config.supabase_mode == config::SupabaseMode::Off) {
    (void)queue_saved_results(config, session_id);  // drops the mark; no thread needed
    return;
  }
  worker().submit({false, [config = std::move(config), session_id = std::move(session_id)] {
                     auto queued = queue_saved_results(config, session_id);
                     if (queued && *queued > 0) (void)send_queued(config);
                   }});
}

void sync_telemetry_event_async(config::KelpyardConfig config, telemetry::TelemetryEvent event) {
  // Sync off resolves to no settings at once: no thread is worth starting.
  if (config.supabase_mode == config::SupabaseMode::Off) return;
  // Queued at once (the write-ahead); only the sending waits for the worker.
  auto queued = queue_telemetry_event(config, event);
  if (!queued || !*queued) return;
  worker().submit({true, [config = std::move(config)] { (void)send_queued(config); }});
}

}  // namespace kelpyard::supabase
