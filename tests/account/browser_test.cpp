/*
 * Runs the browser sign-in against a real loopback listener, with a fake backend behind it and the
 * test playing the browser. Preparing an attempt asks the backend which providers are on and opens
 * the listener; completing it serves the start page, takes the callback and exchanges the code for
 * a session. Completing blocks, so most tests run it on a second thread, send their requests from
 * the first and then collect the result. What they need from the attempt is copied out before that
 * thread takes it over. The last tests cover launching the browser itself.
 */
#include "account/browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "support/account_fixture.h"
#include "support/descriptor_limit.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"

using namespace kelpyard;
using namespace kelpyard::auth;
using kelpyard::testing::AccountSandbox;
using kelpyard::testing::browser_get;
using kelpyard::testing::browser_send;
using kelpyard::testing::browser_sign_in;
using kelpyard::testing::FakeBackend;
using kelpyard::testing::local_target;
using kelpyard::testing::session_reply;
namespace kt = kelpyard::testing;

namespace {

constexpr std::string_view kDone = "KelpYard authentication complete. Return to your terminal to choose a username.\n";
// One page for a refused callback, a stray one and a failed exchange alike. The actual reason goes
// into the returned error, which the tests check separately.
constexpr std::string_view kFailed = "KelpYard could not complete sign-in. Return to your terminal for details.\n";
constexpr std::string_view kUnreadable = "KelpYard could not read the Supabase sign-in callback.\n";
constexpr std::string_view kBadStart = "KelpYard could not validate the browser sign-in start.\n";

class BrowserLogin : public ::testing::Test {
 protected:
  // Defaults for a sign-in that works: GitHub enabled and a token endpoint that hands out a
  // session. A test that needs another answer registers its own reply for the same path.
  void SetUp() override {
    backend.reply("GET", "/auth/v1/settings", {200, R"({"external":{"github":true,"google":false}})"});
    backend.reply("POST", "/auth/v1/token", {200, session_reply("access-9", "refresh-9")});
  }
  BrowserLoginAttempt prepare(std::string provider = "github") {
    // Port 0 lets the system choose a free port, so tests do not collide; the real number is read
    // back from the listener.
    auto a = prepare_browser_login(config, provider, 0);
    EXPECT_TRUE(a) << a.error().to_string();
    return std::move(*a);
  }

  AccountSandbox sb;
  FakeBackend backend;
  // Members are built in the order they are declared, so config has to stay below backend, whose
  // address it takes.
  config::KelpyardConfig config = AccountSandbox::config_for(backend.url());
};

}  // namespace

TEST_F(BrowserLogin, PrepareProbesTheProviderAndBuildsTheUrls) {
  // The spaces and capitals are there to be normalised: the authorize URL below says
  // provider=github.
  BrowserLoginAttempt a = prepare(" GitHub ");
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/auth/v1/settings");
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].header("apikey"), kt::kTestPublishableKey);
  // Nobody is signed in yet, so the probe carries the publishable key and no bearer token.
  EXPECT_FALSE(reqs[0].header("authorization"));

  const int port = a.listener.port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(a.redirect_uri, "http://127.0.0.1:" + std::to_string(port) + "/auth/callback");
  EXPECT_EQ(a.start_url, "http://127.0.0.1:" + std::to_string(port) + "/auth/start?state=" + a.state);
  // 96 characters lie within the 43 to 128 that PKCE allows for a verifier, and hexadecimal digits
  // need no escaping.
  EXPECT_EQ(a.code_verifier.size(), 96u);
  EXPECT_EQ(a.code_verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.state.size(), 32u);
  // The S256 challenge hashes the verifier's text, not the bytes its hex digits stand for. The
  // 32-byte digest takes 43 base64url characters without padding.
  auto digest = crypto::sha256(a.code_verifier).value();
  std::string challenge = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32));
  EXPECT_EQ(challenge.size(), 43u);
  // The redirect address is itself a query value, so its colons and slashes are percent-encoded.
  // The state is not in this URL; it travels in the start URL and the cookie.
  EXPECT_EQ(a.authorize_url, backend.url() + "/auth/v1/authorize?provider=github&redirect_to=http%3A%2F%2F127.0.0.1%3A" +
                                 std::to_string(port) + "%2Fauth%2Fcallback&code_challenge=" + challenge +
                                 "&code_challenge_method=S256");
}

