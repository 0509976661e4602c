#include "pane/update/account_jobs.h"
#include "pane/update/edit.h"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "base/channel.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace kelpyard::pane {
namespace {

// Runs `work` on a detached thread. When no thread can be started, the work
// (and the sender it owns) is dropped: the receiver then reads as a job that
// stopped without answering, which the sidecar already reports.
template <typename Work>
void spawn_detached(Work work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
  }
}

bool ready_or_disabled(const auth::AuthGateState& gate) {
  return gate.kind == AuthGateKind::signed_in || gate.kind == AuthGateKind::cloud_disabled;
}

void leave_sign_in_screen(PaneApp& app) {
  if (app.state().screen != PaneScreen::auth) return;
  edit(app).screen = app.state().sign_in_return_screen;
  edit(app).account.notice.clear();
}

// An error's text as one line for the screen: control characters replaced,
// line breaks and runs of white space made single spaces.
std::string one_line_reason(std::string_view text) {
  const std::string safe = strings::terminal_safe(text);
  std::string out;
  for (char c : safe) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Queues the rows of the results waiting for the queue, oldest first, and
// stops at the first that cannot go: signed out (it waits for the sign-in)
// or a failed append, which the status and the result card say; that result
// is queued again on the next result or the S action.
void queue_unqueued_results(PaneApp& app, const AccountJobs& jobs) {
  while (!app.state().account.cloud_unqueued.empty()) {
    auto queued = jobs.queue_result(app.config(), app.state().backend.session_id,
                                     app.state().account.cloud_unqueued.front());
    if (!queued) {
      edit(app).account.cloud_sync_failure = one_line_reason(queued.error().message());
      edit(app).status =
          fmt::format("Saved locally · cloud backup not queued: {}", app.state().account.cloud_sync_failure);
      return;
    }
    if (!*queued) return;
    edit(app).account.cloud_unqueued.pop_front();
    ++edit(app).account.cloud_waiting;
    if (app.state().account.cloud_sync_rx) ++edit(app).account.cloud_queued_during_send;
  }
}

// After a job succeeded: the gate anew, the sign-in screen left when the
// account is ready, then the pending opt-in, or with backup on, the results
// that waited for the sign-in.
void after_success(PaneApp& app, const AccountJobs& jobs) {
  edit(app).account.gate = jobs.gate(app.config());
  if (ready_or_disabled(app.state().account.gate)) leave_sign_in_screen(app);
  else edit(app).screen = PaneScreen::auth;
  if (app.state().account.cloud_opt_in_pending) {
    commit_cloud_sync_opt_in_if_ready(app, jobs);
  } else if (app.state().account.gate.kind == AuthGateKind::signed_in &&
             app.config().supabase_mode == config::SupabaseMode::Sync) {
    queue_unqueued_results(app, jobs);
    sync_pending_cloud_result(app, jobs);
  }
}

void collect_cloud_sync(PaneApp& app, const AccountJobs& jobs) {
  if (!app.state().account.cloud_sync_rx) return;
  std::optional<supabase::ActivitySyncAnswer> answer;
  const channel::PollState state = edit(app).account.cloud_sync_rx->poll(answer);
  if (state == channel::PollState::Empty) return;
  edit(app).account.cloud_sync_rx.reset();
  const std::size_t queued_meanwhile = app.state().account.cloud_queued_during_send;
  edit(app).account.cloud_queued_during_send = 0;
  if (state == channel::PollState::Ready && answer->has_value() && **answer) {
    // Every row that waited when the send began was taken; those queued
    // since may not have been.
    edit(app).account.cloud_waiting = queued_meanwhile;
    edit(app).account.cloud_sync_failure.clear();
    edit(app).status = "Saved locally · cloud backup complete";
    // The rows queued meanwhile go at once; the status then says so.
    sync_pending_cloud_result(app, jobs);
    return;
  }
  // The rows stay in the queue file for the next send.
  if (state != channel::PollState::Ready) edit(app).status = "Saved locally · cloud backup stopped; S retries";
  else if (answer->has_value()) edit(app).status = "Saved locally · sign in before retrying cloud backup";
  else {
    // The result card shows the reason beside the pending backup: one line a
    // server's text cannot steer.
    edit(app).account.cloud_sync_failure = one_line_reason(answer->error());
    edit(app).status = fmt::format("Saved locally · cloud backup failed: {}", app.state().account.cloud_sync_failure);
  }
}

bool sign_in_screen_with_backup(const PaneApp& app) {
  return app.state().screen == PaneScreen::auth && app.config().supabase_mode == config::SupabaseMode::Sync;
}

}  // namespace

void start_github_auth(PaneApp& app, const AccountJobs& jobs) {
  if (app.state().account.github_auth_rx) return;
  edit(app).account.notice.clear();
  auto [tx, rx] = channel::make_oneshot<std::expected<void, std::string>>();
  edit(app).account.github_auth_rx = std::move(rx);
  // Leaving the sign-in screen drops the receiver: the wait for the browser
  // ends then, and the callback port is free again at once.
  std::shared_ptr<callback::StopSignal> stop;
  if (auto made = callback::StopSignal::make()) {
    stop = std::move(*made);
    tx.when_receiver_gone([stop] { stop->stop(); });
  }
  spawn_detached([tx = std::move(tx), config = app.config(), login = jobs.github_login, stop]() mutable {
    auto session = login(config, stop);  // the account has stored it
    if (session) tx.send({});
    // The whole chain: why the opener or the sign-in failed is the useful part.
    else tx.send(std::unexpected(session.error().to_string()));
  });
}

