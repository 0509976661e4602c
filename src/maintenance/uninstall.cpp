#include "maintenance/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/core.h>

#include "base/out.h"
#include "base/files.h"
#include "base/process.h"
#include "base/unicode.h"
#include "base/strings.h"
#include "cli/enums.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "hooks/rewrite.h"
#include "core/storage.h"
#include "tmux/controls.h"

namespace kelpyard::uninstall {

namespace {

// Names paths of the user's files: filtered for the terminal. A step prints
// what it did once it is done, so a failed step shows its error alone.
void print(std::string_view text) { out::print_text(text); }

Error os_error_here(int err) { return Error(files::os_error(err)); }

Result<std::string> home_dir() {
  auto home = process::env("HOME");
  if (!home || home->empty()) return fail("could not determine the home directory");
  return *home;
}

template <typename... Args>
std::unexpected<Error> fail_with(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return fail(std::move(cause).context(fmt::format(f, std::forward<Args>(args)...)));
}

// Path comparison component by component, after removing "." and "..", so a
// data path that climbs out of the home directory is never taken for inside it.
bool path_equal(const fs::path& a, const fs::path& b) {
  return a.lexically_normal().lexically_relative(b.lexically_normal()) == ".";
}
bool path_inside(const fs::path& child, const fs::path& parent) {
  fs::path rel = child.lexically_normal().lexically_relative(parent.lexically_normal());
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

// The file a user file's path leads to: a symbolic link (a dotfiles checkout)
// is followed, so the edit lands in the real file and the link stays a link.
Result<fs::path> edit_target(const fs::path& file, std::string_view what) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
  if (!files::may_write_through(file.c_str()))
    return fail(Error(std::string(files::kForeignLink)).context(fmt::format("failed to edit {} {}", what, file.string())));
  fs::path real = fs::canonical(file, ec);
  if (ec) return fail_with(os_error_here(ec.value()), "failed to resolve {} link {}", what, file.string());
  return real;
}

}  // namespace

// ---------------------------------------------------------------- default agent

std::optional<std::string> without_default_agent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_table = false, dropped = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    std::string_view body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (size_t hash = body.find('#'); hash != std::string_view::npos) body = body.substr(0, hash);
    std::string_view content = strings::trim_ascii_space(body);
    if (content.starts_with("[")) in_table = true;
    bool key_line = false;
    if (!in_table) {
      if (size_t eq = content.find('='); eq != std::string_view::npos) {
        std::string key(strings::trim_ascii_space(content.substr(0, eq)));
        std::replace(key.begin(), key.end(), '-', '_');
        key_line = unicode::ascii_lower(key) == "default_agent";
      }
    }
    if (key_line) {
      dropped = true;
      continue;
    }
    out += line;
  }
  if (!dropped) return std::nullopt;
  return out;
}

Status persist_config_edit(const fs::path& config, std::string_view judged, std::string_view new_text) {
  const std::string shown = config.string();
  if (config.parent_path().empty()) return failf("config {} has no parent", shown);
  const fs::path target = KY_TRY(edit_target(config, "config"));
  const fs::path parent = target.parent_path();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail_with(os_error_here(errno), "failed to inspect config {}", shown);
  auto describe = [&](const files::WriteFailure& f) -> Error {
    auto os = [&](std::string message) { return os_error_here(f.err).context(std::move(message)); };
    switch (f.step) {
      case files::WriteStep::create_temp: return os(fmt::format("failed to stage config edit in {}", parent.string()));
      case files::WriteStep::set_mode: return os(fmt::format("failed to preserve permissions for {}", f.temp.string()));
      case files::WriteStep::sync: return os(fmt::format("failed to sync staged config {}", shown));
      case files::WriteStep::replace: return os(fmt::format("failed to atomically update config {}", shown));
      case files::WriteStep::sync_dir: return os(fmt::format("failed to sync config directory {}", parent.string()));
      case files::WriteStep::write:
      case files::WriteStep::close: break;
    }
    return os(fmt::format("failed to stage config {}", shown));
  };
  // The edit is judged against what was read; a file changed since is left alone.
  auto unchanged = [&]() -> Status {
    auto again = files::read_file(config);
    if (!again) return fail_with(std::move(again.error()), "failed to re-read config {}", shown);
    if (*again != judged)
      return failf("{} changed while KelpYard was preparing to clear the default agent; no settings were overwritten. "
                   "Rerun the command.",
                   shown);
    return {};
  };
  return files::write_atomic(target, new_text,
                             {.mode = static_cast<mode_t>(st.st_mode & 07777),
                              .keep_target_owner = true,
                              .dir_sync = files::DirSync::required,
                              .before_replace = unchanged,
                              .describe = describe});
}

