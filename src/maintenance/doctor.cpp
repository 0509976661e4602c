/*
 * Runs a list of setup checks and reports them as text or JSON. collect_checks builds the checks
 * in order, each one a Check made by Check::make and then given evidence, a summary or fixes.
 * DoctorSummary::from counts them, and text_report or json_value renders the result. run ties
 * these together, printing the report before it returns an error for checks that did not pass. The
 * order of the list matters, because the text report takes its next step from the first check that
 * is not ok.
 */
#include "maintenance/doctor.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/out.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/unicode.h"
#include "hooks/event_file.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "core/dev_build.h"
#include "core/storage.h"
#include "tmux/tmux.h"
#include "base/version.h"

namespace kelpyard::doctor {

namespace {

// Every other agent value is handled as Codex by the helpers that use this test.
bool is_claude(cli::AgentArg agent) { return agent == cli::AgentArg::Claude; }
std::string_view agent_command(cli::AgentArg agent) { return is_claude(agent) ? "claude" : "codex"; }
std::string_view agent_display(cli::AgentArg agent) { return is_claude(agent) ? "Claude Code" : "Codex"; }

std::string_view status_text(CheckStatus s) {
  switch (s) {
    case CheckStatus::ok: return "ok";
    case CheckStatus::fail: return "fail";
    case CheckStatus::blocked: return "blocked";
  }
  return "fail";
}
std::string_view severity_text(CheckStatus s) {
  switch (s) {
    case CheckStatus::ok: return "info";
    case CheckStatus::fail: return "error";
    case CheckStatus::blocked: return "blocked";
  }
  return "error";
}
std::string_view marker_text(CheckStatus s) {
  switch (s) {
    case CheckStatus::ok: return "PASS";
    case CheckStatus::fail: return "FIX";
    case CheckStatus::blocked: return "BLOCK";
  }
  return "FIX";
}

// Both "message" and "summary" carry c.summary. The check's own message can hold a full path, as
// in executable_check, and reaches only the text report unless the summary repeats it. Keys are
// set in alphabetical order, here and in json_value.
json::Value check_json(const Check& c) {
  json::Value o = json::Value::object();
  o["blocked_by"] = c.blocked_by ? json::Value(*c.blocked_by) : json::Value(nullptr);
  o["code"] = c.code;
  o["docs_url"] = c.docs_url;
  o["evidence"] = c.evidence;
  o["id"] = c.id;
  o["message"] = c.summary;
  o["name"] = c.name;
  o["ok"] = c.ok();
  o["redacted"] = c.redacted;
  // A passing check gets an empty array even if fixes were added to it.
  o["remediation"] = c.ok() ? json::Value::array() : json::Value(c.remediation);
  o["severity"] = severity_text(c.status);
  o["status"] = status_text(c.status);
  o["summary"] = c.summary;
  return o;
}

// The summary does not store the agent, so it is inferred from the check that agent_command_check
// adds for Claude. Renaming that check's label would change the commands that review_command and
// text_report suggest.
bool has_claude_check(const DoctorSummary& s) {
  for (const auto& c : s.checks)
    if (c.id == "claude") return true;
  return false;
}

// Only the outermost message of a foreign error reaches a check.
std::string outer(const Error& e) { return e.message(); }

bool env_present(const char* name) { return process::env(name).has_value(); }

}  // namespace

std::string docs_base_url() { return fmt::format("{}/docs/doctor", kDocsSiteUrl); }

// Everything but the result is derived from the label: "tmux version" gives the id "tmux_version",
// the code "KLPYD_TMUX_VERSION" and the docs anchor "#tmux_version". The summary starts as a copy
// of the message; callers replace it when the message holds a path. The status here is ok or fail,
// so a blocked check has to be set by its maker.
Check Check::make(std::string_view label, bool ok, std::string message) {
  Check c;
  c.name = std::string(label);
  c.id = label_to_id(label);
  c.code = id_to_code(c.id);
  c.status = ok ? CheckStatus::ok : CheckStatus::fail;
  c.summary = message;
  c.message = std::move(message);
  c.docs_url = fmt::format("{}#{}", docs_base_url(), c.id);
  return c;
}

// Works only on a temporary or a moved check, so that calls can be chained without copies. A named
// check must be passed through std::move and not used afterwards.
Check Check::with_remediation(std::string text) && {
  remediation.push_back(std::move(text));
  return std::move(*this);
}

Check Check::with_docs(std::string_view anchor) && {
  docs_url = fmt::format("{}#{}", docs_base_url(), anchor);
  return std::move(*this);
}

// Lowers ASCII letters, keeps digits and turns each run of other characters into one underscore.
// "Café bar" becomes "caf_bar": the first byte of "é" writes the underscore, its second byte is
// skipped, and the space adds nothing because last_sep is still set.
std::string label_to_id(std::string_view label) {
  std::string id;
  bool last_sep = false;
  for (unsigned char ch : label) {
    // The range test comes first so that a locale cannot make a byte above 0x7F count as a letter.
    if (ch < 0x80 && std::isalnum(ch)) {
      id.push_back(static_cast<char>(std::tolower(ch)));
      last_sep = false;
    } else if (ch >= 0x80 && (ch & 0xC0) == 0x80) {
      // Continuation byte: the whole non-ASCII character is one separator.
      continue;
    } else if (!last_sep) {
      id.push_back('_');
      last_sep = true;
    }
  }
  // Separators at the ends are cut: "(tmux)" gives "_tmux_" and then "tmux". A label with no ASCII
  // letter or digit gives an empty id.
  size_t b = id.find_first_not_of('_');
  if (b == std::string::npos) return "";
  size_t e = id.find_last_not_of('_');
  return id.substr(b, e - b + 1);
}

std::string id_to_code(std::string_view id) { return "KLPYD_" + unicode::ascii_upper(id); }

DoctorSummary DoctorSummary::from(std::vector<Check> checks, bool product) {
  DoctorSummary s;
  s.checks = std::move(checks);
  s.product = product;
  s.total = s.checks.size();
  for (const auto& c : s.checks)
    if (c.ok()) ++s.passed;
  // A blocked check counts against ok just as a failed one does. An empty list is ok, since 0
  // equals 0.
  s.ok = s.passed == s.total;
  return s;
}

// Blocked checks are left out here and counted by blocked(), so the two numbers can be shown side
// by side.
size_t DoctorSummary::failed() const {
  size_t n = 0;
  for (const auto& c : checks)
    if (c.status == CheckStatus::fail) ++n;
  return n;
}

size_t DoctorSummary::blocked() const {
  size_t n = 0;
  for (const auto& c : checks)
    if (c.status == CheckStatus::blocked) ++n;
  return n;
}

std::string DoctorSummary::review_command() const {
  return has_claude_check(*this) ? "kelpyard doctor --product --agent claude --json" : "kelpyard doctor --product --json";
}

json::Value DoctorSummary::json_value() const {
  json::Value o = json::Value::object();
  o["blocked"] = blocked();
  json::Value arr = json::Value::array();
  for (const auto& c : checks) arr.push_back(check_json(c));
  o["checks"] = std::move(arr);
  o["failed"] = failed();
  o["kelpyard_version"] = kVersion;
  o["mode"] = product ? "product" : "development";
  o["ok"] = ok;
  o["passed"] = passed;
  o["platform_kind"] = platform::kOs;
  o["redacted"] = true;
  o["redaction"] = "designed_to_be_shareable";
  o["review_before_sending"] = review_command();
  json::Value ctx = json::Value::object();
  ctx["is_linux"] = platform::kIsLinux;
  ctx["is_macos"] = platform::kIsMacos;
  ctx["is_windows"] = platform::kIsWindows;
  ctx["is_wsl"] = env_present("WSL_DISTRO_NAME");
  // Describes the streams of this very run: with the output piped into a file, stdout_is_terminal
  // is false.
  ctx["stdin_is_terminal"] = ::isatty(STDIN_FILENO) == 1;
  ctx["stdout_is_terminal"] = ::isatty(STDOUT_FILENO) == 1;
  o["runtime_context"] = std::move(ctx);
  o["schema_version"] = 1;
  o["status"] = ok ? "pass" : "fail";
  o["total"] = total;
  return o;
}

std::string DoctorSummary::json() const { return json::dump_compact(json_value()); }

// Walks the checks once for the checklist and, when something did not pass, a second time to
// choose the next step. Fixes appear only under checks that are not ok.
std::string text_report(const DoctorSummary& s, cli::AgentArg agent) {
  std::string out;
  out += s.product ? "KelpYard setup check" : "KelpYard development check";
  out += fmt::format("\n{}/{} checks passed ({} failed, {} blocked)\n\n", s.passed, s.total, s.failed(), s.blocked());
  out += "Checklist\n";
  // Blockers already explained by an earlier failing check.
  std::vector<std::string> seen_blockers;
  for (const auto& c : s.checks) {
    out += fmt::format("[{}] {:<22} {}\n", marker_text(c.status), c.name, c.summary);
    // Check::make sets both texts alike, so the detail line appears only for checks whose summary
    // was replaced later.
    if (c.summary != c.message) out += fmt::format("       detail: {}\n", c.message);
    if (c.ok()) continue;
    bool same = false;
    if (c.blocked_by)
      for (const auto& b : seen_blockers)
        if (b == *c.blocked_by) same = true;
    if (same) {
      out += "       fix: same blocker as above\n";
      continue;
    }
    // Recorded when a blocker is first met, just before its fixes are printed. If two checks are
    // both blocked by "tmux", the first lists its fixes and the second only points back to them.
    if (c.blocked_by) seen_blockers.push_back(*c.blocked_by);
    for (const auto& r : c.remediation) out += fmt::format("       fix: {}\n", r);
  }
  out += "\nNext\n";
  const bool claude = has_claude_check(s);
  if (s.ok) {
    if (!s.product) {
      out += "- Run `make run` to build and play a standalone local drill.\n";
      out += "- Run `make install` to put kelpyard on your PATH, then `kelpyard doctor --product`.\n";
    } else {
      out += "- Run `kelpyard pane` to play a standalone local drill.\n";
      out += fmt::format("- Run `kelpyard {}` to start the {} sidecar.\n", agent_command(agent), agent_display(agent));
    }
  } else {
    // Only the first check that is not ok gives a next step; the loop ends there. A blocked check
    // refers back to the checklist, a failed one repeats its first fix, and one without fixes is
    // named instead.
    for (const auto& c : s.checks) {
      if (c.ok()) continue;
      if (c.status == CheckStatus::blocked)
        out += "- Complete the first blocker fix above.\n";
      else if (!c.remediation.empty())
        out += fmt::format("- {}\n", c.remediation.front());
      else
        out += fmt::format("- Fix {}.\n", c.name);
      break;
    }
    out += fmt::format("- Rerun `kelpyard doctor{}{}`.\n", s.product ? " --product" : "", claude ? " --agent claude" : "");
  }
  out += fmt::format("\nSupport-safe output: {}", s.review_command());
  // Trailing blanks are cut before one newline is added, so the report ends in exactly one.
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t' || out.back() == '\r'))
    out.pop_back();
  out += "\n";
  return out;
}

// A failure to collect the checks returns before anything is printed. Checks that do not pass are
// no such failure: the full report goes out first, then an error with the counts is returned.
Status run(const cli::DoctorArgs& args) {
  auto checks = KY_TRY(collect_checks(args));
  DoctorSummary s = DoctorSummary::from(std::move(checks), args.product);
  std::string text = args.json ? s.json() + "\n" : text_report(s, args.agent);
  if (args.json)
    out::print_raw(text);
  else
    out::print_text(text);
  if (s.ok) return {};
  return failf("{} failed, {} blocked of {} KelpYard doctor checks", s.failed(), s.blocked(), s.total);
}

// ---------------------------------------------------------------- probes

bool command_exists(std::string_view command) {
  // Our own PATH first: a tool the user can run from this terminal is there
  // even when a login shell would rebuild PATH without it.
  if (process::command_on_path(command)) return true;
  // A login shell reads the user's profile, which may add directories to PATH. The command goes
  // into the shell text as it stands, so it must be a plain tool name. Its output is discarded and
  // only the exit status counts.
  auto cmd = process::make_command({"sh", "-lc", fmt::format("command -v {} >/dev/null 2>&1", command)});
  // Bounds the wait for a profile that hangs. A shell that cannot be run counts as command not
  // found.
  cmd.timeout = std::chrono::seconds(10);
  auto r = process::run(cmd);
  return r && r->success();
}

Check command_check(std::string_view command, std::string_view purpose, std::vector<std::string> remediations) {
  return command_check_result(command, command_exists(command), purpose, std::move(remediations));
}

// Takes the probe's answer as an argument, so the check can be built without looking for the
// command. A missing tool gets its own code, such as "KLPYD_TMUX_MISSING", and the fixes are kept
// only in that case.
Check command_check_result(std::string_view command, bool found, std::string_view purpose,
                           std::vector<std::string> remediations) {
  Check c = Check::make(command, found, fmt::format("{} {} ({})", command, found ? "found" : "not found", purpose));
  c.evidence = json::Value{{"command", std::string(command)}, {"found", found}};
  if (!found) {
    c.code = fmt::format("KLPYD_{}_MISSING", unicode::ascii_upper(command));
    for (auto& r : remediations) c.remediation.push_back(std::move(r));
  }
  return std::move(c).with_docs(command);
}

// Three results: an unreadable version, one that is too old and one that is supported. The first
// has no numbers to report, so it carries no evidence.
Check tmux_version_check_from(const Result<std::pair<uint32_t, uint32_t>>& version) {
  if (!version) {
    Check c = Check::make("tmux version", false, outer(version.error()));
    c.code = "KLPYD_TMUX_VERSION_UNKNOWN";
    return std::move(c).with_remediation("Install tmux 3.2 or newer, then rerun KelpYard doctor.");
  }
  auto [major, minor] = *version;
  json::Value evidence{{"major", major}, {"minor", minor}, {"minimum", "3.2"}};
  // The minor number matters only when the major is 3: 2.9 and 3.1 are refused, 3.2 and 4.0 pass.
  if (major < 3 || (major == 3 && minor < 2)) {
    Check c = Check::make("tmux version", false, fmt::format("tmux {}.{} is older than the required 3.2", major, minor));
    c.code = "KLPYD_TMUX_VERSION_UNSUPPORTED";
    c.evidence = std::move(evidence);
    return std::move(c).with_remediation("Upgrade tmux to 3.2 or newer, then rerun KelpYard doctor.");
  }
  Check c = Check::make("tmux version", true, fmt::format("tmux {}.{} supports isolated session environments", major, minor));
  c.evidence = std::move(evidence);
  return c;
}

Check tmux_version_check() { return tmux_version_check_from(tmux::installed_tmux_version()); }

// Gives a form for comparing paths, not for opening them, because the case is lost: "C:\Temp"
// becomes "c:/temp". It works on the text alone and resolves neither symbolic links nor "..".
std::string normalized_path(const fs::path& path) {
  std::string text = path.string();
  for (char& ch : text)
    if (ch == '\\') ch = '/';
  // fromUTF8 replaces invalid sequences with U+FFFD; toLower is the full mapping.
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

namespace {
std::string normalized_temp_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // Empty means unknown. path_privacy_kind has to test for it, because every string starts with
  // the empty string.
  if (ec) return "";
  return normalized_path(tmp);
}
}  // namespace

bool is_dev_executable_path(const fs::path& path) { return process::is_development_path(path, normalized_path); }

// Gives evidence a coarse word in place of the path itself. The first match wins, so a development
// build inside the home directory is "dev_build", and a temporary directory inside it is "temp".
// Both sides of each comparison go through normalized_path.
std::string path_privacy_kind(const fs::path& path) {
  if (is_dev_executable_path(path)) return "dev_build";
  std::string p = normalized_path(path);
  std::string tmp = normalized_temp_dir();
  if (!tmp.empty() && p.starts_with(tmp)) return "temp";
  if (auto home = process::env("HOME"); home && p.starts_with(normalized_path(*home))) return "home";
  return "other";
}

// Rests on which directories exist, not on permission bits or a trial write. One missing level is
// accepted: for /a/b/stats.jsonl it is enough that /a is a directory while /a/b does not exist
// yet. With /a missing too, the answer is false.
bool parent_writable(const fs::path& path) {
  std::error_code ec;
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent, and the root is its own parent; neither gives a
  // directory to test.
  if (parent.empty() || parent == path) return false;
  // A parent that exists as a file can never hold the path: a data directory
  // set to a regular file fails every write, so it is no available parent.
  if (fs::exists(parent, ec)) return fs::is_directory(parent, ec);
  fs::path grand = parent.parent_path();
  if (grand.empty() || grand == parent) return false;
  return fs::is_directory(grand, ec);
}

json::Value path_evidence(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  // An error while reading the status counts as a path that does not exist.
  bool exists = !ec && fs::exists(st);
  return json::Value{{"parent_writable", parent_writable(path)},
                     {"path_exists", exists},
                     {"path_kind", path_privacy_kind(path)}};
}

json::Value path_evidence_with_source(const fs::path& path, const char* variable) {
  json::Value e = path_evidence(path);
  // Records only which variable was set, not its value.
  e["env_source"] = env_present(variable) ? std::string(variable) : std::string("default");
  return e;
}

// ---------------------------------------------------------------- catalogue

namespace {

// Passes in each of its three branches; only the wording depends on the mode and on WSL.
Check platform_check(const cli::DoctorArgs& a) {
  if (a.product) return Check::make("platform", true, fmt::format("{} supported", platform::kOsName));
  if (env_present("WSL_DISTRO_NAME"))
    return Check::make("platform", true,
                       fmt::format("WSL/Linux: supported for kelpyard {} with tmux", agent_command(a.agent)));
  return Check::make("platform", true,
                     fmt::format("Unix-like shell: supported for tmux sidecar if tmux and {} are installed",
                                 agent_command(a.agent)));
}

Check agent_command_check(const cli::DoctorArgs& a) {
  // The mode is repeated in the rerun hint so that the user gets the same set of checks again.
  const std::string flags = a.product ? " --product" : "";
  if (is_claude(a.agent))
    return command_check("claude", "official Claude Code CLI",
                         {"Install the official Claude Code CLI.",
                          fmt::format("Rerun kelpyard doctor{} --agent claude after claude is on PATH.", flags)});
  return command_check("codex", "official Codex CLI",
                       {"Install the official Codex CLI.",
                        fmt::format("Rerun kelpyard doctor{} after codex is on PATH.", flags)});
}

Check tmux_command_check(const cli::DoctorArgs& a) {
  const bool claude = is_claude(a.agent);
  std::string purpose = fmt::format("required for kelpyard {}{}", agent_command(a.agent), a.product ? "" : " on WSL/Linux");
  std::string rerun = fmt::format("Rerun kelpyard doctor{}{} in the same terminal.", a.product ? " --product" : "",
                                  claude ? " --agent claude" : "");
  return command_check("tmux", purpose,
                       {claude ? "Ubuntu/WSL2: sudo apt update && sudo apt install -y tmux"
                               : "Ubuntu/WSL2: sudo apt update && sudo apt install -y tmux bubblewrap",
                        "macOS: brew install tmux", rerun});
}

// Tests in order that the path can be found, that it exists and, in product mode only, that it is
// no development or temporary build. Outside product mode such a build passes. The build failure
// has its own label, so its id is "stable_install_path" and not "kelpyard_executable".
Check executable_check(bool product) {
  auto exe = hooks::current_executable();
  if (!exe) return Check::make("kelpyard executable", false, outer(exe.error()));
  std::error_code ec;
  auto st = fs::status(*exe, ec);
  if (ec || !fs::exists(st)) {
    Check c = Check::make("kelpyard executable", false, exe->string());
    // The message keeps the full path for the text report, while this summary, the one the JSON
    // shows, leaves it out.
    c.summary = "KelpYard executable path does not exist.";
    c.evidence = path_evidence(*exe);
    return std::move(c).with_remediation("Install kelpyard into a stable directory such as ~/.local/bin.");
  }
  if (product && (is_dev_executable_path(*exe) || dev_build::reason(*exe))) {
    Check c = Check::make(
        "stable install path", false,
        fmt::format("{} looks like a development or temp build; install kelpyard into ~/.local/bin or /usr/local/bin",
                    exe->string()));
    c.summary = "KelpYard is running from a development or temporary build path.";
    c.evidence = path_evidence(*exe);
    return std::move(c)
        .with_remediation("Install kelpyard into ~/.local/bin or /usr/local/bin (`make install` in the source checkout).")
        .with_remediation("Run kelpyard doctor --product from the installed binary.");
  }
  Check c = Check::make("kelpyard executable", true, exe->string());
  c.summary = "KelpYard executable path exists.";
  c.evidence = path_evidence(*exe);
  return c;
}

// One data path check: the label, the path (or the error resolving it) and its texts.
struct PathCheckSpec {
  std::string_view label;
  // The fix for a path that could not be worked out at all; the field fix is for one whose parent
  // is not available.
  std::string_view unresolved_fix;
  std::string_view ok_summary;
  std::string_view fail_summary;
  std::string_view fix;
  const char* env_source;  // nullptr: plain path evidence
};

// An unresolved path gives a failed check with the error's outer text and no evidence, and the
// message argument is ignored. Otherwise parent_writable decides the status and which of the two
// summaries is used.
Check path_check(const PathCheckSpec& item, const Result<fs::path>& path, std::string message) {
  if (!path) {
    Check c = Check::make(item.label, false, outer(path.error()));
    return std::move(c).with_remediation(std::string(item.unresolved_fix));
  }
  const bool ok = parent_writable(*path);
  Check c = Check::make(item.label, ok, std::move(message));
  c.summary = std::string(ok ? item.ok_summary : item.fail_summary);
  c.evidence = item.env_source ? path_evidence_with_source(*path, item.env_source) : path_evidence(*path);
  if (!ok) c.remediation.push_back(std::string(item.fix));
  return c;
}

Check stats_path_check() {
  auto dir = storage::data_dir();
  // An error from data_dir is wrapped again as a path result, so path_check reports it through its
  // unresolved branch.
  Result<fs::path> path = dir ? Result<fs::path>(*dir / "stats.jsonl") : Result<fs::path>(std::unexpected(dir.error()));
  return path_check({"stats path", "Set KELPYARD_DATA_DIR to a writable directory.",
                     "KelpYard stats path parent is available.", "KelpYard stats path parent is missing.",
                     "Create the stats directory parent or set KELPYARD_DATA_DIR to a writable path.", nullptr},
                    path, path ? path->string() : "");
}

Check hook_event_path_check(cli::AgentArg agent) {
  auto path = hooks::event_path_for_agent(hooks::from_cli(agent));
  return path_check({"hook event path", "Set KELPYARD_EVENT_FILE to a writable path.",
                     "KelpYard hook event path parent is available.", "KelpYard hook event path parent is missing.",
                     "Create the hook event directory parent or set KELPYARD_EVENT_FILE to a writable path.",
                     "KELPYARD_EVENT_FILE"},
                    path, path ? path->string() : "");
}

// Tests the parent of the data directory, where stats_path_check tests the directory itself. With
// the data directory at /a/b/k and only /a present, this check passes because one missing level is
// accepted, while the stats check fails because two are missing.
Check data_dir_check() {
  auto path = storage::data_dir();
  return path_check({"data dir", "Set KELPYARD_DATA_DIR to a writable directory.",
                     "KelpYard data directory parent is available.", "KelpYard data directory parent is missing.",
                     "Create the data directory parent or set KELPYARD_DATA_DIR to a writable path.",
                     "KELPYARD_DATA_DIR"},
                    path, path ? fmt::format("{} (env: KELPYARD_DATA_DIR)", path->string()) : "");
}

}  // namespace

// The order decides the advice, since text_report takes its next step from the first check that is
// not ok. Product mode looks at tmux before the agent; development mode starts with the toolchain
// and puts the agent before tmux. The version check is added whether or not the tmux command was
// found.
Result<std::vector<Check>> collect_checks(const cli::DoctorArgs& a) {
  std::vector<Check> checks;
  checks.push_back(platform_check(a));
  if (a.product) {
    // A fixed pass that keeps a WSL entry in the product list, with a code that says it was not
    // required.
    Check wsl = Check::make("wsl setup", true, "not required on this platform");
    wsl.code = "KLPYD_WSL_NOT_REQUIRED";
    checks.push_back(std::move(wsl));
    checks.push_back(tmux_command_check(a));
    checks.push_back(tmux_version_check());
    checks.push_back(agent_command_check(a));
  } else {
    for (auto& c : toolchain_checks()) checks.push_back(std::move(c));
    checks.push_back(agent_command_check(a));
    checks.push_back(tmux_command_check(a));
    checks.push_back(tmux_version_check());
  }
  // Added for Codex only, and as a fixed pass.
  if (!is_claude(a.agent)) checks.push_back(Check::make("bwrap", true, "not required on this platform"));
  checks.push_back(executable_check(a.product));
  checks.push_back(stats_path_check());
  checks.push_back(hook_event_path_check(a.agent));
  checks.push_back(data_dir_check());
  checks.push_back(hooks_file_check(a.agent));
  checks.push_back(terminal_size_check(a.product));
  checks.push_back(config_or_lichess_check());
  // Runs only on request and comes last, so a failure in an earlier check is the one that supplies
  // the next step.
  if (a.e2e) checks.push_back(fake_agent_tmux_check(a.agent));
  return checks;
}

}  // namespace kelpyard::doctor
