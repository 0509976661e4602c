#include "account/sync_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "account/activity_row.h"
#include "account/rest.h"
#include "account/session.h"
#include "base/crypto.h"
#include "base/file_tail.h"
#include "base/files.h"
#include "base/http.h"
#include "base/json_lexer.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/storage.h"

namespace kelpyard::supabase {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRowRequestTimeout{3000};
constexpr const char* kStoppedMessage = "Supabase sync stopped: the process is exiting";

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

// A line read as parse_queue_line reads it, without building the row: the
// same lexer and the same rules (the whole text one JSON value, no key twice
// in any object, the same depth limit, then the shape above), so a line it
// takes always parses, and one it refuses never does. Gives the row's key;
// the row itself is built only when it is sent, so a first read of a long
// queue costs a scan of its text, not a value per row.
class QueueLineCheck : json::Lexer {
 public:
  explicit QueueLineCheck(std::string_view line) : Lexer(line) {}

  std::optional<std::string> dedupe_key() {
    if (peek() != json::Token::Object) return std::nullopt;
    unsigned seen = 0;
    std::optional<QueueKind> kind;
    std::string key;
    // Whether every column of the row is one of each kind's.
    bool activity_columns = true, telemetry_columns = true;
    const bool read = members(
        [&](std::string_view name) {
          const auto field = field_named(name);
          // Another field, or one named twice: not a row.
          if (!field || (seen & bit(*field))) return false;
          seen |= bit(*field);
          field_ = *field;
          return true;
        },
        [&] {
          skip_ws();
          std::string_view text;
          switch (field_) {
            case Field::version: return schema_one();
            case Field::kind:
              if (peek() != json::Token::String || !string(scratch_, text)) return false;
              kind = kind_from_name(text);
              return kind.has_value();
            case Field::key:
              if (peek() != json::Token::String || !string(scratch_, text) || text.empty()) return false;
              key.assign(text);
              return true;
            case Field::row: return row_object(activity_columns, telemetry_columns);
          }
          return false;
        });
    if (!read || seen != kAllFields || !at_end()) return std::nullopt;
    if (!(*kind == QueueKind::activity ? activity_columns : telemetry_columns)) return std::nullopt;
    return key;
  }

 private:
  enum class Field : std::uint8_t { version, kind, key, row };
  static constexpr unsigned bit(Field f) { return 1u << static_cast<unsigned>(f); }
  static constexpr unsigned kAllFields = 0xf;
  static std::optional<Field> field_named(std::string_view name) {
    if (name == "schema_version") return Field::version;
    if (name == "kind") return Field::kind;
    if (name == "dedupe_key") return Field::key;
    if (name == "row") return Field::row;
    return std::nullopt;
  }

  // The number 1 as json::parse reads it into an unsigned integer.
  bool schema_one() {
    if (peek() != json::Token::Number) return false;
    std::string_view text;
    bool is_int = false;
    return number(text, is_int) && is_int && text == "1";
  }

  // The row's object, at depth 1: each of its keys once, each a column of
  // one kind or the other (which kind is known only once the line is read).
  bool row_object(bool& activity_columns, bool& telemetry_columns) {
    if (peek() != json::Token::Object) return false;
    std::uint64_t activity_seen = 0, telemetry_seen = 0;
    return members(
        [&](std::string_view name) {
          const auto [a, t] = column_index(name);
          if (a < 0 && t < 0) return false;
          // The same name has the same places, so either mark tells a repeat.
          std::uint64_t& seen = a >= 0 ? activity_seen : telemetry_seen;
          const std::uint64_t bit = std::uint64_t{1} << (a >= 0 ? a : t);
          if (seen & bit) return false;
          seen |= bit;
          activity_columns = activity_columns && a >= 0;
          telemetry_columns = telemetry_columns && t >= 0;
          return true;
        },
        [&] { return skip_value(2); });
  }

