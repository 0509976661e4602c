// `kelpyard lichess status|logout|login`, run as a user would, each in a private
// data directory. The login's callback listener is reached over a real socket
// by the test, acting as the browser; the built-in service is never contacted
// (those runs end before the token exchange; the whole login runs the test
// executable against a fake service).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "base/process.h"
#include "support/loopback_port.h"
#include "support/cli_harness.h"
#include "support/fake_browser.h"
#include "support/fake_server.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSecret = "lip_E2ESECRET77";

std::string browser_send(int port, const std::string& request) {
  auto reply = kelpyard::testing::browser_send(port, {request});
  return reply ? reply->raw : "(connect failed)";
}

const std::string kBadPage =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard could not read the Lichess callback.\n";

class LichessCli : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.env["LICHESS_TOKEN"] = std::nullopt;
    sb.env["KELPYARD_LICHESS_TOKEN_ENV"] = std::nullopt;
  }
  fs::path token_file() const { return sb.data_dir / "lichess_token"; }
  RunResult run(const std::vector<std::string>& args) { return run_kelpyard(sb, args); }

  // Runs `kelpyard lichess login ...` in the background with its output in
  // files and its process id in `pid_file`, and waits until it listens; fills
  // `port` and `url`.
  void start_login(const std::vector<std::string>& args, const fs::path& bin = kelpyard_bin()) {
    std::string cmd = "echo $$ >" + process::shell_quote(pid_file().string()) + "; exec " +
                      process::shell_quote(bin.string()) + " lichess login";
    for (const auto& a : args) cmd += " " + process::shell_quote(a);
    cmd += " >" + process::shell_quote(out_file().string()) + " 2>" + process::shell_quote(err_file().string());
    login = std::thread([this, cmd] {
      login_result = run_in_sandbox(sb, {"sh", "-c", cmd});
      login_ended = true;
    });
    ASSERT_TRUE(wait_until([&] { return read_file(out_file()).find("Waiting for Lichess callback on") != std::string::npos; }))
        << read_file(out_file()) << read_file(err_file());
    std::smatch m;
    std::string text = read_file(out_file());
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Waiting for Lichess callback on http://127\.0\.0\.1:(\d+)/lichess/callback)")));
    port = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Opening Lichess login for Board API access\.\.\.\n(\S+)\n)")));
    url = m[1];
    ASSERT_TRUE(std::regex_search(url, m, std::regex(R"([?&]state=([0-9a-f]+))")));
    state = m[1];
  }
  void finish_login() {
    if (login.joinable()) login.join();
  }
  void TearDown() override { finish_login(); }

  fs::path out_file() const { return sb.root / "login.out"; }
  fs::path err_file() const { return sb.root / "login.err"; }
  fs::path pid_file() const { return sb.root / "login.pid"; }

  Sandbox sb;
  std::thread login;
  RunResult login_result;
  std::atomic<bool> login_ended{false};
  int port = 0;
  std::string url;
  std::string state;
};

