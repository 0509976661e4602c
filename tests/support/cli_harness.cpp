/*
 * Runs commands, the built executable among them, as child processes in a throwaway environment,
 * and drives a tmux server that belongs to that environment alone. Every run ends in
 * run_in_sandbox, which asks the Sandbox for its overrides and removals at call time, so a change
 * to `env` or `tz` takes effect from the next run. PrivateTmux sends its tmux commands down the
 * same path, which is how each one finds the server again through the sandbox's TMUX_TMPDIR. It
 * keeps a reference to the Sandbox and must be destroyed first, since its destructor still runs
 * tmux.
 */
#include "support/cli_harness.h"

#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "base/process.h"
#include "support/wait.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kelpyard::testing {

fs::path kelpyard_bin() { return KELPYARD_BIN; }

// Returns the first hit in list order. The error_code overload makes a missing or unreadable
// directory count as a miss instead of throwing.
std::optional<fs::path> faketime_library() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/usr/local/lib"}) {
    const fs::path p = fs::path(dir) / "faketime" / "libfaketime.so.1";
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

void set_faked_clock(const fs::path& file, const std::string& offset) {
  const fs::path next = file.string() + ".next";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename puts it in place.
  std::ofstream(next) << offset << "\n";
  fs::rename(next, file);
}

