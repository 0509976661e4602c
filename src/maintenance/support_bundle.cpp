#include "maintenance/support_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <fmt/core.h>

#include "base/out.h"
#include "base/files.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "maintenance/doctor.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "base/version.h"

namespace kelpyard::support {

namespace fs = std::filesystem;

namespace {

bool is_claude(cli::AgentArg agent) { return agent == cli::AgentArg::Claude; }

bool is_delimiter(char ch) {
  switch (ch) {
    case '\t': case '\n': case '\r': case ' ': case '"': case '\'': case ')': case ',': case ';': case ']': case '}':
      return true;
    default:
      return false;
  }
}

// Index of the first delimiter at or after `from`, or the text's end.
size_t delimiter_from(std::string_view text, size_t from) {
  while (from < text.size() && !is_delimiter(text[from])) ++from;
  return from;
}

void replace_all(std::string& text, std::string_view value, std::string_view marker) {
  if (value.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(value, pos)) != std::string::npos) {
    text.replace(pos, value.size(), marker);
    pos += marker.size();
  }
}

std::string remove_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if ((ch < 0x20 && ch != '\t' && ch != '\n') || ch == 0x7F) continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (ch == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(ch));
  }
  return out;
}

// Vendor prefixes of secrets: the hosted backend's secret key, GitHub
// fine-grained and classic personal access tokens, Anthropic and OpenAI
// project keys.
constexpr std::string_view kTokenPrefixes[] = {"sb_secret_", "github_pat_", "ghp_", "sk-ant-", "sk-proj-"};
constexpr std::string_view kKeyNames[] = {"access_token", "refresh_token", "api_key", "apikey",
                                          "password",     "secret",        "token",   "authorization"};

void redact_prefixes(std::string& text) {
  for (std::string_view prefix : kTokenPrefixes) {
    for (;;) {
      size_t pos = unicode::ascii_lower(text).find(prefix);
      if (pos == std::string::npos) break;
      size_t end = delimiter_from(text, pos + prefix.size());
      text.replace(pos, end - pos, kSecretMarker);
    }
  }
}

void redact_bearer(std::string& text) {
  constexpr std::string_view kWord = "bearer ";
  size_t from = 0;
  for (;;) {
    size_t pos = unicode::ascii_lower(text).find(kWord, from);
    if (pos == std::string::npos) return;
    size_t start = pos + kWord.size();
    size_t end = delimiter_from(text, start);
    if (end > start) {
      text.replace(start, end - start, kSecretMarker);
      from = start + kSecretMarker.size();
    } else {
      from = start;
    }
  }
}

bool is_quote_or_blank(char ch) { return ch == '\t' || ch == ' ' || ch == '"' || ch == '\''; }

void redact_key_values(std::string& text) {
  for (std::string_view name : kKeyNames) {
    size_t from = 0;
    for (;;) {
      size_t pos = unicode::ascii_lower(text).find(name, from);
      if (pos == std::string::npos) break;
      size_t i = pos + name.size();
      while (i < text.size() && is_quote_or_blank(text[i])) ++i;
      if (i >= text.size() || (text[i] != ':' && text[i] != '=')) {
        from = pos + name.size();
        continue;
      }
      ++i;
      while (i < text.size() && is_quote_or_blank(text[i])) ++i;
      size_t end = delimiter_from(text, i);
      if (end > i) {
        text.replace(i, end - i, kSecretMarker);
        from = i + kSecretMarker.size();
      } else {
        from = i;
      }
    }
  }
}

