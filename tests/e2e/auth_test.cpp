// `kelpyard auth` run as a user would, against a fake backend on 127.0.0.1:
// e-mail code sign-in, browser sign-in with the test acting as the browser
// (the opener on PATH is a stub that hands the URL over), the username,
// whoami and logout. No token ever reaches an output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_server.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

class AuthCli : public ::testing::Test {
 protected:
  AuthCli() {
    sb.env["KELPYARD_SUPABASE_URL"] = backend.url();
    sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
    backend.reply("GET", "/auth/v1/settings", {200, R"({"external":{"github":true}})"});
    backend.reply("POST", "/auth/v1/otp", {200, "{}"});
    backend.reply("POST", "/auth/v1/verify", {200, session_reply("tok-access-1", "tok-refresh-1")});
    backend.reply("POST", "/auth/v1/token", {200, session_reply("tok-access-2", "tok-refresh-2")});
    backend.reply("POST", "/rest/v1/kelpyard_profiles", {201, ""});
    backend.reply("POST", "/auth/v1/logout", {204, ""});
  }
  RunResult run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    RunResult r = run_kelpyard(sb, args, input);
    for (std::string_view secret : {"tok-access-1", "tok-refresh-1", "tok-access-2", "tok-refresh-2"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    return r;
  }
  fs::path session() const { return sb.data_dir / "supabase-session.json"; }
  fs::path profile() const { return sb.data_dir / "supabase-profile.json"; }

  Sandbox sb;
  FakeBackend backend;
};

TEST_F(AuthCli, EmailCodeUsernameWhoamiLogout) {
  auto login = run({"auth", "login", "--email", "ada@example.com", "--otp", "654321"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Sent Supabase login code to ada@example.com\nSigned in to Supabase as ada@example.com\n"
                       "Session: " + session().string() + "\nNext: kelpyard auth username <your_name>\n");
  EXPECT_EQ(login.err, "");

  auto name = run({"auth", "username", "Ada_L"});
  ASSERT_EQ(name.status, 0) << name.err;
  EXPECT_EQ(name.out, "Username: ada_l\nProfile: " + profile().string() + "\n");

  auto who = run({"auth", "whoami"});
  EXPECT_EQ(who.out, "ada@example.com (signed in)\nUsername: ada_l\nSupabase: " + backend.url() + "\n");
  auto json = run({"auth", "profile", "--json"});
  EXPECT_EQ(json.out, "{\"authenticated\":true,\"email\":\"ada@example.com\",\"supabase_url\":\"" + backend.url() +
                          "\",\"user_id\":\"user-1\",\"username\":\"ada_l\"}\n");

  auto out = run({"auth", "logout"});
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "Signed out of Supabase locally\n");
  EXPECT_FALSE(fs::exists(session()));
  EXPECT_FALSE(fs::exists(profile()));
  // Signed out, the same keys as signed in.
  EXPECT_EQ(run({"auth", "whoami", "--json"}).out,
            "{\"authenticated\":false,\"email\":null,\"expires_at_unix\":null,\"status\":\"signed_out\","
            "\"supabase_url\":null,\"user_id\":null,\"username\":null}\n");

  std::vector<std::string> paths;
  for (const auto& r : backend.requests()) paths.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /auth/v1/otp", "POST /auth/v1/verify",
                                             "POST /rest/v1/kelpyard_profiles?on_conflict=user_id",
                                             "POST /auth/v1/logout?scope=local"}));
}

