#include "hooks/hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"
#include "core/telemetry.h"

namespace kelpyard::hooks {

namespace {

constexpr std::array<std::string_view, 5> kCodexEvents = {"UserPromptSubmit", "PreToolUse", "PostToolUse",
                                                          "PermissionRequest", "Stop"};
constexpr std::array<std::string_view, 9> kClaudeEvents = {
    "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest",
    "PermissionDenied", "Stop",       "StopFailure", "SessionEnd"};

// Unicode White_Space, decoded by hand: the recorder runs on every agent event
// and stays clear of anything heavier than the C library.
size_t white_space_len_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the White_Space character that ends s, or 0.
size_t white_space_len_before(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    size_t at = s.size() - len;
    if (white_space_len_at(s, at) == len) return len;
  }
  return 0;
}

std::string_view trim_ws(std::string_view s) {
  while (size_t n = white_space_len_at(s, 0)) s.remove_prefix(n);
  while (size_t n = white_space_len_before(s)) s.remove_suffix(n);
  return s;
}

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

std::string lossy(std::string_view s) { return unicode::sanitize_utf8(s); }
std::string path_text(const fs::path& p) { return lossy(p.native()); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Error os_err(int err) { return Error(files::os_error(err)); }

std::unexpected<Error> fail_os(int err, std::string message) {
  return std::unexpected<Error>(os_err(err).context(std::move(message)));
}

void print(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

Agent from_cli(cli::AgentArg agent) { return agent == cli::AgentArg::Claude ? Agent::claude : Agent::codex; }

Status record_event(const cli::HookEventArgs& args) { return record_event(from_cli(args.agent), args.event); }
Status install_agent(cli::AgentArg agent, bool dry_run, bool allow_dev_path) {
  return install_agent(from_cli(agent), dry_run, allow_dev_path);
}
Status uninstall_agent_hooks(cli::AgentArg agent, bool dry_run) { return uninstall_agent_hooks(from_cli(agent), dry_run); }
Result<bool> agent_hooks_ready(cli::AgentArg agent) { return agent_hooks_ready(from_cli(agent)); }

Status print_instructions(const cli::HooksArgs& args) {
  InstructionsOptions opts;
  opts.json = args.json;
  if (args.command) {
    if (const auto* install = std::get_if<cli::HooksInstall>(&*args.command)) {
      opts.sub = InstructionsOptions::Sub::install;
      opts.user = install->user;
      opts.dry_run = install->dry_run;
      opts.allow_dev_path = install->allow_dev_path;
    } else if (const auto* uninstall = std::get_if<cli::HooksUninstall>(&*args.command)) {
      opts.sub = InstructionsOptions::Sub::uninstall;
      opts.user = uninstall->user;
      opts.dry_run = uninstall->dry_run;
    }
  }
  return print_instructions(opts);
}

std::string_view agent_id(Agent agent) { return agent == Agent::claude ? "claude" : "codex"; }
std::string_view agent_word(Agent agent) { return agent == Agent::claude ? "Claude Code" : "Codex"; }

std::span<const std::string_view> lifecycle_events(Agent agent) {
  if (agent == Agent::claude) return kClaudeEvents;
  return kCodexEvents;
}

// ---------------------------------------------------------------- event file

Result<fs::path> event_path_for_agent(Agent agent) {
  if (auto v = process::env_utf8("KELPYARD_EVENT_FILE"); v && !is_blank(*v)) return fs::path(*v);
  auto dir = KY_TRY(storage::data_dir());
  return dir / (agent == Agent::claude ? "claude-events.tsv" : "codex-events.tsv");
}

Result<fs::path> event_path_for_project(bool is_claude, const fs::path& project_dir, std::string_view session) {
  if (auto v = process::env("KELPYARD_EVENT_FILE"); v && !v->empty()) return fs::path(*v);
  auto dir = KY_TRY(storage::data_dir());
  std::string_view id = is_claude ? "claude" : "codex";
  return dir / "events" / fmt::format("{}-{}.tsv", id, scoped_project_id(id, project_dir, session));
}

std::string scoped_project_id(std::string_view agent_id, const fs::path& project_dir, std::string_view session) {
  std::error_code ec;
  fs::path canonical = fs::canonical(project_dir, ec);
  const fs::path& p = ec ? project_dir : canonical;
  std::string input;
  input.append(agent_id);
  input += '\0';
  input.append(path_text(p));
  input += '\0';
  input.append(session);
  auto digest = crypto::sha256(input);
  std::string out;
  for (size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Status record_event(Agent agent, std::string_view event) {
  std::string_view name = trim_ws(event);
  bool accepted = false;
  for (auto e : lifecycle_events(agent)) accepted = accepted || e == name;
  if (accepted) {
    // Every failure here is dropped: the agent runs this on each event and a
    // hook must never fail or print because of the recorder.
    if (auto path = event_path_for_agent(agent)) {
      bool dir_ok = true;
      if (path->has_parent_path()) {
        // The data directory may not exist yet; it holds private files, so it
        // is created private.
        dir_ok = files::create_dir_all(path->parent_path(), files::kPrivateDir).has_value();
      }
      if (dir_ok) {
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
          int64_t now = time::now_unix();
          char line[128];
          auto [end, ec] = std::to_chars(line, line + 24, static_cast<uint64_t>(now < 0 ? 0 : now));
          (void)ec;
          *end++ = '\t';
          std::memcpy(end, name.data(), name.size());  // names are at most 18 bytes
          end += name.size();
          *end++ = '\n';
          // One write on an O_APPEND descriptor: concurrent hooks never interleave.
          ssize_t n;
          do n = ::write(fd, line, static_cast<size_t>(end - line));
          while (n < 0 && errno == EINTR);
          ::close(fd);
        }
      }
    }
  }
  // Claude Code writes the event's JSON to our stdin; read it all so the agent
  // never sees a broken pipe.
  if (!::isatty(STDIN_FILENO)) {
    char buf[8192];
    while (true) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  return {};
}

std::optional<HookEventEntry> latest_event_in(std::string_view text) {
  while (!text.empty()) {
    // The last line: after the last line feed, unless that ends the text.
    std::string_view body = text;
    if (body.ends_with('\n')) body.remove_suffix(1);
    size_t nl = body.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? body : body.substr(nl + 1);
    text = nl == std::string_view::npos ? std::string_view() : body.substr(0, nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;

    size_t tab = line.find('\t');
    std::string_view secs = tab == std::string_view::npos ? line : line.substr(0, tab);
    std::string_view ev = tab == std::string_view::npos ? line : line.substr(tab + 1);
    HookEventEntry entry;
    std::string_view digits = secs.starts_with('+') ? secs.substr(1) : secs;
    uint64_t v = 0;
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (ok) {
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      ok = ec == std::errc() && p == digits.data() + digits.size();
    }
    entry.seconds = ok ? v : 0;
    entry.event = std::string(trim_ws(ev));
    return entry;
  }
  return std::nullopt;
}

Result<std::optional<HookEventEntry>> latest_event_from_path(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<HookEventEntry>();
  auto text = files::read_file(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read hook event file {}", path.string())));
  if (!unicode::is_valid_utf8(*text))
    return fail(Error("stream did not contain valid UTF-8")
                    .context(fmt::format("failed to read hook event file {}", path.string())));
  return latest_event_in(*text);
}

std::string_view event_label(std::string_view event) {
  if (event == "Stop" || event == "StopFailure" || event == "SessionEnd") return "idle";
  if (event == "UserPromptSubmit" || event == "PermissionDenied") return "working";
  if (event == "PreToolUse") return "using tool";
  if (event == "PostToolUse") return "tool finished";
  if (event == "PostToolUseFailure") return "tool failed";
  if (event == "PermissionRequest") return "approval needed";
  return "hook event";
}

// ---------------------------------------------------------------- merge

std::string hook_command(std::string_view exe, std::string_view event) {
  return fmt::format("{} hook-event --event {}", process::shell_quote(exe), event);
}

std::string status_message(Agent agent, std::string_view event) {
  std::string_view what = "changed state";
  if (event == "UserPromptSubmit") what = "is working";
  else if (event == "PreToolUse") what = "is using a tool";
  else if (event == "PostToolUse") what = "finished a tool";
  else if (event == "PostToolUseFailure") what = "finished a failed tool";
  else if (event == "PermissionRequest") what = "needs approval";
  else if (event == "PermissionDenied") what = "resumed after a denied tool";
  else if (event == "Stop") what = "stopped";
  else if (event == "StopFailure") what = "stopped after an API error";
  else if (event == "SessionEnd") what = "ended the session";
  return fmt::format("KelpYard noticed {} {}", agent_word(agent), what);
}

bool handler_is_kelpyard(const json::Value& handler) {
  if (!handler.is_object()) return false;
  auto it = handler.find("command");
  if (it == handler.end() || !it->is_string()) return false;
  const std::string& command = it->get_ref<const std::string&>();

  // A shell command line that runs the recorder, however it is quoted.
  std::string unquoted;
  for (char c : command)
    if (c != '\'' && c != '"') unquoted += c;
  unquoted = ascii_lower(unquoted);
  if (unquoted.find("kelpyard hook-event") != std::string::npos ||
      unquoted.find("mossgrove hook-event") != std::string::npos)
    return true;

  // A program with an argument list that runs the recorder.
  std::string program = ascii_lower(command);
  for (char& c : program)
    if (c == '\\') c = '/';
  bool names_us = false;
  for (std::string_view name : {"kelpyard", "mossgrove", "kelpyard.exe", "mossgrove.exe"}) {
    if (program == name || (program.ends_with(name) && program.size() > name.size() &&
                            program[program.size() - name.size() - 1] == '/'))
      names_us = true;
  }
  if (!names_us) return false;
  auto args = handler.find("args");
  if (args == handler.end() || !args->is_array() || args->empty()) return false;
  bool hook_event = false, event_flag = false;
  for (const auto& a : *args) {
    if (!a.is_string()) continue;
    const auto& s = a.get_ref<const std::string&>();
    hook_event = hook_event || s == "hook-event";
    event_flag = event_flag || s == "--event";
  }
  return hook_event && event_flag;
}

namespace {

json::Value installed_group(std::string_view exe, Agent agent, std::string_view event) {
  json::Value handler = json::Value::object();
  handler["type"] = "command";
  handler["statusMessage"] = status_message(agent, event);
  json::Value group = json::Value::object();
  if (agent == Agent::codex) {
    handler["command"] = hook_command(exe, event);
    group["matcher"] = "*";
  } else {
    handler["command"] = std::string(exe);
    handler["args"] = json::Value::array({"hook-event", "--agent", "claude", "--event", std::string(event)});
    handler["timeout"] = 5;
  }
  group["hooks"] = json::Value::array({std::move(handler)});
  return group;
}

}  // namespace

Status merge_kelpyard_hooks(json::Value& root, std::string_view exe, Agent agent) {
  if (!root.is_object()) return fail("hooks file root must be a JSON object");
  if (!root.contains("hooks")) root["hooks"] = json::Value::object();
  json::Value& hooks = root["hooks"];
  if (!hooks.is_object()) return fail("hooks field must be a JSON object");
  for (auto event : lifecycle_events(agent)) {
    std::string key(event);
    if (!hooks.contains(key)) hooks[key] = json::Value::array();
    json::Value& groups = hooks[key];
    if (!groups.is_array()) return failf("hook event {} must be an array", event);
    groups.push_back(installed_group(exe, agent, event));
  }
  return {};
}

void remove_kelpyard_hooks(json::Value& root) {
  if (!root.is_object()) return;
  auto hooks_it = root.find("hooks");
  if (hooks_it == root.end() || !hooks_it->is_object()) return;
  json::Value& hooks = *hooks_it;
  for (auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    json::Value kept_groups = json::Value::array();
    for (auto& group : groups) {
      bool has_list = group.is_object() && group.contains("hooks") && group["hooks"].is_array();
      if (!has_list) {
        kept_groups.push_back(std::move(group));
        continue;
      }
      json::Value kept = json::Value::array();
      for (auto& handler : group["hooks"])
        if (!handler_is_kelpyard(handler)) kept.push_back(std::move(handler));
      if (kept.empty()) continue;
      group["hooks"] = std::move(kept);
      kept_groups.push_back(std::move(group));
    }
    groups = std::move(kept_groups);
  }
  for (auto it = hooks.begin(); it != hooks.end();) {
    if (it->is_array() && it->empty()) it = hooks.erase(it);
    else ++it;
  }
}

size_t count_kelpyard_handlers(const json::Value& root) {
  if (!root.is_object()) return 0;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return 0;
  size_t n = 0;
  for (const auto& groups : *hooks) {
    if (!groups.is_array()) continue;
    for (const auto& group : groups) {
      if (!group.is_object()) continue;
      auto list = group.find("hooks");
      if (list == group.end() || !list->is_array()) continue;
      for (const auto& handler : *list) n += handler_is_kelpyard(handler) ? 1 : 0;
    }
  }
  return n;
}

bool hooks_disabled(const json::Value& root) {
  if (!root.is_object()) return false;
  auto it = root.find("disableAllHooks");
  return it != root.end() && it->is_boolean() && it->get<bool>();
}

// ---------------------------------------------------------------- guarded rewrite

namespace {

json::Value empty_document() {
  json::Value root = json::Value::object();
  root["hooks"] = json::Value::object();
  return root;
}

// Creates a directory and its missing ancestors with the default mode (the
// settings directories belong to the agents, not to us).
Status create_dirs_default(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
  return {};
}

}  // namespace

Result<fs::path> resolved_config_path(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    return fail_os(errno, fmt::format("failed to inspect {}", path.string()));
  }
  if (!S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec)
    return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value()))
                    .context(fmt::format("failed to resolve settings symlink {}", path.string())));
  return target;
}

Result<HooksDocument> read_hooks_file(const fs::path& resolved) {
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return HooksDocument{std::nullopt, empty_document()};
  auto bytes = files::read_file(resolved);
  if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("failed to read hooks file {}", resolved.string())));
  if (!unicode::is_valid_utf8(*bytes)) return failf("{} is not valid UTF-8", resolved.string());
  std::string_view text = *bytes;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = trim_ws(text);
  HooksDocument doc;
  if (text.empty()) {
    doc.root = empty_document();
  } else {
    auto parsed = json::parse(text);
    if (!parsed) return fail(std::move(parsed.error()).context(fmt::format("failed to parse {}", resolved.string())));
    doc.root = std::move(*parsed);
  }
  doc.bytes_as_read = std::move(*bytes);
  return doc;
}

Status ensure_config_unchanged(const fs::path& resolved, const std::optional<std::string>& bytes_as_read) {
  auto changed = [&] {
    return failf("{} changed while KelpYard was preparing hooks; no settings were overwritten. Rerun the command.",
                 resolved.string());
  };
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) {
    if (!bytes_as_read) return {};
    return changed();
  }
  auto now = files::read_file(resolved);
  if (!now)
    return fail(std::move(now.error()).context(fmt::format("failed to re-read settings file {}", resolved.string())));
  if (bytes_as_read && *bytes_as_read == *now) return {};
  return changed();
}

