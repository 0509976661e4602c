// The `auth` subcommands and the username save against a fake backend: the
// exact requests, the exact outputs, and no token in any of them.
#include "account/command.h"

#include <sys/stat.h>

#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "account/username.h"
#include "support/account_fixture.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/wait.h"

using namespace kelpyard;
using namespace kelpyard::auth;
using kelpyard::testing::AccountSandbox;
using kelpyard::testing::FakeBackend;
using kelpyard::testing::session_reply;
namespace kt = kelpyard::testing;

namespace {

// Both output texts are kept even when status holds an error, so prompts and warnings printed
// before a failure can still be checked.
struct Outcome {
  Status status;
  std::string out, err;
};

// Points the account settings at a fake backend through environment variables and runs commands
// against it inside a sandbox. GoogleTest builds a new fixture object for each test, so replies,
// recorded requests and stored sessions do not carry over between tests.
class AuthCommand : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the backend already has its URL and the
  // sandbox has already cleared the variables set here.
  AuthCommand() {
    env.set("KELPYARD_SUPABASE_URL", backend.url());
    env.set("KELPYARD_SUPABASE_PUBLISHABLE_KEY", kt::kTestPublishableKey);
  }

  // Runs one command with input as its standard input and returns what it printed. Every call also
  // searches the output for tokens, so a test that goes through here gets that check without
  // asking for it.
  Outcome run(cli::AuthCommand command, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    // The two texts start empty because the streams hold the whole output only once auth::run has
    // returned; they are copied just below.
    Outcome o{auth::run(cli::AuthArgs{std::move(command)}, CommandIo{in, out, err}), {}, {}};
    o.out = out.str();
    o.err = err.str();
    // These are the token values that the stored sessions and canned replies of these tests use. A
    // test that introduces another token must add it here, or a leak of it would go unnoticed.
    for (std::string_view secret : {"access-token-1", "refresh-token-1", "access-2", "refresh-2"}) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
      EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
      // error() may be read only when the status failed. The search covers the full to_string()
      // text, not just the message the tests compare.
      if (!o.status) {
        EXPECT_EQ(o.status.error().to_string().find(secret), std::string::npos);
      }
    }
    return o;
  }
  // Writes a session straight to disk, with no request to the backend. The lifetime is in seconds:
  // the default 3600 is used without a refresh, while 20 is short enough to trigger one.
  // ASSERT_TRUE returns only from this helper, so the calling test carries on after a failure.
  void sign_in(long long expires_in = 3600) {
    ASSERT_TRUE(save_session(AccountSandbox::session_for(backend.url(), expires_in)));
  }

  // Declaration order matters: the sandbox comes first, so that its cleaning cannot wipe what env
  // sets, and config needs the URL of a backend that already exists. Destruction runs in reverse,
  // so env goes before the sandbox.
  AccountSandbox sb;  // cleans the account variables first
  FakeBackend backend;
  kt::ScopedEnv env;
  // Only for calls that take a config directly. Commands get none from the test and find the
  // backend through the environment.
  config::KelpyardConfig config = AccountSandbox::config_for(backend.url());
};

// A missing otp makes the command prompt for the code; a present one, even blank, is used as
// given. The email is passed on untrimmed so that tests can check the trimming.
cli::AuthLogin login(std::string email, std::optional<std::string> otp, bool no_create = false) {
  cli::AuthLogin a;
  a.email = std::move(email);
  a.otp = std::move(otp);
  a.no_create_user = no_create;
  return a;
}
// Works for any default-constructible argument type with a json field, here AuthProfile and
// AuthWhoami.
template <typename T>
T with_json(bool json) {
  T t;
  t.json = json;
  return t;
}

}  // namespace