Status clear_default_agent(bool dry_run) {
  fs::path config = KY_TRY(storage::data_dir()) / "config.toml";
  std::error_code ec;
  if (!fs::is_regular_file(config, ec)) return {};
  auto text = files::read_file(config);
  if (!text) return fail_with(std::move(text.error()), "failed to read config {}", config.string());
  auto edited = without_default_agent(*text);
  if (!edited) return {};
  if (!dry_run) KY_TRY_VOID(persist_config_edit(config, *text, *edited));
  print(fmt::format("{} the saved default coding agent\n", dry_run ? "Would clear" : "Cleared"));
  return {};
}

// ---------------------------------------------------------------- PATH blocks

Result<std::optional<std::string>> without_path_block(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  bool inside = false, found = false;
  std::vector<std::string_view> kept;
  for (std::string_view line : lines) {
    std::string_view t = strings::trim_ascii_space(line);
    if (t == kPathBlockStart) {
      found = true;
      if (inside) return fail("nested KelpYard PATH block markers");
      inside = true;
    } else if (t == kPathBlockEnd) {
      if (!inside) return fail("KelpYard PATH block ends without a start marker");
      inside = false;
    } else if (!inside) {
      kept.push_back(line);
    }
  }
  if (inside) return fail("KelpYard PATH block is missing its end marker");
  if (!found) return std::optional<std::string>();
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += "\n";
    out += kept[i];
  }
  if (!out.empty()) out += "\n";
  return std::optional<std::string>(std::move(out));
}