  // Where a name stands among each kind's columns; -1 where it is none.
  // Rows are written with their keys in order, so the name after the last
  // one found is tried first.
  std::pair<int, int> column_index(std::string_view name) {
    struct Column {
      std::string_view name;
      int activity = -1, telemetry = -1;
    };
    // Never destroyed: the sync worker may still read it after main returns.
    static const auto& columns = *[] {
      auto* all = new std::vector<Column>();
      for (QueueKind kind : {QueueKind::activity, QueueKind::telemetry}) {
        const auto& names = kind_columns(kind);
        for (std::size_t k = 0; k < names.size(); ++k) {
          auto it = std::find_if(all->begin(), all->end(), [&](const Column& c) { return c.name == names[k]; });
          if (it == all->end()) it = all->insert(all->end(), Column{names[k]});
          (kind == QueueKind::activity ? it->activity : it->telemetry) = static_cast<int>(k);
        }
      }
      std::sort(all->begin(), all->end(), [](const Column& a, const Column& b) { return a.name < b.name; });
      return all;
    }();
    std::size_t at = next_column_;
    if (at >= columns.size() || columns[at].name != name) {
      auto it = std::lower_bound(columns.begin(), columns.end(), name,
                                 [](const Column& c, std::string_view n) { return c.name < n; });
      if (it == columns.end() || it->name != name) return {-1, -1};
      at = static_cast<std::size_t>(it - columns.begin());
    }
    next_column_ = at + 1;
    return {columns[at].activity, columns[at].telemetry};
  }

