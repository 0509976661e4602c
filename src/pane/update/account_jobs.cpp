#include "pane/update/account_jobs.h"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "base/channel.h"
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
  if (app.screen != PaneScreen::auth) return;
  app.screen = app.sign_in_return_screen;
  app.account.notice.clear();
}

// After a job succeeded: the gate anew, the sign-in screen left when the
// account is ready, then the pending opt-in.
void after_success(PaneApp& app, const AccountJobs& jobs) {
  app.account.gate = jobs.gate(app.config());
  if (ready_or_disabled(app.account.gate)) leave_sign_in_screen(app);
  else app.screen = PaneScreen::auth;
  commit_cloud_sync_opt_in_if_ready(app, jobs);
}

// The result in flight waits again as the next one, ahead of the one that
// was pending, so results keep their order.
void requeue_in_flight(PaneApp& app) {
  if (!app.account.cloud_in_flight) return;
  if (app.account.cloud_pending) app.account.cloud_backlog.push_front(std::move(*app.account.cloud_pending));
  app.account.cloud_pending = std::move(*app.account.cloud_in_flight);
  app.account.cloud_in_flight.reset();
}

void collect_cloud_sync(PaneApp& app, const AccountJobs& jobs) {
  if (!app.account.cloud_sync_rx) return;
  std::optional<supabase::ActivitySyncAnswer> answer;
  const channel::PollState state = app.account.cloud_sync_rx->poll(answer);
  if (state == channel::PollState::Empty) return;
  app.account.cloud_sync_rx.reset();
  if (state == channel::PollState::Ready && answer->has_value() && **answer) {
    app.account.cloud_in_flight.reset();
    if (!app.account.cloud_pending && !app.account.cloud_backlog.empty()) {
      app.account.cloud_pending = std::move(app.account.cloud_backlog.front());
      app.account.cloud_backlog.pop_front();
    }
    app.status = "Saved locally · cloud backup complete";
    // The next result starts at once; the status then says so.
    sync_pending_cloud_result(app, jobs);
    return;
  }
  requeue_in_flight(app);
  if (state != channel::PollState::Ready) app.status = "Saved locally · cloud backup stopped; S retries";
  else if (answer->has_value()) app.status = "Saved locally · sign in before retrying cloud backup";
  else app.status = fmt::format("Saved locally · cloud backup failed: {}", answer->error());
}

bool sign_in_screen_with_backup(const PaneApp& app) {
  return app.screen == PaneScreen::auth && app.config().supabase_mode == config::SupabaseMode::Sync;
}

}  // namespace

void start_github_auth(PaneApp& app, const AccountJobs& jobs) {
  if (app.account.github_auth_rx) return;
  app.account.notice.clear();
  auto [tx, rx] = channel::make_oneshot<std::expected<void, std::string>>();
  app.account.github_auth_rx = std::move(rx);
  spawn_detached([tx = std::move(tx), config = app.config(), login = jobs.github_login]() mutable {
    auto session = login(config);  // the account has stored it
    if (session) tx.send({});
    else tx.send(std::unexpected(session.error().message()));
  });
}

void start_username_save(PaneApp& app, const AccountJobs& jobs) {
  if (app.account.username_save_rx) return;
  std::string name = unicode::trim(app.account.username_input);
  if (name.empty()) {
    app.account.notice = "Choose a username first";
    return;
  }
  auto [tx, rx] = channel::make_oneshot<std::expected<std::string, std::string>>();
  app.account.username_save_rx = std::move(rx);
  app.account.notice = "Saving username\u2026";
  spawn_detached([tx = std::move(tx), config = app.config(), name = std::move(name), save = jobs.save_username]() mutable {
    auto profile = save(config, name);
    if (profile) tx.send(profile->username);
    else tx.send(std::unexpected(profile.error().message()));
  });
}

void enqueue_cloud_result(PaneApp& app, activity::ActivityResult result) {
  if (result.local_only) {
    app.status = "Local-only question pack · cloud backup disabled";
    return;
  }
  // With backup on, the row reaches the durable queue now, even while it
  // waits here behind another result's sync, so quitting cannot lose it.
  if (app.config().supabase_mode == config::SupabaseMode::Sync)
    (void)supabase::queue_activity_result(app.config(), app.backend.session_id, result);
  if (!app.account.cloud_pending) app.account.cloud_pending = std::move(result);
  else app.account.cloud_backlog.push_back(std::move(result));
}