// The backend's answer names the account: the text forms show it with its
// control characters replaced, the JSON form carries it exactly, escaped.
TEST_F(AuthCli, ControlCharactersFromTheBackendNeverReachTheTerminal) {
  backend.reply("POST", "/auth/v1/verify",
                {200, session_reply("tok-access-1", "tok-refresh-1",
                                    R"("expires_in":3600,"user":{"id":"user-1","email":"ada\u001b]0;pwned\u0007)"
                                    R"(\u009b2J\u007f@example.com"})")});
  auto login = run({"auth", "login", "--email", "ada@example.com", "--otp", "654321"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_NE(login.out.find("Signed in to Supabase as ada?]0;pwned??2J?@example.com\n"), std::string::npos) << login.out;
  auto who = run({"auth", "whoami"});
  EXPECT_EQ(who.out.substr(0, who.out.find('\n')), "ada?]0;pwned??2J?@example.com (signed in)");
  auto json = run({"auth", "whoami", "--json"});
  auto parsed = json::parse(json.out);
  ASSERT_TRUE(parsed.has_value()) << json.out;
  EXPECT_EQ((*parsed)["email"].get<std::string>(), "ada\x1b]0;pwned\x07\xc2\x9b" "2J\x7f@example.com");
}

// The code typed at the prompt is read from standard input, after the prompt
// has been shown.
TEST_F(AuthCli, EmailCodeTypedAtThePrompt) {
  auto login = run({"auth", "login", "--email", "ada@example.com"}, std::string(" 654321 \n"));
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Sent Supabase login code to ada@example.com\nEnter Supabase email code: "
                       "Signed in to Supabase as ada@example.com\nSession: " + session().string() +
                       "\nNext: kelpyard auth username <your_name>\n");
  std::string verified;
  for (const auto& r : backend.requests())
    if (r.path == "/auth/v1/verify") verified = r.body;
  EXPECT_NE(verified.find("\"token\":\"654321\""), std::string::npos) << verified;

  auto empty = run({"auth", "login", "--email", "ada@example.com"}, std::string());
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: OTP code is required\n");
}

