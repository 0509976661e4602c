// The login against a fake Lichess on 127.0.0.1, with the test acting as the
// browser: it reads the printed URL and calls the command's callback listener
// over a real socket.
#include "lichess/login.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/files.h"
#include "support/loopback_port.h"
#include "support/descriptor_limit.h"
#include "support/fake_browser.h"
#include "support/fake_server.h"
#include "support/scratch.h"
#include "support/wait.h"

using namespace kelpyard::lichess;
using kelpyard::testing::FakeServer;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;
using kelpyard::testing::wait_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The default reply of the fake token service carries this value; the tests look for it in the
// stored file and check that it is absent from the printed output.
constexpr const char* kToken = "lio_SECRETaccess42";

// An output stream that another thread may read while the login writes it.
class SharedOutput : public std::streambuf {
 public:
  // Returns a copy made under the lock, so the test thread can search it while the login goes on
  // writing.
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // start() needs this before a second login in one test: the earlier login's "Waiting" line would
  // otherwise match at once and yield its port and state.
  void clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 protected:
  // The buffer sets up no put area, so single characters arrive here one by one. For eof nothing
  // is stored, and 0 tells the stream that the call succeeded.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    std::lock_guard lock(mu_);
    text_.push_back(static_cast<char>(c));
    return c;
  }
  // Strings are appended as a block under one lock. Returning less than n would make the ostream
  // set its badbit and drop later output.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Sends raw bytes to 127.0.0.1:port as a browser would and returns the whole reply.
std::string browser_send(int port, const std::string& request) {
  // The qualified name picks the support helper over this wrapper. A failed connection becomes a
  // fixed text, so a test can compare it like any reply, as the check for a closed listener does.
  auto reply = kelpyard::testing::browser_send(port, {request});
  return reply ? reply->raw : "(connect failed)";
}

std::string get_request(const std::string& target) {
  // The target goes in as given, without escaping, so tests can send malformed sequences such as
  // "%zz".
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test-browser\r\n\r\n";
}

// A file that cannot be examined gives 0, which fails a comparison with 0600. The mask drops the
// file type: 0100600 becomes 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