void sync_pending_cloud_result(PaneApp& app, const AccountJobs& jobs) {
  if (app.account.cloud_sync_rx || !app.account.cloud_pending) return;
  activity::ActivityResult result = std::move(*app.account.cloud_pending);
  app.account.cloud_pending.reset();
  app.account.cloud_sync_rx = jobs.sync_result(app.config(), app.backend.session_id, result);
  app.account.cloud_in_flight = std::move(result);
  app.status = "Saved locally · cloud backup in progress";
}

void commit_cloud_sync_opt_in_if_ready(PaneApp& app, const AccountJobs& jobs) {
  if (!app.account.cloud_opt_in_pending || app.account.gate.kind != AuthGateKind::signed_in) return;
  Status written = config::update([](config::KelpyardConfig& file) -> Status {
    file.supabase_mode = config::SupabaseMode::Sync;
    return {};
  });
  app.account.cloud_opt_in_pending = false;
  if (!written) {
    app.config().supabase_mode = config::SupabaseMode::Off;
    app.account.gate = AuthGateKind::cloud_disabled;
    app.status = fmt::format("Cloud backup not enabled: {}", written.error().message());
    return;
  }
  sync_pending_cloud_result(app, jobs);
}

void run_cloud_save_action(PaneApp& app, const AccountJobs& jobs, time::MonoInstant now, std::int64_t now_unix) {
  if (app.config().supabase_mode == config::SupabaseMode::Sync) {
    const PaneScreen back = app.screen == PaneScreen::auth ? app.sign_in_return_screen : app.screen;
    app.account.gate = jobs.gate(app.config());
    if (app.account.gate.kind == AuthGateKind::signed_in) {
      leave_sign_in_screen(app);
      sync_pending_cloud_result(app, jobs);
      return;
    }
    app.sign_in_return_screen = back;
    app.screen = PaneScreen::auth;
    return;
  }
  activity::ActivityResult result = app.session_result(now, now_unix);
  if (result.local_only) {
    app.status = "Local-only question pack · cloud backup disabled";
    return;
  }
  app.config().supabase_mode = config::SupabaseMode::Sync;
  app.account.cloud_opt_in_pending = true;
  enqueue_cloud_result(app, std::move(result));
  app.sign_in_return_screen = PaneScreen::activity;
  app.account.username_input.clear();
  app.account.notice.clear();
  app.account.gate = jobs.gate(app.config());
  if (app.account.gate.kind != AuthGateKind::signed_in) app.screen = PaneScreen::auth;
  commit_cloud_sync_opt_in_if_ready(app, jobs);
}

void collect_account_jobs(PaneApp& app, const AccountJobs& jobs) {
  if (app.account.github_auth_rx) {
    std::optional<std::expected<void, std::string>> answer;
    const channel::PollState state = app.account.github_auth_rx->poll(answer);
    if (state != channel::PollState::Empty) {
      app.account.github_auth_rx.reset();
      if (state == channel::PollState::Ready && *answer) {
        app.account.notice = "GitHub verified. Choose a username.";
        after_success(app, jobs);
      } else if (state == channel::PollState::Ready) {
        app.account.gate = jobs.gate(app.config());
        if (sign_in_screen_with_backup(app)) app.account.notice = fmt::format("GitHub sign-in failed: {}", answer->error());
      } else if (sign_in_screen_with_backup(app)) {
        app.account.notice = "GitHub sign-in stopped unexpectedly. Press Enter to retry.";
      }
    }
  }
  if (app.account.username_save_rx) {
    std::optional<std::expected<std::string, std::string>> answer;
    const channel::PollState state = app.account.username_save_rx->poll(answer);
    if (state != channel::PollState::Empty) {
      app.account.username_save_rx.reset();
      if (state == channel::PollState::Ready && *answer) {
        app.account.notice = fmt::format("Signed in as {}", **answer);
        after_success(app, jobs);
      } else if (state == channel::PollState::Ready) {
        app.account.notice = answer->error();
      } else {
        app.account.notice = "Username setup stopped; press Enter to retry";
      }
    }
  }
  collect_cloud_sync(app, jobs);
}

}  // namespace kelpyard::pane