TEST_F(AuthCli, ErrorsReachStandardError) {
  auto bad = run({"auth", "username", "x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: username must be 3-24 lowercase letters, numbers, or underscores\n");
  sb.env["KELPYARD_SUPABASE_URL"] = "http://localhost.example.net";
  auto url = run({"auth", "login", "--email", "a@b"});
  EXPECT_EQ(url.status, 1);
  EXPECT_EQ(url.err, "Error: supabase_url must start with https:// or http://localhost\n");
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(AuthCli, BrowserSignInThroughTheOpener) {
  // The opener stub hands the start URL to the test, which plays the browser.
  const fs::path handed = sb.root / "opened-url";
  sb.write_script("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");
  sb.write_script("open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");
  auto done = std::async(std::launch::async, [&] {
    return run_kelpyard(sb, {"auth", "browser-login", "--port", "0", "--username", "Grace_H", "--timeout-seconds", "60"});
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(handed) && fs::file_size(handed) > 0; }));
  const std::string start_url = read_file(handed);
  auto browser = browser_sign_in(start_url, "code=the-code");
  ASSERT_TRUE(browser.start && browser.callback);
  EXPECT_EQ(browser.start->status_line(), "HTTP/1.1 302 Found");
  EXPECT_EQ(browser.callback->status_line(), "HTTP/1.1 200 OK");
  RunResult r = done.get();
  ASSERT_EQ(r.status, 0) << r.err;
  auto [port, target] = local_target(start_url);
  EXPECT_EQ(r.out, "Opening Supabase github sign-in...\n" + start_url + "\nWaiting for browser callback on http://127.0.0.1:" +
                       std::to_string(port) + "/auth/callback\nSigned in to Supabase as ada@example.com\nSession: " +
                       session().string() + "\nUsername: grace_h\nProfile: " + profile().string() + "\n");
  for (std::string_view secret : {"tok-access-2", "tok-refresh-2"}) EXPECT_EQ(r.out.find(secret), std::string::npos);
  EXPECT_EQ(backend.requests_to("/rest/v1/kelpyard_profiles").at(0).header("authorization"), "Bearer tok-access-2");
}

TEST_F(AuthCli, BrowserSignInWithoutAnOpener) {
  sb.write_script("xdg-open", "#!/bin/sh\nexit 4\n");
  sb.write_script("open", "#!/bin/sh\nexit 4\n");
  auto r = run({"auth", "browser-login", "--port", "0", "--timeout-seconds", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nCould not open a browser automatically: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" exited with status exit status: 4\nOpen the URL above to continue.\nWaiting for browser callback on"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "Error: timed out waiting for Supabase browser sign-in callback\n");
}

// A session file for `url` whose access token expired long ago, so the next
// command refreshes it first.
void write_expired_session(const fs::path& file, const std::string& url) {
  auth::SupabaseAuthSession s = AccountSandbox::session_for(url, -7200);
  s.access_token = "tok-access-1";
  s.refresh_token = "tok-refresh-1";
  fs::create_directories(file.parent_path());
  write_file(file, auth::session_document(s));
}

// Plain http goes only to localhost itself: an address that names localhost
// before user info reaches another host, and is refused before anything is
// sent (the fake listens on that other host, 127.0.0.1, and hears nothing).
TEST_F(AuthCli, PlainHttpOnlyForTheRealLocalHost) {
  FakeServer elsewhere;
  std::atomic<int> reached{0};
  elsewhere.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.status = 200;
    res.set_content("{}", "application/json");
  });
  elsewhere.start();
  const std::string port = std::to_string(elsewhere.port());
  for (const std::string& url : {"http://localhost:1@127.0.0.1:" + port, "http://localhost@127.0.0.1:" + port,
                                 "http://localhost:" + port + "@127.0.0.1:" + port + "/",
                                 "http://localhost%40127.0.0.1:" + port, "http://127.0.0.1:" + port,
                                 "http://localhost:" + port + "\\@127.0.0.1:" + port}) {
    SCOPED_TRACE(url);
    sb.env["KELPYARD_SUPABASE_URL"] = url;
    auto r = run({"auth", "login", "--email", "ada@example.com", "--otp", "654321"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: supabase_url must start with https:// or http://localhost\n");
  }
  EXPECT_EQ(reached.load(), 0);
  EXPECT_TRUE(backend.requests().empty());
}

// Every refusal quotes what the server said, and a server may echo the
// request: no token, code, verifier or key the request carried reaches the
// output, on each road that sends one.
TEST_F(AuthCli, RefusalsThatEchoTheRequestShowNoSecret) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> ok;
    bool expired_session;
    bool signed_in;
    int status;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"refresh", {"auth", "profile"}, {}, true, true, 1,
       "Error: signed out: Supabase refused to renew the session; sign in again\n\nCaused by:\n    refresh Supabase "
       "session failed with HTTP 400 Bad Request: "},
      {"otp verify", {"auth", "login", "--email", "ada@example.com", "--otp", "654321"}, {{"/auth/v1/otp", "{}"}}, false,
       false, 1, "Error: verify Supabase email OTP failed with HTTP 400 Bad Request: "},
      {"username", {"auth", "username", "Ada_L"}, {}, false, true, 1, "Error: save Supabase profile failed with HTTP 400 Bad Request: "},
      {"logout", {"auth", "logout"}, {}, false, true, 0,
       "Supabase sign-out failed; removing local session anyway: sign out of Supabase failed with HTTP 400 Bad Request: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoBackend echo(c.ok);
    sb.env["KELPYARD_SUPABASE_URL"] = echo.url();
    sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = "sb_publishable_planted_key_9f3";
    std::error_code ec;
    fs::remove(session(), ec);
    if (c.expired_session) {
      write_expired_session(session(), echo.url());
    } else if (c.signed_in) {
      auth::SupabaseAuthSession s = AccountSandbox::session_for(echo.url());
      s.access_token = "tok-access-1";
      s.refresh_token = "tok-refresh-1";
      write_file(session(), auth::session_document(s));
    }
    RunResult r = run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.starts_with(c.error_start)) << r.err;
    EXPECT_NE(r.err.find("[redacted]"), std::string::npos) << r.err;  // the echo did come back
    for (std::string_view secret : {"tok-access-1", "tok-refresh-1", "654321", "sb_publishable_planted_key_9f3"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
  }
}

// The code and the PKCE verifier of a browser sign-in, echoed by a refused
// exchange, stay out of the output too.
TEST_F(AuthCli, ARefusedBrowserExchangeShowsNoCodeOrVerifier) {
  EchoBackend echo(std::map<std::string, std::string>{{"/auth/v1/settings", R"({"external":{"github":true}})"}});
  sb.env["KELPYARD_SUPABASE_URL"] = echo.url();
  const fs::path handed = sb.root / "opened-url";
  sb.write_script("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");
  sb.write_script("open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");
  auto done = std::async(std::launch::async, [&] {
    return run_kelpyard(sb, {"auth", "browser-login", "--port", "0", "--timeout-seconds", "60"});
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(handed) && fs::file_size(handed) > 0; }));
  browser_sign_in(read_file(handed), "code=planted-auth-code-77");
  RunResult r = done.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: exchange Supabase auth code failed with HTTP 400 Bad Request: ")) << r.err;
  std::string verifier;
  for (const std::string& body : echo.bodies())
    if (auto doc = json::parse(body); doc && doc->is_object() && doc->contains("code_verifier"))
      verifier = (*doc)["code_verifier"].get<std::string>();
  ASSERT_FALSE(verifier.empty());
  for (const std::string& secret : {std::string("planted-auth-code-77"), verifier}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

// Refresh tokens are single-use: of many processes that find the session
// expired at once, exactly one refreshes and the others use its result.
TEST_F(AuthCli, ConcurrentRefreshAcrossProcessesSpendsTheTokenOnce) {
  backend.reply_sequence("POST", "/auth/v1/token",
                         {{200, session_reply("tok-access-2", "tok-refresh-2")},
                          {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})"}});
  write_expired_session(session(), backend.url());
  constexpr int kProcesses = 40;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kProcesses; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return run_kelpyard(sb, {"auth", "profile", "--json"}); }));
  int failed = 0;
  for (auto& f : runs) {
    RunResult r = f.get();
    if (r.status != 0) ++failed;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"authenticated\":true"), std::string::npos) << r.out;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u);
  auto stored = json::parse(read_file(session()));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["refresh_token"].get<std::string>(), "tok-refresh-2");
}