TEST_F(AuthCommand, EmailLoginWithCode) {
  backend.reply("POST", "/auth/v1/otp", {200, "{}"});
  backend.reply("POST", "/auth/v1/verify", {200, session_reply("access-token-1", "refresh-token-1")});
  // The spaces around both values must be gone from the requests and from the printed address.
  auto o = run(login("  ada@example.com ", std::string(" 123456 ")));
  ASSERT_TRUE(o.status) << o.status.error().to_string();
  EXPECT_EQ(o.out, "Sent Supabase login code to ada@example.com\nSigned in to Supabase as ada@example.com\nSession: " +
                       sb.session_file().string() + "\nNext: kelpyard auth username <your_name>\n");
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/auth/v1/otp");
  // Bodies are compared as text, so the alphabetical key order and the lack of spaces are part of
  // what is checked.
  EXPECT_EQ(reqs[0].body, R"({"create_user":true,"email":"ada@example.com"})");
  EXPECT_EQ(reqs[0].header("apikey"), kt::kTestPublishableKey);
  // No session exists yet, so the request carries the publishable key alone.
  EXPECT_FALSE(reqs[0].header("authorization"));
  EXPECT_EQ(reqs[1].path, "/auth/v1/verify");
  EXPECT_EQ(reqs[1].body, R"({"email":"ada@example.com","token":"123456","type":"email"})");
  auto stored = load_session();
  // The outer test rules out a load error, the inner one an absent session.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->access_token, "access-token-1");
  // The session remembers which backend issued it; logout depends on this to decide whether to
  // send a request.
  EXPECT_EQ((*stored)->supabase_url, backend.url());
}

TEST_F(AuthCommand, EmailLoginPromptsAndRules) {
  backend.reply("POST", "/auth/v1/otp", {200, "{}"});
  // This user has an id but no email, so the sign-in line falls back to "u-7".
  backend.reply("POST", "/auth/v1/verify", {200, session_reply("access-2", "refresh-2", R"("user":{"id":"u-7"})")});
  auto prompted = run(login("ada@example.com", std::nullopt, true), " 42 \n");
  ASSERT_TRUE(prompted.status);
  EXPECT_EQ(prompted.out, "Sent Supabase login code to ada@example.com\nEnter Supabase email code: "
                          "Signed in to Supabase as u-7\nSession: " +
                              sb.session_file().string() + "\nNext: kelpyard auth username <your_name>\n");
  EXPECT_EQ(backend.requests()[0].body, R"({"create_user":false,"email":"ada@example.com"})");
  EXPECT_EQ(backend.requests()[1].body, R"({"email":"ada@example.com","token":"42","type":"email"})");

  // The code is asked for after the mail request, so a blank answer still costs one request: 2
  // from the first login plus 1 makes 3.
  auto blank_prompt = run(login("ada@example.com", std::nullopt), "   \n");
  EXPECT_EQ(blank_prompt.status.error().message(), "OTP code is required");
  EXPECT_EQ(backend.requests().size(), 3u);  // no second request
  // A blank code from the flag is not refused locally as a blank answer is: it is trimmed to an
  // empty token and sent for the backend to judge.
  auto blank_flag = run(login("ada@example.com", std::string("  ")));
  ASSERT_TRUE(blank_flag.status);
  EXPECT_EQ(backend.requests().back().body, R"({"email":"ada@example.com","token":"","type":"email"})");

  // The count is 5 here: 2 from the prompted login, 1 from the blank answer and 2 from the blank
  // flag. The next two logins must fail without adding to it.
  const size_t sent = backend.requests().size();
  EXPECT_EQ(run(login("  nobody ", std::string("1"))).status.error().message(), "--email must be a valid email address");
  env.set("KELPYARD_SUPABASE_PUBLISHABLE_KEY", "");
  env.set("KELPYARD_SUPABASE_URL", "");
  // The address is malformed here too, yet the settings error is the one reported, so settings are
  // resolved before the email is checked.
  auto unset = run(login("nobody", std::string("1")));
  EXPECT_EQ(unset.status.error().message(), "Supabase auth needs supabase_url and KELPYARD_SUPABASE_PUBLISHABLE_KEY set");
  EXPECT_EQ(backend.requests().size(), sent);

  env.set("KELPYARD_SUPABASE_URL", backend.url());
  env.set("KELPYARD_SUPABASE_PUBLISHABLE_KEY", kt::kTestPublishableKey);
  // A second reply for the same method and path replaces the first; until then the first one
  // serves repeated requests.
  backend.reply("POST", "/auth/v1/otp", {429, "slow down"});
  EXPECT_EQ(run(login("ada@example.com", std::string("1"))).status.error().message(),
            "request Supabase email OTP failed with HTTP 429 Too Many Requests: slow down");
}