  Field field_ = Field::version;
  std::size_t next_column_ = 0;
  std::string scratch_;
};


// `n` bytes of the file from `from`; fails when the file ends first.
Result<std::string> read_range(int fd, std::uint64_t from, std::size_t n) {
  std::string out(n, '\0');
  const std::size_t got = KY_TRY(files::read_full_at(fd, out.data(), n, from));
  if (got < n) return fail("the file shrank while it was read");
  return out;
}

// One line of the queue file as read: its text (none when it is longer than
// a row may be), whether a newline ends it, and where it begins.
struct FileLine {
  std::optional<std::string> text;
  bool ended = true;
  std::uint64_t offset = 0;
};

// The last 1024 lines of a file of `size` bytes, oldest first, read back from
// its end, so the cost follows the rows the reader looks at, not the file's
// size. Text that is not UTF-8 fails the read.
Result<std::vector<FileLine>> read_last_lines(int fd, std::uint64_t size) {
  // A row's line may carry a carriage return before its newline.
  files::TailLines lines(fd, size, {.longest_line = kQueueMaxLineBytes + 1});
  std::vector<FileLine> out;
  while (out.size() < kQueueMaxLinesRead) {
    auto line = KY_TRY(lines.next());
    if (!line) break;
    if (!line->overlong && !unicode::is_valid_utf8(line->text)) return fail("stream did not contain valid UTF-8");
    out.push_back({line->overlong ? std::nullopt : std::optional<std::string>(line->text), line->ended, line->offset});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// One line of the file (without its newline) as the readers take it: a
// carriage return before the newline dropped; none when it is too long.
std::optional<std::string_view> line_body(std::string_view line, bool had_newline) {
  if (had_newline && line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kQueueMaxLineBytes) return std::nullopt;
  return line;
}

// Held across processes while the queue file is read or rewritten: the
// kernel drops it when the descriptor closes or the process dies.
using FileLock = files::Fd;

Status create_queue_dir(const fs::path& dir) {
  if (auto made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create Supabase queue directory {}", dir.string())));
  return {};
}

Result<FileLock> lock_queue_across_processes(const fs::path& dir) {
  KY_TRY_VOID(create_queue_dir(dir));
  const fs::path lock_path = dir / kQueueLockFileName;
  auto lock = files::lock_exclusive(lock_path);
  if (!lock)
    return fail(Error(lock.error().root()).context(fmt::format("failed to lock Supabase queue {}", lock_path.string())));
  return std::move(*lock);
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

// The row as it is sent: one whose id column is empty (queued before every
// row had an id) gets an id named by its queue key, the same for every send,
// so the backend keeps one copy however often it is sent.
std::string row_body(const QueuedSupabaseRow& queued) {
  const std::string column(id_column(queued.kind));
  auto it = queued.row.find(column);
  if (it != queued.row.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    return json::dump_compact(queued.row);
  json::Value row = queued.row;
  if (auto id = uuid_from_name(fmt::format("kelpyard queued row\n{}", queued.dedupe_key))) row[column] = std::move(*id);
  return json::dump_compact(row);
}

// Posts one row over `client`'s connection. Accepted: 2xx or 409 (the
// backend already has it).
Status send_row(http::Client& client, const SupabaseSettings& settings, const QueuedSupabaseRow& queued) {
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
  request.body = row_body(queued);
  // Nothing in an insert's reply is needed, and a large one must not turn
  // an accepted row into a failure that sends it again.
  request.discard_body = true;

  auto reply = client.send(request);
  const auto accepted = [](long status) { return (status >= 200 && status <= 299) || status == 409; };
  if (!reply) {
    // The status line is the backend's answer: a reply cut off or left
    // hanging after an accepting one does not undo the insert.
    if (accepted(reply.error().status)) return {};
    Error cause = http::to_error(reply.error());
    if (reply.error().kind == http::ErrorKind::Unavailable)
      return fail(std::move(cause).context("failed to build Supabase client"));
    return fail(std::move(cause).context("failed to post Supabase row"));
  }
  if (accepted(reply->status)) return {};
  return failf("Supabase sync failed with HTTP {}", auth::status_text(reply->status));
}

// The private atomic rewrite of the whole file with `content` (its lines,
// each with its newline); empty content removes the file.
Status write_queue_text(const fs::path& path, std::string_view content) {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return fail("Supabase queue path has no parent directory");
  KY_TRY_VOID(create_queue_dir(dir));
  KY_TRY_VOID(make_queue_dir_private(dir));
  if (content.empty()) {
    std::error_code ec;
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      return fail(Error(files::os_error(ec.value())).context(fmt::format("failed to clear Supabase queue {}", path.string())));
    return {};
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

// One waiting row as the view holds it, shared with the drains that send it:
// its key and its line as read and checked. The row is built from the line
// only to be sent, and a rewrite writes the line as it was read, so a drain
// that cannot reach the backend builds one row whatever the queue's length,
// and one that sends builds each row once.
class ViewRow {
 public:
  ViewRow(std::string dedupe_key, std::string line) : dedupe_key_(std::move(dedupe_key)), line_(std::move(line)) {}
  const std::string& dedupe_key() const { return dedupe_key_; }
  const std::string& line() const { return line_; }
  // Fails only if the checked line did not parse after all.
  Result<QueuedSupabaseRow> row() const {
    auto row = parse_queue_line(line_);
    if (!row) return fail("a queued line that read as a row did not parse");
    return std::move(*row);
  }

 private:
  std::string dedupe_key_;
  std::string line_;  // without the blanks around it
};
using ViewRowPtr = std::shared_ptr<const ViewRow>;

// A line of the file as a row of the view; none when it is not a row.
ViewRowPtr view_row(std::string_view line) {
  auto key = QueueLineCheck(line).dedupe_key();
  if (!key) return nullptr;
  const std::size_t begin = line.find_first_not_of(" \t\r");
  const std::size_t end = line.find_last_not_of(" \t\r") + 1;
  return std::make_shared<const ViewRow>(std::move(*key), std::string(line.substr(begin, end - begin)));
}

// What this process last read of the queue file, so that the next read takes
// only the lines appended since: the rows waiting (the newest 512, a repeated
// row in its first place), and how far the file was read. The file changes
// only by appends and by whole rewrites; a rewrite (a new file) is told by
// the file's identity, and anything else (a file cut shorter, a new file
// under a reused identity) by the last line read no longer standing where it
// stood, and is read afresh. Guarded by the queue lock.
class QueueView {
 public:
  // Brings the view up to the file as it is now; on failure the view is
  // read afresh next time.
  Status refresh(const fs::path& path) {
    auto done = refresh_from(path);
    if (!done) valid_ = false;
    return done;
  }

  // The first `n` waiting rows, oldest first.
  std::vector<ViewRowPtr> first(std::size_t n) const {
    std::vector<ViewRowPtr> out;
    for (const auto& r : rows_) {
      if (out.size() == n) break;
      out.push_back(r);
    }
    if (out.size() < n && unended_) out.push_back(unended_);
    return out;
  }
  bool warm() const { return valid_; }
  bool contains(const std::string& key) const {
    return keys_.contains(key) || (unended_ && unended_->dedupe_key() == key);
  }
  // Whether every line read was a row of its own (nothing to clean up).
  bool clean() const { return clean_; }

  // Rewrites the file without the rows of these keys (and without the lines
  // that are no rows), from the view brought up to date first, so rows
  // appended meanwhile stay. Nothing is written when nothing would change.
  Status take_out(const fs::path& path, const std::unordered_set<std::string>& keys) {
    KY_TRY_VOID(refresh(path));
    std::deque<ViewRowPtr> kept;
    bool changed = !clean_ || unended_;
    for (const auto& r : first(rows_.size() + 1)) {
      if (keys.contains(r->dedupe_key())) changed = true;
      else kept.push_back(r);
    }
    if (!changed) return {};
    // Each row as its line was read: a rewrite builds no row.
    std::string content;
    for (const auto& r : kept) {
      content += r->line();
      content += '\n';
    }
    valid_ = false;
    KY_TRY_VOID(write_queue_text(path, content));
    // The file is what was just written: read on from its end.
    struct stat st;
    if (content.empty()) {
      *this = QueueView();
      valid_ = true;
      return {};
    }
    if (::stat(path.c_str(), &st) != 0) return {};
    rows_ = std::move(kept);
    keys_.clear();
    for (const auto& r : rows_) keys_.insert(r->dedupe_key());
    unended_.reset();
    clean_ = true;
    exists_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    read_to_ = content.size();
    last_line_ = rows_.back()->line() + "\n";
    valid_ = true;
    return {};
  }

 private:
  Status refresh_from(const fs::path& path) {
    auto wrap = [&](Error e) {
      return std::unexpected<Error>(std::move(e).context(fmt::format("failed to read Supabase queue {}", path.string())));
    };
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      *this = QueueView();
      valid_ = true;
      return {};
    }
    // Only a regular file is read, so a FIFO put in its place never blocks a sync.
    auto fd = files::open_regular(path);
    if (!fd) return wrap(std::move(fd.error()));
    if (::fstat(fd->get(), &st) != 0) return wrap(Error(files::os_error(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool goes_on = valid_ && exists_ && dev_ == st.st_dev && ino_ == st.st_ino && size >= read_to_;
    if (goes_on && !last_line_.empty()) {
      auto there = read_range(fd->get(), read_to_ - last_line_.size(), last_line_.size());
      goes_on = there && *there == last_line_;
    }
    std::vector<FileLine> lines;
    bool all_read = true;  // every line's text came (none too long to hold)
    if (goes_on) {
      auto more = read_range(fd->get(), read_to_, static_cast<std::size_t>(size - read_to_));
      if (!more) return wrap(std::move(more.error()));
      if (!unicode::is_valid_utf8(*more)) return wrap(Error("stream did not contain valid UTF-8"));
      std::string_view rest = *more;
      for (std::uint64_t at = read_to_; !rest.empty();) {
        const std::size_t nl = rest.find('\n');
        const std::string_view text = rest.substr(0, nl);
        lines.push_back({text.size() > kQueueMaxLineBytes + 1 ? std::nullopt : std::optional<std::string>(text),
                         nl != std::string_view::npos, at});
        if (nl == std::string_view::npos) break;
        at += nl + 1;
        rest.remove_prefix(nl + 1);
      }
    } else {
      *this = QueueView();
      auto last = read_last_lines(fd->get(), size);
      if (!last) return wrap(std::move(last.error()));
      lines = std::move(*last);
      exists_ = true;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    // Whole lines go into the view; a last line without its newline (an
    // append cut short, or a file written by hand) is looked at each time
    // until it ends.
    unended_.reset();
    for (const FileLine& l : lines) {
      if (!l.text) {
        clean_ = false;
        all_read = false;
        continue;
      }
      if (!l.ended) {
        auto line = line_body(*l.text, false);
        auto row = line ? view_row(*line) : nullptr;
        if (row && !keys_.contains(row->dedupe_key())) unended_ = std::move(row);
        else clean_ = false;
        break;
      }
      add(*l.text);
      last_line_ = *l.text + "\n";
      read_to_ = l.offset + l.text->size() + 1;
    }
    // A line too long to hold leaves no mark to go on from: read afresh.
    valid_ = all_read;
    return {};
  }

  void add(std::string_view raw) {
    const auto line = line_body(raw, true);
    auto row = line ? view_row(*line) : nullptr;
    if (!row || keys_.contains(row->dedupe_key())) {
      clean_ = false;
      return;
    }
    keys_.insert(row->dedupe_key());
    rows_.push_back(std::move(row));
    if (rows_.size() > kQueueMaxRows) {
      keys_.erase(rows_.front()->dedupe_key());
      rows_.pop_front();
    }
  }

  bool valid_ = false;
  bool exists_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint64_t read_to_ = 0;  // just past the last newline read
  std::string last_line_;      // the line that ends there, its newline included
  std::deque<ViewRowPtr> rows_;
  std::unordered_set<std::string> keys_;
  ViewRowPtr unended_;  // a last line without its newline, when it is a row
  bool clean_ = true;
};

// The view of the queue file at `path`; a process normally has one data
// directory, and keeps the views of the last few it used. Under the queue
// lock only.
QueueView& queue_view(const fs::path& path) {
  // Never destroyed: the sync worker may still use them after main returns.
  static auto* views = new std::list<std::pair<fs::path, QueueView>>();
  for (auto it = views->begin(); it != views->end(); ++it)
    if (it->first == path) {
      views->splice(views->begin(), *views, it);
      return views->front().second;
    }
  constexpr std::size_t kViewsKept = 4;
  if (views->size() == kViewsKept) views->pop_back();
  views->emplace_front(path, QueueView());
  return views->front().second;
}

// Runs `body` with the queue file held: the process's lock, then the lock
// across processes. Never held while a row is on its way to the backend.
Status with_queue_held(const fs::path& path, const std::function<Status()>& body) {
  return queue_lock().run([&]() -> Status {
    const FileLock across = KY_TRY(lock_queue_across_processes(path.parent_path()));
    return body();
  });
}

// A link at the queue's place that leads nowhere would make every append
// fail for good: it is removed, and the caller says so.
Result<bool> remove_dangling_link(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to remove the dangling link {}", path.string())));
  return true;
}

// Appends one row under the queue's locks; the file is rewritten only when
// it has grown past the point where old rows must leave.
Status append_row(const fs::path& path, const QueuedSupabaseRow& queued) {
  const std::string line = queue_line(queued);
  if (line.size() > kQueueMaxLineBytes) return fail("sanitized Supabase queue row exceeds the local safety limit");
  const fs::path dir = path.parent_path();
  if (dir.empty()) return fail("Supabase queue path has no parent directory");
  bool relinked = false;
  KY_TRY_VOID(with_queue_held(path, [&]() -> Status {
    // A row already waiting is not added again; known at no cost only when
    // this process has read the file before (a first read would cost the
    // whole queue), and a repeated line waits once anyway.
    if (queue_view(path).warm() && queue_view(path).refresh(path) && queue_view(path).contains(queued.dedupe_key)) return {};
    relinked = KY_TRY(remove_dangling_link(path));
    // What is there must be a regular file (or nothing): never wait on a FIFO.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return failf("failed to write Supabase queue {}: not a regular file", path.string());
    KY_TRY_VOID(make_queue_dir_private(dir));
    files::AppendContext context{"failed to open Supabase queue", "failed to write Supabase queue",
                                 "failed to close Supabase queue"};
    KY_TRY_VOID(files::append_line(path, line, files::kPrivateFile, context));
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) <= kQueueCompactBytes) return {};
    return write_queue(path, KY_TRY(read_queue(path)));
  }));
  if (relinked)
    return failf("Supabase queue {} was a link to a missing file: removed it and queued the row in a new file",
                 path.string());
  return {};
}

// Exchanges under way with the backend (a row's send, a session's refresh),
// and whether they have stopped for good (stop_sending). Never destroyed: a
// worker may still use it after main returns.
struct SendGate {
  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;
  int on_the_way = 0;
};

SendGate& send_gate() {
  static SendGate* gate = new SendGate();
  return *gate;
}

// The gate as a signal handler can read it, with no lock: the exchanges
// under way in the process and on this thread, and whether a signal stopped
// sending. An exchange counts itself before it looks at the stop, and the
// handler stops before it counts, so each sees the other.
std::atomic<int> g_exchanges_under_way{0};
thread_local int t_own_exchanges = 0;
std::atomic<bool> g_stopped_by_signal{false};
// Longer than any one exchange may take (a refresh's request limit, or a
// row's and its removal from the file).
constexpr std::chrono::milliseconds kLongestExchange = auth::kAuthRequestTimeout + std::chrono::seconds(2);

// One exchange that must not be cut off by the process's end (a row's send
// and its removal from the file; a session's refresh and its saving), unless
// sending has stopped.
class Exchange {
 public:
  Exchange() {
    ++g_exchanges_under_way;
    ++t_own_exchanges;
    std::lock_guard lock(send_gate().mutex);
    allowed_ = !send_gate().stopped && !g_stopped_by_signal.load();
    if (allowed_) ++send_gate().on_the_way;
    else leave_count();
  }
  ~Exchange() {
    if (!allowed_) return;
    {
      std::lock_guard lock(send_gate().mutex);
      --send_gate().on_the_way;
      send_gate().idle.notify_all();
    }
    leave_count();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  bool allowed() const { return allowed_; }

 private:
  static void leave_count() {
    --t_own_exchanges;
    --g_exchanges_under_way;
  }

  bool allowed_ = false;
};

// Whether sending has stopped for good (the process is exiting).
bool sending_stopped() {
  if (g_stopped_by_signal.load()) return true;
  std::lock_guard lock(send_gate().mutex);
  return send_gate().stopped;
}

// Rows sent between two rewrites of the file. Each rewrite costs the rows
// that still wait, so one per row made a drain cost the square of its rows;
// a kill between two leaves at most this many sent rows in the file, and
// sending those again is harmless: every row carries its id, and the backend
// keeps the first copy of an id.
constexpr std::size_t kRowsPerRewrite = 128;

// Sends the waiting rows in order over one connection, holding the send lock
// but not the queue, so appends go on meanwhile; the accepted rows leave the
// file together, once per batch, when the drain stops, or at once when the
// process is exiting (the last exchange sees its row out of the file).
Status drain(const SupabaseSettings& settings, const fs::path& path) {
  // Another process's drain ends first (each of its sends is bounded); the
  // rows it sent are out of the file by the time this one reads it.
  const fs::path dir = path.parent_path();
  if (dir.empty()) return fail("Supabase queue path has no parent directory");
  KY_TRY_VOID(create_queue_dir(dir));
  const fs::path send_lock_path = dir / kQueueSendLockFileName;
  auto send_lock = files::lock_exclusive(send_lock_path);
  if (!send_lock)
    return fail(Error(send_lock.error().root())
                    .context(fmt::format("failed to lock Supabase queue {}", send_lock_path.string())));
  // The rows that wait now; rows queued meanwhile wait for the next drain.
  std::vector<ViewRowPtr> waiting;
  bool clean = true;
  KY_TRY_VOID(with_queue_held(path, [&]() -> Status {
    QueueView& view = queue_view(path);
    KY_TRY_VOID(view.refresh(path));
    waiting = view.first(kQueueMaxRows + 1);
    clean = view.clean();
    return {};
  }));
  http::Client client;
  std::unordered_set<std::string> accepted;
  auto take_out_accepted = [&]() -> Status {
    KY_TRY_VOID(with_queue_held(path, [&] { return queue_view(path).take_out(path, accepted); }));
    accepted.clear();
    return {};
  };
  std::optional<Error> failed;
  for (const auto& r : waiting) {
    const Exchange send;
    if (!send.allowed()) {
      failed = Error(kStoppedMessage);
      break;
    }
    auto row = r->row();
    auto sent = row ? send_row(client, settings, *row) : Status(std::unexpected(std::move(row.error())));
    if (!sent) {
      failed = std::move(sent.error());
      break;
    }
    accepted.insert(r->dedupe_key());
    // A batch leaves the file together; when the process is exiting, at
    // once, within this exchange, which the exit waits for.
    if (accepted.size() == kRowsPerRewrite || sending_stopped()) KY_TRY_VOID(take_out_accepted());
  }
  // What was accepted leaves now; with nothing sent, damaged, foreign or
  // repeated lines are cleaned up. A failure to rewrite ends the drain as an
  // error: the rows the backend took wait to be sent again.
  if (!accepted.empty() || !clean) KY_TRY_VOID(take_out_accepted());
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace

Result<std::optional<SupabaseSettings>> SupabaseSettings::from_config(const config::KelpyardConfig& config,
                                                                     SessionUse use) {
  using Found = std::optional<SupabaseSettings>;
  if (config.supabase_mode == config::SupabaseMode::Off) return Found();
  std::string url = trimmed(config.supabase_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return Found();
  // Same rule as the sign-in: plain http only to localhost itself.
  if (!auth::accepted_backend_url(url)) return fail("supabase_url must start with https:// or http://localhost");

  std::optional<auth::SupabaseAuthSession> session;
  if (use == SessionUse::refresh) {
    // A refresh cut off by the process's end would spend the stored refresh
    // token at the backend without saving the one that replaces it.
    const Exchange refresh;
    if (!refresh.allowed()) return fail(kStoppedMessage);
    session = KY_TRY(auth::active_session_for_config(config));
  } else {
    session = KY_TRY(auth::stored_session_for_config(config));
  }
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
  // Never destroyed: the sync worker may still read them after main returns.
  static const auto& activity = *new const std::vector<std::string_view>{
      "result_id",         "user_id",          "install_id",          "session_id",
      "ts_unix",           "app_version",      "os",                  "arch",
      "activity",          "difficulty",       "duration_ms",         "chars",
      "keypresses",        "errors",           "attempts",            "score",
      "wpm",               "raw_wpm",          "accuracy",            "backspaces",
      "typing_char_stats", "pace_consistency", "completed",           "success",
      "poker_mode",        "poker_street",     "poker_position",      "poker_chosen_action",
      "poker_recommended_action", "poker_quality_band", "poker_regret_points", "poker_strategy_version",
      "poker_lineage_id",  "poker_retry_index", "poker_revealed_before_attempt"};
  static const auto& telemetry = *new const std::vector<std::string_view>{
      "user_id", "schema_version", "event_id", "install_id", "session_id", "ts_unix",
      "app_version", "os", "arch", "event_name", "properties"};
  return kind == QueueKind::activity ? activity : telemetry;
}

Result<std::string> dedupe_key(QueueKind kind, const json::Value& row) {
  if (row.is_object()) {
    auto it = row.find(std::string(id_column(kind)));
    if (it != row.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return fmt::format("{}:{}", kind_name(kind), it->get_ref<const std::string&>());
  }
  return fmt::format("{}:{}", kind_name(kind), KY_TRY(crypto::sha256_hex(json::dump_compact(row))));
}

std::string queue_line(const QueuedSupabaseRow& row) {
  return fmt::format("{{\"schema_version\":{},\"kind\":{},\"dedupe_key\":{},\"row\":{}}}", row.schema_version,
                     json::quote(kind_name(row.kind)), json::quote(row.dedupe_key), json::dump_compact(row.row));
}

Result<std::vector<QueuedSupabaseRow>> read_queue(const fs::path& path) { return read_queue_rows(path, nullptr); }

Result<std::vector<QueuedSupabaseRow>> read_queue_rows(const fs::path& path, bool* clean) {
  std::vector<QueuedSupabaseRow> rows;
  if (clean) *clean = true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return rows;
  auto wrap = [&](Error e) {
    return std::unexpected<Error>(std::move(e).context(fmt::format("failed to read Supabase queue {}", path.string())));
  };
  // Only a regular file is read, so a FIFO put in its place never blocks a sync.
  auto lines = [&]() -> Result<std::vector<FileLine>> {
    files::Fd fd = KY_TRY(files::open_regular(path));
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return fail(files::os_error(errno));
    return read_last_lines(fd.get(), static_cast<std::uint64_t>(info.st_size));
  }();
  if (!lines) return wrap(std::move(lines.error()));

  // The newest lines are at the end (rows are appended): the last 1024 are
  // looked at, from the oldest of them on.
  std::unordered_set<std::string> seen;
  for (const FileLine& l : *lines) {
    const auto line = l.text ? line_body(*l.text, l.ended) : std::nullopt;
    auto row = line ? parse_queue_line(*line) : std::nullopt;
    // A row queued twice waits once, in its first place.
    if (row && seen.insert(row->dedupe_key).second) rows.push_back(std::move(*row));
    else if (clean) *clean = false;
  }
  if (rows.size() > kQueueMaxRows) rows.erase(rows.begin(), rows.end() - kQueueMaxRows);
  return rows;
}

Status write_queue(const fs::path& path, const std::vector<QueuedSupabaseRow>& rows) {
  if (path.parent_path().empty()) return fail("Supabase queue path has no parent directory");
  // Every line is checked before anything is written, so a refused row leaves
  // the file exactly as it was.
  std::string content;
  for (const auto& r : rows) {
    std::string line = queue_line(r);
    if (line.size() > kQueueMaxLineBytes) return fail("sanitized Supabase queue row exceeds the local safety limit");
    content += line;
    content += '\n';
  }
  return write_queue_text(path, content);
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

Status enqueue(QueueKind kind, json::Value row) {
  QueuedSupabaseRow queued;
  queued.kind = kind;
  queued.dedupe_key = KY_TRY(dedupe_key(kind, row));
  queued.row = std::move(row);
  const fs::path path = KY_TRY(queue_path());
  return append_row(path, queued);
}

Status drain(const SupabaseSettings& settings) {
  const fs::path path = KY_TRY(queue_path());
  return drain(settings, path);
}

Status enqueue_and_drain(const SupabaseSettings& settings, QueueKind kind, json::Value row) {
  KY_TRY_VOID(enqueue(kind, std::move(row)));
  return drain(settings);
}

void stop_sending() {
  SendGate& gate = send_gate();
  std::unique_lock lock(gate.mutex);
  gate.stopped = true;
  gate.idle.wait(lock, [&] { return gate.on_the_way == 0; });
}

void stop_sending_from_signal() {
  g_stopped_by_signal.store(true);
  const int own = t_own_exchanges;
  constexpr std::chrono::milliseconds kStep{10};
  const timespec step{0, static_cast<long>(std::chrono::nanoseconds(kStep).count())};
  for (auto waited = std::chrono::milliseconds::zero(); g_exchanges_under_way.load() > own && waited < kLongestExchange;
       waited += kStep)
    ::nanosleep(&step, nullptr);
}

}  // namespace kelpyard::supabase