void start_username_save(PaneApp& app, const AccountJobs& jobs) {
  if (app.state().account.username_save_rx) return;
  std::string name = unicode::trim(app.state().account.username_input);
  if (name.empty()) {
    edit(app).account.notice = "Choose a username first";
    return;
  }
  auto [tx, rx] = channel::make_oneshot<std::expected<std::string, std::string>>();
  edit(app).account.username_save_rx = std::move(rx);
  edit(app).account.notice = "Saving username\u2026";
  spawn_detached(
      [tx = std::move(tx), config = app.config(), name = std::move(name), save = jobs.save_username]() mutable {
        auto profile = save(config, name);
        if (profile)
          tx.send(profile->username);
        else
          tx.send(std::unexpected(profile.error().message()));
      });
}

void enqueue_cloud_result(PaneApp& app, activity::ActivityResult result, const AccountJobs& jobs) {
  if (result.local_only) {
    edit(app).status = "Local-only question pack · cloud backup disabled";
    return;
  }
  // The row reaches the durable queue now, before anything is sent, so a
  // quit or a kill cannot lose it; one that cannot be queued is said, and
  // waits here for the next try.
  edit(app).account.cloud_unqueued.push_back(std::move(result));
  if (app.config().supabase_mode == config::SupabaseMode::Sync) queue_unqueued_results(app, jobs);
}

void sync_pending_cloud_result(PaneApp& app, const AccountJobs& jobs) {
  if (app.state().account.cloud_sync_rx || app.state().account.cloud_waiting == 0) return;
  edit(app).account.cloud_sync_rx = jobs.send_queued(app.config());
  edit(app).status = "Saved locally · cloud backup in progress";
}

void commit_cloud_sync_opt_in_if_ready(PaneApp& app, const AccountJobs& jobs) {
  if (!app.state().account.cloud_opt_in_pending || app.state().account.gate.kind != AuthGateKind::signed_in) return;
  Status written = app.state().backend.update_config([](config::KelpyardConfig& file) -> Status {
    file.supabase_mode = config::SupabaseMode::Sync;
    return {};
  });
  edit(app).account.cloud_opt_in_pending = false;
  if (!written) {
    edit(app).config().supabase_mode = config::SupabaseMode::Off;
    edit(app).account.gate = AuthGateKind::cloud_disabled;
    edit(app).status = fmt::format("Cloud backup not enabled: {}", written.error().message());
    return;
  }
  queue_unqueued_results(app, jobs);
  sync_pending_cloud_result(app, jobs);
}

void run_cloud_save_action(PaneApp& app, const AccountJobs& jobs, time::MonoInstant now, std::int64_t now_unix) {
  if (app.config().supabase_mode == config::SupabaseMode::Sync) {
    const PaneScreen back =
        app.state().screen == PaneScreen::auth ? app.state().sign_in_return_screen : app.state().screen;
    edit(app).account.gate = jobs.gate(app.config());
    if (app.state().account.gate.kind == AuthGateKind::signed_in) {
      leave_sign_in_screen(app);
      queue_unqueued_results(app, jobs);
      sync_pending_cloud_result(app, jobs);
      return;
    }
    edit(app).sign_in_return_screen = back;
    edit(app).screen = PaneScreen::auth;
    return;
  }
  activity::ActivityResult result = app.session_result(now, now_unix);
  if (result.local_only) {
    edit(app).status = "Local-only question pack · cloud backup disabled";
    return;
  }
  edit(app).config().supabase_mode = config::SupabaseMode::Sync;
  edit(app).account.cloud_opt_in_pending = true;
  enqueue_cloud_result(app, std::move(result), jobs);
  edit(app).sign_in_return_screen = PaneScreen::activity;
  edit(app).account.username_input.clear();
  edit(app).account.notice.clear();
  edit(app).account.gate = jobs.gate(app.config());
  if (app.state().account.gate.kind != AuthGateKind::signed_in) edit(app).screen = PaneScreen::auth;
  commit_cloud_sync_opt_in_if_ready(app, jobs);
}

void collect_account_jobs(PaneApp& app, const AccountJobs& jobs) {
  if (app.state().account.github_auth_rx) {
    std::optional<std::expected<void, std::string>> answer;
    const channel::PollState state = edit(app).account.github_auth_rx->poll(answer);
    if (state != channel::PollState::Empty) {
      edit(app).account.github_auth_rx.reset();
      // The browser opener ran meanwhile: whatever it or a browser did to the
      // terminal, the next frame is drawn whole.
      edit(app).repaint_requested = true;
      if (state == channel::PollState::Ready && *answer) {
        edit(app).account.notice = "GitHub verified. Choose a username.";
        after_success(app, jobs);
      } else if (state == channel::PollState::Ready) {
        edit(app).account.gate = jobs.gate(app.config());
        if (sign_in_screen_with_backup(app))
          edit(app).account.notice = fmt::format("GitHub sign-in failed: {}", one_line_reason(answer->error()));
      } else if (sign_in_screen_with_backup(app)) {
        edit(app).account.notice = "GitHub sign-in stopped unexpectedly. Press Enter to retry.";
      }
    }
  }
  if (app.state().account.username_save_rx) {
    std::optional<std::expected<std::string, std::string>> answer;
    const channel::PollState state = edit(app).account.username_save_rx->poll(answer);
    if (state != channel::PollState::Empty) {
      edit(app).account.username_save_rx.reset();
      if (state == channel::PollState::Ready && *answer) {
        edit(app).account.notice = fmt::format("Signed in as {}", **answer);
        after_success(app, jobs);
      } else if (state == channel::PollState::Ready) {
        edit(app).account.notice = answer->error();
      } else {
        edit(app).account.notice = "Username setup stopped; press Enter to retry";
      }
    }
  }
  collect_cloud_sync(app, jobs);
}

}  // namespace kelpyard::pane
