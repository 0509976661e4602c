#include "pane/view/frame_key.h"

namespace kelpyard::pane {

namespace {

// Keeps the storage of a text that stays set.
void assign_optional_text(std::optional<std::string>& to, const std::optional<std::string>& from) {
  if (!from) {
    to.reset();
  } else if (to) {
    to->assign(*from);
  } else {
    to.emplace(*from);
  }
}

}  // namespace

void fill_frame_key(FrameKey& key, const PaneApp& app, const FrameInputs& at, std::string_view label,
                    WaitState state) {
  key.label.assign(label);
  key.state = state;
  key.clock = shown_clock(app, at, state);

  key.screen = app.screen;
  key.flow = app.flow;
  key.paused_flow = app.paused_flow;
  key.drill_context = app.drill_context;
  key.kind = app.session.kind();
  key.item_counter = app.item_counter;
  key.has_reward = app.result_reward.has_value();
  key.status.assign(app.status);
  key.visibility = app.visibility;
  key.layout = app.layout;
  key.theme = app.config().color_theme;
  key.settled_wait = app.settled_wait;
  key.snooze_until = app.snooze_until;
  key.snooze_active = app.snooze_active;
  key.completion_deadline = app.completion_deadline;
  assign_optional_text(key.toggle_key, app.tmux_toggle_key);
  assign_optional_text(key.control_entry, app.tmux_control_entry);
  key.terminal_size = app.terminal_size;

  const AccountState& account = app.account;
  key.account_notice.assign(account.notice);
  key.gate = account.gate.kind;
  key.jobs = static_cast<std::uint8_t>(
      (account.github_auth_rx ? 1U : 0U) | (account.username_save_rx ? 2U : 0U) | (account.cloud_sync_rx ? 4U : 0U) |
      (app.self_update.check_rx ? 8U : 0U) | (app.self_update.install_rx ? 16U : 0U) | (app.local_bot_rx ? 32U : 0U));
  key.cloud_waiting = (account.cloud_pending ? 1U : 0U) + (account.cloud_in_flight ? 1U : 0U) +
                      account.cloud_backlog.size();
  key.cloud_failure.assign(account.cloud_sync_failure);
  key.update_status = app.self_update.status;
  key.update_version.assign(app.self_update.version);
  key.streak = app.history.success_streak;
  key.run_attempts = app.history.run_attempts;
}

}  // namespace kelpyard::pane
