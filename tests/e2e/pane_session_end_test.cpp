// The sidecar's account session at its ends: a refresh the backend refuses
// for good signs the user out instead of being asked again, and a quit never
// waits for a session lock that another process holds. Real sidecars in a
// private tmux server against a fake backend on 127.0.0.1.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "account/session.h"
#include "base/files.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// Signed in to `url` with backup on and telemetry kept locally, with a
// session that is about to expire, so the first sync refreshes it.
void sign_in_expiring(Sandbox& sb, const std::string& url) {
  sb.env["KELPYARD_SUPABASE_URL"] = url;
  sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
  sb.env["KELPYARD_SUPABASE_MODE"] = "sync";
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-session.json",
                                          auth::session_document(AccountSandbox::session_for(url, 10))));
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-profile.json",
                                          auth::profile_document(AccountSandbox::profile_for(url))));
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "config.toml", "telemetry_mode = \"local\"\n"));
}

// The asks for a lock that another holder refused, in a trace of flock
// calls: a waiter first asks without blocking.
size_t refused_lock_asks(const fs::path& trace) {
  std::ifstream in(trace);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find("flock(") != std::string::npos && line.find("LOCK_NB") != std::string::npos &&
         line.find("EAGAIN") != std::string::npos;
  return n;
}

// Another process (this test's) holds the session's lock while the sidecar
// wants to refresh: quitting ends the sidecar at once, with the lock still
// held; the refresh that waited gives up instead of holding the exit until
// its wait runs out.
TEST(PaneSessionEnd, QuittingNeverWaitsOnASessionLock) {
  Sandbox sb;
  if (run_in_sandbox(sb, {"strace", "-f", "-qq", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace is missing or may not trace here";
  FakeBackend backend;
  backend.reply("POST", "/auth/v1/token", {200, session_reply("access-2", "refresh-2")});
  backend.reply("POST", "/rest/v1/kelpyard_activity_results", {201, ""});
  backend.reply("POST", "/rest/v1/kelpyard_telemetry_events", {201, ""});
  ASSERT_NO_FATAL_FAILURE(sign_in_expiring(sb, backend.url()));
  const fs::path lock = sb.data_dir / "supabase-session.json.lock";
  files::Fd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  const fs::path trace = sb.root / "pane.trace";
  const fs::path pid_file = sb.root / "pane.pid";
  PrivateTmux tmux(sb, "", "main",
                   "sh -c \"echo \\$$ > '" + pid_file.string() + "'; exec strace -f -qq -e trace=flock -o '" +
                       trace.string() + "' '" + kelpyard_bin().string() + "' pane --activity quiz\"; exec sleep 120",
                   120, 24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  tmux.send_text("main", "a");
  // A sync wants the session refreshed and finds the lock held.
  ASSERT_TRUE(wait_until([&] { return refused_lock_asks(trace) > 0; })) << tmux.capture("main");
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; })) << tmux.capture("main");
  EXPECT_TRUE(backend.requests_to("/auth/v1/token").empty());
  // Nothing was taken from the session meanwhile.
  EXPECT_TRUE(fs::exists(sb.data_dir / "supabase-session.json"));
}

// A refresh refused as an invalid grant ends the session: the file goes,
// the backend is asked once, and later results and events in the same
// sidecar ask no more.
TEST(PaneSessionEnd, AnInvalidGrantSignsTheSidecarOutWithoutRetries) {
  Sandbox sb;
  FakeBackend backend;
  backend.reply("POST", "/auth/v1/token",
                {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Revoked"})"});
  backend.reply("POST", "/rest/v1/kelpyard_activity_results", {201, ""});
  backend.reply("POST", "/rest/v1/kelpyard_telemetry_events", {201, ""});
  ASSERT_NO_FATAL_FAILURE(sign_in_expiring(sb, backend.url()));
  PrivateTmux tmux(sb, "", "main", "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120", 200, 24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(sb.data_dir / "supabase-session.json"); })) << tmux.capture("main");
  // Two more results: each would have refreshed again.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(tmux.wait_for_text("main", "Enter next rep")) << tmux.capture("main");
    tmux.send_keys("main", {"Enter"});
    ASSERT_TRUE(tmux.wait_for_text("main", "Enter start")) << tmux.capture("main");
    tmux.send_keys("main", {"Enter"});
    ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
    tmux.send_text("main", "a");
  }
  ASSERT_TRUE(tmux.wait_for_text("main", "Enter next rep")) << tmux.capture("main");
  // All three results are recorded; a signed-out sidecar starts no sync for
  // them (nor for its events), so nothing more can reach the backend.
  ASSERT_TRUE(wait_until([&] {
    const std::string stats = read_file(sb.data_dir / "stats.jsonl");
    return std::count(stats.begin(), stats.end(), '\n') >= 3;
  }));
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u);
  EXPECT_TRUE(backend.requests_to("/rest/v1/kelpyard_activity_results").empty());
}

}  // namespace
}  // namespace kelpyard::testing