bool is_email_local_char(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '%' || ch == '+' || ch == '-';
}
bool is_email_domain_char(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-'; }

// An address names its owner as surely as a user name does.
void redact_emails(std::string& text) {
  size_t at = 0;
  while ((at = text.find('@', at)) != std::string::npos) {
    size_t l = at;
    while (l > 0 && is_email_local_char(text[l - 1])) --l;
    size_t r = at + 1;
    while (r < text.size() && is_email_domain_char(text[r])) ++r;
    while (r > at + 1 && text[r - 1] == '.') --r;
    std::string_view domain(text.data() + at + 1, r - at - 1);
    size_t dot = domain.rfind('.');
    bool tld_ok = dot != std::string_view::npos && dot > 0 && domain.size() - dot - 1 >= 2;
    for (size_t i = dot + 1; tld_ok && i < domain.size(); ++i)
      tld_ok = std::isalpha(static_cast<unsigned char>(domain[i]));
    if (l < at && tld_ok) {
      text.replace(l, r - l, kUsernameMarker);
      at = l + kUsernameMarker.size();
    } else {
      ++at;
    }
  }
}

}  // namespace

std::string redact_path_kind(std::string_view input, std::string_view marker) {
  std::string text(input);
  for (;;) {
    size_t pos = unicode::ascii_lower(text).find(marker);
    if (pos == std::string::npos) return text;
    size_t start = pos;
    if (marker == "\\users\\" && pos >= 2 && text[pos - 1] == ':' &&
        std::isalpha(static_cast<unsigned char>(text[pos - 2])) && static_cast<unsigned char>(text[pos - 2]) < 0x80)
      start = pos - 2;
    size_t end = delimiter_from(text, start + 1);
    text.replace(start, end - start, kHomePathMarker);
  }
}

std::string redact_text_with_context(std::string_view input, const std::vector<std::string>& home_paths,
                                     const std::vector<std::string>& user_names) {
  std::string text = remove_control_characters(input);
  for (const auto& home : home_paths)
    if (!unicode::trim(home).empty()) replace_all(text, home, kHomePathMarker);
  for (const auto& user : user_names)
    if (unicode::trim(user).size() >= 2) replace_all(text, user, kUsernameMarker);
  for (std::string_view marker : {"/home/", "/users/", "\\users\\"}) text = redact_path_kind(text, marker);
  redact_prefixes(text);
  redact_bearer(text);
  redact_key_values(text);
  redact_emails(text);
  return text;
}

void redact_json_value_with_context(json::Value& value, const std::vector<std::string>& home_paths,
                                    const std::vector<std::string>& user_names) {
  if (value.is_string()) {
    value = redact_text_with_context(value.get_ref<const std::string&>(), home_paths, user_names);
  } else if (value.is_array() || value.is_object()) {
    for (auto& child : value) redact_json_value_with_context(child, home_paths, user_names);
  }
}

const std::vector<std::string>& excluded_items() {
  static const std::vector<std::string> items = {
      "home paths",     "usernames",          "environment variables", "PATH",
      "file contents",  "cards",              "poker action history",  "FEN",
      "chess moves",    "game IDs",           "correlation IDs",       "profile names",
      "table names",    "player names",       "profile notes",         "file paths",
      "coding-agent prompts", "coding-agent output", "tmux pane text", "tokens",
      "remote response bodies", "support bundle upload"};
  return items;
}

// ---------------------------------------------------------------- telemetry tail

namespace {

constexpr uint64_t kTailWindow = 524288;
constexpr size_t kMaxLine = 16384;

void bump(uint32_t& n) {
  if (n < std::numeric_limits<uint32_t>::max()) ++n;
}

bool is_diagnostic_kind(telemetry::TelemetryEventKind kind) {
  auto k = static_cast<int>(kind);
  return k >= static_cast<int>(telemetry::TelemetryEventKind::chess_window_requested) &&
         k <= static_cast<int>(telemetry::TelemetryEventKind::poker_activity_completed);
}

}  // namespace

