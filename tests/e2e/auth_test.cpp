// `kelpyard auth` run as a user would, against a fake backend on 127.0.0.1:
// e-mail code sign-in, browser sign-in with the test acting as the browser
// (the opener on PATH is a stub that hands the URL over), the username,
// whoami and logout. No token ever reaches an output.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/json.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"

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

}  // namespace
}  // namespace kelpyard::testing