TEST_F(BrowserLogin, DisabledProvidersAndBusyPort) {
  auto github_off = FakeBackend();
  github_off.reply("GET", "/auth/v1/settings", {200, R"({"external":{"github":false}})"});
  auto r = prepare_browser_login(AccountSandbox::config_for(github_off.url()), "github", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "GitHub sign-in is not enabled for this KelpYard backend; use `kelpyard auth login --email "
            "you@example.com` or press L to continue locally");
  // The settings do not mention gitlab at all, and a provider that is not listed counts as
  // disabled. The name is shown as typed and the hint has no local option, unlike GitHub's.
  r = prepare_browser_login(config, "gitlab", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "gitlab sign-in is not enabled for this KelpYard backend; use `kelpyard auth login --email "
            "you@example.com` instead");
  // One character is below the minimum of two, so the name itself is refused and the settings are
  // not what decides.
  r = prepare_browser_login(config, "x", 0);
  EXPECT_EQ(r.error().message(), "provider must be 2-64 lowercase letters, numbers, underscores, or dashes");

  // Stays alive through the next call, keeping its port occupied.
  BrowserLoginAttempt held = prepare();
  r = prepare_browser_login(config, "github", held.listener.port());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser callback port " + std::to_string(held.listener.port()) +
                                     " is already in use; close the other process and press Enter to retry");

  // Takes the place of the fixture's reply. The status and the body both end up in the message.
  backend.reply("GET", "/auth/v1/settings", {500, "boom"});
  r = prepare_browser_login(config, "github", 0);
  EXPECT_EQ(r.error().message(), "check Supabase auth providers failed with HTTP 500 Internal Server Error: boom");

  auto no_key = config;
  no_key.supabase_publishable_key = "";
  EXPECT_EQ(prepare_browser_login(no_key, "github", 0).error().message(),
            "Supabase auth needs supabase_url and KELPYARD_SUPABASE_PUBLISHABLE_KEY set");
}