TEST_F(AuthCommand, UsernameSave) {
  cli::AuthUsername name;
  name.username = "  Ada_9 ";
  EXPECT_EQ(run(name).status.error().message(), "not signed in. Run `kelpyard auth browser-login` first");
  // Still signed out, but the name error wins: the name is validated before the session is looked
  // up.
  name.username = "a";
  EXPECT_EQ(run(name).status.error().message(), "username must be 3-24 lowercase letters, numbers, or underscores");
  EXPECT_TRUE(backend.requests().empty());

  sign_in();
  // The success reply has an empty body, so the command must not try to read a profile from it.
  backend.reply("POST", "/rest/v1/kelpyard_profiles", {201, ""});
  // Trimmed and lowercased to "ada_9" before it is sent, printed and stored.
  name.username = "  Ada_9 ";
  auto o = run(name);
  ASSERT_TRUE(o.status) << o.status.error().to_string();
  EXPECT_EQ(o.out, "Username: ada_9\nProfile: " + sb.profile_file().string() + "\n");
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/rest/v1/kelpyard_profiles");
  // Together with the prefer header below, this turns the insert into an upsert: a user who
  // already has a row gets a new name instead of a conflict on user_id.
  EXPECT_EQ(reqs[0].query, "on_conflict=user_id");
  EXPECT_EQ(reqs[0].body, R"({"user_id":"user-1","username":"ada_9"})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer access-token-1");
  EXPECT_EQ(reqs[0].header("prefer"), "resolution=merge-duplicates,return=minimal");
  EXPECT_EQ(reqs[0].header("apikey"), kt::kTestPublishableKey);
  // The save time differs on each run, so the file is compared up to that value and then by its
  // closing brace.
  std::string doc = kt::read_file(sb.profile_file());
  EXPECT_TRUE(doc.starts_with("{\n  \"schema_version\": 1,\n  \"supabase_url\": \"" + backend.url() +
                              "\",\n  \"user_id\": \"user-1\",\n  \"username\": \"ada_9\",\n  \"updated_at_unix\": "))
      << doc;
  EXPECT_TRUE(doc.ends_with("}"));
  struct stat st{};
  ::stat(sb.profile_file().c_str(), &st);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A refused save leaves the file as it was.
  backend.reply("POST", "/rest/v1/kelpyard_profiles", {409, "{\"message\":\"duplicate username\"}"});
  // The name is valid, so the refusal can only come from the backend. The local file may be
  // written only after the backend accepts.
  name.username = "grace";
  EXPECT_EQ(run(name).status.error().message(),
            "save Supabase profile failed with HTTP 409 Conflict: {\"message\":\"duplicate username\"}");
  EXPECT_EQ(kt::read_file(sb.profile_file()), doc);
}

TEST_F(AuthCommand, UsernameSaveRefreshesAnExpiringSessionFirst) {
  // With 20 seconds left the session has not expired, but it is close enough that it must be
  // renewed before use.
  sign_in(20);
  backend.reply("POST", "/auth/v1/token", {200, session_reply("access-2", "refresh-2")});
  backend.reply("POST", "/rest/v1/kelpyard_profiles", {204, ""});
  auto profile = save_username_for_config(config, "grace");
  ASSERT_TRUE(profile);
  // The order is the point: the token request comes first, and the save then carries the new token
  // rather than the stored one.
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/auth/v1/token");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer access-2");
}