Result<std::vector<fs::path>> shell_profiles() {
  fs::path home = KY_TRY(home_dir());
  auto non_empty = [](const char* name) -> std::optional<std::string> {
    auto v = process::env(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  std::vector<fs::path> list = {home / ".bashrc", home / ".bash_profile", home / ".bash_login", home / ".profile"};
  list.push_back(fs::path(non_empty("ZDOTDIR").value_or(home.string())) / ".zshrc");
  if (auto xdg = non_empty("XDG_CONFIG_HOME"))
    list.push_back(fs::path(*xdg) / "fish" / "conf.d" / "kelpyard.fish");
  else
    list.push_back(home / ".config" / "fish" / "conf.d" / "kelpyard.fish");
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

Status remove_path_block(const fs::path& profile, std::string_view new_text) {
  const std::string shown = profile.string();
  if (profile.parent_path().empty()) return failf("shell profile {} has no parent", shown);
  const fs::path target = KY_TRY(edit_target(profile, "shell profile"));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    return fail_with(os_error_here(errno), "failed to inspect shell profile {}", shown);
  auto describe = [&](const files::WriteFailure& f) -> Error {
    auto os = [&](std::string_view what) { return os_error_here(f.err).context(fmt::format("{} {}", what, shown)); };
    switch (f.step) {
      case files::WriteStep::sync: return os("failed to flush shell profile");
      case files::WriteStep::set_mode: return os("failed to preserve permissions for");
      case files::WriteStep::replace: return os("failed to update shell profile");
      default: return os("failed to stage shell profile");
    }
  };
  return files::write_atomic(target, new_text,
                             {.mode = static_cast<mode_t>(st.st_mode & 07777),
                              .keep_target_owner = true,
                              .dir_sync = files::DirSync::skip,
                              .describe = describe});
}

Status remove_path_blocks(bool dry_run) {
  auto profiles = KY_TRY(shell_profiles());
  for (const auto& profile : profiles) {
    std::error_code ec;
    if (!fs::is_regular_file(profile, ec)) continue;
    auto text = files::read_file(profile);
    if (!text) return fail_with(std::move(text.error()), "failed to read shell profile {}", profile.string());
    auto edited = KY_TRY(without_path_block(*text));
    if (!edited) continue;
    if (!dry_run) KY_TRY_VOID(remove_path_block(profile, *edited));
    print(fmt::format("{} KelpYard PATH block from {}\n", dry_run ? "Would remove" : "Removed", profile.string()));
  }
  return {};
}

// ---------------------------------------------------------------- data and binary

namespace {

// The agents' settings backups live in "kelpyard/backups" beside each agent's
// settings file, which for Codex is inside the default data directory. They
// are copies of the user's own settings, made moments ago by this very
// command, so removing the data directory moves them out first, next to it,
// and says where.
Status keep_settings_backups(const fs::path& data, bool dry_run) {
  std::error_code ec;
  const fs::path real_data = fs::weakly_canonical(data, ec);
  if (ec) return {};
  std::vector<fs::path> inside, seen;  // as the hooks step names them; compared resolved
  for (auto agent : {hooks::Agent::codex, hooks::Agent::claude}) {
    auto settings = hooks::user_hooks_path(agent);
    if (!settings) continue;
    auto dir = hooks::hook_backup_dir(*settings);
    if (!dir || !fs::is_directory(*dir, ec)) continue;
    fs::path real = fs::weakly_canonical(*dir, ec);
    if (ec || !path_inside(real, real_data)) continue;
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    inside.push_back(*dir);
  }
  for (const fs::path& from : inside) {
    fs::path to = data.parent_path() / "kelpyard-settings-backups";
    for (int n = 2; files::exists(to); ++n) to = data.parent_path() / fmt::format("kelpyard-settings-backups-{}", n);
    if (!dry_run && ::rename(from.c_str(), to.c_str()) != 0)
      return fail_with(os_error_here(errno), "failed to move settings backups out of {}; no data was removed",
                       data.string());
    print(fmt::format("{} settings backups from {} to {}\n", dry_run ? "Would move" : "Moved", from.string(),
                      to.string()));
  }
  return {};
}

}  // namespace

Status remove_local_data(bool dry_run) {
  fs::path data = KY_TRY(storage::data_dir());
  std::error_code ec;
  auto st = fs::status(data, ec);
  if (ec || !fs::exists(st)) {
    print("No local KelpYard data directory exists.\n");
    return {};
  }
  fs::path home = KY_TRY(home_dir());
  fs::path absolute = data;
  if (!absolute.is_absolute()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(Error(ec.message()).context("failed to read the current directory"));
    absolute = cwd / data;
  }
  if (path_equal(absolute, home) || !path_inside(absolute, home))
    return failf("refusing to recursively remove custom data path {}; remove it manually after review", data.string());
  fs::path last = absolute.lexically_normal();
  if (!last.has_filename()) last = last.parent_path();
  if (last.filename() != "kelpyard")
    return failf("refusing to recursively remove unexpected data path {}; remove it manually after review",
                 data.string());
  // Removing a link removes the link alone: the data it leads to (tokens
  // among it) would stay while the user is told it is gone. Where it leads
  // is the user's to judge.
  if (fs::is_symlink(fs::symlink_status(data, ec)))
    return failf("refusing to recursively remove data path {}: it is a symbolic link; remove it and the directory it "
                 "leads to manually after review",
                 data.string());
  KY_TRY_VOID(keep_settings_backups(absolute.lexically_normal(), dry_run));
  if (!dry_run) {
    fs::remove_all(data, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("failed to remove local data at {}", data.string())));
  }
  print(fmt::format("{} local progress, settings, auth, and support data at {}\n", dry_run ? "Would remove" : "Removed",
                    data.string()));
  return {};
}

Status remove_current_binary(bool dry_run) {
  auto exe = hooks::current_executable();
  if (!exe) return fail(std::move(exe.error()).context("failed to locate the running KelpYard binary"));
  std::string shown = exe->string();
  std::string norm = unicode::ascii_lower(unicode::sanitize_utf8(shown));
  std::replace(norm.begin(), norm.end(), '\\', '/');
  if (norm.find("/target/debug/") != std::string::npos || norm.find("/target/release/") != std::string::npos)
    return failf("refusing to uninstall a development build at {}; use --keep-binary to test integration cleanup",
                 shown);
  if (!dry_run && ::unlink(exe->c_str()) != 0)
    return fail_with(os_error_here(errno), "failed to remove binary at {}", shown);
  print(fmt::format("{} KelpYard binary at {}\n", dry_run ? "Would remove" : "Removed", shown));
  return {};
}

// ---------------------------------------------------------------- command

Status run(bool dry_run, bool remove_data, bool keep_binary) {
  print(fmt::format("KelpYard uninstall{}\n\n", dry_run ? " (dry run)" : ""));
  KY_TRY_VOID(hooks::uninstall_agent_hooks(cli::AgentArg::Codex, dry_run));
  KY_TRY_VOID(hooks::uninstall_agent_hooks(cli::AgentArg::Claude, dry_run));
  KY_TRY(tmux::uninstall_tmux_control_entry(dry_run));
  KY_TRY_VOID(clear_default_agent(dry_run));
  KY_TRY_VOID(remove_path_blocks(dry_run));
  if (remove_data)
    KY_TRY_VOID(remove_local_data(dry_run));
  else
    print("Keeping local progress and settings. Use `kelpyard uninstall --remove-data` to remove them.\n");
  if (!keep_binary)
    KY_TRY_VOID(remove_current_binary(dry_run));
  else
    print("Keeping the KelpYard binary (--keep-binary).\n");
  if (dry_run)
    print("Dry run complete. No files were changed.\n");
  else if (!keep_binary)
    print("KelpYard was removed. Open a new terminal to refresh PATH.\n");
  else
    print("KelpYard integrations and managed PATH entries were removed.\n");
  return {};
}

}  // namespace kelpyard::uninstall
