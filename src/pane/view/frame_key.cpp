/*
 * Copies the state a frame depends on into a FrameKey, so that two passes can be compared with its
 * ==. fill_frame_key writes every field on each call, which lets one key be refilled without
 * values lingering from an earlier pass. A field added to FrameKey has to be set here as well, or
 * its changes go unnoticed.
 */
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

  const PaneState& st = app.state();
  key.screen = st.screen;
  key.flow = st.flow;
  key.paused_flow = st.paused_flow;
  key.drill_context = st.drill_context;
  key.kind = st.session.kind();
  key.item_counter = st.item_counter;
  key.has_reward = st.result_reward.has_value();
  key.status.assign(st.status);
  key.visibility = st.visibility;
  key.layout = st.layout;
  key.theme = st.config().color_theme;
  key.settled_wait = st.settled_wait;
  key.snooze_until = st.snooze_until;
  key.snooze_active = st.snooze_active;
  key.completion_deadline = st.completion_deadline;
  assign_optional_text(key.toggle_key, st.tmux_toggle_key);
  assign_optional_text(key.control_entry, st.tmux_control_entry);
  key.terminal_size = st.terminal_size;

  const AccountState& account = st.account;
  key.account_notice.assign(account.notice);
  key.gate = account.gate.kind;
  // Each awaited answer owns one bit, so one job ending as another starts still changes the key: a
  // pending sign-in and update check give 1 | 8 = 9.
  key.jobs = static_cast<std::uint8_t>(
      (account.github_auth_rx ? 1U : 0U) | (account.username_save_rx ? 2U : 0U) | (account.cloud_sync_rx ? 4U : 0U) |
      (st.self_update.check_rx ? 8U : 0U) | (st.self_update.install_rx ? 16U : 0U) | (st.local_bot_rx ? 32U : 0U));
  // The sum is what counts here: an entry moving from cloud_unqueued to cloud_waiting leaves the
  // key equal.
  key.cloud_waiting = account.cloud_waiting + account.cloud_unqueued.size() + (account.cloud_opt_in_pending ? 1U : 0U);
  key.cloud_failure.assign(account.cloud_sync_failure);
  key.update_status = st.self_update.status;
  key.update_version.assign(st.self_update.version);
  key.streak = st.history.success_streak;
  key.run_attempts = st.history.run_attempts;
}

}  // namespace kelpyard::pane
