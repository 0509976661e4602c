/*
 * Binds the tmux keys that control the sidecar pane, removes them again, and runs the command
 * those keys start. Binding wraps each action in a run-shell command that calls kelpyard with
 * tmux-visibility; for the toggle and entry keys it first classifies what the key already holds,
 * so a binding made by someone else is left alone. Those two keys are recorded in global tmux
 * options, which a later launch reads to release a replaced key and uninstall reads to find them.
 * Each key press starts a separate short process, so its state lives in window options:
 * run_visibility finds the sidecar's pane, updates the options, adjusts size and focus where the
 * mode asks for it, then wakes the pane.
 */
#include "tmux/controls.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/core.h>

#include "core/activity.h"
#include "base/json.h"
#include "base/out.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/config.h"
#include "hooks/install.h"
#include "tmux/tmux.h"
#include "tmux/launch.h"
#include "core/telemetry.h"

namespace kelpyard::tmux {

namespace fs = std::filesystem;

namespace {

// Pairs a key of the private table with the word passed to --mode. Binding and uninstall walk the
// same list, so a key dropped from it is no longer unbound by uninstall.
struct TableKey {
  std::string_view key;
  std::string_view mode;
};
constexpr std::array<TableKey, 6> kTableKeys = {{{"g", "toggle"},
                                                 {"G", "auto"},
                                                 {"s", "snooze"},
                                                 {"u", "unsnooze"},
                                                 {"+", "layout"},
                                                 {"f", "full"}}};

// A tmux format, evaluated when the key is pressed: it yields 1 only where the option
// @kelpyard-enabled equals 1. One server-wide binding can therefore act differently in each
// window.
constexpr std::string_view kGuard = "#{==:#{@kelpyard-enabled},1}";

// Captured "list-keys -T table key": only standard output counts (tmux reports
// a key without a binding on standard error).
Result<std::string> list_key(std::string_view table, std::string_view key, std::string_view error) {
  // The exit status is not examined. A key without a binding gives empty output, which the
  // classifiers read as Unbound; only a tmux that could not be started is an error.
  auto out = process::run(process::make_command({"tmux", "list-keys", "-T", std::string(table), std::string(key)}));
  if (!out) return fail(tmux_start_error(std::move(out.error()), std::string(error)));
  return unicode::sanitize_utf8(out->out);
}

// Used for rollback and for releasing a replaced key, where a second failure must neither hide the
// first error nor stop the new binding, so the result is dropped.
void unbind_quietly(std::string_view table, std::string_view key) {
  (void)process::run(process::make_command({"tmux", "unbind-key", "-T", std::string(table), std::string(key)}));
}

// Compares whole path components, so /tmpdata/kelpyard is not inside /tmp although the text starts
// the same. The test is purely lexical: symbolic links are not resolved here.
bool path_inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- key settings

std::optional<std::string> read_key_setting(const char* variable) {
  auto v = process::env(variable);
  // Bytes that are not valid UTF-8 count as an unset variable and give the default, whereas blank
  // text disables the key in the check below. The word off is matched in any letter case.
  std::string text = (v && unicode::is_valid_utf8(*v)) ? *v : "C-g";
  text = unicode::trim(text);
  if (text.empty() || unicode::ascii_lower(text) == "off") return std::nullopt;
  return text;
}

Result<std::string> control_program_reference() {
  fs::path exe = KY_TRY_CTX(hooks::current_executable(), "failed to resolve current kelpyard executable");
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // When the temporary directory cannot be determined, the check is skipped and the running
  // executable's own path is used.
  if (!ec && path_inside(exe, tmp)) {
    // The -l option makes sh a login shell, so the search uses the PATH set up by the profile
    // files rather than just the one this process inherited.
    auto out = process::run(process::make_command({"sh", "-lc", "command -v kelpyard"}));
    if (out && out->success()) {
      std::string found = unicode::trim(unicode::sanitize_utf8(out->out));
      if (!found.empty()) return shell_quote(found);
    }
    // A bare "kelpyard" that the login shell does not find would bind keys
    // that run nothing; the path this process runs from at least exists.
  }
  return shell_quote(unicode::sanitize_utf8(exe.native()));
}

std::string visibility_action_command(std::string_view program, std::string_view mode) {
  // run-shell expands formats in its command: "#{window_id}" must be, the
  // program's path (a folder may be named "#(...)") must not.
  return fmt::format("{} tmux-visibility --target '#{{window_id}}' --mode {}", escape_format(program), mode);
}

// The action already holds quoted parts, so it is quoted again as a whole to reach run-shell as
// one argument. With -b the command runs in the background and tmux does not wait for it.
std::string bound_command(std::string_view action) { return fmt::format("run-shell -b {}", shell_quote(action)); }

// ---------------------------------------------------------------- binding states

KeyBindingState classify_prefix_binding(std::string_view listing) {
  if (listing.empty()) return KeyBindingState::Unbound;
  // Recognised by the command text alone, so this must stay in step with the switch-client
  // arguments in bind_kelpyard_control_entry. If they differ, the program's own binding would be
  // taken for a foreign one and never replaced or removed.
  if (listing.find(fmt::format("switch-client -T {}", kControlTable)) != std::string_view::npos)
    return KeyBindingState::Owned;
  return KeyBindingState::Foreign;
}

KeyBindingState classify_root_binding(std::string_view listing) {
  if (listing.empty()) return KeyBindingState::Unbound;
  // Each of the four fragments must appear; one missing makes the binding Foreign. They come from
  // kelpyard_direct_toggle_args and visibility_action_command, so a change of wording there needs
  // the same change here, or existing bindings are no longer recognised.
  for (std::string_view needle : {"if-shell", "@kelpyard-enabled", "tmux-visibility", "--mode toggle"})
    if (listing.find(needle) == std::string_view::npos) return KeyBindingState::Foreign;
  return KeyBindingState::Owned;
}

Result<KeyBindingState> tmux_key_binding_state(std::string_view key) {
  std::string listing = KY_TRY(list_key("prefix", key, "failed to inspect existing tmux key bindings"));
  return classify_prefix_binding(listing);
}

Result<KeyBindingState> tmux_direct_toggle_state(std::string_view key) {
  std::string listing = KY_TRY(list_key("root", key, "failed to inspect the KelpYard tmux toggle"));
  return classify_root_binding(listing);
}

// ---------------------------------------------------------------- binding

std::vector<std::string> kelpyard_direct_toggle_args(std::string_view key, std::string_view command) {
  // A root binding catches the key in every window. Where the guard is false, the second command
  // sends the key on to the pane, so programs in other windows still receive it.
  return {"bind-key", "-T", "root", std::string(key), "if-shell", "-F", std::string(kGuard), std::string(command),
          fmt::format("send-keys {}", key)};
}

Status bind_kelpyard_key(std::string_view key, std::string_view command) {
  // The private table is reached only after the entry key, so there is no key press to pass on;
  // outside a KelpYard window the user gets a message instead.
  return run_tmux({"bind-key", "-T", std::string(kControlTable), std::string(key), "if-shell", "-F",
                   std::string(kGuard), std::string(command), "display-message 'No KelpYard pane here'"});
}

namespace {

// The key recorded under `option` by an earlier launch, when it is not `key`.
std::optional<std::string> other_recorded_key(std::string_view option, std::string_view key) {
  // An unreadable option and an unset one both count as no earlier key, so trouble reading the
  // record does not block a launch.
  auto recorded = tmux_global_option(option);
  if (!recorded || !*recorded || **recorded == key) return std::nullopt;
  return **recorded;
}

// Once the record names the new key, a binding the program made on the key it
// named before would be one uninstall no longer finds: it is removed first,
// unless the user has bound that key to something else since. (When both
// names mean one key, the new binding is made after this.)
void release_replaced_key(const std::optional<std::string>& previous, std::string_view table,
                          Result<KeyBindingState> (*state_of)(std::string_view)) {
  if (!previous) return;
  // If the look-up fails, the old binding stays: without knowing who owns it, removing it could
  // take away a binding of the user's.
  auto state = state_of(*previous);
  if (state && *state == KeyBindingState::Owned) unbind_quietly(table, *previous);
}

}  // namespace

Result<std::optional<std::string>> bind_kelpyard_direct_toggle(std::string_view command) {
  auto key = read_key_setting("KELPYARD_TMUX_TOGGLE_KEY");
  if (!key) return std::optional<std::string>();
  KeyBindingState state = KY_TRY(tmux_direct_toggle_state(*key));
  // Returning before the release step keeps the earlier key and its record untouched when the
  // newly chosen key belongs to something else.
  if (state == KeyBindingState::Foreign) return std::optional<std::string>();
  release_replaced_key(other_recorded_key("@kelpyard-owned-toggle", *key), "root", tmux_direct_toggle_state);
  // An Owned key is bound again too, because its command contains the program's path and the
  // --mode text, and either may differ from what the earlier launch bound.
  KY_TRY_VOID(run_tmux(kelpyard_direct_toggle_args(*key, command)));
  // When recording fails, only a key that was Unbound at the start is unbound again. One that was
  // already Owned stays, since this call did not introduce it.
  if (auto st = run_tmux({"set-option", "-gq", "@kelpyard-owned-toggle", *key}); !st) {
    // A binding never exists without its record.
    if (state == KeyBindingState::Unbound) unbind_quietly("root", *key);
    return fail(std::move(st.error()));
  }
  return key;
}

Result<std::optional<std::string>> bind_kelpyard_control_entry() {
  auto key = read_key_setting("KELPYARD_TMUX_CONTROL_KEY");
  if (!key) return std::optional<std::string>();
  KeyBindingState state = KY_TRY(tmux_key_binding_state(*key));
  if (state == KeyBindingState::Foreign) return std::optional<std::string>();
  const auto previous = other_recorded_key("@kelpyard-owned-control-entry", *key);
  // Nothing to do when the binding is in place and no different key is on record. Unlike the
  // toggle, this binding holds no program path that could go stale.
  if (state == KeyBindingState::Owned && !previous) return key;
  if (previous) {
    release_replaced_key(previous, "prefix", tmux_key_binding_state);
    // The state must be read again, because the release may have removed this very binding. If the
    // record says ^g and the setting says C-g, both name one key: it was Owned and is now Unbound.
    // With the old state the bind below would be skipped and the key left with no binding.
    state = KY_TRY(tmux_key_binding_state(*key));
    if (state == KeyBindingState::Foreign) return std::optional<std::string>();
  }
  if (state == KeyBindingState::Unbound)
    KY_TRY_VOID(run_tmux({"bind-key", "-T", "prefix", *key, "switch-client", "-T", std::string(kControlTable)}));
  if (auto st = run_tmux({"set-option", "-gq", "@kelpyard-owned-control-entry", *key}); !st) {
    // At this point Unbound means the binding was made just above, so it is taken back when its
    // record cannot be written.
    if (state == KeyBindingState::Unbound) unbind_quietly("prefix", *key);
    return fail(std::move(st.error()));
  }
  return key;
}

// Binds the private table first, then the root toggle, then the prefix entry, so the entry key is
// not bound before the table it leads to has its keys. The first error ends the work, and keys
// bound up to then stay bound.
Result<std::pair<std::optional<std::string>, std::optional<std::string>>> bind_kelpyard_control_table() {
  std::string program = KY_TRY(control_program_reference());
  std::string toggle_command;
  for (const auto& k : kTableKeys) {
    std::string command = bound_command(visibility_action_command(program, k.mode));
    // The root toggle runs exactly the command of the table's toggle key, so it is kept here
    // rather than built a second time.
    if (k.mode == "toggle") toggle_command = command;
    KY_TRY_VOID(bind_kelpyard_key(k.key, command));
  }
  auto toggle = KY_TRY(bind_kelpyard_direct_toggle(toggle_command));
  auto entry = KY_TRY(bind_kelpyard_control_entry());
  // The entry key comes first in the result although it was bound last.
  return std::pair(std::move(entry), std::move(toggle));
}

// Returns whether a binding was found to remove. A dry run inspects and prints the same things but
// changes neither bindings nor options, which is why each change sits behind a dry_run test.
Result<bool> uninstall_tmux_control_entry(bool dry_run) {
  std::string_view verb = dry_run ? "Would remove" : "Removed";
  bool found = false;
  auto remove_option = [](std::string_view name) { return run_tmux({"set-option", "-gu", std::string(name)}); };

  if (auto key = KY_TRY(tmux_global_option("@kelpyard-owned-toggle"))) {
    KeyBindingState state = KY_TRY(tmux_direct_toggle_state(*key));
    if (state == KeyBindingState::Owned) {
      found = true;
      out::print_text(fmt::format("{} KelpYard tmux toggle `{}`\n", verb, *key));
      if (!dry_run) {
        // The unbind comes before the removal of the record. If it fails, the record is still
        // there and a later uninstall can find the key again.
        KY_TRY_VOID(run_tmux({"unbind-key", "-T", "root", *key}));
        KY_TRY_VOID(remove_option("@kelpyard-owned-toggle"));
      }
    } else if (!dry_run) {
      // The key is now unbound or bound to something else, so only the stale record goes. This
      // does not count as found.
      KY_TRY_VOID(remove_option("@kelpyard-owned-toggle"));
    }
  }

  auto table = KY_TRY(tmux_global_option("@kelpyard-owned-control-table"));
  if (table && *table == "1") {
    for (const auto& k : kTableKeys) {
      std::string listing = KY_TRY(list_key(kControlTable, k.key, "failed to inspect KelpYard tmux controls"));
      // A key in the table that lacks either marker is left alone, which covers both an unbound
      // key with its empty listing and one that was bound to something else.
      if (listing.find("if-shell") == std::string::npos || listing.find("@kelpyard-enabled") == std::string::npos)
        continue;
      found = true;
      out::print_text(fmt::format("{} KelpYard tmux control `{}`\n", verb, k.key));
      if (!dry_run) KY_TRY_VOID(run_tmux({"unbind-key", "-T", std::string(kControlTable), std::string(k.key)}));
    }
    // The record goes even when no key in the loop matched, so the next uninstall skips the table.
    if (!dry_run) KY_TRY_VOID(remove_option("@kelpyard-owned-control-table"));
  }

  if (auto key = KY_TRY(tmux_global_option("@kelpyard-owned-control-entry"))) {
    KeyBindingState state = KY_TRY(tmux_key_binding_state(*key));
    if (state == KeyBindingState::Owned) {
      found = true;
      out::print_text(fmt::format("{} KelpYard tmux control entry `{}`\n", verb, *key));
      if (!dry_run) {
        KY_TRY_VOID(run_tmux({"unbind-key", "-T", "prefix", *key}));
        KY_TRY_VOID(remove_option("@kelpyard-owned-control-entry"));
      }
    } else if (!dry_run) {
      KY_TRY_VOID(remove_option("@kelpyard-owned-control-entry"));
    }
  }
  return found;
}

// ---------------------------------------------------------------- tmux-visibility

uint16_t full_layout_rows(std::optional<uint16_t> window_height) {
  // Leaves nine rows for the rest of the window and keeps the result between 1 and 24. A height of
  // 30 gives 21, a height of 50 gives 41 and is cut to 24, and a height of 9 or less gives 1.
  if (!window_height) return 24;
  int rows = *window_height >= 9 ? *window_height - 9 : 0;
  return static_cast<uint16_t>(std::clamp(rows, 1, 24));
}

uint16_t expanded_rows_from_option(std::string_view value) {
  std::string_view v = value;
  if (v.starts_with('+')) v.remove_prefix(1);
  // Five digits are enough for any 16-bit number, and the limit keeps the sum below from
  // overflowing 32 bits. Whatever is not a usable row count ends as 10: empty text, letters, 0, or
  // 65536. Text such as +14 gives 14.
  if (v.empty() || v.size() > 5) return 10;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 10;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n == 0 || n > std::numeric_limits<uint16_t>::max()) return 10;
  return static_cast<uint16_t>(n);
}

// The steps form a ring: compact 8, normal 10, large 14, full, then compact again. Text that names
// no preset is treated like normal and moves on to large. Full has no fixed height, so its 0 tells
// the caller to work one out from the window.
std::pair<std::string_view, uint16_t> next_layout_step(std::string_view current) {
  auto preset = config::from_str<config::LayoutPreset>(current);
  if (!preset) return {"large", 14};
  switch (*preset) {
    case config::LayoutPreset::Compact: return {"normal", 10};
    case config::LayoutPreset::Normal: return {"large", 14};
    case config::LayoutPreset::Large: return {"full", 0};
    case config::LayoutPreset::Full: return {"compact", 8};
  }
  return {"large", 14};
}

// Best effort: a broken telemetry log never stops a control key.
void record_visibility_telemetry(std::string_view action, std::optional<std::string_view> visibility) {
  std::vector<std::pair<std::string, json::Value>> props{{"action", std::string(action)}};
  // The property is left out, not sent empty, when the action fixes no visibility, as with auto.
  if (visibility) props.emplace_back("visibility", std::string(*visibility));
  (void)telemetry::record_control_event("visibility_changed", telemetry::properties(std::move(props)));
}
void record_snooze_telemetry(std::string_view action, uint64_t minutes) {
  // The limit is tested before multiplying, so a huge setting saturates instead of wrapping to a
  // short time. The usual 15 minutes become 900000 ms.
  uint64_t ms = minutes > UINT64_MAX / 60000 ? UINT64_MAX : minutes * 60000;
  (void)telemetry::record_control_event(
      "snooze_changed", telemetry::properties({{"action", std::string(action)}, {"duration_ms", ms}}));
}
void record_layout_telemetry(std::string_view layout, uint16_t rows) {
  (void)telemetry::record_control_event(
      "layout_changed", telemetry::properties({{"layout", std::string(layout)}, {"rows", rows}}));
}

// Takes the first pane that is neither the given one nor running KelpYard, so focus does not land
// on another sidecar in the window. If no such pane exists, focus stays where it is and the call
// still succeeds.
Status select_non_kelpyard_pane(std::string_view target, std::string_view kelpyard_pane_id) {
  auto panes = KY_TRY(list_panes_for_target(target));
  for (const auto& p : panes)
    if (p.id != kelpyard_pane_id && !is_kelpyard_command(p.current_command))
      return run_tmux({"select-pane", "-t", p.id});
  return {};
}

Result<uint16_t> resize_kelpyard_pane_and_record(std::string_view target, std::string_view pane_id, uint16_t rows) {
  // The sidecar keeps its pane at "@kelpyard-active-rows" and the resize wakes
  // it at once (the pane's terminal changes size). So the new height is
  // recorded first, and the resize and the read-back run as one tmux command
  // list, which tmux executes without other clients' commands in between:
  // the height read is the one tmux granted, not one the sidecar restored.
  KY_TRY_VOID(tmux_set_window_option(target, "@kelpyard-active-rows", std::to_string(rows)));
  // The lone semicolon is an argument of its own, which tmux reads as the separator between the
  // two commands. display-message -p prints the height to standard output, from where it is read
  // back below.
  std::vector<std::string> args{"resize-pane", "-t",          std::string(pane_id), "-y", std::to_string(rows), ";",
                                "display-message", "-p", "-t", std::string(pane_id), "#{pane_height}"};
  process::Command c;
  c.argv.emplace_back("tmux");
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  auto out = process::run(c);
  if (!out) return fail(tmux_start_error(std::move(out.error()), "failed to run tmux"));
  if (!out->success()) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return failf("tmux command failed with status {}: tmux {}", describe_exit(out->status, out->signal), joined);
  }
  // The requested height stands in when the read-back is not a plain number that fits 16 bits. The
  // digit and length tests also mean std::stoul cannot throw.
  uint16_t granted = rows;
  std::string text = unicode::trim(unicode::sanitize_utf8(out->out));
  if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long v = std::stoul(text);
    if (v <= std::numeric_limits<uint16_t>::max()) granted = static_cast<uint16_t>(v);
  }
  // tmux may grant fewer rows than asked. If 24 were requested and 18 granted, the option is
  // corrected to 18, so the sidecar does not keep trying to reach a height it cannot have.
  if (granted != rows) KY_TRY_VOID(tmux_set_window_option(target, "@kelpyard-active-rows", std::to_string(granted)));
  return granted;
}

