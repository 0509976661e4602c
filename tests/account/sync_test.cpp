// The sync entry points and their worker: what each answers, which rows they
// build, and that a failed upload keeps the row for the next call.
#include "account/sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/sync_queue.h"
#include "base/json.h"
#include "core/telemetry.h"
#include "support/account_fixture.h"
#include "support/fake_backend.h"
#include "support/wait.h"

namespace kelpyard::supabase {
namespace {

namespace fs = std::filesystem;
using testing::AccountSandbox;
using testing::FakeBackend;
using testing::ScopedEnv;
using testing::wait_until;

constexpr const char* kActivityPath = "/rest/v1/kelpyard_activity_results";
constexpr const char* kTelemetryPath = "/rest/v1/kelpyard_telemetry_events";

// The timestamp is the one field callers vary, so tests use it to tell rows apart once they reach
// the backend. The word "rebase" sits in both prompt fields on purpose: a later test searches the
// sent body for it.
activity::ActivityResult quiz_result(std::uint64_t ts = 1'700'000'000) {
  activity::ActivityResult r;
  r.ts_unix = ts;
  r.activity = activity::ActivityKind::Quiz;
  r.prompt_id = "git/rebase-1";
  r.prompt_text = "What does rebase do?";
  r.success = true;
  r.completed = true;
  r.attempts = 1;
  return r;
}

// Each field is fixed because one test compares the whole serialized row with a literal string.
// Changing a value here means changing that string too.
telemetry::TelemetryEvent event() {
  telemetry::TelemetryEvent e;
  e.event_id = "5e1c0c2e-8f2a-4a8e-9f7e-0d6c3d1e2f40";
  e.install_id = "install-1";
  e.session_id = "session-1";
  e.ts_unix = 1'700'000'001;
  e.app_version = "0.2.4";
  e.os = "linux";
  e.arch = "x86_64";
  e.event_name = "pane_started";
  e.properties = json::Value::object();
  e.properties["agent"] = "codex";
  return e;
}

// Signed out with a backend key in the environment.
struct SignedOut {
  // Members are destroyed in reverse order, so the key variable is restored before the sandbox
  // goes away.
  AccountSandbox sb;
  ScopedEnv key{"KELPYARD_SUPABASE_KEY", std::string("service-key-1")};
  // Only mode and URL are set. The table names stay at their defaults, which the two path
  // constants above must match.
  config::KelpyardConfig config(const std::string& url) const {
    config::KelpyardConfig c;
    c.supabase_mode = config::SupabaseMode::Sync;
    c.supabase_url = url;
    return c;
  }
  // Tests read the absence of this file as "nothing is waiting", so an emptied queue has to be
  // removed rather than left at zero length.
  fs::path queue() const { return sb.dir.path / "supabase-queue.jsonl"; }
};

// Polls until the channel reports anything but Empty. That can also be a state that delivers no
// value, in which case the second expectation fails and the "no answer" error is returned, so the
// caller never dereferences an empty optional.
ActivitySyncAnswer wait_answer(channel::Receiver<ActivitySyncAnswer>& rx) {
  std::optional<ActivitySyncAnswer> answer;
  EXPECT_TRUE(wait_until([&] { return rx.poll(answer) != channel::PollState::Empty; }));
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(std::unexpected(std::string("no answer")));
}

TEST(SyncEntryPoints, NothingAttemptedAnswersFalse) {
  struct Case {
    const char* name;
    config::SupabaseMode mode;
    std::string url;
    bool local_only;
    bool key;
  };
  // Each case gives one reason to do nothing. The local-only case also carries a URL that
  // validation refuses elsewhere in these tests, so an answer of false, not an error, shows that
  // the flag is checked before the URL.
  for (const Case& k : std::vector<Case>{{"local-only result", config::SupabaseMode::Sync, "http://example.com", true, true},
                                         {"mode off", config::SupabaseMode::Off, "http://localhost:1", false, true},
                                         {"blank url", config::SupabaseMode::Sync, "  ", false, true},
                                         {"signed out without a key", config::SupabaseMode::Sync, "http://localhost:1",
                                          false, false}}) {
    SCOPED_TRACE(k.name);
    AccountSandbox sb;
    ScopedEnv key("KELPYARD_SUPABASE_KEY", k.key ? std::optional<std::string>("k") : std::nullopt);
    config::KelpyardConfig c;
    c.supabase_mode = k.mode;
    c.supabase_url = k.url;
    activity::ActivityResult r = quiz_result();
    r.local_only = k.local_only;
    auto out = sync_activity_result(c, "session-1", r);
    // Two separate facts: the call did not fail, and it reports that nothing was sent.
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    // A telemetry event has no local-only flag, so with that case's URL this call would return the
    // validation error instead of succeeding.
    if (!k.local_only) {
      EXPECT_TRUE(sync_telemetry_event(c, event()));
    }
    auto rx = sync_activity_result_async(c, "session-1", r);
    EXPECT_EQ(wait_answer(rx), ActivitySyncAnswer(false));
    // Checked after both the direct and the async call, so neither may queue a row it is not going
    // to send.
    EXPECT_FALSE(fs::exists(sb.dir.path / "supabase-queue.jsonl"));
    // A local-only result must return before anything creates the installation record. The other
    // cases make no such promise.
    if (k.local_only) {
      EXPECT_FALSE(fs::exists(sb.dir.path / "installation.json"));
    }
  }
}

TEST(SyncEntryPoints, ActivityResultIsSentAsItsRow) {
  SignedOut so;
  FakeBackend backend;
  backend.reply("POST", kActivityPath, {201, ""});
  auto out = sync_activity_result(so.config(backend.url()), "session-9", quiz_result());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(*out);
  auto sent = backend.requests_to(kActivityPath);
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["activity"], "quiz");
  EXPECT_EQ((*body)["session_id"], "session-9");
  // Read from the same sandbox after the call, so it must yield the id that went into the row.
  EXPECT_EQ((*body)["install_id"], telemetry::install_id().value());
  EXPECT_FALSE(body->contains("user_id"));
  // One search covers both prompt fields, since the id "git/rebase-1" and the prompt text each
  // contain the word.
  EXPECT_EQ(sent[0].body.find("rebase"), std::string::npos);
  EXPECT_FALSE(fs::exists(so.queue()));
}

TEST(SyncEntryPoints, InvalidSettingsReachTheAsyncAnswerAsText) {
  SignedOut so;
  config::KelpyardConfig bad_url = so.config("http://example.com");
  config::KelpyardConfig bad_table = so.config("http://localhost:1");
  // The capital E breaks the lowercase rule. The activity call below must fail as well, so both
  // table names are validated whichever kind of row is being sent.
  bad_table.supabase_telemetry_table = "Events";
  struct Case {
    config::KelpyardConfig config;
    std::string message;
  };
  for (const Case& k : std::vector<Case>{{bad_url, "supabase_url must start with https:// or http://localhost"},
                                         {bad_table, "supabase_telemetry_table must be a lowercase PostgreSQL table name"}}) {
    SCOPED_TRACE(k.message);
    auto rx = sync_activity_result_async(k.config, "s", quiz_result());
    EXPECT_EQ(wait_answer(rx), ActivitySyncAnswer(std::unexpected(k.message)));
    auto t = sync_telemetry_event(k.config, event());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), k.message);
  }
}

