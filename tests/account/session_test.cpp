/*
 * Exercises how a signed-in session is stored, built from a backend reply, refreshed close to its
 * expiry, and reduced to a local gate state. Saving and loading take no path, so tests that touch
 * files construct a sandbox first and then save a session or plant raw text in its place. The
 * ActiveSession tests add a fake HTTP backend: they save a session, script the token reply, ask
 * for the active session, and compare both the result and the file left behind. The gate test
 * works on the same session and profile files without a backend.
 */
#include "account/session.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/account_fixture.h"
#include "support/fake_backend.h"
#include "support/wait.h"

using namespace kelpyard;
using namespace kelpyard::auth;
using kelpyard::testing::AccountSandbox;
using kelpyard::testing::FakeBackend;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::session_reply;
namespace kt = kelpyard::testing;

namespace {

// The mask drops the file type bits, so a regular file with private permissions compares equal to
// plain 0600. If stat fails, the zeroed struct gives mode 0, which no expected mode here matches.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// ASSERT_TRUE returns only from the function it stands in, which must return void. A failed write
// is recorded as a failure, but the calling test carries on.
void write(const std::filesystem::path& p, const std::string& text) { ASSERT_TRUE(files::write_private_atomic(p, text)); }

}  // namespace

TEST(AuthSessionFile, DocumentRoundTripAndMode) {
  AccountSandbox sb;
  auto s = AccountSandbox::session_for("https://x.supabase.co");
  // Fixed times make the whole document predictable, so it can be compared as text below.
  s.expires_at_unix = 100;
  s.updated_at_unix = 50;
  // An absent email must leave its key out altogether: the expected text has only an id under
  // user.
  s.user.email.reset();
  // A looser file in the way: the save leaves it private.
  write(sb.session_file(), "old");
  ::chmod(sb.session_file().c_str(), 0644);
  ASSERT_TRUE(save_session(s));
  // Pins key order, two-space indentation and the missing final newline, not just the values.
  EXPECT_EQ(kt::read_file(sb.session_file()),
            "{\n  \"schema_version\": 1,\n  \"supabase_url\": \"https://x.supabase.co\",\n  \"user\": {\n"
            "    \"id\": \"user-1\"\n  },\n  \"access_token\": \"access-token-1\",\n"
            "  \"refresh_token\": \"refresh-token-1\",\n  \"expires_at_unix\": 100,\n  \"updated_at_unix\": 50\n}");
  EXPECT_EQ(mode_of(sb.session_file()), 0600u);
  auto back = load_session();
  // Two layers: the outer result says whether loading worked, the inner optional whether a session
  // exists. Both must hold before the double dereference.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, s);
}

// Neither "nested" nor "deeper" exists yet, so the save has to create both levels before it can
// write.
TEST(AuthSessionFile, OverrideIntoMissingDirectory) {
  AccountSandbox sb;
  auto target = sb.dir.path / "nested" / "deeper" / "s.json";
  ScopedEnv e("KELPYARD_SUPABASE_SESSION_FILE", target.string());
  ASSERT_TRUE(save_session(AccountSandbox::session_for("https://x")));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(*session_path(), target);
}

