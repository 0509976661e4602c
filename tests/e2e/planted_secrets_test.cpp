// Credentials planted where they live (the session's tokens, a one-time code,
// the browser sign-ins' codes and verifiers, a Lichess token, keys in the
// settings and the environment), then every road that fails while carrying
// one, run as real processes against fakes that echo each request whole in
// their refusals: no output, no screen, no file the program writes, no
// telemetry row and no support bundle holds any of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "account/session.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_lichess.h"
#include "support/fake_server.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAccess = "planted-access-Vq81x";
constexpr const char* kRefresh = "planted-refresh-Zt52k";
constexpr const char* kOtp = "90817263";
constexpr const char* kLichessToken = "lip_plantedLichess44w";
constexpr const char* kPublishable = "sb_publishable_planted_Qm7r";
// A service key shaped like a signed token, where sync looks for a key when
// nobody is signed in.
constexpr const char* kServiceKey = "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoicGxhbnRlZCJ9.plantedSignature93";
constexpr const char* kBrowserCode = "planted-auth-code-61q";
constexpr const char* kLichessCode = "planted-lichess-code-27p";

class PlantedSecrets : public ::testing::Test {
 protected:
  PlantedSecrets() {
    sb.env["KELPYARD_SUPABASE_MODE"] = "sync";
    sb.env["KELPYARD_SUPABASE_URL"] = echo.url();
    sb.env["KELPYARD_SUPABASE_KEY"] = kServiceKey;
    sb.env["LICHESS_TOKEN"] = kLichessToken;
    sb.env["KELPYARD_LICHESS_TOKEN_ENV"] = std::nullopt;
    // The publishable key lives in the settings; telemetry is on, so events
    // are logged and queued for the backup too.
    write_file(config_file(), "telemetry_mode = \"local\"\nsupabase_publishable_key = \"" + std::string(kPublishable) +
                                  "\"\n");
    write_file(lichess_token_file(), std::string(kLichessToken) + "\n");
    plant_session(3600);
    secrets = {kAccess, kRefresh, kOtp, kLichessToken, kPublishable, kServiceKey, kBrowserCode, kLichessCode};
  }

  fs::path session_file() const { return sb.data_dir / "supabase-session.json"; }
  fs::path config_file() const { return sb.data_dir / "config.toml"; }
  fs::path lichess_token_file() const { return sb.data_dir / "lichess_token"; }

  // The planted session, expiring `expires_in` seconds from now.
  void plant_session(long long expires_in, const std::optional<std::string>& url = std::nullopt) {
    auth::SupabaseAuthSession s = AccountSandbox::session_for(url.value_or(echo.url()), expires_in);
    s.access_token = kAccess;
    s.refresh_token = kRefresh;
    ASSERT_TRUE(files::write_private_atomic(session_file(), auth::session_document(s)));
  }

  RunResult run(const std::vector<std::string>& args, const fs::path& bin = kelpyard_bin()) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), bin.string());
    RunResult r = run_in_sandbox(sb, argv, "");
    said.push_back(r.out);
    said.push_back(r.err);
    return r;
  }

  // Where a planted value is found among everything the program said (its
  // outputs and screens) and every file under the sandbox but the three it
  // was planted in.
  std::vector<std::string> leaks() const {
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
      for (const std::string& text : said)
        if (text.find(secret) != std::string::npos) found.push_back(secret + " in output: " + text);
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sb.root, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      if (!it->is_regular_file() || p == session_file() || p == config_file() || p == lichess_token_file()) continue;
      const std::string text = read_file(p);
      for (const std::string& secret : secrets)
        if (text.find(secret) != std::string::npos) found.push_back(secret + " in " + p.string());
    }
    return found;
  }

  Sandbox sb;
  // Only the sign-in's provider list and the request for a code are
  // answered; everything else is refused.
  EchoBackend echo{{{"/auth/v1/settings", R"({"external":{"github":true}})"}, {"/auth/v1/otp", "{}"}}};
  std::vector<std::string> secrets;
  std::vector<std::string> said;
};