namespace {

// The sidecar's pane in the target's window: the one the window names, else
// the first pane running KelpYard. None when the sidecar quit (q) or was
// closed: its pane id stays in the window's options.
Result<std::optional<std::string>> live_sidecar_pane(const std::string& target) {
  std::string pane = KY_TRY(tmux_window_option(target, "@kelpyard-pane-id"));
  if (pane.empty()) {
    auto panes = KY_TRY(list_panes_for_target(target));
    for (const auto& p : panes)
      if (is_kelpyard_command(p.current_command)) {
        pane = p.id;
        break;
      }
  }
  if (pane.empty()) return std::nullopt;
  auto panes = KY_TRY(list_panes_for_target(target));
  // A pane named by the option is checked against the window's current panes. When it is gone the
  // answer is none at once; the search by command runs only when the option is empty.
  if (std::none_of(panes.begin(), panes.end(), [&](const PaneInfo& p) { return p.id == pane; })) return std::nullopt;
  return pane;
}

Status set_window_option(const std::string& target, std::string_view name, std::string_view value) {
  return run_tmux({"set-window-option", "-q", "-t", target, std::string(name), std::string(value)});
}

// Shown at its active height and focused when it was not expanded, else
// hidden to one row with the agent focused.
Status toggle_sidecar(const std::string& target, const std::string& pane) {
  auto active = tmux_window_option(target, "@kelpyard-active-rows");
  // The last active height is used again, so hiding and showing keeps the chosen layout's size.
  // With no readable height it is 10 rows.
  uint16_t expanded = active ? expanded_rows_from_option(*active) : 10;
  std::string vis = tmux_window_option(target, "@kelpyard-visibility").value_or("auto");
  // Anything but expanded leads to showing, so auto, collapsed and an unset option all open the
  // pane on the first press.
  if (unicode::trim(vis) != "expanded") {
    // The options are written before the resize because the size change wakes the sidecar, which
    // should then find the new state already in place. Clearing the snooze makes an explicit show
    // end it.
    KY_TRY_VOID(set_window_option(target, "@kelpyard-visibility", "expanded"));
    KY_TRY_VOID(set_window_option(target, "@kelpyard-snooze-until", "0"));
    KY_TRY_VOID(run_tmux({"resize-pane", "-t", pane, "-y", std::to_string(expanded)}));
    KY_TRY_VOID(run_tmux({"select-pane", "-t", pane}));
    tmux_display_message("KelpYard shown");
    record_visibility_telemetry("toggle", "expanded");
    return {};
  }
  // The active height is deliberately not overwritten with 1 here, since the next toggle reads it
  // to restore the pane.
  KY_TRY_VOID(set_window_option(target, "@kelpyard-visibility", "collapsed"));
  KY_TRY_VOID(run_tmux({"resize-pane", "-t", pane, "-y", "1"}));
  KY_TRY_VOID(select_non_kelpyard_pane(target, pane));
  tmux_display_message("KelpYard hidden");
  record_visibility_telemetry("toggle", "collapsed");
  return {};
}

// Hidden to one row until the configured snooze ends (the sum saturates).
Status snooze_sidecar(const std::string& target, const std::string& pane) {
  auto cfg = config::load();
  // A configuration that cannot be loaded still lets the key work, with 15 minutes.
  uint64_t minutes = cfg ? cfg->snooze_minutes : 15;
  uint64_t now = activity::now_unix();
  uint64_t span =
      minutes > std::numeric_limits<uint64_t>::max() / 60 ? std::numeric_limits<uint64_t>::max() : minutes * 60;
  // Stored as an absolute time in Unix seconds: 15 minutes make a span of 900, so a press at 1000
  // gives 1900. The sum is checked beforehand, as wrapping would put the end in the past.
  uint64_t until =
      now > std::numeric_limits<uint64_t>::max() - span ? std::numeric_limits<uint64_t>::max() : now + span;
  KY_TRY_VOID(set_window_option(target, "@kelpyard-snooze-until", std::to_string(until)));
  // Visibility leaves expanded here, so the next toggle shows the pane and clears the snooze
  // instead of hiding a pane that is already one row high.
  KY_TRY_VOID(set_window_option(target, "@kelpyard-visibility", "auto"));
  KY_TRY_VOID(run_tmux({"resize-pane", "-t", pane, "-y", "1"}));
  KY_TRY_VOID(select_non_kelpyard_pane(target, pane));
  tmux_display_message("KelpYard snoozed");
  record_snooze_telemetry("snooze", minutes);
  return {};
}

// The next layout step, or full height, made the sidecar's expanded size.
Status resize_sidecar_layout(const std::string& target, const std::string& pane, bool full) {
  std::string_view name = "full";
  uint16_t rows = 0;
  if (!full) {
    auto current = tmux_window_option(target, "@kelpyard-layout");
    std::tie(name, rows) = next_layout_step(current ? *current : "");
  }
  // Both ways to full arrive here with 0: the full key directly, and the layout key when it steps
  // on from large. In a window 30 rows high that becomes 21.
  if (rows == 0) rows = full_layout_rows(tmux_format_u16(target, "#{window_height}"));
  KY_TRY_VOID(set_window_option(target, "@kelpyard-layout", name));
  KY_TRY_VOID(set_window_option(target, "@kelpyard-visibility", "expanded"));
  KY_TRY_VOID(set_window_option(target, "@kelpyard-snooze-until", "0"));
  uint16_t granted = KY_TRY(resize_kelpyard_pane_and_record(target, pane, rows));
  KY_TRY_VOID(run_tmux({"select-pane", "-t", pane}));
  tmux_display_message(full ? std::string("KelpYard full") : fmt::format("KelpYard layout: {}", name));
  // Records the height tmux granted, which can be smaller than the preset's.
  record_layout_telemetry(name, granted);
  return {};
}

}  // namespace