Result<fs::path> hook_backup_dir(const fs::path& user_facing) {
  fs::path parent = user_facing.parent_path();
  if (parent.empty()) return failf("hooks path has no parent: {}", user_facing.string());
  return parent / "kelpyard" / "backups";
}

std::string written_form(const json::Value& root) { return json::dump_pretty(root) + "\n"; }

Result<std::optional<fs::path>> write_hooks_file(const fs::path& resolved, const json::Value& root, bool make_backup,
                                                 const std::optional<std::string>& bytes_as_read,
                                                 const fs::path& user_facing,
                                                 const std::function<void()>& before_final_guard) {
  fs::path dir = resolved.parent_path();
  if (!dir.empty()) {
    auto made = create_dirs_default(dir);
    if (!made) return fail(std::move(made.error()).context(fmt::format("failed to create hook config dir {}", dir.string())));
  }
  KY_TRY_VOID(ensure_config_unchanged(resolved, bytes_as_read));

  std::optional<fs::path> backup;
  struct stat target_st;
  bool target_exists = ::stat(resolved.c_str(), &target_st) == 0;
  if (make_backup && target_exists) {
    fs::path backup_dir = KY_TRY(hook_backup_dir(user_facing));
    // The copy may hold credentials: a private directory, and the source's own mode.
    auto made = files::create_dir_all(backup_dir, files::kPrivateDir);
    if (made) made = files::ensure_private_dir(backup_dir);
    if (!made)
      return fail(std::move(made.error()).context(fmt::format("failed to create backup directory {}", backup_dir.string())));
    std::string stem = user_facing.stem().native();
    if (stem.empty() || !unicode::is_valid_utf8(stem)) stem = "hooks";
    fs::path dest = backup_dir / fmt::format("{}-{}.json", stem, time::file_stamp_utc(time::now_unix_ms()));
    Status copied;
    auto bytes = files::read_file(resolved);
    if (bytes) copied = files::write_atomic(dest, *bytes, target_st.st_mode & 07777);
    else copied = fail(std::move(bytes.error()));
    if (!copied)
      return fail(std::move(copied.error())
                      .context(fmt::format("failed to back up hooks from {} to {}", resolved.string(), dest.string())));
    backup = dest;
  }

  if (dir.empty()) return failf("hooks path has no parent: {}", resolved.string());
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
    auto random = crypto::random_bytes(8);
    auto suffix = crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
    tmp = dir / fmt::format(".{}.kelpyard-{}.tmp", resolved.filename().string(), suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      return fail_os(errno, fmt::format("failed to create temporary settings file in {}", dir.string()));
  }
  if (fd < 0) return fail_os(EEXIST, fmt::format("failed to create temporary settings file in {}", dir.string()));

  auto abandon = [&](std::unexpected<Error> e) -> Result<std::optional<fs::path>> {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(tmp.c_str());
    return e;
  };
  if (target_exists && ::fchmod(fd, target_st.st_mode & 07777) != 0)
    return abandon(fail_os(errno, fmt::format("failed to preserve permissions for {}", resolved.string())));
  std::string text = written_form(root);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(fail_os(errno, fmt::format("failed to write temporary settings for {}", resolved.string())));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0)
    return abandon(fail_os(errno, fmt::format("failed to sync temporary settings for {}", resolved.string())));
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(fail_os(errno, fmt::format("failed to write temporary settings for {}", resolved.string())));
  }
  fd = -1;
  if (before_final_guard) before_final_guard();
  if (auto same = ensure_config_unchanged(resolved, bytes_as_read); !same) return abandon(fail(std::move(same.error())));
  if (::rename(tmp.c_str(), resolved.c_str()) != 0)
    return abandon(failf("failed to atomically replace settings file {}: {}", resolved.string(), files::os_error(errno)));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) {
    int err = errno;
    if (dfd >= 0) ::close(dfd);
    return fail_os(err, fmt::format("failed to sync settings directory {}", dir.string()));
  }
  ::close(dfd);
  return backup;
}

