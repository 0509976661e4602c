#include "tmux/tmux.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/crypto.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace kelpyard::tmux {

namespace fs = std::filesystem;

namespace {

std::string lossy_utf8(std::string_view s) { return unicode::sanitize_utf8(s); }

using strings::parse_unsigned;

// process::run and run_inherit say "failed to run {argv0}: {system error}";
// our messages name the operation and keep only the system error as the cause.
Error start_failure(Error e, std::string_view argv0, std::string outer) {
  std::string prefix = fmt::format("failed to run {}: ", argv0);
  const std::string& msg = e.message();
  if (e.chain().size() == 1 && msg.starts_with(prefix)) e = Error(msg.substr(prefix.size()));
  return std::move(e).context(std::move(outer));
}

process::Command tmux_command(std::initializer_list<std::string_view> args) {
  process::Command c;
  c.argv.emplace_back("tmux");
  for (auto a : args) c.argv.emplace_back(a);
  return c;
}

}  // namespace

// ---------------------------------------------------------------- targets

std::string session_target(std::string_view session) { return fmt::format("={}", session); }
std::string session_window_target(std::string_view session) { return fmt::format("={}:", session); }
std::string agent_window_target(std::string_view session) { return fmt::format("={}:^", session); }

// ---------------------------------------------------------------- text

std::string shell_quote(std::string_view text) { return process::shell_quote(text); }

std::string escape_format(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '#') out += '#';
    out += c;
  }
  return out;
}

std::string config_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '$' || c == '~') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\{:03o}", u);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> tmux_session_name(std::string_view requested) {
  std::string name;
  bool refused = requested.empty() || !unicode::is_valid_utf8(requested);
  for (char c : requested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\' || c == '$') refused = true;
    name += (c == '.' || c == ':') ? '_' : c;
  }
  // C1 controls (U+0080..U+009F) are escaped by tmux too.
  for (size_t i = 0; i + 1 < name.size(); ++i)
    if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      refused = true;
  // The name is not echoed: it may hold terminal control characters.
  if (refused)
    return fail("the tmux session name must be non-empty and hold no control characters, backslashes or dollar signs");
  return name;
}

std::optional<std::vector<std::string>> parse_tmux_format_fields(std::string_view line, size_t n) {
  std::vector<std::string> pieces;
  while (true) {
    size_t at = line.find(kFieldSeparator);
    if (at == std::string_view::npos) {
      pieces.emplace_back(line);
      break;
    }
    pieces.emplace_back(line.substr(0, at));
    line.remove_prefix(at + kFieldSeparator.size());
    if (pieces.size() > n) return std::nullopt;
  }
  if (pieces.size() != n) return std::nullopt;
  return pieces;
}

std::optional<std::array<std::string, 3>> parse_tmux_format_fields_with_tail(std::string_view line) {
  size_t a = line.find(kFieldSeparator);
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = line.find(kFieldSeparator, a + kFieldSeparator.size());
  if (b == std::string_view::npos) return std::nullopt;
  return std::array<std::string, 3>{std::string(line.substr(0, a)),
                                    std::string(line.substr(a + kFieldSeparator.size(), b - a - kFieldSeparator.size())),
                                    std::string(line.substr(b + kFieldSeparator.size()))};
}

std::string pane_row_format() {
  return fmt::format("#{{pane_index}}{0}#{{pane_id}}{0}#{{pane_current_command}}{0}#{{pane_height}}",
                     kFieldSeparator);
}

Result<std::vector<PaneInfo>> parse_panes(std::string_view output) {
  std::vector<PaneInfo> panes;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (strings::trim_ascii_space(line).empty()) continue;
    auto fields = parse_tmux_format_fields<4>(line);
    if (!fields) return fail("tmux returned an incomplete pane row");
    PaneInfo p;
    auto index = parse_unsigned<uint64_t>((*fields)[0]);
    if (!index) return fail("invalid tmux pane index");
    p.index = *index;
    p.id = std::move((*fields)[1]);
    p.current_command = std::move((*fields)[2]);
    auto height = parse_unsigned<uint16_t>((*fields)[3]);
    if (!height) return fail("invalid tmux pane height");
    p.height = *height;
    panes.push_back(std::move(p));
  }
  return panes;
}