Status run_visibility(const cli::TmuxVisibilityArgs& args) {
  KY_TRY_VOID(ensure_command("tmux", "tmux is required for KelpYard visibility shortcuts"));
  // Without a target, tmux resolves this to the active pane of the current window. The bound keys
  // pass their window's id instead, so a change of window after the key press does not redirect
  // the action.
  std::string target = args.target ? *args.target : ":.";
  // A key run by tmux that fails covers the agent's pane with tmux's
  // "returned 1" report, so a sidecar that is gone is no error: one message
  // line says how to bring it back, and the key does nothing else.
  std::optional<std::string> live = KY_TRY(live_sidecar_pane(target));
  if (!live) {
    tmux_display_message(kSidecarGoneHint, kSidecarGoneHintMs);
    return {};
  }
  const std::string& pane = *live;
  switch (args.mode) {
    case cli::VisibilityModeArg::Toggle: KY_TRY_VOID(toggle_sidecar(target, pane)); break;
    // Clears both a forced visibility and a snooze, but resizes nothing itself; the sidecar is
    // left to choose its height once woken.
    case cli::VisibilityModeArg::Auto:
      KY_TRY_VOID(set_window_option(target, "@kelpyard-visibility", "auto"));
      KY_TRY_VOID(set_window_option(target, "@kelpyard-snooze-until", "0"));
      tmux_display_message("KelpYard auto");
      record_visibility_telemetry("auto", std::nullopt);
      break;
    case cli::VisibilityModeArg::Snooze: KY_TRY_VOID(snooze_sidecar(target, pane)); break;
    case cli::VisibilityModeArg::Unsnooze:
      // Differs from auto only in order, message and telemetry: both end with no snooze and
      // visibility set to auto.
      KY_TRY_VOID(set_window_option(target, "@kelpyard-snooze-until", "0"));
      KY_TRY_VOID(set_window_option(target, "@kelpyard-visibility", "auto"));
      tmux_display_message("KelpYard unsnoozed");
      record_snooze_telemetry("unsnooze", 0);
      break;
    case cli::VisibilityModeArg::Layout:
    case cli::VisibilityModeArg::Full:
      // The two modes share one path; the flag makes full skip the stored layout and its next
      // step. An error here, as in the other cases, returns before the wake below.
      KY_TRY_VOID(resize_sidecar_layout(target, pane, args.mode == cli::VisibilityModeArg::Full));
      break;
  }
  // A pane whose size stayed (already one row, say) gets no resize signal.
  wake_pane(pane);
  return {};
}

}  // namespace kelpyard::tmux