TEST_F(BrowserLogin, TheBrowserRoadSignsIn) {
  BrowserLoginAttempt a = prepare();
  const int port = a.listener.port();
  // Copied now because the lambda below moves the attempt away on another thread; reading it after
  // that would race with the move.
  const std::string state = a.state, verifier = a.code_verifier, authorize = a.authorize_url;
  // The async policy forces a real thread; a deferred call would not start before get() and the
  // requests below would find nobody answering. Since done is declared after a, it is destroyed
  // first, and its destructor waits for the thread, so an early return from a failed assertion
  // does not leave the lambda with a dangling reference.
  auto done = std::async(std::launch::async, [&a] { return complete_browser_login(std::move(a), 60); });

  // Requests that are not part of the road get the "could not read" page.
  for (std::string target : {"/favicon.ico", "/auth/start", "/auth/callback?state=x"}) {
    auto other = browser_get(port, target);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status_line(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(other->body(), kUnreadable);
  }
  // The path and the code would do for a callback, so it is the method that gets this refused.
  auto post = browser_send(port, {"POST /auth/callback?code=x HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(post->body(), kUnreadable);
  // A start request with the wrong state has its own page, and the wait goes on as it does after
  // the other bad requests.
  auto stale = browser_get(port, "/auth/start?state=0123");
  EXPECT_EQ(stale->body(), kBadStart);

  auto start = browser_get(port, "/auth/start?state=" + state);
  ASSERT_TRUE(start);
  // The cookie ties the callback to the browser that opened the start page. Its path limits it to
  // the callback, HttpOnly keeps it from scripts, and SameSite=Lax still lets it come along when
  // the provider's site redirects back, which Strict would not.
  EXPECT_EQ(start->raw, "HTTP/1.1 302 Found\r\nLocation: " + authorize + "\r\nSet-Cookie: kelpyard_oauth_state=" + state +
                            "; HttpOnly; SameSite=Lax; Path=/auth/callback; Max-Age=300\r\nCache-Control: no-store\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");

  // The callback arrives in two pieces, its cookie in the second.
  auto callback = browser_send(port, {"GET /auth/callback?code=+code-1+&state=ignored HTTP/1.1\r\nHost: x\r\n",
                                      "Cookie: kelpyard_oauth_state=" + state + "\r\n\r\n"});
  ASSERT_TRUE(callback);
  // An empty value with Max-Age=0 makes the browser drop the state cookie. The sign-in succeeded
  // although the query said state=ignored, so the cookie's state is the one that counts.
  EXPECT_EQ(callback->raw, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(kDone.size()) +
                               "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nSet-Cookie: "
                               "kelpyard_oauth_state=; HttpOnly; SameSite=Lax; Path=/auth/callback; Max-Age=0\r\n"
                               "Connection: close\r\n\r\n" +
                               std::string(kDone));
  // Waits for the thread to finish, so the stored session and the backend's request list are
  // complete when they are read below.
  auto session = done.get();
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->access_token, "access-9");
  // The outer dereference opens the Result and the inner one the optional session: what was stored
  // must equal what was returned.
  EXPECT_EQ(**load_session(), *session);

  auto exchange = backend.requests_to("/auth/v1/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].method, "POST");
  EXPECT_EQ(exchange[0].query, "grant_type=pkce");
  // The plus signs decode to spaces and stay in the code: it is passed on exactly as received,
  // although a code of nothing but spaces is refused elsewhere.
  EXPECT_EQ(exchange[0].body, "{\"auth_code\":\" code-1 \",\"code_verifier\":\"" + verifier + "\"}");
  EXPECT_EQ(exchange[0].header("apikey"), kt::kTestPublishableKey);
  // The listener is gone with the attempt.
  EXPECT_FALSE(browser_get(port, "/auth/start?state=" + state));
}

TEST_F(BrowserLogin, CallbackFailures) {
  struct Case {
    std::string name;
    bool visit_start;
    std::optional<std::string> cookie;  // overrides the start page's cookie
    std::string query;
    std::string message;
  };
  // An error beats a code in the same callback. Its description is decoded and trimmed, and left
  // out when blank, while the error word keeps its spaces: " x " after "failed: " gives the double
  // space in the second message.
  for (const Case& c : std::vector<Case>{
           {"error wins", true, std::nullopt, "error=access_denied&error_description=+User+denied+&code=abc",
            "Supabase browser sign-in failed: access_denied: User denied"},
           {"blank description", true, std::nullopt, "error=%20x%20&error_description=+++",
            "Supabase browser sign-in failed:  x "},
           {"blank code", true, std::nullopt, "code=+++", "Supabase browser callback did not include an auth code"},
       }) {
    BrowserLoginAttempt a = prepare();
    const int port = a.listener.port();
    const std::string start_url = a.start_url;
    auto done = std::async(std::launch::async, [&a] { return complete_browser_login(std::move(a), 60); });
    std::optional<kt::BrowserReply> reply;
    if (c.visit_start && !c.cookie) {
      // Goes through the start page first, so the callback carries the cookie. Without it the
      // callback would count as a stray one and the thread would wait until its limit.
      reply = browser_sign_in(start_url, c.query).callback;
    } else {
      if (c.visit_start) (void)browser_get(port, local_target(start_url).second);
      reply = browser_get(port, "/auth/callback?" + c.query, c.cookie);
    }
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status_line(), "HTTP/1.1 400 Bad Request") << c.name;
    EXPECT_EQ(reply->body(), kFailed) << c.name;
    auto r = done.get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // None of the failures may reach the token endpoint or leave a session behind.
  EXPECT_TRUE(backend.requests_to("/auth/v1/token").empty());
  EXPECT_FALSE(*load_session());
}

// Only the browser with this sign-in's cookie can end it: a callback without
// the cookie or with another state (a code or a refusal alike, from another
// local process or a web page) gets the error page and the wait goes on.
TEST_F(BrowserLogin, StrayCallbacksCannotEndTheSignIn) {
  BrowserLoginAttempt a = prepare();
  const int port = a.listener.port();
  const std::string start_url = a.start_url;
  auto done = std::async(std::launch::async, [&a] { return complete_browser_login(std::move(a), 60); });
  struct Stray {
    std::string query;
    std::optional<std::string> cookie;
  };
  // A code and a refusal, each once without a cookie and once with a foreign state.
  for (const Stray& stray : {Stray{"code=abc", std::nullopt}, Stray{"code=abc", std::string("feedbeef")},
                             Stray{"error=access_denied", std::nullopt},
                             Stray{"error=access_denied", std::string("feedbeef")}}) {
    auto reply = browser_get(port, "/auth/callback?" + stray.query, stray.cookie);
    ASSERT_TRUE(reply) << stray.query;
    EXPECT_EQ(reply->status_line(), "HTTP/1.1 400 Bad Request") << stray.query;
    EXPECT_EQ(reply->body(), kFailed) << stray.query;
  }
  // A zero wait only asks whether the thread has finished; a timeout means it is still waiting for
  // the real callback.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  auto run = browser_sign_in(start_url, "code=abc");
  ASSERT_TRUE(run.callback);
  EXPECT_EQ(run.callback->body(), kDone);
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().to_string();
  // Exactly one exchange, so the stray codes were not sent to the backend.
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u);
}

// Connections that send nothing (a browser's speculative pre-connection) or
// half a request do not hold the redirect back.
TEST_F(BrowserLogin, IdleConnectionsDoNotBlockTheRedirect) {
  BrowserLoginAttempt a = prepare();
  const int port = a.listener.port();
  const std::string start_url = a.start_url;
  auto done = std::async(std::launch::async, [&a] { return complete_browser_login(std::move(a), 60); });
  std::vector<files::Fd> idle;
  // Two connections stay silent and the third stops inside a header, without the blank line that
  // ends a request. A server that read one connection to its end before taking the next would be
  // stuck on them.
  for (std::string sent : {"", "", "GET /auth/callback?code=x HTTP/1.1\r\nHo"}) {
    files::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    (void)::send(fd.get(), sent.data(), sent.size(), MSG_NOSIGNAL);
    // Kept in the vector so that the connections stay open during the real sign-in; closing them
    // would let the server move on and the test would prove nothing.
    idle.push_back(std::move(fd));
  }
  auto run = browser_sign_in(start_url, "code=abc");
  ASSERT_TRUE(run.callback);
  EXPECT_EQ(run.callback->body(), kDone);
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().to_string();
}

// The sidecar leaves the sign-in screen: the wait ends at once and the port is
// free for the next attempt.
TEST_F(BrowserLogin, StopSignalEndsTheWaitAndFreesThePort) {
  auto stop = callback::StopSignal::make();
  ASSERT_TRUE(stop);
  BrowserLoginAttempt a = prepare();
  const uint16_t port = a.listener.port();
  // The lambda holds its own copy of the signal, so it outlives the wait that uses the raw
  // pointer. stop() may run before the thread has begun to wait, and the result must be the same
  // either way.
  auto done = std::async(std::launch::async,
                         [&a, s = *stop] { return complete_browser_login(std::move(a), 60, s.get()); });
  (*stop)->stop();
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser sign-in was stopped");
  // Asks for the very port the stopped attempt had, as soon as its call has returned, so the
  // listener must be closed by then.
  auto again = prepare_browser_login(config, "github", port);
  EXPECT_TRUE(again) << again.error().to_string();
}

TEST_F(BrowserLogin, RefusedExchangeAnswersTheBrowserAndStoresNothing) {
  // Replaces the fixture's token reply. The browser sees only the general page; the status and
  // body go into the error.
  backend.reply("POST", "/auth/v1/token", {401, "{\"msg\":\"bad code\"}"});
  BrowserLoginAttempt a = prepare();
  const std::string start_url = a.start_url;
  auto done = std::async(std::launch::async, [&a] { return complete_browser_login(std::move(a), 60); });
  auto run = browser_sign_in(start_url, "code=abc");
  EXPECT_EQ(run.callback->body(), kFailed);
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "exchange Supabase auth code failed with HTTP 401 Unauthorized: {\"msg\":\"bad code\"}");
  EXPECT_FALSE(*load_session());
}

// A browser's connection that cannot be taken while no other is open ends
// the sign-in in its own words, and no session is stored.
TEST_F(BrowserLogin, ACallbackThatCannotBeTakenEndsTheSignIn) {
  BrowserLoginAttempt a = prepare();
  // Connects before anything accepts: the listener has been open since prepare, so the connection
  // waits in its queue.
  const int client = kt::browser_connect(a.listener.port());
  ASSERT_GE(client, 0);
  // The lambda confines the shortage of descriptors to the call under test, so the checks after it
  // can open files again. It returns a value, which rules out ASSERT inside it; hence EXPECT.
  Result<SupabaseAuthSession> r = [&] {
    kt::NoFreeDescriptors exhausted;
    EXPECT_TRUE(exhausted.active());
    return complete_browser_login(std::move(a), 60);
  }();
  ::close(client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to accept browser sign-in callback");
  // Looks for the file itself, so even an empty or unreadable session file would fail.
  EXPECT_FALSE(std::filesystem::exists(sb.session_file()));
}

TEST_F(BrowserLogin, TimesOut) {
  // A limit of 0 runs out without a single connection being made.
  auto r = complete_browser_login(prepare(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timed out waiting for Supabase browser sign-in callback");

  // A steady stream of stray requests does not keep the wait alive: the
  // deadline is looked at on every pass.
  BrowserLoginAttempt a = prepare();
  const int port = a.listener.port();
  // The loop below ends only when this call returns, so if stray requests could extend the wait
  // the test would hang instead of failing an expectation.
  auto done = std::async(std::launch::async, [&a] { return complete_browser_login(std::move(a), 1); });
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) (void)browser_get(port, "/favicon.ico");
  EXPECT_EQ(done.get().error().message(), "timed out waiting for Supabase browser sign-in callback");
}

TEST(BrowserOpener, LaunchFailures) {
  kt::TempDir bin;
  // PATH holds nothing but an empty directory, so the opener cannot be found and no real browser
  // starts.
  kt::ScopedEnv path("PATH", bin.path.string());
  auto missing = open_browser("http://127.0.0.1:1/auth/start?state=x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to launch " + std::string(browser_opener()));
  auto script = bin.path / std::string(browser_opener());
  {
    // The temporary stream is closed at the end of the statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  }
  // A newly written file is not executable, so the permission has to be added before the launch.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto failed = open_browser("http://127.0.0.1:1/");
  ASSERT_FALSE(failed);
  // The script prints nothing, so the message ends after the status, with no reason attached.
  EXPECT_EQ(failed.error().message(), std::string(browser_opener()) + " exited with status exit status: 3");
}

TEST(BrowserOpener, LongFailureReasonIsCutBetweenWholeCharacters) {
  kt::TempDir bin;
  kt::ScopedEnv path("PATH", bin.path.string());
  auto repeat = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string line;      // what the opener prints on standard error
    std::string expected;  // the reason the failure carries
  };
  // The reason is limited to 200 bytes plus the dots. For the last line, one byte and 99 two-byte
  // characters make 199; the hundredth would end at byte 201, so it is dropped whole.
  const Case cases[] = {
      {repeat("x", 300), repeat("x", 200) + "..."},
      // Three bytes each: 200 bytes end inside the 67th character.
      {repeat("\u20ac", 100), repeat("\u20ac", 66) + "..."},
      {"a" + repeat("\u00e9", 150), "a" + repeat("\u00e9", 99) + "..."},
  };
  auto script = bin.path / std::string(browser_opener());
  for (const Case& c : cases) {
    {
      // Each round overwrites the script. The line sits in single quotes, which works because no
      // case contains one, and the newline printf adds is not part of the expected reason.
      std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' '" << c.line << "' >&2\nexit 1\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto failed = open_browser("http://127.0.0.1:1/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), std::string(browser_opener()) + " exited with status exit status: 1: " + c.expected)
        << c.line;
  }
}