// Three threads meet here: the test, the login started by start(), and the fake server's handler.
// A usual test calls start(), plays the browser with port and state, then calls finish() for the
// login's result.
class LichessLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the login's data directory at the scratch one, which is where token_file() looks.
    env.set("KELPYARD_DATA_DIR", dir.path.string());
    fake.server().Post("/api/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Held for the whole reply, so a request sees status, headers and body from one consistent
      // setting. The values are read per request, which lets a test change them between logins.
      std::lock_guard lock(mu);
      exchanges.push_back(req);
      res.status = token_status;
      if (!token_location.empty()) res.set_header("Location", token_location);
      if (echo_escaped) {
        // The request quoted back in the refusal, every character a JSON escape.
        std::string quoted;
        for (unsigned char c : req.body) quoted += fmt::format("\\u{:04x}", c);
        res.set_content("{\"error\":\"" + quoted + "\"}", "application/json");
        return;
      }
      // The type stays JSON even when a test sets a body such as "<html>", so only the body
      // differs between those cases.
      res.set_content(token_body, "application/json");
    });
    fake.start();
  }
  void TearDown() override {
    // A failed ASSERT can leave a test before finish(). Destroying a thread that is still joinable
    // would terminate the whole test program.
    if (login_thread.joinable()) login_thread.join();
  }

  // Starts the login on its own thread and waits until it listens.
  void start(LoginOptions options) {
    // Replaces any base_url set by the caller; tests that call login() directly have to set it
    // themselves.
    options.base_url = fake.base_url();
    // Without an opener of its own, a test asks for no browser at all. A test that passes both
    // keeps its own no_browser value.
    if (!options.open_browser) options.no_browser = true;
    output.clear();
    finished = false;
    // The options are captured by value because the parameter is gone when start() returns. A
    // previous login must have been joined by finish() first: assigning to a joinable thread
    // terminates the program.
    login_thread = std::thread([this, options] {
      std::ostream out(&output);
      auto r = login(options, out);
      // Taken only after login() returns. Held during the login, it would block the handler, which
      // needs the same mutex to answer the exchange.
      std::lock_guard lock(mu);
      result = r;
      finished = true;
    });
    ASSERT_TRUE(wait_until([&] { return output.text().find("Waiting for Lichess callback on") != std::string::npos; }))
        << output.text();
    std::smatch m;
    // The copy needs a name because the match results point into the string they were found in.
    std::string text = output.text();
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Waiting for Lichess callback on http://127\.0\.0\.1:(\d+)/lichess/callback)")));
    port = std::stoi(m[1]);
    // The leading ? or & ties the match to a whole parameter name. The state comes from the
    // printed authorization URL, just as the real service would receive it and send it back.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"([?&]state=([0-9a-f]+))")));
    state = m[1];
  }
  // Waits for the login to end, so the test must already have sent whatever ends it. Good for one
  // call per start(), since a joined thread cannot be joined again.
  kelpyard::Status finish() {
    login_thread.join();
    std::lock_guard lock(mu);
    return result;
  }
  // Lets a test check that the login is still waiting, without joining it.
  bool done() {
    std::lock_guard lock(mu);
    return finished;
  }
  // Counts since the fixture was made, so several logins in one test add up.
  size_t exchange_count() {
    std::lock_guard lock(mu);
    return exchanges.size();
  }
  // Under the handler's lock: the server's thread hears of the change only
  // through the socket, which orders nothing in memory.
  void answer_exchanges_with(int status, std::string body) {
    std::lock_guard lock(mu);
    token_status = status;
    token_body = std::move(body);
  }
  fs::path token_file() const { return dir.path / "lichess_token"; }

  TempDir dir;
  ScopedEnv env;
  FakeServer fake;
  int token_status = 200;
  std::string token_location;  // a Location header for the exchange's reply, when set
  bool echo_escaped = false;   // the reply's `error` quotes the request, escaped
  std::string token_body = std::string(R"({"token_type":"Bearer","access_token":")") + kToken + R"(","expires_in":31536000})";
  // Guards the token_ settings, echo_escaped, exchanges, result and finished, which are shared
  // between the threads. SharedOutput has its own lock.
  std::mutex mu;
  std::vector<httplib::Request> exchanges;
  SharedOutput output;
  std::thread login_thread;
  kelpyard::Status result;
  bool finished = false;
  // Port and state belong to the latest start(); a callback built from older values would miss the
  // current login.
  int port = 0;
  std::string state;
};