// ---------------------------------------------------------------- install

Result<fs::path> user_hooks_path(Agent agent) {
  fs::path dir = KY_TRY(agent == Agent::claude ? storage::user_claude_dir() : storage::user_codex_dir());
  // An empty directory would put the file in whatever directory we run in.
  if (dir.empty())
    return failf("the {} settings directory is empty; set {} to a directory or unset it", agent_word(agent),
                 agent == Agent::claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME");
  return dir / (agent == Agent::claude ? "settings.json" : "hooks.json");
}

Status ensure_stable_executable(const fs::path& exe, bool allow_dev_path) {
  if (allow_dev_path) return {};
  auto normalise = [](const fs::path& p) {
    std::string s = ascii_lower(path_text(p));
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  };
  std::string norm = normalise(exe);
  bool dev = norm.find("/target/") != std::string::npos || norm.find("/debug/") != std::string::npos ||
             norm.find("/release/") != std::string::npos;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec && !tmp.empty() && norm.starts_with(normalise(tmp))) dev = true;
  if (dev)
    return failf("refusing to install hooks pointing at development executable {}. Install KelpYard first, or pass "
                 "--allow-dev-path for local testing.",
                 exe.string());
  return {};
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
  return p;
}

namespace {

std::string preview_document(Agent agent, std::string_view exe, bool disabled) {
  json::Value scratch = empty_document();
  (void)merge_kelpyard_hooks(scratch, exe, agent);
  json::Value doc = json::Value::object();
  doc["hooks"] = std::move(scratch["hooks"]);
  doc["kelpyard"] = json::Value::object();
  doc["kelpyard"]["action"] = "merge these managed handlers; preserve unrelated settings";
  doc["kelpyard"]["hooks_disabled"] = disabled;
  return written_form(doc);
}

std::string disabled_warning(Agent agent) {
  return fmt::format(
      "Warning: disableAllHooks is true. KelpYard preserved that preference, so {} hooks will not run until you "
      "re-enable hooks.\n",
      agent_word(agent));
}

// Reads the path's metadata without following a final link: false when
// nothing is there.
Result<bool> settings_file_present(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail_os(errno, fmt::format("failed to inspect {}", path.string()));
}

// Remembers the agent as the default for the next start.
Status remember_default_agent(Agent agent);

}  // namespace