// Two failures at different steps, told apart by message and path. Here the parent of the target
// is a regular file, so creating the directory fails and the error names that parent.
TEST(AuthSessionFile, SaveErrorsNameThePath) {
  AccountSandbox sb;
  write(sb.dir.path / "plain-file", "x");
  ScopedEnv e("KELPYARD_SUPABASE_SESSION_FILE", (sb.dir.path / "plain-file" / "s.json").string());
  auto saved = save_session(AccountSandbox::session_for("https://x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "failed to create " + (sb.dir.path / "plain-file").string());
  // Now the target is itself a directory. Its parent exists, so the failure moves on to the write,
  // and the message names the target.
  ScopedEnv dir_in_place("KELPYARD_SUPABASE_SESSION_FILE", sb.dir.path.string());
  saved = save_session(AccountSandbox::session_for("https://x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "failed to write " + sb.dir.path.string());
}

TEST(AuthSessionFile, LoadErrors) {
  AccountSandbox sb;
  // With no file, loading succeeds and holds nothing: being signed out is not an error.
  EXPECT_FALSE(*load_session());
  // Complete apart from its schema number, so only the version check can refuse it.
  write(sb.session_file(), "{\"schema_version\":2,\"supabase_url\":\"u\",\"user\":{\"id\":\"i\"},\"access_token\":\"a\","
                           "\"refresh_token\":\"r\",\"expires_at_unix\":1,\"updated_at_unix\":1}");
  EXPECT_EQ(load_session().error().message(), "unsupported Supabase session schema 2");
  // The schema is right but updated_at_unix is missing. A missing field is reported as a parse
  // failure that names the file.
  write(sb.session_file(), "{\"schema_version\":1,\"supabase_url\":\"u\",\"user\":{\"id\":\"i\"},\"access_token\":\"a\","
                           "\"refresh_token\":\"r\",\"expires_at_unix\":1}");
  EXPECT_EQ(load_session().error().message(), "failed to parse " + sb.session_file().string());
  write(sb.profile_file(), "{\"schema_version\":0,\"supabase_url\":\"u\",\"user_id\":\"i\",\"username\":\"abc\","
                           "\"updated_at_unix\":1}");
  EXPECT_EQ(load_profile().error().message(), "unsupported Supabase profile schema 0");
}

// The first four cases fix the order of the checks: access token, refresh token, presence of a
// user, then the user's id. Each reply passes the checks before the one it fails; the first breaks
// several rules at once and must be refused for the access token.
TEST(AuthSessionReply, Rules) {
  AccountSandbox sb;
  // Sets neither user nor expiry, so the user has to come from the third argument of
  // session_from_response and the lifetime from its default.
  auto reply = [](std::string a, std::string r) {
    AuthSessionResponse x;
    x.access_token = std::move(a);
    x.refresh_token = std::move(r);
    return x;
  };
  EXPECT_EQ(session_from_response("u", reply("  ", "  "), std::nullopt).error().message(),
            "Supabase auth response did not include an access token");
  EXPECT_EQ(session_from_response("u", reply("a", "\t"), std::nullopt).error().message(),
            "Supabase auth response did not include a refresh token");
  EXPECT_EQ(session_from_response("u", reply("a", "r"), std::nullopt).error().message(),
            "Supabase auth response did not include a user");
  EXPECT_EQ(session_from_response("u", reply("a", "r"), SupabaseAuthUser{" ", std::nullopt}).error().message(),
            "Supabase auth response user id is empty");

  // Read before the call so that the expiry can be bounded from both sides even if the clock
  // ticks. With before at 1000 and the call at 1001, the expiry is 4601: at least 4600, and at
  // most the later time plus 3600.
  const uint64_t before = now_unix();
  auto fallback = session_from_response("u", reply(" a ", "r"), SupabaseAuthUser{"old", "o@x"});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->user, (SupabaseAuthUser{"old", "o@x"}));
  EXPECT_EQ(fallback->access_token, " a ");  // kept as received
  EXPECT_GE(fallback->expires_at_unix, before + 3600);
  EXPECT_LE(fallback->expires_at_unix, now_unix() + 3600);

  auto in = reply("a", "r");
  in.expires_in = 7200;
  auto with_in = session_from_response("u", in, SupabaseAuthUser{"old", std::nullopt});
  EXPECT_GE(with_in->expires_at_unix, before + 7200);
  // expires_in is still 7200 here, so a result of 5 also shows that the absolute time wins over
  // the relative one.
  in.expires_at = 5;  // already past: kept
  EXPECT_EQ(session_from_response("u", in, SupabaseAuthUser{"old", std::nullopt})->expires_at_unix, 5u);
  // Must be cleared, or the absolute time would win again and the overflow case would never be
  // reached.
  in.expires_at.reset();
  // Added to the current time this would wrap round to one second before now, a session already
  // expired. The sum has to stop at the maximum instead.
  in.expires_in = UINT64_MAX;
  EXPECT_EQ(session_from_response("u", in, SupabaseAuthUser{"old", std::nullopt})->expires_at_unix, UINT64_MAX);
}

// Exactly 60 seconds left already counts as due. A clock tick after the sample only shortens the
// time left, so the true cases stay true, and 120 leaves ample margin for the false one.
TEST(AuthSessionRefresh, Threshold) {
  const uint64_t now = now_unix();
  EXPECT_TRUE(session_needs_refresh(now + 30));
  EXPECT_TRUE(session_needs_refresh(now + 60));
  EXPECT_FALSE(session_needs_refresh(now + 120));
}

// GoogleTest builds a new fixture for each test, so requests counted in one test cannot come from
// another.
class ActiveSession : public ::testing::Test {
 protected:
  AccountSandbox sb;
  FakeBackend backend;
  // Must stay declared after backend: members are initialised in declaration order, and this one
  // reads the backend's URL.
  config::KelpyardConfig config = AccountSandbox::config_for(backend.url());
};

TEST_F(ActiveSession, FreshSessionIsReturnedAsStored) {
  auto s = AccountSandbox::session_for(backend.url(), 3600);
  ASSERT_TRUE(save_session(s));
  config.supabase_url = backend.url() + "//";  // trailing slashes keep the session valid
  EXPECT_EQ(**active_session_for_config(config), s);
  EXPECT_TRUE(backend.requests().empty());
}

// The session is already expired, so a refresh would be due if it belonged to the configured
// backend. It must instead come back as a successful empty result, with the file unchanged byte
// for byte.
TEST_F(ActiveSession, OtherBackendIsAbsentAndUntouched) {
  auto s = AccountSandbox::session_for("https://other.supabase.co", -100);
  ASSERT_TRUE(save_session(s));
  const std::string before = kt::read_file(sb.session_file());
  EXPECT_FALSE(*active_session_for_config(config));
  EXPECT_EQ(kt::read_file(sb.session_file()), before);
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(ActiveSession, ExpiringSessionIsRefreshedAndSaved) {
  ASSERT_TRUE(save_session(AccountSandbox::session_for(backend.url(), 30)));
  backend.reply("POST", "/auth/v1/token", {200, session_reply("access-2", "refresh-2", R"("expires_in":7200)")});
  auto fresh = active_session_for_config(config);
  ASSERT_TRUE(fresh && *fresh) << fresh.error().to_string();
  EXPECT_EQ((*fresh)->access_token, "access-2");
  EXPECT_EQ((*fresh)->user.email, "ada@example.com");  // the reply named no user: the old one stays
  // The 100 seconds below the promised 7200 absorb a slow run.
  EXPECT_GE((*fresh)->expires_at_unix, now_unix() + 7100);
  // The renewed session must be on disk as well as returned, or the next call would send the old
  // refresh token again.
  EXPECT_EQ(**load_session(), **fresh);

  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/auth/v1/token");
  EXPECT_EQ(reqs[0].query, "grant_type=refresh_token");
  EXPECT_EQ(reqs[0].body, R"({"refresh_token":"refresh-token-1"})");
  EXPECT_EQ(reqs[0].header("apikey"), kt::kTestPublishableKey);
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("user-agent"), "kelpyard");
  EXPECT_FALSE(reqs[0].header("authorization"));
}

// A refusal that a later try may not meet (a server error, a refusal of
// another kind) leaves the session as it was, for the next try.
TEST_F(ActiveSession, RefusedRefreshKeepsTheOldFile) {
  // The last reply shows that a 400 whose body cannot be parsed is not mistaken for an invalid
  // grant.
  for (const FakeBackend::Reply& refusal :
       {FakeBackend::Reply{400, "{\"error\":\"invalid_request\"}\n"}, FakeBackend::Reply{503, "down"},
        FakeBackend::Reply{400, "not json"}}) {
    SCOPED_TRACE(refusal.body);
    ASSERT_TRUE(save_session(AccountSandbox::session_for(backend.url(), 60)));
    const std::string before = kt::read_file(sb.session_file());
    backend.reply("POST", "/auth/v1/token", refusal);
    auto r = active_session_for_config(config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("refresh Supabase session failed with HTTP ")) << r.error().message();
    EXPECT_EQ(kt::read_file(sb.session_file()), before);
  }
}

// A refresh the backend refuses as an invalid grant (the refresh token is
// revoked or spent) can never succeed: the session ends there, the reason
// is said once, and the next operation finds the user signed out without
// asking the backend again.
TEST_F(ActiveSession, AnInvalidGrantEndsTheSession) {
  // The same body under both statuses: the error code in it ends the session, whichever of the two
  // statuses carries it.
  for (int status : {400, 401}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(save_session(AccountSandbox::session_for(backend.url(), 60)));
    backend.reply("POST", "/auth/v1/token",
                  {status, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})"});
    // One backend serves both rounds and its log keeps growing, so the count is taken afresh.
    // Reaching only sent + 1 after two calls proves the second sent nothing.
    const size_t sent = backend.requests_to("/auth/v1/token").size();
    auto r = active_session_for_config(config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kRefreshRefusedForGood);
    EXPECT_TRUE(r.error().causes().front().starts_with("refresh Supabase session failed with HTTP " +
                                                       std::to_string(status)))
        << r.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(sb.session_file()));
    auto again = active_session_for_config(config);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_FALSE(*again);
    EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), sent + 1);
    EXPECT_EQ(local_auth_gate_state(config).kind, AuthGateKind::signed_out);
  }
}