TEST_F(LichessLoginTest, CompletesWhenTheBrowserComesBack) {
  std::ofstream(token_file()) << "old-token\n";
  // Starts from a file others can read, so that the later check for 0600 shows the login
  // tightening the mode rather than inheriting it.
  ASSERT_EQ(::chmod(token_file().c_str(), 0644), 0);
  start({});

  // Unusable callbacks get the error page; the login keeps waiting.
  for (std::string bad : {std::string("POST /lichess/callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n"),
                          get_request("/lichess/callback"), get_request("/lichess/callback?code=c"),
                          std::string("\r\n")})
    EXPECT_EQ(browser_send(port, bad), kCallbackBadReply) << bad;
  EXPECT_FALSE(done());

  // The path is not /lichess/callback, yet the request is accepted: only the query counts. The
  // code decodes to "a b/c%zz%4", as broken escapes are kept literally.
  EXPECT_EQ(browser_send(port, get_request("/anything?code=a+b%2Fc%zz%4&state=" + state)), kCallbackOkReply);
  auto r = finish();
  ASSERT_TRUE(r) << r.error().message();

  // An ASSERT, because the next line indexes the vector. One entry also shows that the unusable
  // callbacks caused no exchange.
  ASSERT_EQ(exchange_count(), 1u);
  const httplib::Request& ex = exchanges[0];
  EXPECT_EQ(ex.method, "POST");
  EXPECT_EQ(ex.path, "/api/token");
  EXPECT_FALSE(ex.has_header("Authorization"));
  EXPECT_EQ(ex.get_header_value("User-Agent"), "kelpyard/0.1");
  EXPECT_EQ(ex.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  // Five fields in order; the code arrives decoded ("+" a blank, a stray "%" kept).
  std::smatch m;
  // The decoded code is encoded afresh for the form: the blank becomes "+", the slash %2F and each
  // literal "%" %25, giving a+b%2Fc%25zz%254.
  ASSERT_TRUE(std::regex_match(
      ex.body, m,
      std::regex(R"(grant_type=authorization_code&code=a\+b%2Fc%25zz%254&code_verifier=([0-9a-f]{96})&redirect_uri=(.*)&client_id=kelpyard-cli)")))
      << ex.body;
  // OAuth requires the redirect URI of the exchange to equal the one in the authorization request,
  // so it must carry the port this listener really has.
  EXPECT_EQ(m[2].str(), "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Flichess%2Fcallback");
  // The verifier is the one whose challenge went to the authorization page.
  EXPECT_NE(output.text().find("code_challenge=" + code_challenge(m[1].str()).value() + "&"), std::string::npos);

  EXPECT_EQ(read_file(token_file()), std::string(kToken) + "\n");
  EXPECT_EQ(mode_of(token_file()), 0600u);
  std::string text = output.text();
  EXPECT_NE(text.find("Lichess login saved. You can now run --chess-mode lichess-ai without LICHESS_TOKEN.\n"),
            std::string::npos);
  // The token belongs in the file only, not on the terminal.
  EXPECT_EQ(text.find(kToken), std::string::npos);
  // The listener is gone with the login.
  EXPECT_EQ(browser_send(port, get_request("/?code=c&state=" + state)), "(connect failed)");
}

// The exchange's body is a credential: a redirect of the token request is
// not followed, so neither the code nor its verifier reaches the place it
// names, and no token from there is stored.
TEST_F(LichessLoginTest, TheExchangeFollowsNoRedirect) {
  std::ofstream(token_file()) << "old-token\n";
  // A second server that would hand out a plausible token. If the redirect were followed, its
  // request body would be recorded or the stored file would change.
  FakeServer other;
  std::vector<std::string> other_bodies;
  other.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    other_bodies.push_back(req.body);
    res.set_content(R"({"token_type":"Bearer","access_token":"lio_FROMELSEWHERE"})", "application/json");
  });
  other.start();
  // 307 and 308 tell a client to repeat the POST with its body, while 302 is commonly followed as
  // a GET.
  for (int status : {307, 308, 302}) {
    SCOPED_TRACE(status);
    {
      std::lock_guard lock(mu);
      token_location = other.base_url() + "/api/token";
    }
    answer_exchanges_with(status, "");
    start({});
    // The state is right but the browser still gets the failure page, so the login answers the
    // browser only once it knows how the exchange went.
    EXPECT_EQ(browser_send(port, get_request("/lichess/callback?code=c&state=" + state)), kCallbackFailedReply);
    auto r = finish();
    EXPECT_FALSE(r);
    EXPECT_EQ(read_file(token_file()), "old-token\n");
  }
  std::lock_guard lock(mu);
  EXPECT_TRUE(other_bodies.empty());
}

TEST_F(LichessLoginTest, AnotherStateGetsTheErrorPageAndNothingIsExchanged) {
  std::ofstream(token_file()) << "old-token\n";
  start({});
  // Another state, a refusal in another login's name, garbage: none of them
  // can end this login; each gets the error page and the wait goes on.
  for (std::string stray : {get_request("/lichess/callback?code=c&state=0123"),
                            get_request("/lichess/callback?error=access_denied&state=0123"),
                            std::string("\x16\x03\x01 not http at all\r\n\r\n")})
    EXPECT_EQ(browser_send(port, stray), kCallbackBadReply) << stray;
  // None of the strays ended the wait, and the same listener must still take the genuine callback
  // below.
  EXPECT_FALSE(done());
  EXPECT_EQ(exchange_count(), 0u);
  EXPECT_EQ(read_file(token_file()), "old-token\n");

  EXPECT_EQ(browser_send(port, get_request("/lichess/callback?code=c&state=" + state)), kCallbackOkReply);
  auto r = finish();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(exchange_count(), 1u);
}

