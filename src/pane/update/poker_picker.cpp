/*
 * Lets the user pick a poker table and swaps the running drill for one on that table. Opening
 * reloads the catalog, places the cursor and scroll, and then shows the screen. Selecting runs its
 * checks, builds a drill and session and saves the default before it touches the options or
 * session, so a refusal costs the player nothing. Refusals about the profile go through one
 * function that fills the status line and the picker's notice and records the outcome.
 */
#include "pane/update/poker_picker.h"

#include "pane/update/overlays.h"
#include "pane/view/screen_poker_picker.h"
#include "pane/update/edit.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/strings.h"
#include "core/config.h"
#include "core/telemetry.h"
#include "poker/drill.h"
#include "poker/profiles/command.h"

namespace kelpyard::pane {

namespace {

namespace pp = poker_profiles;
using telemetry::DiagnosticErrorCode;
using telemetry::PokerProfileSource;
using telemetry::PokerProfileStatus;

std::string current_mode_name(const PaneApp& app) {
  // With no mode fixed the telemetry gets an empty name. The bound check below covers an enum
  // value that has no entry in the name list.
  if (!app.state().poker_options.mode) return {};
  const auto names = poker::enum_names(poker::PokerMode{});
  const auto i = static_cast<std::size_t>(*app.state().poker_options.mode);
  return i < names.size() ? std::string(names[i]) : std::string();
}

// Telemetry is best effort here as everywhere.
void record_resolved(const PaneApp& app, PokerProfileSource source, PokerProfileStatus status,
                     std::optional<DiagnosticErrorCode> code) {
  json::Value props = json::Value::object();
  props["profile_source"] = std::string(telemetry::name(source));
  props["profile_status"] = std::string(telemetry::name(status));
  props["mode"] = current_mode_name(app);
  // The error_code key is absent, not empty, when there is no error.
  if (code) props["error_code"] = std::string(telemetry::diagnostic_error_code_name(*code));
  (void)app.state().backend.record_telemetry("poker_profile_resolved", std::move(props));
}

std::string_view rejection_reason(DiagnosticErrorCode code) {
  switch (code) {
    case DiagnosticErrorCode::poker_profile_missing: return "Profile is missing; run kelpyard poker validate";
    case DiagnosticErrorCode::poker_profile_duplicate:
      return "Profile could not be selected; run kelpyard poker validate";
    case DiagnosticErrorCode::poker_mode_disabled: return "Mode is disabled for this profile";
    case DiagnosticErrorCode::poker_profile_load_failed:
      return "Profile could not be loaded; run kelpyard poker validate";
    // Takes poker_profile_invalid along with codes that have no wording of their own.
    default: return "Profile is invalid; run kelpyard poker validate";
  }
}


}  // namespace

void reject_poker_profile_selection(PaneApp& app, DiagnosticErrorCode code) {
  const std::string reason = safe_poker_selector_text(rejection_reason(code), 160);
  // The same text goes to two places: the status line with a prefix, and the notice inside the
  // picker without one.
  edit(app).status = fmt::format("Profile not selected: {}", reason);
  edit(app).poker_profiles_notice = reason;
  record_resolved(app, PokerProfileSource::installed,
                  code == DiagnosticErrorCode::poker_profile_missing ? PokerProfileStatus::missing
                                                                     : PokerProfileStatus::invalid,
                  code);
}

void open_poker_profiles(PaneApp& app, const InputOps& ops) {
  // Cleared before the read, so that a notice seen afterwards belongs to this opening. It also has
  // to be settled before the row count below, which depends on it.
  edit(app).poker_profiles_notice.reset();
  if (auto catalog = poker::profile_catalog()) {
    edit(app).poker_tables = std::move(catalog->tables);
  } else {
    edit(app).poker_profiles_notice = "Could not refresh profiles; run kelpyard poker validate";
    record_resolved(app, PokerProfileSource::unknown, PokerProfileStatus::invalid,
                    DiagnosticErrorCode::poker_profile_load_failed);
  }

  const auto& tables = edit(app).poker_tables;
  const auto current = std::find_if(tables.begin(), tables.end(), [&](const pp::PokerCatalogTableEntry& e) {
    // An entry without an id can be listed but never matches the table in use. If nothing matches,
    // the selection starts at 0.
    return e.id && e.id->str() == app.state().poker_options.table_id;
  });
  edit(app).poker_profile_selection = current == tables.end() ? 0 : std::size_t(current - tables.begin());

  // Keep the selection on screen: the rows left under the frame, the title
  // lines and the notice.
  std::size_t visible = 5;
  // At height 24 this is 24 - 3 - 4 = 17 rows, or 16 with a notice; the result is never below 1.
  // Without a known size the 5 above stands.
  if (app.state().terminal_size)
    visible = std::max<std::size_t>(
        strings::saturating_sub<std::size_t>(strings::saturating_sub<std::size_t>(app.state().terminal_size->second, 3),
                                             app.state().poker_profiles_notice ? 5 : 4),
        1);
  const std::size_t n = tables.size();
  std::size_t scroll = 0;
  if (n > 0) {
    const std::size_t sel = std::min(app.state().poker_profile_selection, n - 1);
    // With 12 tables, 5 visible rows and selection 7, the scroll is min(7 - 5 + 1, 12 - 5) = 3, so
    // the selected table is the last one shown.
    scroll = sel < visible ? 0 : std::min(sel - visible + 1, strings::saturating_sub(n, visible));
  }
  edit(app).poker_profile_scroll = scroll;

  // Has to come before the screen changes, because it acts only while the activity screen is set.
  note_overlay_opened(app, ops);
  edit(app).screen = PaneScreen::poker_profiles;
}

void select_poker_profile(PaneApp& app, const InputOps& ops) {
  // Also catches an empty list, where selection 0 is not below size 0.
  if (app.state().poker_profile_selection >= app.state().poker_tables.size())
    return reject_poker_profile_selection(app, DiagnosticErrorCode::poker_profile_missing);
  // A reference into the list, so poker_tables must not be replaced while entry is still in use.
  const pp::PokerCatalogTableEntry& entry = app.state().poker_tables[app.state().poker_profile_selection];
  if (!entry.id || entry.status == pp::ProfileStatus::invalid)
    return reject_poker_profile_selection(app, DiagnosticErrorCode::poker_profile_invalid);
  if (!entry.table) return reject_poker_profile_selection(app, DiagnosticErrorCode::poker_profile_load_failed);
  // Tested ahead of drill generation so that a disabled mode gets its own message instead of the
  // general load failure.
  if (!entry.table->mode_for_counter(app.state().poker_options.mode, app.state().item_counter))
    return reject_poker_profile_selection(app, DiagnosticErrorCode::poker_mode_disabled);

  poker::PokerTrainerOptions options{entry.id->str(), *entry.table, app.state().poker_options.mode};
  auto drill = poker::try_generate_drill_with_options(0, app.state().item_counter, options);
  // The catalog's checks should make this impossible; refuse rather than
  // leave the pane without a session.
  if (!drill) return reject_poker_profile_selection(app, DiagnosticErrorCode::poker_profile_load_failed);
  auto session = poker::PokerSession::start(std::move(*drill), ops.now());
  if (!session) {
    // Not the profile's fault (the hash library is missing): the reason is
    // shown as it is and nothing is recorded against the profile.
    const std::string reason = safe_poker_selector_text(session.error().to_string(), 160);
    edit(app).status = fmt::format("Profile not selected: {}", reason);
    edit(app).poker_profiles_notice = reason;
    return;
  }

  const bool builtin = entry.path == std::filesystem::path(pp::kBuiltinPath);
  std::optional<std::string> remembered;
  // A built-in table is remembered as no choice at all; only an installed one has its id saved.
  if (!builtin) remembered = entry.id->str();
  // Without local files nothing is written and the choice still applies to this pane. A failed
  // save rejects the selection while the old session is untouched.
  if (app.state().backend.local_files && !app.state().backend.update_config([&](config::KelpyardConfig& c) -> Status {
        c.default_poker_table = KY_TRY(config::parse_optional_poker_table(remembered.value_or("")));
        return {};
      }))
    return reject_poker_profile_selection(app, DiagnosticErrorCode::poker_profile_load_failed);
  const pp::ProfileStatus status = entry.status;

  // From here on there is no early return: all the steps that can refuse are behind. The options,
  // the in-memory config and the arguments are set together so that they name the same table.
  edit(app).poker_options = std::move(options);
  edit(app).config().default_poker_table = remembered;
  edit(app).args.poker_table = remembered;
  edit(app).args.poker_profile_file.reset();

  app.reset_lichess_retry_state();
  // The receiver belonged to the game being replaced, so it goes before the new session is stored.
  edit(app).local_bot_rx.reset();
  edit(app).session = ActivitySession{std::move(*session)};
  // The drill above used the current counter, so the next one must get a new value: a drill built
  // from 7 leaves 8. At the maximum it stays instead of wrapping to 0.
  edit(app).item_counter =
      app.state().item_counter == UINT64_MAX ? app.state().item_counter : app.state().item_counter + 1;
  edit(app).activity = cli::ActivityArg::Poker;
  // Must precede close_overlay: with the flow still at result, closing would start the completion
  // countdown on a drill that has just begun.
  edit(app).flow = ProductFlow::in_progress;
  edit(app).session_started_at = ops.now();

  edit(app).status = app.state().session.active_status();
  edit(app).result_reward.reset();
  close_overlay(app, ops);

  record_resolved(app, builtin ? PokerProfileSource::builtin : PokerProfileSource::installed,
                  status == pp::ProfileStatus::legacy ? PokerProfileStatus::legacy : PokerProfileStatus::ready,
                  std::nullopt);
  app.record_activity_started("poker_profile");
}


}  // namespace kelpyard::pane