Result<DiagnosticSnapshot> diagnostic_snapshot_of(const std::string& path) {
  DiagnosticSnapshot snap;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO is never waited on
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return snap;
    return fail(Error(files::os_error(err)).context(fmt::format("failed to read telemetry diagnostics {}", path)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(Error(files::os_error(err)).context(fmt::format("failed to read telemetry diagnostics {}", path)));
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  const uint64_t start = length < kTailWindow ? 0 : length - kTailWindow;
  std::string window(static_cast<size_t>(length - start), '\0');
  size_t got = 0;
  while (got < window.size()) {
    ssize_t n = ::pread(fd, window.data() + got, window.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(Error(files::os_error(err)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  window.resize(got);
  snap.tail_truncated = length > kTailWindow;
  std::string_view rest = window;
  if (snap.tail_truncated) {
    size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.size() > kMaxLine) continue;
    auto event = telemetry::parse_event_line(line);
    if (!event || event->schema_version != 1) continue;
    auto kind = telemetry::event_kind_from_name(event->event_name);
    if (!kind || !is_diagnostic_kind(*kind)) continue;
    auto props = telemetry::sanitize_properties(*kind, event->properties);
    bump(snap.event_count);
    bump(snap.event_counts[event->event_name]);
    auto code = props.find("error_code");
    if (code == props.end() || !code->is_string()) continue;
    if (*kind == telemetry::TelemetryEventKind::poker_profile_resolved ||
        *kind == telemetry::TelemetryEventKind::poker_activity_completed)
      snap.latest_poker_error_code = code->get<std::string>();
    else
      snap.latest_chess_error_code = code->get<std::string>();
  }
  return snap;
}

Result<DiagnosticSnapshot> diagnostic_snapshot() {
  auto dir = KY_TRY(storage::data_dir());
  return diagnostic_snapshot_of((dir / "telemetry.jsonl").string());
}

// ---------------------------------------------------------------- bundle

std::string install_path_kind(const std::optional<std::string>& exe_path) {
  if (!exe_path) return "unknown";
  std::string p = unicode::ascii_lower(unicode::sanitize_utf8(*exe_path));
  for (char& ch : p)
    if (ch == '\\') ch = '/';
  auto has = [&](std::string_view s) { return p.find(s) != std::string::npos; };
  if (has("/target/") || has("/debug/")) return "dev_build";
  if (has("/.local/bin/")) return "user_local_bin";
  if (has("/usr/local/bin/")) return "usr_local_bin";
  return "other";
}

namespace {

uint64_t unix_seconds() {
  int64_t now = time::now_unix();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

std::vector<std::string> env_values(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* name : names)
    if (auto v = process::env_utf8(name)) out.push_back(*v);
  return out;
}

std::string preview_command(cli::AgentArg agent) {
  return is_claude(agent) ? "kelpyard support-bundle --agent claude --preview" : "kelpyard support-bundle --preview";
}

json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

Result<json::Value> build_bundle(cli::AgentArg agent) {
  cli::DoctorArgs doctor_args;
  doctor_args.product = true;
  doctor_args.agent = agent;
  auto doctor_value = [&]() -> Result<json::Value> {
    auto checks = KY_TRY(doctor::collect_checks(doctor_args));
    return json::parse(doctor::DoctorSummary::from(std::move(checks), true).json());
  }();
  if (!doctor_value) return fail(std::move(doctor_value.error()).context("failed to build doctor JSON for support bundle"));

  config::KelpyardConfig cfg = config::load().value_or(config::KelpyardConfig::defaults()).with_env_overrides();
  DiagnosticSnapshot snap = diagnostic_snapshot().value_or(DiagnosticSnapshot{});

  std::vector<std::string> homes = env_values({"HOME", "USERPROFILE"});
  std::vector<std::string> users = env_values({"USER", "USERNAME"});
  json::Value doctor_json = std::move(*doctor_value);
  redact_json_value_with_context(doctor_json, homes, users);

  auto exe = hooks::current_executable();
  std::optional<std::string> exe_text;
  if (exe) exe_text = exe->string();

  json::Value counts = json::Value::object();
  for (const auto& [name, n] : snap.event_counts) counts[name] = n;

  json::Value bundle = json::Value::object();
  bundle["bundle_kind"] = "kelpyard_support_bundle";
  bundle["diagnostics"] = json::Value{
      {"effective_flags",
       {{"default_poker_mode_configured", cfg.default_poker_mode.has_value()},
        {"default_poker_table_configured", cfg.default_poker_table.has_value()},
        {"supabase_mode", std::string(config::to_string(cfg.supabase_mode))},
        {"telemetry_mode", std::string(config::to_string(cfg.telemetry_mode))}}},
      {"event_counts", counts},
      {"latest_error_codes",
       {{"chess", optional_text(snap.latest_chess_error_code)}, {"poker", optional_text(snap.latest_poker_error_code)}}},
      {"sample", {{"event_count", snap.event_count}, {"tail_truncated", snap.tail_truncated}}},
      {"schema_version", 1}};
  bundle["doctor"] = std::move(doctor_json);
  bundle["generated_at_unix"] = unix_seconds();
  bundle["product"] = json::Value{{"agent", is_claude(agent) ? "claude" : "codex"},
                                  {"install_path_kind", install_path_kind(exe_text)},
                                  {"name", "kelpyard"},
                                  {"target_arch", platform::kArch},
                                  {"target_os", platform::kOs},
                                  {"version", kVersion}};
  bundle["redaction"] = json::Value{{"designed_to_be_shareable", true},
                                    {"excluded", excluded_items()},
                                    {"policy", "allowlist"},
                                    {"review_before_sending", preview_command(agent)}};
  bundle["schema_version"] = 1;
  return bundle;
}

namespace {

void print(std::string_view text) { out::print_text(text); }

std::string explanation() {
  std::string items;
  for (const auto& item : excluded_items()) items += (items.empty() ? "" : ", ") + item;
  return fmt::format(
      "KelpYard support bundle redaction\n"
      "Included: product version, target OS/arch, install path kind, doctor status counts, KLPYD codes, docs URLs, "
      "remediation text, runtime context, command names, command exit status, terminal dimensions, path kinds, "
      "bounded command output excerpts, bounded poker/chess event counts, effective non-secret mode flags, and latest "
      "stable diagnostic codes.\n"
      "Excluded: cards, poker action history, FEN, chess moves, game/correlation IDs, profile/table/player names and "
      "notes, full home paths, usernames, environment variables, file contents, coding-agent prompts/output, tmux "
      "pane text, tokens, network uploads, and remote response bodies.\n"
      "Policy: support bundles are local-only allowlist JSON and are never uploaded automatically. Optional Supabase "
      "sync, when enabled separately, does not upload support bundles. Review `kelpyard support-bundle --preview` "
      "before sending.\n"
      "Excluded fields: {}\n",
      items);
}

}  // namespace

Status run(const cli::SupportBundleArgs& args) {
  if (args.explain_redactions) {
    print(explanation());
    if (!args.preview) return {};
    print("\n");
  }
  json::Value bundle = KY_TRY(build_bundle(args.agent));
  std::string text = json::dump_pretty(bundle);
  if (args.preview) {
    out::print_raw(text + "\n");
    return {};
  }
  fs::path dir;
  if (args.output_dir) {
    dir = *args.output_dir;
  } else {
    dir = KY_TRY(storage::data_dir()) / "support";
    // The default place is inside the data directory; a link planted there
    // would carry the bundle wherever it points. A chosen --output-dir is
    // the user's own choice and is followed.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return failf("support bundle directory {} is a symbolic link; remove it or pass --output-dir",
                   unicode::sanitize_utf8(dir.string()));
  }
  fs::path file = dir / fmt::format("kelpyard-support-{}.json", unix_seconds());
  if (auto made = files::create_dir_all(dir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create support bundle directory {}", dir.string())));
  // A new file's usual permissions: a umask that keeps files private keeps
  // this one private too, and no umask makes it writable by others.
  if (auto written = files::write_atomic(file, text, {.mode = files::kDefaultFile, .umask_applies = true}); !written)
    return fail(std::move(written.error()).context(fmt::format("failed to write support bundle {}", file.string())));
  print(fmt::format("KelpYard support bundle written\npath: {}\ndesigned to be shareable: yes, review with --preview "
                    "before sending\npreview: {}\n",
                    file.string(), preview_command(args.agent)));
  return {};
}

}  // namespace kelpyard::support