// A browser's speculative connection (or any local process) that opens a
// connection and sends nothing, or half a request, cannot hold the redirect.
TEST_F(LichessLoginTest, IdleConnectionsDoNotBlockTheRedirect) {
  start({});
  // Keeps the connections open while the real callback is sent; closing them would let the
  // listener see their end and they would no longer be idle.
  std::vector<kelpyard::files::Fd> idle;
  // The first two send no bytes; the third breaks off inside a parameter name, before the blank
  // line that ends a request. All are connected ahead of the real callback, so a listener serving
  // one connection to its end would be stuck.
  for (const char* sent : {"", "", "GET /lichess/callback?code=c&st"}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    (void)::send(fd, sent, std::strlen(sent), MSG_NOSIGNAL);
    idle.emplace_back(fd);
  }
  EXPECT_EQ(browser_send(port, get_request("/lichess/callback?code=c&state=" + state)), kCallbackOkReply);
  auto r = finish();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_file(token_file()), std::string(kToken) + "\n");
}

// The user said no on the service's page: the login ends at once and says so.
TEST_F(LichessLoginTest, RefusalEndsTheLoginAtOnce) {
  std::ofstream(token_file()) << "old-token\n";
  start({});
  // Carries the right state, unlike the stray refusal in the test above, and so it does end the
  // login. The "+" signs in the description come out as blanks in the message.
  EXPECT_EQ(browser_send(port, get_request("/lichess/callback?error=access_denied&error_description=User+denied+"
                                           "access&state=" +
                                           state)),
            kCallbackRefusedReply);
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Lichess login was refused in the browser (access_denied: User denied access); nothing was saved");
  EXPECT_EQ(exchange_count(), 0u);
  EXPECT_EQ(read_file(token_file()), "old-token\n");
}

TEST_F(LichessLoginTest, FailedExchangesKeepTheOldToken) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A status other than 200 counts as a rejection whatever the body. With 200, a missing token, a
  // token of blanks and a body that is not JSON all count as unparsable.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})", "Lichess OAuth token exchange was rejected"},
      {503, "", "Lichess OAuth token exchange was rejected"},
      {200, R"({"token_type":"Bearer"})", "failed to parse Lichess OAuth token response"},
      {200, R"({"access_token":"  "})", "failed to parse Lichess OAuth token response"},
      {200, "<html>", "failed to parse Lichess OAuth token response"},
  };
  // Written once for all cases: every failed login must leave this same file untouched for the
  // next one.
  std::ofstream(token_file()) << "old-token\n";
  for (const auto& c : cases) {
    answer_exchanges_with(c.status, c.body);
    start({});
    EXPECT_EQ(browser_send(port, get_request("/lichess/callback?code=c&state=" + state)), kCallbackFailedReply);
    auto r = finish();
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_FALSE(r.error().causes().empty());
    EXPECT_EQ(read_file(token_file()), "old-token\n");
  }
  // The rejection names the status below it.
  answer_exchanges_with(400, "{}");
  start({});
  browser_send(port, get_request("/lichess/callback?code=c&state=" + state));
  // The body "{}" names no error, so the cause stops after the reason phrase; with an error text,
  // a colon and that text follow.
  EXPECT_EQ(finish().error().causes(), std::vector<std::string>{"Lichess returned HTTP 400 Bad Request"});
}

// A refusal that quotes the exchange back with its characters escaped, so
// that only the decoded text holds them: the error holds neither the code nor
// the verifier.
TEST_F(LichessLoginTest, ARefusalQuotingTheExchangeEscapedShowsNoCodeOrVerifier) {
  // The empty body is not used here, as the handler returns after quoting the request.
  answer_exchanges_with(400, "");
  {
    std::lock_guard lock(mu);
    echo_escaped = true;
  }
  start({});
  browser_send(port, get_request("/lichess/callback?code=planted-code-Kx31&state=" + state));
  auto r = finish();
  ASSERT_FALSE(r);
  std::string sent;
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(exchanges.size(), 1u);
    sent = exchanges[0].body;
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sent, m, std::regex("code_verifier=([0-9a-f]{96})")));
  const std::string verifier = m[1];
  // Joins the message with all its causes so that the searches below cover the whole error.
  std::string said = r.error().message();
  for (const auto& cause : r.error().causes()) said += "\n" + cause;
  // The trailing colon and blank prove that the service's text was reported. Without this, the two
  // absence checks would also pass if the text had simply been dropped.
  EXPECT_NE(said.find("Lichess returned HTTP 400 Bad Request: "), std::string::npos) << said;
  EXPECT_EQ(said.find("planted-code-Kx31"), std::string::npos) << said;
  // Sixteen of the 96 digits are enough to notice a verifier that was quoted but cut short.
  EXPECT_EQ(said.find(verifier.substr(0, 16)), std::string::npos) << said;
}