namespace {

// Runs that hang end here rather than stalling the whole suite.
constexpr auto kRunLimit = std::chrono::seconds(120);

// A command that could not be run keeps the default status -1 and carries the error text in `err`,
// so callers look at one struct for either kind of failure.
RunResult to_result(const Result<process::Output>& r) {
  RunResult out;
  if (!r) {
    out.err = r.error().to_string();
    return out;
  }
  out.status = r->status;
  out.out = r->out;
  out.err = r->err;
  if (r->timed_out) out.err += "\n[test harness: killed after the run limit]";
  return out;
}

// An ended process whose parent has not reaped it yet.
bool process_is_zombie(pid_t pid) {
  // In a line such as "812 (tmux: server) Z 1" the state letter stands two characters after the
  // last ')'. When the process is gone nothing can be read, the text stays empty and the answer is
  // false.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

Sandbox::Sandbox() {
  root = scratch_.path;
  home = root / "home";
  data_dir = root / "data";
  codex_home = root / "codex";
  claude_dir = root / "claude";
  tmux_tmpdir = root / "tmux";
  bin = root / "bin";
  for (const auto& d : {home, data_dir, codex_home, claude_dir, tmux_tmpdir, bin}) fs::create_directories(d);
  // tmux refuses a socket directory that others can write.
  fs::permissions(tmux_tmpdir, fs::perms::owner_all, fs::perm_options::replace);
}

Sandbox::~Sandbox() = default;

fs::path Sandbox::write_script(const std::string& name, const std::string& text) const {
  fs::path p = bin / name;
  write_file(p, text, 0750);
  // Sets the mode to exactly 0750, whatever the umask or an older file of that name would have
  // left.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  return p;
}

std::map<std::string, std::string> Sandbox::overrides() const {
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> out = {
      {"HOME", home.string()},
      {"KELPYARD_DATA_DIR", data_dir.string()},
      {"CODEX_HOME", codex_home.string()},
      {"CLAUDE_CONFIG_DIR", claude_dir.string()},
      {"TMUX_TMPDIR", tmux_tmpdir.string()},
      {"TZ", tz},
      {"PATH", bin.string() + ":" + (path ? path : "/usr/local/bin:/usr/bin:/bin")},
  };
  // Applied last, so the test's entries win: a TZ in `env` beats `tz`, and a PATH given there
  // replaces the whole value, `bin` included.
  for (const auto& [name, value] : env) {
    if (value)
      out[name] = *value;
    else
      out.erase(name);  // so removals() unsets a sandbox variable such as HOME
  }
  return out;
}

std::vector<std::string> Sandbox::removals() const {
  std::vector<std::string> out = {"TMUX", "TMUX_PANE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                  "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("KELPYARD_")) continue;
    std::string name(entry.substr(0, entry.find('=')));
    // The data directory is passed over because overrides() replaces an inherited value anyway; if
    // `env` unsets it, the next loop lists it.
    if (name != "KELPYARD_DATA_DIR") out.push_back(name);
  }
  for (const auto& [name, value] : env)
    if (!value) out.push_back(name);
  // A variable the test sets explicitly is not removed.
  auto ov = overrides();
  // With HOME set to nullopt in `env`, overrides() lacks HOME and the name stays listed; with
  // XDG_CONFIG_HOME given a value, it is dropped from the list.
  std::erase_if(out, [&](const std::string& n) { return ov.count(n) > 0; });
  return out;
}

RunResult run_in_sandbox(const Sandbox& sb, const std::vector<std::string>& argv,
                         const std::optional<std::string>& stdin_text, const std::optional<fs::path>& cwd) {
  process::Command cmd = process::make_command(argv);
  cmd.stdin_text = stdin_text;
  cmd.cwd = cwd ? *cwd : sb.home;
  cmd.env = sb.overrides();
  cmd.unset = sb.removals();
  cmd.timeout = kRunLimit;
  return to_result(process::run(cmd));
}

RunResult run_kelpyard(const Sandbox& sb, const std::vector<std::string>& args,
                       const std::optional<std::string>& stdin_text, const std::optional<fs::path>& cwd) {
  std::vector<std::string> argv = {kelpyard_bin().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in_sandbox(sb, argv, stdin_text, cwd);
}

PrivateTmux::PrivateTmux(const Sandbox& sb, const std::string& config, const std::string& session,
                         const std::optional<std::string>& command, int width, int height)
    : sb_(sb), config_(sb.root / "tmux.conf") {
  {
    // The inner block closes the file, so the configuration is written out before the server
    // starts and reads it.
    std::ofstream f(config_, std::ios::trunc);
    f << config;
  }
  std::vector<std::string> args = {"new-session", "-d", "-s", session, "-x", std::to_string(width),
                                   "-y", std::to_string(height)};
  if (command) args.push_back(*command);
  RunResult r = tmux(args);
  // A failed start does not throw: the test has to ask started(), and kill() then does nothing.
  started_ = r.status == 0;
  if (!started_) start_error_ = r.err.empty() ? r.out : r.err;
}

PrivateTmux::~PrivateTmux() { kill(); }

RunResult PrivateTmux::tmux(const std::vector<std::string>& args) const {
  // tmux reads the -f file only when a server starts, so passing it with later commands does not
  // reload it.
  std::vector<std::string> argv = {"tmux", "-f", config_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in_sandbox(sb_, argv);
}

RunResult PrivateTmux::send_keys(const std::string& target, const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", target};
  args.insert(args.end(), keys.begin(), keys.end());
  return tmux(args);
}

RunResult PrivateTmux::send_text(const std::string& target, const std::string& text) const {
  // With -l the text "Enter" is typed as five letters instead of pressing the key.
  return tmux({"send-keys", "-t", target, "-l", text});
}

std::string PrivateTmux::capture(const std::string& target) const {
  return tmux({"capture-pane", "-p", "-t", target}).out;
}

bool PrivateTmux::wait_for_text(const std::string& target, const std::string& text,
                                std::chrono::milliseconds deadline) const {
  return wait_until([&] { return capture(target).find(text) != std::string::npos; }, deadline);
}

bool PrivateTmux::wait_for_text_gone(const std::string& target, const std::string& text,
                                     std::chrono::milliseconds deadline) const {
  return wait_until([&] { return capture(target).find(text) == std::string::npos; }, deadline);
}

bool PrivateTmux::alive() const { return tmux({"list-sessions"}).status == 0; }

void PrivateTmux::kill() {
  if (!started_) return;
  // kill-server returns before the server has gone: a server started next on
  // the same socket would otherwise be a client of the dying one ("server
  // exited unexpectedly"), so wait for its process to end.
  const RunResult shown = tmux({"display-message", "-p", "#{pid}"});
  tmux({"kill-server"});
  started_ = false;
  const pid_t pid = shown.status == 0 ? static_cast<pid_t>(std::atol(shown.out.c_str())) : 0;
  // Signal 0 only tests whether the pid exists. An ended process that is not yet reaped still
  // passes that test, so without the zombie check the wait could go on after the server has ended.
  // A pid of 0 means it could not be learned, and kill(0, 0) would address the caller's own
  // process group.
  if (pid > 1) wait_until([&] { return ::kill(pid, 0) != 0 || process_is_zombie(pid); });
}

}  // namespace kelpyard::testing