Result<InstallOutcome> install_hooks_to_path(const fs::path& user_facing, const fs::path& exe, Agent agent,
                                             bool dry_run, std::FILE* out) {
  fs::path resolved = KY_TRY(resolved_config_path(user_facing));
  HooksDocument doc = KY_TRY(read_hooks_file(resolved));
  std::string exe_text = path_text(exe);
  remove_kelpyard_hooks(doc.root);
  KY_TRY_VOID(merge_kelpyard_hooks(doc.root, exe_text, agent));
  InstallOutcome outcome;
  outcome.hooks_disabled = hooks_disabled(doc.root);
  if (dry_run) {
    print(out, preview_document(agent, exe_text, outcome.hooks_disabled));
    return outcome;
  }
  outcome.backup = KY_TRY(write_hooks_file(resolved, doc.root, true, doc.bytes_as_read, user_facing));
  return outcome;
}

Status install_agent(Agent agent, bool dry_run, bool allow_dev_path, std::FILE* out) {
  fs::path exe = KY_TRY_CTX(current_executable(), "failed to resolve current kelpyard executable");
  KY_TRY_VOID(ensure_stable_executable(exe, allow_dev_path));
  fs::path path = KY_TRY(user_hooks_path(agent));
  InstallOutcome outcome = KY_TRY(install_hooks_to_path(path, exe, agent, dry_run, out));
  if (outcome.hooks_disabled) print(out, disabled_warning(agent));
  bool claude = agent == Agent::claude;
  if (dry_run) {
    print(out, claude ? "Dry run only. No Claude Code settings were written.\n" : "Dry run only. No hooks were written.\n");
    return {};
  }
  if (outcome.backup)
    print(out, claude ? fmt::format("Backed up Claude Code settings to {}\n", outcome.backup->string())
                      : fmt::format("Backed up hooks to {}\n", outcome.backup->string()));
  print(out, fmt::format("Installed KelpYard {} hooks into {}\n", agent_word(agent), path.string()));
  print(out, claude ? "Next: start Claude Code and run /hooks to review the hook definitions.\n"
                    : "Next: start Codex and run /hooks to review and trust the new hook definitions.\n");
  std::fflush(out);
  KY_TRY_VOID(remember_default_agent(agent));
  // Best effort: a telemetry failure must not fail the install.
  (void)telemetry::record_milestone_once("setup_ready", telemetry::properties({{"agent", std::string(agent_id(agent))}}));
  return {};
}