TEST_F(LichessLoginTest, TheTokenServiceUnreachable) {
  // Stopped before the login begins: the listener and the callback still work, and only the
  // exchange has nobody to talk to.
  fake.stop();
  start({});
  browser_send(port, get_request("/lichess/callback?code=c&state=" + state));
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to exchange Lichess OAuth code");
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(LichessLoginTest, BrowserOpenerAndItsFailure) {
  // The opener is called from the login, which runs on a thread of its own here.
  std::mutex opened_mu;
  std::vector<std::string> opened;
  LoginOptions options;
  // The blank shows that the client id is encoded in the URL, as my+client.
  options.client_id = "my client";
  options.open_browser = [&](const std::string& url) -> kelpyard::Status {
    std::lock_guard lock(opened_mu);
    opened.push_back(url);
    // A failing opener does not end the login: it prints the reason and keeps waiting, so the
    // finish() below still succeeds.
    return kelpyard::fail("browser command exited with status exit status: 3");
  };
  start(options);
  browser_send(port, get_request("/lichess/callback?code=c&state=" + state));
  ASSERT_TRUE(finish());

  std::string text = output.text();
  std::string redirect = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Flichess%2Fcallback";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Opening Lichess login for Board API access\.\.\.\n(.*)\n)")));
  const std::string url = m[1];
  // Matches the whole URL, so parameter order counts too. The state is 32 hex digits, and the
  // challenge 43 characters of unpadded base64url.
  EXPECT_TRUE(std::regex_match(url, std::regex(fake.base_url() + R"(/oauth\?response_type=code&client_id=my\+client&redirect_uri=)" +
                                                redirect + R"(&scope=board%3Aplay&state=[0-9a-f]{32}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256)")))
      << url;
  {
    std::lock_guard lock(opened_mu);
    // The opener ran once and got exactly the URL that was printed for the user.
    EXPECT_EQ(opened, std::vector<std::string>{url});
  }
  EXPECT_NE(text.find("\nCould not open a browser automatically: browser command exited with status exit status: 3\n"
                      "Open the URL above to continue.\nWaiting for Lichess callback on http://127.0.0.1:"),
            std::string::npos)
      << text;
}

TEST_F(LichessLoginTest, NoBrowserRunsNoOpener) {
  // No lock is needed: the value is read only after finish() has joined the login thread.
  bool called = false;
  LoginOptions options;
  options.no_browser = true;
  options.open_browser = [&](const std::string&) -> kelpyard::Status {
    called = true;
    return {};
  };
  start(options);
  browser_send(port, get_request("/lichess/callback?code=c&state=" + state));
  ASSERT_TRUE(finish());
  EXPECT_FALSE(called);
  EXPECT_EQ(output.text().find("Could not open"), std::string::npos);
}