TEST_F(PlantedSecrets, NoFailingRoadLetsOneOut) {
  // The account's roads, each refused with the request echoed back (or, for
  // the last, with no backend at all).
  // A port held bound but never listening: connections are refused, and no
  // other program can take it meanwhile.
  files::Fd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(held.valid());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(held.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(held.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int closed_port = ntohs(addr.sin_port);
  struct Road {
    const char* name;
    long long session_expires_in;  // 0: no session
    int refusal;
    std::vector<std::string> args;
    const char* error;  // what shows the road was taken
    bool unreachable = false;
  };
  for (const Road& road : std::vector<Road>{
           {"refused refresh", -7200, 400, {"auth", "profile"}, "refresh Supabase session failed with HTTP 400"},
           {"refresh meets a server error", -7200, 503, {"auth", "profile", "--json"},
            "refresh Supabase session failed with HTTP 503"},
           {"profile save meets a server error", 3600, 500, {"auth", "username", "Ada_L"},
            "save Supabase profile failed with HTTP 500"},
           {"refused one-time code", 0, 400, {"auth", "login", "--email", "ada@example.com", "--otp", kOtp},
            "verify Supabase email OTP failed with HTTP 400"},
           {"refused sign-out", 3600, 500, {"auth", "logout"}, "sign out of Supabase failed with HTTP 500"},
           {"refresh with the backend gone", -7200, 400, {"auth", "profile"}, "failed to send POST http://localhost:", true}}) {
    SCOPED_TRACE(road.name);
    const std::string url = road.unreachable ? "http://localhost:" + std::to_string(closed_port) : echo.url();
    std::error_code ec;
    fs::remove(session_file(), ec);
    if (road.session_expires_in != 0) plant_session(road.session_expires_in, url);
    echo.refuse_with(road.refusal);
    sb.env["KELPYARD_SUPABASE_URL"] = url;
    RunResult r = run(road.args);
    EXPECT_NE(r.err.find(road.error), std::string::npos) << r.err;
  }
  sb.env["KELPYARD_SUPABASE_URL"] = echo.url();
  echo.refuse_with(400);

  // The browser sign-in: its code and verifier echoed by a refused exchange.
  const fs::path handed = sb.root / "opened-url";
  for (const char* opener : {"xdg-open", "open"})
    sb.write_script(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");
  {
    auto done = std::async(std::launch::async, [&] {
      return run_in_sandbox(sb, {kelpyard_bin().string(), "auth", "browser-login", "--port", "0", "--timeout-seconds",
                                 "60"});
    });
    ASSERT_TRUE(wait_until([&] { return fs::exists(handed) && fs::file_size(handed) > 0; }));
    browser_sign_in(read_file(handed), std::string("code=") + kBrowserCode);
    RunResult r = done.get();
    said.push_back(r.out);
    said.push_back(r.err);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& body : echo.bodies())
      if (auto doc = json::parse(body); doc && doc->is_object() && doc->contains("code_verifier"))
        secrets.push_back((*doc)["code_verifier"].get<std::string>());
  }

  // The Lichess sign-in against a service that refuses the exchange quoting
  // the request: the code and the verifier.
  {
    FakeServer lichess;
    std::mutex mu;
    std::vector<std::string> exchanges;
    lichess.server().Post("/api/token", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        exchanges.push_back(req.body);
      }
      res.status = 400;
      res.set_content(json::dump_compact(json::Value{{"error", "refused " + req.body}}), "application/json");
    });
    lichess.start();
    sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = lichess.base_url();
    const fs::path out = sb.root / "lichess-login.out";
    const fs::path err = sb.root / "lichess-login.err";
    const std::string cmd = "exec " + process::shell_quote(KELPYARD_LICHESS_TEST_BIN) + " lichess login --no-browser >" +
                            process::shell_quote(out.string()) + " 2>" + process::shell_quote(err.string());
    auto done = std::async(std::launch::async, [&] { return run_in_sandbox(sb, {"sh", "-c", cmd}); });
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("Waiting for Lichess callback on") != std::string::npos; }))
        << read_file(err);
    std::smatch m;
    const std::string text = read_file(out);
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/lichess/callback)")));
    const int port = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"([?&]state=([0-9a-f]+))")));
    const std::string state = m[1];
    browser_send(port, {"GET /lichess/callback?code=" + std::string(kLichessCode) + "&state=" + state +
                        " HTTP/1.1\r\n\r\n"});
    RunResult r = done.get();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(read_file(err).find("Lichess OAuth token exchange was rejected"), std::string::npos) << read_file(err);
    std::lock_guard lock(mu);
    ASSERT_EQ(exchanges.size(), 1u);
    std::smatch v;
    ASSERT_TRUE(std::regex_search(exchanges[0], v, std::regex(R"(code_verifier=([A-Za-z0-9._~-]+))")));
    secrets.push_back(v[1]);
  }
  // The stored sign-in held while the user is still signed in elsewhere.
  plant_session(3600);
  write_file(lichess_token_file(), std::string(kLichessToken) + "\n");
  run({"lichess", "status"});

  // What a user hands to support, and the checks it is built from.
  run({"doctor", "--json"});
  run({"support-bundle", "--preview"});
  RunResult bundle = run({"support-bundle", "--output-dir", (sb.root / "bundle").string()});
  EXPECT_EQ(bundle.status, 0) << bundle.err;
  EXPECT_FALSE(fs::is_empty(sb.root / "bundle"));

  const std::vector<std::string> found = leaks();
  EXPECT_TRUE(found.empty()) << found.size() << " leaks, the first: " << (found.empty() ? "" : found.front());
}