Result<TmuxVersion> parse_tmux_version(std::string_view output) {
  std::string text = lossy_utf8(output);
  auto refuse = [&] {
    return failf("could not parse tmux version {}; KelpYard requires tmux 3.2 or newer", strings::trim_ascii_space(text));
  };
  const std::vector<std::string_view> words = strings::split_ascii_space(text);
  if (words.size() < 2) return refuse();
  std::string_view word = words[1];
  size_t dot = word.find('.');
  if (dot == std::string_view::npos) return refuse();
  auto major = parse_unsigned<uint32_t>(word.substr(0, dot));
  std::string_view minor_piece = word.substr(dot + 1);
  minor_piece = minor_piece.substr(0, minor_piece.find('.'));
  size_t digits = 0;
  while (digits < minor_piece.size() && minor_piece[digits] >= '0' && minor_piece[digits] <= '9') ++digits;
  auto minor = parse_unsigned<uint32_t>(minor_piece.substr(0, digits));
  if (!major || !minor) return refuse();
  return TmuxVersion{*major, *minor};
}

// ---------------------------------------------------------------- calls

Status run_tmux(const std::vector<std::string>& args) {
  process::Command c;
  c.argv.reserve(args.size() + 1);
  c.argv.emplace_back("tmux");
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  auto code = process::run_inherit(c);
  if (!code) return fail(start_failure(std::move(code.error()), "tmux", "failed to run tmux"));
  if (*code != 0)
    return failf("tmux command failed with status {}: tmux {}", describe_exit(*code, 0), strings::join(args, " "));
  return {};
}

Result<bool> tmux_has_session(std::string_view session) {
  auto out = process::run(tmux_command({"has-session", "-t", session_target(session)}));
  if (!out) return fail(start_failure(std::move(out.error()), "tmux", "failed to query tmux sessions"));
  return out->success();
}

Result<TmuxVersion> installed_tmux_version() {
  auto out = process::run(tmux_command({"-V"}));
  if (!out) return fail(start_failure(std::move(out.error()), "tmux", "failed to inspect tmux version"));
  if (!out->success()) return failf("tmux -V exited with status {}", describe_exit(out->status, out->signal));
  return parse_tmux_version(out->out);
}

Status tmux_attach(std::string_view session) {
  // Inside tmux (TMUX set, even empty) attaching would nest; move this client instead.
  const char* verb = std::getenv("TMUX") != nullptr ? "switch-client" : "attach-session";
  auto code = process::run_inherit(tmux_command({verb, "-t", session_target(session)}));
  if (!code) return fail(start_failure(std::move(code.error()), "tmux", fmt::format("failed to run tmux {}", verb)));
  if (*code != 0) return failf("tmux {} exited with status {}", verb, describe_exit(*code, 0));
  return {};
}

std::optional<std::string> tmux_format_value(std::string_view target, std::string_view format) {
  // tmux answers a missing target with empty fields and a success status, so
  // the session id rides along: it is empty exactly when nothing was found.
  std::string probe = fmt::format("#{{session_id}}{}{}", kFieldSeparator, format);
  auto out = process::run(tmux_command({"display-message", "-p", "-t", target, probe}));
  if (!out || !out->success()) return std::nullopt;
  std::string text = lossy_utf8(out->out);
  std::string_view view = text;
  size_t at = view.find(kFieldSeparator);
  if (at == std::string_view::npos || strings::trim_ascii_space(view.substr(0, at)).empty()) return std::nullopt;
  return std::string(strings::trim_ascii_space(view.substr(at + kFieldSeparator.size())));
}