// With 10 seconds left, both workers find the session due for refresh. Whichever comes second must
// pick up the saved result rather than send the old token, hence one request and the same new
// token in both.
TEST_F(ActiveSession, ConcurrentWorkersSpendOneRefreshToken) {
  ASSERT_TRUE(save_session(AccountSandbox::session_for(backend.url(), 10)));
  // The first refresh answers; a second use of the same refresh token would
  // be refused, as the backend may do.
  backend.reply_sequence("POST", "/auth/v1/token",
                         {{200, session_reply("access-2", "refresh-2")}, {400, "{\"error\":\"refresh token spent\"}"}});
  // Each thread writes only its own optional, and the joins come before the reads, so no lock is
  // needed. A failed call leaves its optional empty.
  std::optional<SupabaseAuthSession> a, b;
  std::thread first([&] {
    if (auto r = active_session_for_config(config); r && *r) a = **r;
  });
  std::thread second([&] {
    if (auto r = active_session_for_config(config); r && *r) b = **r;
  });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->refresh_token, "refresh-2");
  EXPECT_EQ(b->refresh_token, "refresh-2");
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u);
}

TEST(AuthGate, States) {
  AccountSandbox sb;
  const std::string url = "https://x.supabase.co";
  auto cfg = AccountSandbox::config_for(url);

  auto off = cfg;
  off.supabase_mode = config::SupabaseMode::Off;
  // The damaged file stays in place through the next four checks. With the mode off it must go
  // unnoticed, so the mode is judged before the file.
  write(sb.session_file(), "damaged");
  EXPECT_EQ(local_auth_gate_state(off).kind, AuthGateKind::cloud_disabled);

  auto gate = local_auth_gate_state(cfg);
  EXPECT_EQ(gate.kind, AuthGateKind::error);
  EXPECT_EQ(gate.message, "failed to parse " + sb.session_file().string());

  // The key and URL problems below are reported despite the damaged session file, so the
  // configuration is judged first too. The key's variable name comes back as configured, blanks
  // included.
  auto blank = cfg;
  blank.supabase_url = "  ";
  blank.supabase_publishable_key_env = " MY_KEY ";
  gate = local_auth_gate_state(blank);
  EXPECT_EQ(gate.kind, AuthGateKind::publishable_key_missing);
  EXPECT_EQ(gate.key_env, " MY_KEY ");

  auto bad_url = cfg;
  bad_url.supabase_url = "http://example.com";
  gate = local_auth_gate_state(bad_url);
  EXPECT_EQ(gate.kind, AuthGateKind::error);
  EXPECT_EQ(gate.message, "supabase_url must start with https:// or http://localhost");

  std::filesystem::remove(sb.session_file());
  EXPECT_EQ(local_auth_gate_state(cfg).kind, AuthGateKind::signed_out);
  EXPECT_FALSE(local_auth_gate_state(cfg).note);

  // Expired sessions still count: the gate never refreshes.
  ASSERT_TRUE(save_session(AccountSandbox::session_for(url, -1000)));
  gate = local_auth_gate_state(cfg);
  EXPECT_EQ(gate.kind, AuthGateKind::signed_in_without_username);
  ASSERT_TRUE(gate.session);
  EXPECT_EQ(gate.session->user.id, "user-1");

  struct Case {
    auth::SupabaseUserProfile profile;
    AuthGateKind want;
  };
  auto p = AccountSandbox::profile_for(url);
  // Each copy differs from the matching profile in one field. Capitals in a username are accepted;
  // a two-letter name, another user's id or another backend's URL makes the profile count as
  // absent, while the session stays signed in.
  auto caps = p, two = p, other_user = p, other_url = p;
  caps.username = "Ada_Lovelace";
  two.username = "ab";
  other_user.user_id = "user-2";
  other_url.supabase_url = "https://other";
  for (const Case& c : std::vector<Case>{{p, AuthGateKind::signed_in},
                                         {caps, AuthGateKind::signed_in},
                                         {two, AuthGateKind::signed_in_without_username},
                                         {other_user, AuthGateKind::signed_in_without_username},
                                         {other_url, AuthGateKind::signed_in_without_username}}) {
    ASSERT_TRUE(save_profile(c.profile));
    gate = local_auth_gate_state(cfg);
    EXPECT_EQ(gate.kind, c.want) << c.profile.username << " " << c.profile.user_id;
    if (c.want == AuthGateKind::signed_in) {
      EXPECT_EQ(gate.profile->username, c.profile.username);  // stored text
    }
  }

  // A session for another backend counts as signed out, not as signed in without a username.
  ASSERT_TRUE(save_session(AccountSandbox::session_for("https://other.supabase.co")));
  EXPECT_EQ(local_auth_gate_state(cfg).kind, AuthGateKind::signed_out);
}