TEST(SyncEntryPoints, UnreachableBackendKeepsTheRowForTheNextCall) {
  SignedOut so;
  // Nothing is expected to listen on port 1, so the post fails at the connection. The timestamp 1
  // marks this row for the check after the retry.
  auto rx = sync_activity_result_async(so.config("http://localhost:1"), "s", quiz_result(1));
  EXPECT_EQ(wait_answer(rx), ActivitySyncAnswer(std::unexpected(std::string("failed to post Supabase row"))));
  auto waiting = read_queue(so.queue());
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->size(), 1u);

  // The row was queued while the config named another URL, yet it arrives here: the destination
  // comes from the config of the call that sends it, not from the queued row.
  FakeBackend backend;
  backend.reply("POST", kActivityPath, {201, ""});
  backend.reply("POST", kTelemetryPath, {201, ""});
  // A telemetry event sends the waiting activity row first.
  ASSERT_TRUE(sync_telemetry_event(so.config(backend.url()), event()));
  auto sent = backend.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, kActivityPath);
  EXPECT_EQ(json::parse(sent[0].body)->at("ts_unix"), 1);
  EXPECT_EQ(sent[1].path, kTelemetryPath);
  EXPECT_FALSE(fs::exists(so.queue()));
}

TEST(SyncEntryPoints, TelemetryRowCarriesTheUserOnlyWhenSignedIn) {
  // The full string pins the key order, the schema_version that event() does not set, and that
  // user_id is left out rather than written as null.
  EXPECT_EQ(json::dump_compact(telemetry_row(event(), std::nullopt)),
            R"({"app_version":"0.2.4","arch":"x86_64","event_id":"5e1c0c2e-8f2a-4a8e-9f7e-0d6c3d1e2f40",)"
            R"("event_name":"pane_started","install_id":"install-1","os":"linux","properties":{"agent":"codex"},)"
            R"("schema_version":1,"session_id":"session-1","ts_unix":1700000001})");

  AccountSandbox sb;
  FakeBackend backend;
  backend.reply("POST", kTelemetryPath, {201, ""});
  // The session is saved before the call because sync takes it from storage; no argument carries
  // it.
  ASSERT_TRUE(auth::save_session(AccountSandbox::session_for(backend.url())));
  ASSERT_TRUE(sync_telemetry_event(AccountSandbox::config_for(backend.url()), event()));
  auto sent = backend.requests_to(kTelemetryPath);
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  EXPECT_EQ((*body)["user_id"], "user-1");
  // When signed in, the bearer token is the user's access token, while apikey still holds the
  // publishable key.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-token-1");
  EXPECT_EQ(sent[0].header("apikey"), testing::kTestPublishableKey);
}

