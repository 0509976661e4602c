/*
 * Carries out the `hooks` command for Codex, with opts.sub choosing between installing,
 * uninstalling and, for neither, showing what to set up. The two modes that change settings refuse
 * to go on without opts.user, and print their closing line only after the file work has succeeded.
 * The showing mode writes no settings: it gives the hook definitions as JSON or as a readable
 * guide, both built from the same event list and hook_command.
 */
#include "hooks/command.h"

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
#include "base/json.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "hooks/detail.h"
#include "hooks/event_file.h"
#include "hooks/install.h"
#include "hooks/merge.h"
#include "hooks/rewrite.h"

namespace kelpyard::hooks {

using detail::disabled_warning;
using detail::path_text;
using detail::print;
using detail::print_raw;

std::string instructions_json(std::string_view exe) {
  std::string s = "{\n  \"hooks\": {\n";
  auto events = lifecycle_events(Agent::codex);
  for (size_t i = 0; i < events.size(); ++i) {
    auto event = events[i];
    // Doubled braces are fmt's escapes for literal ones. JSON allows no trailing comma, so with
    // five events the entry at i = 4 ends without one.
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
    // Checked before the settings are touched, so a rejected executable leaves them as they were.
    KY_TRY_VOID(ensure_stable_executable(exe, opts.allow_dev_path, "kelpyard hooks install --user"));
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
    // The file is read through the resolved path, while the messages keep naming the unresolved
    // one.
    fs::path resolved = KY_TRY(resolved_config_path(path));
    auto [bytes_as_read, root] = KY_TRY(read_hooks_file(resolved));
    // Counted before the removal edits root in place; afterwards the handlers to report would be
    // gone.
    size_t count = count_kelpyard_handlers(root);
    remove_kelpyard_hooks(root);
    // Up to here only the in-memory document has changed, so returning now leaves the file as it
    // is.
    if (opts.dry_run) {
      print(out, fmt::format("Dry run: would remove {} KelpYard-managed hook handler(s) from {}.\n", count,
                             path.string()));
      return {};
    }
    bool exists = files::exists(resolved);
    KY_TRY(write_hooks_file(resolved, root, exists, bytes_as_read, path));
    print(out, fmt::format("Removed KelpYard hooks from {}\n", path.string()));
    return {};
  }

  fs::path exe = KY_TRY_CTX(current_executable(), "failed to resolve current executable");
  std::string exe_text = path_text(exe);
  // Returns before the prose below, so the output is one JSON document, sent unfiltered by
  // print_raw.
  if (opts.json) {
    print_raw(out, instructions_json(exe_text));
    return {};
  }
  print(out,
        "KelpYard Codex hook integration\n"
        "1. Prefer `kelpyard init codex --dry-run`, then `kelpyard init codex` to install hooks.\n"
        "2. Start Codex and review/trust the hook definitions with /hooks when prompted.\n"
        "3. Run `kelpyard codex`; the sidecar pane will show the latest hook event.\n"
        "\n");
  // Uses the same lookup as the recorder, so a KELPYARD_EVENT_FILE override shows here too.
  fs::path events = KY_TRY(event_path_for_agent(Agent::codex));
  print(out, fmt::format("Hook event file: {}\nHook commands:\n", events.string()));
  for (auto event : lifecycle_events(Agent::codex)) print(out, hook_command(exe_text, event) + "\n");
  return {};
}

}  // namespace kelpyard::hooks