Status uninstall_agent_hooks(Agent agent, bool dry_run, std::FILE* out) {
  fs::path path = KY_TRY(user_hooks_path(agent));
  if (!KY_TRY(settings_file_present(path))) {
    print(out, fmt::format("No {} settings file exists at {}\n", agent_word(agent), path.string()));
    return {};
  }
  fs::path resolved = KY_TRY(resolved_config_path(path));
  HooksDocument doc = KY_TRY(read_hooks_file(resolved));
  size_t count = count_kelpyard_handlers(doc.root);
  remove_kelpyard_hooks(doc.root);
  if (dry_run) {
    print(out, fmt::format("Dry run: would remove {} KelpYard-managed hook handler(s) from {}.\n", count, path.string()));
    print(out, fmt::format("Dry run only. No {} settings were written.\n", agent_word(agent)));
    return {};
  }
  auto backup = KY_TRY(write_hooks_file(resolved, doc.root, true, doc.bytes_as_read, path));
  if (backup) print(out, fmt::format("Backed up {} settings to {}\n", agent_word(agent), backup->string()));
  print(out, fmt::format("Removed KelpYard hooks from {}\n", path.string()));
  return {};
}

Result<bool> agent_hooks_ready(Agent agent) {
  fs::path path = KY_TRY(user_hooks_path(agent));
  if (!KY_TRY(settings_file_present(path))) return false;
  fs::path resolved = KY_TRY(resolved_config_path(path));
  HooksDocument doc = KY_TRY(read_hooks_file(resolved));
  if (hooks_disabled(doc.root)) return false;
  if (!doc.root.is_object()) return false;
  auto hooks = doc.root.find("hooks");
  if (hooks == doc.root.end() || !hooks->is_object()) return false;
  for (auto event : lifecycle_events(agent)) {
    auto groups = hooks->find(std::string(event));
    if (groups == hooks->end() || !groups->is_array() || groups->empty()) return false;
    bool found = false;
    for (const auto& group : *groups) {
      if (!group.is_object()) continue;
      auto list = group.find("hooks");
      if (list == group.end() || !list->is_array()) continue;
      for (const auto& handler : *list) found = found || handler_is_kelpyard(handler);
    }
    if (!found) return false;
  }
  return true;
}