void wake_pane(std::string_view pane) {
  const auto pid = tmux_format_value(pane, "#{pane_pid}");
  if (!pid) return;
  // A resize signals the terminal's foreground job: the pane's own process
  // when tmux started the sidecar, a job of the pane's shell when the user
  // started it there (its terminal's foreground group, taken only from the
  // leader of the pane's session; elsewhere the pane's process group).
  std::optional<uint32_t> group;
  if (auto rec = process::process_record(*pid); rec && rec->session_leader) group = rec->terminal_group;
  if (!group) group = strings::parse_unsigned<uint32_t>(*pid);
  // Never 0 or 1 (kill(-1) would reach every process the user may signal),
  // nor anything past a pid.
  if (!group || *group <= 1 || *group > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return;
  (void)::kill(-static_cast<pid_t>(*group), SIGWINCH);
}

std::optional<uint16_t> tmux_format_u16(std::string_view target, std::string_view format) {
  auto v = tmux_format_value(target, format);
  if (!v) return std::nullopt;
  return parse_unsigned<uint16_t>(*v);
}

bool tmux_target_exists(std::string_view target) {
  // display-message takes a pane target, where "=NAME" alone would name a
  // window; a session needs the colon.
  std::string exact;
  if (target.starts_with('=') && target.find(':') == std::string_view::npos) {
    exact = fmt::format("{}:", target);
    target = exact;
  }
  std::string fields = "#{session_id}";
  // Ids never fall back to another window or pane, but check the id tmux
  // resolved anyway so "@7" can't be answered by window @0.
  if (target.starts_with('@')) fields = "#{window_id}";
  if (target.starts_with('%')) fields = "#{pane_id}";
  auto v = tmux_format_value(target, fields);
  if (!v || v->empty()) return false;
  if (target.starts_with('@') || target.starts_with('%')) return *v == target;
  return true;
}

Result<std::optional<std::string>> tmux_global_option(std::string_view name) {
  auto out = process::run(tmux_command({"show-options", "-gqv", name}));
  if (!out) {
    if (!process::command_on_path("tmux")) return std::optional<std::string>();
    return fail(start_failure(std::move(out.error()), "tmux", "failed to inspect tmux global options"));
  }
  if (!out->success()) return std::optional<std::string>();
  std::string text(strings::trim_ascii_space(lossy_utf8(out->out)));
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Result<std::string> tmux_window_option(std::string_view target, std::string_view name) {
  auto out = process::run(tmux_command({"show-options", "-wqv", "-t", target, name}));
  if (!out)
    return fail(start_failure(std::move(out.error()), "tmux", fmt::format("failed to read tmux option {}", name)));
  if (!out->success())
    return failf("tmux show-options failed with status {}: {}", describe_exit(out->status, out->signal),
                 lossy_utf8(out->err));
  std::string value(strings::trim_ascii_space(lossy_utf8(out->out)));
  // "-q" also silences a missing target, which then reads as an unset option.
  if (value.empty() && !tmux_target_exists(target))
    return failf("failed to read tmux option {}: no tmux window {}", name, target);
  return value;
}

Status tmux_set_window_option(std::string_view target, std::string_view name, std::string_view value) {
  return run_tmux({"set-window-option", "-q", "-t", std::string(target), std::string(name), std::string(value)});
}

void tmux_display_message(std::string_view message, std::optional<unsigned> shown_ms) {
  if (shown_ms)
    (void)process::run(tmux_command({"display-message", "-d", std::to_string(*shown_ms), escape_format(message)}));
  else
    (void)process::run(tmux_command({"display-message", escape_format(message)}));
}

Result<std::vector<PaneInfo>> list_panes_for_target(std::string_view target) {
  auto out = process::run(tmux_command({"list-panes", "-t", target, "-F", pane_row_format()}));
  if (!out) return fail(start_failure(std::move(out.error()), "tmux", "failed to inspect tmux panes"));
  if (!out->success())
    return failf("tmux list-panes failed with status {}: {}", describe_exit(out->status, out->signal),
                 lossy_utf8(out->err));
  return parse_panes(lossy_utf8(out->out));
}

Status ensure_command(std::string_view name, std::string_view message) {
  // The PATH of this process: tmux is started from it, and the agent's session
  // is handed the same PATH. A login shell's PATH (which /etc/profile may
  // reset) is not where either is looked up.
  if (process::program_on_search_path(name)) return {};
  return fail(std::string(message));
}

std::string searched_path_text() {
  auto path = process::env("PATH");
  if (!path) return "PATH is not set";
  return fmt::format("searched {}", unicode::sanitize_utf8(*path));
}

// ---------------------------------------------------------------- session naming

Result<fs::path> caller_project_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec)
    return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value()))
                    .context("failed to resolve the current project directory"));
  fs::path canonical = fs::canonical(cwd, ec);
  if (ec) return cwd;
  return canonical;
}

std::string project_slug(const fs::path& project_dir) {
  // The last real component, as a path library would name it: "." and the
  // empty piece after a trailing slash don't count, ".." and the root give none.
  std::string last;
  bool have = false;
  for (const auto& part : project_dir) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    last = s;
    have = true;
  }
  if (!have || last == ".." || last == "/" || !unicode::is_valid_utf8(last)) return "project";
  std::string slug;
  bool dashed = false;
  // Bytes stand in for characters: every byte of a non-ASCII character is
  // "other", and a run of others adds one dash at most, so the result is the same.
  for (char ch : last) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
      dashed = false;
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
      dashed = false;
    } else if (!slug.empty() && !dashed) {
      slug += '-';
      dashed = true;
    } else {
      continue;
    }
    if (slug.size() >= 32) break;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) return "project";
  return slug;
}

Result<std::string> project_session_name(std::string_view prefix, const fs::path& project_dir) {
  auto digest = KY_TRY(crypto::sha256(lossy_utf8(project_dir.native())));
  return fmt::format("{}-{}-{:02x}{:02x}{:02x}{:02x}", prefix, project_slug(project_dir), digest[0], digest[1],
                     digest[2], digest[3]);
}

}  // namespace kelpyard::tmux