TEST_F(LichessCli, StatusAndLogout) {
  RunResult r = run({"lichess", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Lichess login: not connected\nRun `kelpyard lichess login` to connect.\n");

  sb.env["LICHESS_TOKEN"] = kSecret;
  r = run({"lichess", "status"});
  EXPECT_EQ(r.out, "Lichess login: using LICHESS_TOKEN from the environment\n");

  write_file(token_file(), std::string(kSecret) + "\n");
  r = run({"lichess", "status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Lichess login: connected (" + token_file().string() + ")\n");

  EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr(kSecret)));

  r = run({"lichess", "logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Removed Lichess login: " + token_file().string() + "\n");
  EXPECT_FALSE(fs::exists(token_file()));
  r = run({"lichess", "logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No Lichess login was stored.\n");
  // Logout leaves the environment's token alone.
  EXPECT_EQ(run({"lichess", "status"}).out, "Lichess login: using LICHESS_TOKEN from the environment\n");
}

TEST_F(LichessCli, UnreadableTokenFileFailsStatus) {
  fs::create_directories(token_file());
  RunResult r = run({"lichess", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to read " + token_file().string() + "\n"));
  EXPECT_THAT(r.err, HasSubstr("Caused by:"));
}

TEST_F(LichessCli, LoginAnswersTheBrowserAndRefusesAForeignState) {
  write_file(token_file(), "old-token\n");
  start_login({"--no-browser", "--client-id", "my-app"});
  EXPECT_THAT(url, ::testing::MatchesRegex(
                       ".*/oauth\\?response_type=code&client_id=my-app&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                       std::to_string(port) +
                       "%2Flichess%2Fcallback&scope=board%3Aplay&state=[0-9a-f]+&code_challenge=[A-Za-z0-9_-]+&"
                       "code_challenge_method=S256"));

  // Not usable: answered with the error page, and the login keeps waiting.
  EXPECT_EQ(browser_send(port, "POST /lichess/callback?code=c&state=s HTTP/1.1\r\n\r\n"), kBadPage);
  EXPECT_EQ(browser_send(port, "GET /lichess/callback?error=access_denied HTTP/1.1\r\n\r\n"), kBadPage);
  // Usable, but not this login's state: the error page, and the login still
  // waits; no other page or process can end it.
  EXPECT_EQ(browser_send(port, "GET /lichess/callback?code=c&state=0000 HTTP/1.1\r\n\r\n"), kBadPage);
  EXPECT_EQ(browser_send(port, "GET /lichess/callback?error=access_denied&state=0000 HTTP/1.1\r\n\r\n"), kBadPage);
  // The user's own refusal ends it at once.
  EXPECT_THAT(browser_send(port, "GET /lichess/callback?error=access_denied&state=" + state + " HTTP/1.1\r\n\r\n"),
              StartsWith("HTTP/1.1 200 OK\r\n"));
  finish_login();
  EXPECT_EQ(login_result.status, 1);
  EXPECT_EQ(read_file(err_file()),
            "Error: Lichess login was refused in the browser (access_denied); nothing was saved\n");
  EXPECT_EQ(read_file(token_file()), "old-token\n");
  EXPECT_EQ(read_file(out_file()).find("Could not open"), std::string::npos);
}

TEST_F(LichessCli, LoginReportsABrowserThatWillNotOpen) {
  // The platform's opener, replaced by one that records its argument and fails.
  for (std::string name : {"xdg-open", "open"})
    sb.write_script(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (sb.root / "opened").string() + "\"\nexit 4\n");
  start_login({"--port", "0"});
  EXPECT_EQ(read_file(sb.root / "opened"), url + "\n");
  EXPECT_THAT(read_file(out_file()),
              HasSubstr("\nCould not open a browser automatically: browser command exited with status exit status: 4\n"
                        "Open the URL above to continue.\nWaiting for Lichess callback on "));
  browser_send(port, "GET /lichess/callback?error=access_denied&state=" + state + " HTTP/1.1\r\n\r\n");
  finish_login();
  EXPECT_EQ(login_result.status, 1);
}

// The whole login of the executable against a fake service (the test
// executable takes its address from KELPYARD_TEST_LICHESS_BASE_URL): the
// authorization page is the fake's, a browser's idle pre-connection does not
// hold the redirect back, the code is exchanged and the token stored.
TEST_F(LichessCli, LoginAgainstTheServiceItIsPointedAt) {
  FakeServer fake;
  std::mutex mu;
  std::vector<std::string> exchanges;
  fake.server().Post("/api/token", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    exchanges.push_back(req.body);
    res.set_content(std::string(R"({"token_type":"Bearer","access_token":")") + kSecret + R"("})", "application/json");
  });
  fake.start();
  sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
  start_login({"--no-browser"}, KELPYARD_LICHESS_TEST_BIN);
  EXPECT_THAT(url, StartsWith(fake.base_url() + "/oauth?response_type=code&client_id=kelpyard-cli&"));

  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_THAT(browser_send(port, "GET /lichess/callback?code=the-code&state=" + state + " HTTP/1.1\r\n\r\n"),
              StartsWith("HTTP/1.1 200 OK\r\n"));
  finish_login();
  ::close(idle);
  EXPECT_EQ(login_result.status, 0) << read_file(err_file());
  EXPECT_THAT(read_file(out_file()), HasSubstr("Lichess login saved."));
  EXPECT_EQ(read_file(token_file()), std::string(kSecret) + "\n");
  EXPECT_THAT(read_file(out_file()) + read_file(err_file()), ::testing::Not(HasSubstr(kSecret)));
  std::lock_guard lock(mu);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_THAT(exchanges[0], StartsWith("grant_type=authorization_code&code=the-code&code_verifier="));
}

// The browser's page says the login worked only once the token is stored:
// when the exchange is refused it says the login failed, and the terminal
// says why; when it succeeds, the token file holds the token by the time the
// page arrives.
TEST_F(LichessCli, TheBrowserPageTellsHowTheExchangeEnded) {
  FakeServer fake;
  std::mutex mu;
  int answer = 400;
  fake.server().Post("/api/token", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.status = answer;
    if (answer == 400)
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
    else
      res.set_content(std::string(R"({"token_type":"Bearer","access_token":")") + kSecret + R"("})",
                      "application/json");
  });
  fake.start();
  sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
  write_file(token_file(), "old-token\n");

  start_login({"--no-browser"}, KELPYARD_LICHESS_TEST_BIN);
  const std::string refused =
      browser_send(port, "GET /lichess/callback?code=the-code&state=" + state + " HTTP/1.1\r\n\r\n");
  EXPECT_THAT(refused, HasSubstr("KelpYard could not finish the Lichess login."));
  EXPECT_THAT(refused, ::testing::Not(HasSubstr("connected")));
  finish_login();
  EXPECT_EQ(login_result.status, 1);
  EXPECT_THAT(read_file(err_file()), HasSubstr("Lichess OAuth token exchange was rejected"));
  EXPECT_EQ(read_file(token_file()), "old-token\n");

  {
    std::lock_guard lock(mu);
    answer = 200;
  }
  fs::remove(out_file());  // the next run's lines, not the last one's
  start_login({"--no-browser"}, KELPYARD_LICHESS_TEST_BIN);
  const std::string connected =
      browser_send(port, "GET /lichess/callback?code=the-code&state=" + state + " HTTP/1.1\r\n\r\n");
  EXPECT_THAT(connected, HasSubstr("KelpYard is connected to Lichess."));
  // Read before the command is waited for: the page came after the save.
  EXPECT_EQ(read_file(token_file()), std::string(kSecret) + "\n");
  finish_login();
  EXPECT_EQ(login_result.status, 0) << read_file(err_file());
}

// A service address in plain http to another machine would carry the code,
// its verifier and the token in clear: the login refuses it before it
// listens or opens anything.
TEST_F(LichessCli, LoginRefusesPlainHttpToAnotherMachine) {
  sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = "http://lichess.example";
  RunResult r = run_in_sandbox(sb, {KELPYARD_LICHESS_TEST_BIN, "lichess", "login", "--no-browser"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Lichess address http://lichess.example is refused: it must use https (plain http only to this "
            "machine)\n");
}

// A user who gives up on the browser interrupts the command: it ends at
// once, saves nothing, and its callback port is free.
TEST_F(LichessCli, AnInterruptedLoginSavesNothingAndFreesItsPort) {
  write_file(token_file(), "old-token\n");
  start_login({"--no-browser"});
  const pid_t pid = std::stoi(read_file(pid_file()));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // Well before the run's own limit would end it.
  ASSERT_TRUE(wait_until([&] { return login_ended.load(); }));
  finish_login();
  EXPECT_EQ(login_result.status, -1) << read_file(err_file());
  EXPECT_EQ(read_file(token_file()), "old-token\n");
  EXPECT_EQ(browser_send(port, "GET /lichess/callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n"),
            "(connect failed)");
}

TEST_F(LichessCli, LoginOnAPortThatIsTaken) {
  LoopbackListener holder;
  ASSERT_TRUE(holder.listening());
  std::string taken = std::to_string(holder.port());
  RunResult r = run({"lichess", "login", "--no-browser", "--port", taken});
  holder.close();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: failed to bind callback server on 127.0.0.1:" + taken + "\n\nCaused by:\n"));
}

}  // namespace
}  // namespace kelpyard::testing