// A backend whose refresh answers only once released: the process that
// refreshes is held in the middle of its exchange, holding the session's lock.
class HeldRefreshBackend {
 public:
  HeldRefreshBackend() {
    server_.server().Post("/auth/v1/token", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      arrived_ = true;
      cv_.wait(lock, [this] { return released_; });
      res.set_content(session_reply("tok-access-2", "tok-refresh-2"), "application/json");
    });
    server_.server().Post("/auth/v1/otp", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    server_.server().Post("/auth/v1/verify", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(session_reply("tok-access-9", "tok-refresh-9"), "application/json");
    });
    server_.start();
  }
  ~HeldRefreshBackend() { release(); }
  bool arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::string url() const { return "http://localhost:" + std::to_string(server_.port()); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
  FakeServer server_;  // last: stopped before the state its handlers use goes away
};

// Whether some process waits for an flock on the file (the kernel lists the
// waiters in /proc/locks, marked "->", with the file's device and inode).
bool someone_waits_for_lock(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A sign-out or a new sign-in made while another process refreshes the old
// session stands: the refresh, once it ends, does not write the old session
// back over it.
TEST(AuthCliRace, RefreshUnderWayNeverUndoesASignOutOrANewSignIn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> access_after;  // nullopt: no session file
  };
  const Case cases[] = {
      {"sign-out", {"auth", "logout", "--local-only"}, std::nullopt},
      {"new sign-in", {"auth", "login", "--email", "new@example.com", "--otp", "123456"}, "tok-access-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    HeldRefreshBackend backend;
    sb.env["KELPYARD_SUPABASE_URL"] = backend.url();
    sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
    const fs::path session = sb.data_dir / "supabase-session.json";
    write_expired_session(session, backend.url());

    auto refreshing = std::async(std::launch::async, [&] { return run_kelpyard(sb, {"auth", "whoami"}); });
    ASSERT_TRUE(wait_until([&] { return backend.arrived(); }));
    auto other = std::async(std::launch::async, [&] { return run_kelpyard(sb, c.args); });
    // The other command either ends on its own or waits for the refresh.
    fs::path lock = session;
    lock += ".lock";
    ASSERT_TRUE(wait_until([&] {
      return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready || someone_waits_for_lock(lock);
    }));
    backend.release();
    RunResult refreshed = refreshing.get();
    RunResult done = other.get();
    EXPECT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_EQ(done.status, 0) << done.err;
    if (!c.access_after) {
      EXPECT_FALSE(fs::exists(session));
    } else {
      auto stored = json::parse(read_file(session));
      ASSERT_TRUE(stored);
      EXPECT_EQ((*stored)["access_token"].get<std::string>(), *c.access_after);
    }
  }
}

// A configuration that is there but cannot be read (a FIFO, a folder, a link
// to an endless device, a file far past the read limit) is an error for the
// account's reports, with the same reason `config show` gives, never a
// report made from the defaults.
TEST_F(AuthCli, AnUnreadableConfigurationIsAnErrorNotTheDefaults) {
  write_expired_session(session(), backend.url());
  const fs::path config = sb.data_dir / "config.toml";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  for (const Case& c : std::vector<Case>{
           {"fifo", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }},
           {"folder", [&] { fs::create_directory(config); }},
           {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", config); }},
           {"2 GB sparse file",
            [&] {
              { std::ofstream(config) << "telemetry_mode = \"local\"\n"; }
              fs::resize_file(config, 2ull << 30);
            }}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(config, ec);
    c.plant();
    const RunResult shown = run({"config", "show"});
    ASSERT_EQ(shown.status, 1);
    const std::string reason = shown.err.substr(0, shown.err.find('\n'));
    EXPECT_TRUE(reason.starts_with("Error: failed to read " + config.string())) << shown.err;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"auth", "profile"}, {"auth", "profile", "--json"}, {"auth", "whoami"}, {"auth", "whoami", "--json"}}) {
      SCOPED_TRACE(args.back());
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.err, shown.err);
      EXPECT_EQ(r.out.find("Not signed in"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("expired"), std::string::npos) << r.out;
    }
  }
  fs::remove_all(config);
  EXPECT_TRUE(backend.requests_to("/auth/v1/token").empty());
}