TEST_F(AuthCommand, ProfileAndWhoami) {
  auto p = run(with_json<cli::AuthProfile>(false));
  EXPECT_EQ(p.out, "Not signed in. Run `kelpyard auth browser-login`.\n");
  // Signed out is a normal answer, not an error. The JSON form keeps its keys and fills them with
  // null, so a script can read the same fields in both states.
  EXPECT_EQ(run(with_json<cli::AuthProfile>(true)).out,
            "{\"authenticated\":false,\"email\":null,\"supabase_url\":null,\"user_id\":null,\"username\":null}\n");
  EXPECT_EQ(run(with_json<cli::AuthWhoami>(false)).out, "Not signed in. Run `kelpyard auth browser-login`.\n");
  EXPECT_EQ(run(with_json<cli::AuthWhoami>(true)).out,
            "{\"authenticated\":false,\"email\":null,\"expires_at_unix\":null,\"status\":\"signed_out\","
            "\"supabase_url\":null,\"user_id\":null,\"username\":null}\n");

  // Kept in a variable because whoami must later print exactly this expiry time.
  auto s = AccountSandbox::session_for(backend.url());
  ASSERT_TRUE(save_session(s));
  EXPECT_EQ(run(with_json<cli::AuthProfile>(false)).out,
            "ada@example.com (signed in)\nUsername: not set. Run `kelpyard auth username <your_name>`.\nSupabase: " +
                backend.url() + "\n");
  // Only the local profile file changes between the two outputs, which shows that the username is
  // read from there.
  ASSERT_TRUE(save_profile(AccountSandbox::profile_for(backend.url(), "ada_1")));
  EXPECT_EQ(run(with_json<cli::AuthProfile>(false)).out,
            "ada@example.com (signed in)\nUsername: ada_1\nSupabase: " + backend.url() + "\n");
  EXPECT_EQ(run(with_json<cli::AuthProfile>(true)).out,
            "{\"authenticated\":true,\"email\":\"ada@example.com\",\"supabase_url\":\"" + backend.url() +
                "\",\"user_id\":\"user-1\",\"username\":\"ada_1\"}\n");
  EXPECT_EQ(run(with_json<cli::AuthWhoami>(false)).out,
            "ada@example.com (signed in)\nUsername: ada_1\nSupabase: " + backend.url() + "\n");
  EXPECT_EQ(run(with_json<cli::AuthWhoami>(true)).out,
            "{\"authenticated\":true,\"email\":\"ada@example.com\",\"expires_at_unix\":" +
                std::to_string(s.expires_at_unix) + ",\"status\":\"signed_in\",\"supabase_url\":\"" + backend.url() +
                "\",\"user_id\":\"user-1\",\"username\":\"ada_1\"}\n");
  // With an hour-scale session nothing needs renewing, so all the answers above came from local
  // files.
  EXPECT_TRUE(backend.requests().empty());

  // Offline: the refresh fails, and whoami shows the stored session.
  auto expiring = AccountSandbox::session_for(backend.url(), 10);
  // Without an email the text form shows the user id, while the JSON form keeps email as null.
  expiring.user.email.reset();
  ASSERT_TRUE(save_session(expiring));
  backend.reply("POST", "/auth/v1/token", {503, "down"});
  EXPECT_EQ(run(with_json<cli::AuthWhoami>(false)).out,
            "user-1 (stored session; expired, offline, or incompatible with current config)\nUsername: ada_1\n"
            "Supabase: " +
                backend.url() + "\n");
  // Here authenticated is false although the user fields are filled: they come from the stored
  // files, and the status field tells this state from signed_out.
  EXPECT_EQ(run(with_json<cli::AuthWhoami>(true)).out,
            "{\"authenticated\":false,\"email\":null,\"expires_at_unix\":" + std::to_string(expiring.expires_at_unix) +
                ",\"status\":\"expired_or_offline\",\"supabase_url\":\"" + backend.url() +
                "\",\"user_id\":\"user-1\",\"username\":\"ada_1\"}\n");
  // profile returns the refresh error.
  EXPECT_EQ(run(with_json<cli::AuthProfile>(false)).status.error().message(),
            "refresh Supabase session failed with HTTP 503 Service Unavailable: down");
}

TEST_F(AuthCommand, Logout) {
  cli::AuthLogout out;
  EXPECT_EQ(run(out).out, "Signed out of Supabase locally\n");  // nothing stored

  sign_in();
  // Stored as well so that the test can see logout remove both files, not only the session.
  ASSERT_TRUE(save_profile(AccountSandbox::profile_for(backend.url())));
  backend.reply("POST", "/auth/v1/logout", {204, ""});
  auto o = run(out);
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.out, "Signed out of Supabase locally\n");
  EXPECT_FALSE(std::filesystem::exists(sb.session_file()));
  EXPECT_FALSE(std::filesystem::exists(sb.profile_file()));
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/auth/v1/logout");
  // Asks the backend to end this session only, not the user's sessions on other devices.
  EXPECT_EQ(reqs[0].query, "scope=local");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer access-token-1");

  // A failed remote sign-out warns and still removes the files.
  sign_in();
  backend.reply("POST", "/auth/v1/logout", {500, "oops"});
  o = run(out);
  ASSERT_TRUE(o.status);
  // The warning goes to the error stream and the status stays successful, because the local
  // sign-out did take place.
  EXPECT_EQ(o.err, "Supabase sign-out failed; removing local session anyway: sign out of Supabase failed with HTTP 500 "
                   "Internal Server Error: oops\n");
  EXPECT_FALSE(std::filesystem::exists(sb.session_file()));

  // --local-only and another backend: no request.
  sign_in();
  out.local_only = true;
  EXPECT_TRUE(run(out).status);
  // This session belongs to a different backend than the configured one, so its token must not be
  // sent there.
  ASSERT_TRUE(save_session(AccountSandbox::session_for("https://other.supabase.co")));
  out.local_only = false;
  EXPECT_TRUE(run(out).status);
  // Still 2, the accepted logout and the one answered with 500; neither of the last two runs sent
  // anything.
  EXPECT_EQ(backend.requests().size(), 2u);

  // Settings that do not resolve stop logout before anything is removed;
  // --local-only never reads them.
  sign_in();
  // local_only is false at this point, so logout has to resolve the settings, and plain http is
  // refused for this host.
  env.set("KELPYARD_SUPABASE_URL", "http://example.com");
  EXPECT_EQ(run(out).status.error().message(), "supabase_url must start with https:// or http://localhost");
  EXPECT_TRUE(std::filesystem::exists(sb.session_file()));
  out.local_only = true;
  EXPECT_TRUE(run(out).status);
  EXPECT_FALSE(std::filesystem::exists(sb.session_file()));
}

