// The sidecar's way to an account: the S action on a result that opts in to
// cloud backup and opens the sign-in screen, the GitHub sign-in and username
// jobs that run on detached threads and answer once over a channel, and the
// loop step that applies their answers without ever waiting for them.
//
// Cloud backup: a result's row goes to the durable queue file at once (one
// that cannot, signed out or after a failed append, waits in the pane for
// the next result or the S action), and one send job at a time takes what
// waits in the file to the backend.
#pragma once

#include <functional>
#include <string_view>

#include "account/browser.h"
#include "account/session.h"
#include "account/sync.h"
#include "account/username.h"
#include "core/activity.h"
#include "base/error.h"
#include "base/time.h"
#include "core/config.h"
#include "pane/app/app.h"

namespace kelpyard::pane {

// The blocking account work the jobs run on their threads, and the gate
// reading; tests pass fakes.
struct AccountJobs {
  // Stops waiting for the browser when the signal is given.
  std::function<Result<auth::SupabaseAuthSession>(const config::KelpyardConfig&,
                                                  std::shared_ptr<callback::StopSignal>)>
      github_login = auth::github_browser_login_for_config;
  std::function<Result<auth::SupabaseUserProfile>(const config::KelpyardConfig&, std::string_view)> save_username =
      auth::save_username_for_config;
  std::function<auth::AuthGateState(const config::KelpyardConfig&)> gate = auth::local_auth_gate_state;
  // Appends a result's row to the queue file (false: not configured, as
  // while signed out).
  std::function<Result<bool>(const config::KelpyardConfig&, std::string_view, const activity::ActivityResult&)>
      queue_result = supabase::queue_activity_result;
  // Sends what waits in the queue file, on the sync worker.
  std::function<channel::Receiver<supabase::ActivitySyncAnswer>(config::KelpyardConfig)> send_queued =
      supabase::send_queued_async;
};

// Starts one job of its kind (a second start while one runs is ignored).
void start_github_auth(PaneApp& app, const AccountJobs& jobs);
void start_username_save(PaneApp& app, const AccountJobs& jobs);

// The S action: opts in (backup on in memory, the result queued, the sign-in
// screen unless the account is ready), or with backup on, the sign-in screen
// until the account is ready. `now` and `now_unix` build the running result.
void run_cloud_save_action(PaneApp& app, const AccountJobs& jobs, time::MonoInstant now, std::int64_t now_unix);
// Writes backup on to the configuration file once the account is ready.
void commit_cloud_sync_opt_in_if_ready(PaneApp& app, const AccountJobs& jobs = {});
// A local-only result is refused; otherwise its row is queued (with backup
// on), or the result waits in the pane when it cannot be.
void enqueue_cloud_result(PaneApp& app, activity::ActivityResult result, const AccountJobs& jobs = {});
// Starts the send job when rows of this sidecar wait and none runs.
void sync_pending_cloud_result(PaneApp& app, const AccountJobs& jobs = {});

// Applies the answers of the sign-in, username and cloud sync jobs; never
// waits.
void collect_account_jobs(PaneApp& app, const AccountJobs& jobs);

}  // namespace kelpyard::pane