TEST(SyncEntryPoints, AsyncTelemetryIsSentWithoutAnAnswer) {
  SignedOut so;
  FakeBackend backend;
  backend.reply("POST", kTelemetryPath, {201, ""});
  sync_telemetry_event_async(so.config(backend.url()), event());
  ASSERT_TRUE(wait_until([&] { return backend.requests_to(kTelemetryPath).size() == 1; }));
  // The backend records a request before the worker has handled the reply and cleared the queue,
  // so checking the file at once would race with it.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(so.queue()); }));
}

TEST(SyncEntryPoints, DroppedReceiverStillQueuesAndUploads) {
  SignedOut so;
  FakeBackend backend;
  backend.reply("POST", kActivityPath, {201, ""});
  { auto rx = sync_activity_result_async(so.config(backend.url()), "s", quiz_result()); }
  // The receiver was destroyed at the end of its inner scope, so the request count is what shows
  // that the worker carried on.
  ASSERT_TRUE(wait_until([&] { return backend.requests_to(kActivityPath).size() == 1; }));
}

TEST(SyncEntryPoints, OverlappingCallsAllAnswerAndSendEveryRow) {
  SignedOut so;
  FakeBackend backend;
  backend.reply("POST", kActivityPath, {201, ""});
  std::vector<channel::Receiver<ActivitySyncAnswer>> receivers;
  // No answer is awaited between calls, so they can overlap. Timestamps 100 to 105 record the
  // order in which they were made.
  for (std::uint64_t i = 0; i < 6; ++i)
    receivers.push_back(sync_activity_result_async(so.config(backend.url()), "s", quiz_result(100 + i)));
  for (auto& rx : receivers) EXPECT_EQ(wait_answer(rx), ActivitySyncAnswer(true));
  std::vector<std::int64_t> sent;
  for (auto& r : backend.requests_to(kActivityPath)) sent.push_back(json::parse(r.body)->at("ts_unix").get<std::int64_t>());
  // Exact equality rules out lost, repeated and reordered rows. No wait is needed, because each
  // true answer follows its upload.
  EXPECT_EQ(sent, (std::vector<std::int64_t>{100, 101, 102, 103, 104, 105}));
}

// What the local log records is handed on: control events and milestones
// reach the telemetry table when sync is configured.
TEST(SyncEntryPoints, RecordedTelemetryIsMirrored) {
  SignedOut so;
  telemetry::set_event_sink(&sync_telemetry_event_async);  // as every command's start does
  FakeBackend backend;
  backend.reply("POST", kTelemetryPath, {201, ""});
  // The recording functions take no config, so the settings have to come from the environment. The
  // backend is created first because its URL is needed here.
  ScopedEnv mode("KELPYARD_SUPABASE_MODE", std::string("sync"));
  ScopedEnv url("KELPYARD_SUPABASE_URL", backend.url());
  ASSERT_TRUE(telemetry::record_control_event("visibility_changed", telemetry::properties({})));
  // Waiting for the first upload before recording the milestone keeps the order of names below
  // fixed.
  ASSERT_TRUE(wait_until([&] { return backend.requests_to(kTelemetryPath).size() == 1; }));
  auto milestone = telemetry::record_milestone_once("first_completion", telemetry::properties({}));
  // The first check is for an error, the second for the value true, meaning the milestone was
  // newly recorded in this fresh sandbox.
  ASSERT_TRUE(milestone && *milestone);
  ASSERT_TRUE(wait_until([&] { return backend.requests_to(kTelemetryPath).size() == 2; }));
  std::vector<std::string> names;
  for (auto& r : backend.requests_to(kTelemetryPath)) names.push_back(json::parse(r.body)->at("event_name"));
  EXPECT_EQ(names, (std::vector<std::string>{"visibility_changed", "first_completion"}));
  ASSERT_TRUE(wait_until([&] { return !fs::exists(so.queue()); }));
}

}  // namespace
}  // namespace kelpyard::supabase