// The command blocks until its callback arrives, so it runs on a second thread while the test
// plays the browser. It calls auth::run directly because run() returns the output only after the
// command has ended.
TEST_F(AuthCommand, BrowserLoginThenUsername) {
  backend.reply("GET", "/auth/v1/settings", {200, R"({"external":{"github":true}})"});
  backend.reply("POST", "/auth/v1/token", {200, session_reply("access-token-1", "refresh-token-1")});
  backend.reply("POST", "/rest/v1/kelpyard_profiles", {201, ""});
  cli::AuthBrowserLogin a;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
  // taken from the printed URL.
  a.port = 0;
  a.no_browser = true;
  a.timeout_seconds = 60;
  // The command prints the start URL; the test reads it from the output as
  // the user would, and acts as the browser.
  std::istringstream in("  Ada_L \n");
  kt::TempDir dir;
  std::ostringstream err;
  // An unbuffered stream the test can read while the command writes.
  struct SharedOut : std::streambuf {
    // Guards s, which the command's thread appends to while the test polls it. text() returns a
    // copy, so the caller can search it without the lock.
    std::mutex mu;
    std::string s;
    std::string text() {
      std::lock_guard lock(mu);
      return s;
    }
    // The buffer sets up no storage of its own, so single characters arrive here and longer runs
    // in xsputn, each visible to the test at once.
    int_type overflow(int_type c) override {
      std::lock_guard lock(mu);
      if (c != traits_type::eof()) s.push_back(static_cast<char>(c));
      return c;
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override {
      std::lock_guard lock(mu);
      s.append(p, static_cast<size_t>(n));
      return n;
    }
  } buf;
  std::ostream out(&buf);
  // The lambda holds references to the locals above, so they must outlive the thread. They do:
  // done is declared after them, and its destructor waits for the command, even when an assertion
  // leaves the test early.
  auto done = std::async(std::launch::async, [&] { return auth::run(cli::AuthArgs{a}, CommandIo{in, out, err}); });
  std::string start_url;
  ASSERT_TRUE(kt::wait_until([&] {
    std::string t = buf.text();
    auto p = t.find("http://127.0.0.1:");
    auto w = t.find("Waiting for browser callback");
    // Waiting for the second text too ensures that the URL line is complete, since it is printed
    // earlier; otherwise the search for its newline could cut a half-written address.
    if (p == std::string::npos || w == std::string::npos) return false;
    start_url = t.substr(p, t.find('\n', p) - p);
    return true;
  }));
  // From here this local name hides the fixture's run().
  auto run = kt::browser_sign_in(start_url, "code=c0de");
  ASSERT_TRUE(run.callback);
  // Waits for the command to finish, so the output compared below is final.
  Status st = done.get();
  ASSERT_TRUE(st) << st.error().to_string();
  auto [port, target] = kt::local_target(start_url);
  // The username follows its prompt on the same line because the typed newline is input and never
  // reaches the output.
  EXPECT_EQ(buf.text(), "Opening Supabase github sign-in...\n" + start_url + "\nWaiting for browser callback on " +
                            "http://127.0.0.1:" + std::to_string(port) + "/auth/callback\n" +
                            "Signed in to Supabase as ada@example.com\nSession: " + sb.session_file().string() +
                            "\nPick a KelpYard username: Username: ada_l\nProfile: " + sb.profile_file().string() + "\n");
  EXPECT_EQ(backend.requests_to("/rest/v1/kelpyard_profiles").at(0).body, R"({"user_id":"user-1","username":"ada_l"})");
}