// A refresh the backend refuses as an invalid grant is not asked again: the
// session ends (the file goes), the reason is said once, and the next
// commands find the user signed out without another request.
TEST_F(AuthCli, ARefreshRefusedAsAnInvalidGrantSignsOut) {
  backend.reply("POST", "/auth/v1/token",
                {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Revoked"})"});
  write_expired_session(session(), backend.url());
  const RunResult first = run({"auth", "profile"});
  EXPECT_EQ(first.status, 1);
  EXPECT_TRUE(first.err.starts_with("Error: signed out: Supabase refused to renew the session; sign in again\n\n"
                                    "Caused by:\n    refresh Supabase session failed with HTTP 400 Bad Request: "))
      << first.err;
  EXPECT_FALSE(fs::exists(session()));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"auth", "profile"}, {"auth", "whoami"}, {"auth", "profile"}}) {
    const RunResult again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Not signed in. Run `kelpyard auth browser-login`.\n");
    EXPECT_EQ(again.err, "");
  }
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u);

  // whoami, which reports an expired session rather than failing, says the
  // reason once too.
  write_expired_session(session(), backend.url());
  const RunResult who = run({"auth", "whoami"});
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.err, "signed out: Supabase refused to renew the session; sign in again\n");
  EXPECT_EQ(who.out, "Not signed in. Run `kelpyard auth browser-login`.\n");
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 2u);
}

// Another process holding the session's lock (a stopped `kelpyard auth …`)
// is waited for only so long: each command then fails naming the lock, and
// the session is as it was.
TEST_F(AuthCli, ALockHeldByAnotherProcessIsWaitedForOnlySoLong) {
  write_expired_session(session(), backend.url());
  const std::string before = read_file(session());
  fs::path lock = session();
  lock += ".lock";
  // This test's own process holds it: flock locks of two processes conflict.
  files::Fd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  std::vector<std::future<RunResult>> runs;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"auth", "logout", "--local-only"}, {"auth", "profile"}})
    runs.push_back(std::async(std::launch::async, [this, args] { return run(args); }));
  for (auto& f : runs) {
    const RunResult r = f.get();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "Error: failed to lock " + lock.string() + "\n\nCaused by:\n    still held by another process after 30 s\n");
  }
  EXPECT_EQ(read_file(session()), before);
  EXPECT_TRUE(backend.requests_to("/auth/v1/token").empty());
}

}  // namespace
}  // namespace kelpyard::testing