TEST_F(LichessLoginTest, NoCallbackBeforeTheDeadline) {
  LoginOptions options;
  options.no_browser = true;
  // Nobody calls back, so login() runs on the test's own thread and returns once this short
  // deadline has passed.
  options.callback_deadline = 200ms;
  options.base_url = fake.base_url();
  std::ostringstream out;
  auto r = login(options, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timed out waiting for Lichess login callback");
  EXPECT_EQ(exchange_count(), 0u);
}

// A browser's connection that cannot be taken while no other is open ends
// the login in its own words; nothing is exchanged or stored.
TEST_F(LichessLoginTest, ACallbackThatCannotBeTakenEndsTheLogin) {
  int client = -1;
  std::optional<kelpyard::testing::NoFreeDescriptors> exhausted;
  LoginOptions options;
  options.base_url = fake.base_url();
  // The opener serves as a hook: it runs when the listener already has its port but has not yet
  // taken a connection.
  options.open_browser = [&](const std::string& url) -> kelpyard::Status {
    std::smatch m;
    // The port is read from the redirect URI inside the URL, where the colon before it is written
    // %3A.
    if (!std::regex_search(url, m, std::regex(R"(127\.0\.0\.1%3A(\d+))"))) return kelpyard::fail("no port in " + url);
    client = kelpyard::testing::browser_connect(std::stoi(m[1]));
    // Must follow the connect, which needs a descriptor itself. The kernel completes the
    // connection without an accept, so the login finds it pending but has no descriptor left to
    // take it with.
    exhausted.emplace();
    return {};
  };
  std::ostringstream out;
  auto r = login(options, out);
  // Noted before the reset discards the object. The optional is still empty if the opener failed
  // or did not run.
  const bool limited = exhausted && exhausted->active();
  // Gives the descriptors back before the checks, so that these run under normal conditions.
  exhausted.reset();
  if (client >= 0) ::close(client);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(limited);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to accept OAuth callback");
  EXPECT_EQ(exchange_count(), 0u);
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(LichessLoginTest, AFixedPortThatIsTaken) {
  // Holds the port until login() has returned, which makes the bind fail.
  kelpyard::testing::LoopbackListener holder;
  ASSERT_TRUE(holder.listening());
  uint16_t taken = holder.port();

  LoginOptions options;
  options.no_browser = true;
  options.port = taken;
  options.base_url = fake.base_url();
  std::ostringstream out;
  auto r = login(options, out);
  holder.close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to bind callback server on 127.0.0.1:" + std::to_string(taken));
  // The bind comes before any printing, so the user is not shown a URL that leads nowhere.
  EXPECT_EQ(out.str(), "");
}

TEST(LichessLoginPieces, QueryParam) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  };
  // The first of several equal names wins, and names match whole and by case. "code=" gives an
  // empty value, while a bare "code" without "=" gives none. Only the first "=" splits, so
  // "code=a=b" yields "a=b". The byte %ff is not valid UTF-8 and becomes the replacement
  // character, three bytes long.
  const std::vector<Case> cases = {
      {"code=abc&state=s", "code", "abc"},
      {"code=abc&state=s", "state", "s"},
      {"code=a+b%2Fc", "code", "a b/c"},
      {"code=%4a%4A", "code", "JJ"},
      {"code=100%", "code", "100%"},
      {"code=%zz%4", "code", "%zz%4"},
      {"code=%", "code", "%"},
      {"code=1&code=2", "code", "1"},
      {"&&code=&x", "code", ""},
      {"codex=1&code", "code", std::nullopt},
      {"Code=1", "code", std::nullopt},
      {"a%3D=1", "a=", std::nullopt},  // names are compared undecoded
      {"code=%ff", "code", "\xef\xbf\xbd"},
      {"code=a=b", "code", "a=b"},
      {"", "code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query;
}

TEST(LichessLoginPieces, CallbackRequests) {
  struct Case {
    std::string bytes;
    bool usable;
  };
  // Needs an upper-case GET at the very start and both code and state in the query. The path,
  // extra blanks, the version and the line ending do not matter. Whether the state is the right
  // one is not decided here: any value counts as usable.
  const std::vector<Case> cases = {
      {"GET /lichess/callback?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET  /x?state=s&code=c  HTTP/1.1", true},
      {"GET ?code=c&state=s", true},
      {"get /lichess/callback?code=c&state=s HTTP/1.1\r\n", false},
      {"POST /lichess/callback?code=c&state=s HTTP/1.1\r\n", false},
      {"GET /lichess/callback HTTP/1.1\r\n", false},
      {"GET\r\n", false},
      {"GET /cb?code=c HTTP/1.1\r\n", false},
      {"GET /cb?state=s HTTP/1.1\r\n", false},
      {"\r\nGET /cb?code=c&state=s HTTP/1.1\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_callback_request(c.bytes).has_value(), c.usable) << c.bytes;
}

TEST(LichessLoginPieces, PkceValues) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two sets are made so that the last checks can show fresh values on each call.
  Pkce a = make_pkce().value(), b = make_pkce().value();
  EXPECT_TRUE(std::regex_match(a.verifier, std::regex("[0-9a-f]{96}")));
  EXPECT_TRUE(std::regex_match(a.state, std::regex("[0-9a-f]{32}")));
  // A SHA-256 digest has 256 bits; at six bits a character that takes 43 characters without
  // padding.
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_EQ(a.challenge, code_challenge(a.verifier).value());
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.state, b.state);
}