// ---------------------------------------------------------------- hooks command

std::string instructions_json(std::string_view exe) {
  std::string s = "{\n  \"hooks\": {\n";
  auto events = lifecycle_events(Agent::codex);
  for (size_t i = 0; i < events.size(); ++i) {
    auto event = events[i];
    s += fmt::format(
        "    {}: [{{\"matcher\": \"*\", \"hooks\": [{{\"type\": \"command\", \"command\": {}, \"statusMessage\": "
        "{}}}]}}]{}\n",
        json::quote(event), json::quote(hook_command(exe, event)), json::quote(status_message(Agent::codex, event)),
        i + 1 < events.size() ? "," : "");
  }
  s += "  }\n}\n";
  return s;
}

Status print_instructions(const InstructionsOptions& opts, std::FILE* out) {
  using Sub = InstructionsOptions::Sub;
  if (opts.sub == Sub::install) {
    if (!opts.user) return fail("only --user hook install is supported");
    fs::path exe = KY_TRY_CTX(current_executable(), "failed to resolve current kelpyard executable");
    KY_TRY_VOID(ensure_stable_executable(exe, opts.allow_dev_path));
    fs::path path = KY_TRY(user_hooks_path(Agent::codex));
    InstallOutcome outcome = KY_TRY(install_hooks_to_path(path, exe, Agent::codex, opts.dry_run, out));
    if (outcome.hooks_disabled) print(out, disabled_warning(Agent::codex));
    if (outcome.backup) print(out, fmt::format("Backed up hooks to {}\n", outcome.backup->string()));
    print(out, opts.dry_run ? "Prepared KelpYard hooks (dry run)\n" : "Installed KelpYard hooks into Codex\n");
    return {};
  }
  if (opts.sub == Sub::uninstall) {
    if (!opts.user) return fail("only --user hook uninstall is supported");
    fs::path path = KY_TRY(user_hooks_path(Agent::codex));
    fs::path resolved = KY_TRY(resolved_config_path(path));
    HooksDocument doc = KY_TRY(read_hooks_file(resolved));
    size_t count = count_kelpyard_handlers(doc.root);
    remove_kelpyard_hooks(doc.root);
    if (opts.dry_run) {
      print(out, fmt::format("Dry run: would remove {} KelpYard-managed hook handler(s) from {}.\n", count,
                             path.string()));
      return {};
    }
    bool exists = files::exists(resolved);
    KY_TRY(write_hooks_file(resolved, doc.root, exists, doc.bytes_as_read, path));
    print(out, fmt::format("Removed KelpYard hooks from {}\n", path.string()));
    return {};
  }

  fs::path exe = KY_TRY_CTX(current_executable(), "failed to resolve current executable");
  std::string exe_text = path_text(exe);
  if (opts.json) {
    print(out, instructions_json(exe_text));
    return {};
  }
  print(out,
        "KelpYard Codex hook integration\n"
        "1. Prefer `kelpyard init codex --dry-run`, then `kelpyard init codex` to install hooks.\n"
        "2. Start Codex and review/trust the hook definitions with /hooks when prompted.\n"
        "3. Run `kelpyard codex`; the sidecar pane will show the latest hook event.\n"
        "\n");
  fs::path events = KY_TRY(event_path_for_agent(Agent::codex));
  print(out, fmt::format("Hook event file: {}\nHook commands:\n", events.string()));
  for (auto event : lifecycle_events(Agent::codex)) print(out, hook_command(exe_text, event) + "\n");
  return {};
}

namespace {

Status remember_default_agent(Agent agent) {
  // The file's own values, without environment overrides: an override must
  // not be written back as the user's choice.
  config::KelpyardConfig cfg = KY_TRY(config::load());
  cfg.default_agent = agent == Agent::claude ? cli::AgentArg::Claude : cli::AgentArg::Codex;
  return config::save(cfg);
}

}  // namespace

}  // namespace kelpyard::hooks
