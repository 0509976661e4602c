// The sidecar's two update threads and the `update` command.
#include <cstdio>
#include <thread>

#include <fmt/core.h>

#include "base/out.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "maintenance/update.h"

namespace kelpyard::update {

// ---------------------------------------------------------------- threads

channel::Receiver<CheckAnswer> spawn_check(std::function<Result<UpdateCheck>()> check,
                                           std::function<Status(const UpdateCheck&)> write_cache) {
  // The oneshot channel carries a single answer: the thread sends either the error text or the
  // notice, then ends.
  auto [tx, rx] = channel::make_oneshot<CheckAnswer>();
  try {
    // The thread is detached and outlives this call, so the lambda owns the sender and both
    // callbacks by move and holds no references. Marking it mutable lets the captured sender be
    // used as non-const.
    std::thread([tx = std::move(tx), check = std::move(check), write_cache = std::move(write_cache)]() mutable {
      auto found = check();
      if (!found) {
        tx.send(std::unexpected(found.error().message()));
        return;
      }
      (void)write_cache(*found);  // the notice goes out even when the cache could not be written
      // The notice is optional, and it is sent even when empty, so a finished check with nothing
      // to announce differs from a thread that never started.
      tx.send(update_notice_from_check(*found));
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the sender is gone with the lambda, so the receiver reads as disconnected.
  }
  // A structured binding is not moved implicitly on return, so the std::move is required.
  return std::move(rx);
}

// Both tests run on the caller's thread before anything is started, so nullopt means no thread and
// no channel exist.
std::optional<channel::Receiver<CheckAnswer>> spawn_background_check() {
  if (update_check_switched_off(std::getenv("KELPYARD_UPDATE_CHECK"))) return std::nullopt;
  if (!release_server_configured(release_settings())) return std::nullopt;
  // check_for_update is overloaded and its bare name could not become a std::function; the lambda
  // picks the overload without arguments.
  return spawn_check([] { return check_for_update(); }, [](const UpdateCheck& c) { return write_update_cache(c); });
}

channel::Receiver<InstallAnswer> spawn_install(std::function<Result<UpdateNotice>()> install) {
  auto [tx, rx] = channel::make_oneshot<InstallAnswer>();
  try {
    std::thread([tx = std::move(tx), install = std::move(install)]() mutable {
      auto done = install();
      if (done) tx.send(std::move(*done));
      else tx.send(std::unexpected(done.error().message()));
    }).detach();
  } catch (const std::system_error&) {
  }
  return std::move(rx);
}

channel::Receiver<InstallAnswer> spawn_install_latest() { return spawn_install([] { return install_latest(); }); }

// ---------------------------------------------------------------- the command

namespace {

// Texts name paths and versions the release server gave; JSON goes out raw.
void out(std::string_view text) { out::print_text(text); }
void out_json(std::string_view text) { out::print_raw(text); }
void err(std::string_view text) { out::print_text_err(text); }

// Canonicalising fails for a path that does not exist; the path is then compared as it was given.
fs::path canonical_or_as_written(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Only advice: when the running path or PATH is unknown it stays silent, and the command goes on
// either way.
void warn_if_shadowed() {
  auto running_path = process::executable_path();
  if (!running_path) return;
  const fs::path& running = *running_path;
  auto path_env = process::env("PATH");
  if (!path_env) return;
  if (auto other = shadowing_executable(running, *path_env))
    err(fmt::format("warning: another kelpyard wins on PATH: {}; this update targets {}\n"
                    "  open a new shell or fix PATH before relying on `kelpyard --version`\n",
                    other->string(), running.string()));
}

// Every JSON report of `update` has the same keys: the check's, then what was
// done ("check", "up_to_date", "would_update" or "updated") with its flags.
void report_json(const UpdateCheck& found, std::string_view action, bool dry_run, bool updated, bool restarted) {
  json::Value v = found.json();
  v["action"] = action;
  v["companion_restarted"] = restarted;
  v["dry_run"] = dry_run;
  v["updated"] = updated;
  out_json(json::dump_compact(v) + "\n");
}

}  // namespace

// The first regular file found decides, as later entries cannot win over it. An empty entry means
// the current directory: "/a::/b" tries /a, then ".", then /b. The "<=" in the loop lets a
// trailing colon, as in "/a:", yield its last empty entry.
std::optional<fs::path> shadowing_executable(const fs::path& running, std::string_view path_env) {
  size_t start = 0;
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string_view entry = path_env.substr(start, end - start);
    start = end + 1;
    fs::path candidate = fs::path(entry.empty() ? "." : std::string(entry)) / "kelpyard";
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Both sides are resolved, so a symlink on PATH that leads to the running executable counts as
    // the same file.
    if (canonical_or_as_written(candidate) == canonical_or_as_written(running)) return std::nullopt;
    // Returned as PATH spells it, not resolved, so the warning shows the entry to correct.
    return candidate;
  }
  return std::nullopt;
}

Status run(bool check, bool json, bool dry_run) {
  warn_if_shadowed();
  // A killed update's leftovers go first: its staging, and its rollback copy
  // (removed, or put back when the installed file fails its check).
  if (auto recovered = recover_interrupted_update(); recovered) {
    // These lines go to stderr, which keeps stdout parseable with JSON output. A failed recovery
    // is likewise only a warning and does not stop the command.
    for (const std::string& line : *recovered) err(line + "\n");
  } else {
    err(fmt::format("warning: {}\n", recovered.error().message()));
  }
  UpdateCheck found = KY_TRY(check_for_update());
  // `check` wins over `dry_run`: with both set, nothing is installed and the action reads "check".
  if (!check && found.update_available) {
    if (dry_run) {
      if (json) {
        report_json(found, "would_update", true, false, false);
      } else {
        out(fmt::format("Would update KelpYard {} -> {} using {}\n", found.current_version.display(),
                        found.latest_version.display(), found.asset));
      }
      return {};
    }
    // A failed install returns here, before the sidecar or the cache is touched. From here on the
    // new version is in place, so a restart failure is only reported.
    KY_TRY_VOID(install_update(found));
    bool restarted = false;
    // The condition tests whether the call succeeded; *r then tells whether a sidecar was really
    // restarted, and false is no error.
    if (auto r = restart_companion_panes()) restarted = *r;
    else err(fmt::format("Updated, but the running sidecar could not restart: {}\n", r.error().message()));
    remove_update_cache();
    if (json) {
      report_json(found, "updated", false, true, restarted);
    } else {
      out(fmt::format("Updated KelpYard to {}.\n", found.latest_version.display()));
      out(restarted ? "Restarted the KelpYard sidecar in this tmux window.\n"
                    : "Restart any running KelpYard panes to use the new version.\n");
    }
    return {};
  }
  // Reached with `check` set or with nothing newer to install. A dry run that finds no update
  // reports "up_to_date" with dry_run true.
  if (json) {
    report_json(found, check ? "check" : "up_to_date", dry_run, false, false);
  } else if (found.update_available) {
    // Without `check`, an available update has already returned above, so this text appears only
    // for a check.
    out(fmt::format("KelpYard {} is available (installed {}).\nRun `kelpyard update` to install it.\n",
                    found.latest_version.display(), found.current_version.display()));
  } else {
    out(fmt::format("KelpYard {} is up to date.\n", found.current_version.display()));
  }
  return {};
}

}  // namespace kelpyard::update