// The sidecar's backup, with the session about to be refreshed, fresh, or
// none (the service key then goes with the rows), and a backend that refuses
// the refresh or the rows while echoing each request:
// the result card says why, and neither the screen nor the queue, the
// telemetry log or any other file holds a credential. The rows the backend
// saw carry none either (the token travels in the header only).
TEST_F(PlantedSecrets, TheSidecarsFailedBackupLetsNoneOut) {
  struct Case {
    const char* name;
    long long session_expires_in;  // 0: no session
    int refusal;
    const char* reason;
  };
  // One server for every case (the environment is the same), each sidecar in
  // a session of its own.
  PrivateTmux tmux(sb, "", "idle", "exec sleep 600");
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  int n = 0;
  for (const Case& c : {Case{"refused refresh", -7200, 400, "HTTP 400"}, Case{"refused rows", 3600, 500, "HTTP 500"},
                        Case{"refused rows sent with the service key", 0, 503, "HTTP 503"}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(session_file(), ec);
    if (c.session_expires_in != 0) plant_session(c.session_expires_in);
    echo.refuse_with(c.refusal);
    const std::string session = "case" + std::to_string(n++);
    ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", session, "-x", "200", "-y", "18",
                         "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120"})
                  .status,
              0);
    ASSERT_TRUE(tmux.wait_for_text(session, "A-D answer")) << tmux.capture(session);
    tmux.send_text(session, "a");
    ASSERT_TRUE(tmux.wait_for_text(session, "cloud backup failed: ")) << tmux.capture(session);
    const std::string screen = tmux.capture(session);
    said.push_back(screen);
    EXPECT_NE(screen.find(c.reason), std::string::npos) << screen;
    tmux.tmux({"kill-session", "-t", session});
  }
  tmux.kill();
  // The rows as the backend received them (a refresh's own body carries its
  // token by right).
  size_t rows = 0;
  for (const std::string& body : echo.bodies())
    if (auto doc = json::parse(body); doc && doc->is_object() && (doc->contains("result_id") || doc->contains("event_id"))) {
      said.push_back(body);
      ++rows;
    }
  EXPECT_GT(rows, 0u);
  EXPECT_TRUE(fs::exists(sb.data_dir / "telemetry.jsonl"));
  EXPECT_TRUE(fs::exists(sb.data_dir / "supabase-queue.jsonl"));
  run({"support-bundle", "--output-dir", (sb.root / "bundle").string()});

  const std::vector<std::string> found = leaks();
  EXPECT_TRUE(found.empty()) << found.size() << " leaks, the first: " << (found.empty() ? "" : found.front());
}

// A game against the Lichess AI whose start the service refuses quoting the
// token it was sent, as it is or with its letters written as JSON escapes:
// the sidecar goes offline and says why, and neither the screen nor any file
// holds the token.
TEST_F(PlantedSecrets, ARefusedLichessGameLetsNoTokenOut) {
  const std::string token = kLichessToken;
  for (const std::string& quoted : {token, "\\u006c\\u0069\\u0070" + token.substr(3)}) {
    FakeLichess fake("gamePlant1", "white");
    fake.fail_next({{401, std::nullopt, "No such token: " + quoted}});
    sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
    sb.env["KELPYARD_PROJECT_ID"] = "projplant";
    fs::remove_all(sb.data_dir / "lichess-games");  // each form starts a game of its own
    PrivateTmux tmux(sb, "", "main",
                     "'" + std::string(KELPYARD_LICHESS_TEST_BIN) +
                         "' pane --activity chess --chess-mode lichess-ai --lichess-level 3 --lichess-color white "
                         "2>&1; exec sleep 120",
                     200, 40);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "Lichess offline")) << tmux.capture("main");
    ASSERT_TRUE(tmux.wait_for_text("main", "No such token: ")) << tmux.capture("main");
    said.push_back(tmux.capture("main"));
    ASSERT_FALSE(fake.requests().empty());
    EXPECT_EQ(fake.requests().front().authorization, std::string("Bearer ") + kLichessToken);
    tmux.send_keys("main", {"C-c"});
    tmux.kill();
  }

  const std::vector<std::string> found = leaks();
  EXPECT_TRUE(found.empty()) << found.size() << " leaks, the first: " << (found.empty() ? "" : found.front());
}

}  // namespace
}  // namespace kelpyard::testing
