/*
 * Drives the Lichess HTTP client against a local fake server and checks what it sends, how it
 * reads replies and streams, and which errors it reports. A test changes the shared script under
 * the lock, calls a fresh client, then reads back the recorded requests. On the server's threads a
 * handler records the request first, copies the script and answers from that copy. One gate lets
 * handlers stall or keep a stream open, and teardown opens it so that they can finish. The event
 * parsing test needs no server and calls the parser directly.
 */
#include "lichess/client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/wait.h"

using namespace kelpyard::lichess;
using kelpyard::lichess_state::LichessRequestedColor;
using kelpyard::testing::FakeServer;
using kelpyard::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// ErrorsNeverHoldTheToken searches messages for the SECRET part, so a new value must keep that
// word or the test would pass without checking anything.
constexpr const char* kToken = "lip_SECRETtoken123";

// record() fills this with a positional brace list. All fields are strings, so swapping two of
// them here still compiles and silently mixes up the recorded values.
struct Seen {
  std::string method;
  std::string path;  // as sent
  std::string authorization;
  std::string user_agent;
  std::string content_type;
  std::string body;
};

// Lets a handler hold its response (or its open stream) until the test ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Returns true once the gate is open and false if the time runs out first. The flag stays set
  // after release(), so a handler that arrives late returns at once instead of missing the
  // wake-up.
  bool wait_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return open; });
  }
  // The flag changes under the lock, so a waiter cannot test it and fall asleep between the change
  // and the notification. notify_all is needed because several handlers may be waiting, one for
  // each stream a test left open.
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// A port nothing listens on: bound, then closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the zeroed struct, which makes bind pick a free one. getsockname below
  // then writes the chosen port back into the same struct.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket structure holds the port in network byte order, so it has to be converted before it
  // can go into a URL.
  return ntohs(addr.sin_port);
}

}  // namespace

// The fake Lichess: records every request; the stream route sends the lines
// the test set, then keeps the stream open (or ends it, when asked) and
// notices when the client hangs up.
class LichessClientTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so script changes never carry over from one test to
  // the next. Both routes are registered before the server starts.
  void SetUp() override {
    auto& s = fake.server();
    // Every POST: the test's own hook first (redirects), else the reply set up.
    s.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      const Script now = current();
      if (now.hook && now.hook(req, res)) return;
      reply(now, res);
    });
    // The pattern takes slashes too, so a game id that holds them still lands on this route and
    // the test can inspect the path that was sent.
    s.Get(R"(/api/board/game/stream/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The handler works on its own copy: the test may set up the next case
      // while this stream is still being written.
      const Script now = current();
      // A refusal is an ordinary JSON reply, not a stream, so the status tests can use the same
      // script fields for streams and for posts.
      if (now.status != 200) return reply(now, res);
      // Blocking here, before the handler returns, keeps back even the status line and headers.
      // The client sees a connection that was accepted but never answered.
      if (now.hold_headers) gate.wait_for(60s);
      // Once the handler returns, the headers go out and this provider writes the body. Returning
      // false drops the connection without a proper end of body, while sink.done() ends the body
      // cleanly.
      res.set_chunked_content_provider("application/x-ndjson", [this, now](size_t, httplib::DataSink& sink) {
        // Unlike hold_headers, the client has its 200 by now and then receives no line at all.
        if (now.silent) {
          gate.wait_for(60s);
          return false;
        }
        for (const auto& line : now.lines) {
          if (!sink.write(line.data(), line.size())) {
            client_closed = true;  // the client may hang up before the last line
            return false;
          }
        }
        // A clean end lets a test check what the client does when the body finishes before a board
        // state, or when the last line has no newline.
        if (now.end_stream) {
          sink.done();
          return true;
        }
        // Open until the test ends; a newline now and then finds out when the
        // client has closed the connection.
        while (!gate.wait_for(20ms)) {
          if (!sink.write("\n", 1)) {
            client_closed = true;
            return false;
          }
        }
        return false;
      });
    });
    fake.start();
  }
  // Wakes handlers still waiting on the gate, which could otherwise hold up the server's shutdown
  // for as long as their 60 seconds.
  void TearDown() override { gate.release(); }

  // Handlers call this before they answer, so once a client call has returned with a reply, its
  // request is already in the list.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu);
    // The target keeps the percent escapes as they were sent, while path is the decoded form. The
    // path segment test depends on seeing %2E%2E and not two plain dots.
    seen.push_back({req.method, req.target.empty() ? req.path : req.target, req.get_header_value("Authorization"), req.get_header_value("User-Agent"),
                    req.get_header_value("Content-Type"), req.body});
  }
  // What the fake answers. Handlers run on the server's threads, so the
  // script is read and changed only under the lock.
  struct Script {
    // The defaults describe a plain success: 200 with an empty JSON object, which is enough for
    // moves and game actions. A new challenge needs a body with an id.
    int status = 200;
    std::string body = "{}";
    std::optional<std::string> retry_after;
    // Written one after another exactly as given, so each string has to bring its own newline if
    // it is to be a complete line.
    std::vector<std::string> lines;
    bool end_stream = false;
    bool hold_headers = false;
    bool silent = false;
    // Used by the POST route only. Returning true means the hook has filled in the response; on
    // false the scripted reply is sent instead.
    std::function<bool(const httplib::Request&, httplib::Response&)> hook;
  };
  // Fields the callback leaves alone keep their earlier values, so a loop over cases must set
  // every field its cases differ in. The callback runs with the lock held and must not call
  // script(), current() or requests(), because the mutex is not recursive.
  template <typename Change>
  void script(Change&& change) {
    std::lock_guard lock(mu);
    change(script_);
  }
  // Hands out a copy so that the lock is free again before a handler starts to wait. If it were
  // held during a 60 second gate wait, script() and requests() would block the test.
  Script current() {
    std::lock_guard lock(mu);
    return script_;
  }
  static void reply(const Script& now, httplib::Response& res) {
    res.status = now.status;
    if (now.retry_after) res.set_header("Retry-After", *now.retry_after);
    res.set_content(now.body, "application/json");
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
  // Each call builds a new client, so tests share no client object between requests and can choose
  // the time limit per call.
  Client client(std::chrono::milliseconds timeout = kTimeout) const { return Client(fake.base_url(), timeout); }

  std::atomic<bool> client_closed{false};

  Gate gate;
  std::mutex mu;
  std::vector<Seen> seen;
  Script script_;
  // Declared last and therefore destroyed first, while the gate, lock, list and script that its
  // handlers use still exist. Keep it below them.
  FakeServer fake;
};

// The reply's player has padding and capitals, \"  WHITE \", and must still read as White, and the
// unknown extra field must be ignored. The form carries days=3 although the caller passes no such
// value.
TEST_F(LichessClientTest, ChallengeSendsTheFormWithTheBearerHeader) {
  script([&](Script& s) { s.body = R"({"id":"Game1234","player":"  WHITE ","extra":{"x":1}})"; });
  auto r = client().start_ai_game(kToken, 3, LichessRequestedColor::Random);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "Game1234");
  EXPECT_EQ(r->player, LichessPlayerColor::White);
  auto s = requests();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].method, "POST");
  EXPECT_EQ(s[0].path, "/api/challenge/ai");
  EXPECT_EQ(s[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(s[0].user_agent, "kelpyard/0.1");
  EXPECT_EQ(s[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(s[0].body, "level=3&color=random&days=3");
}

TEST_F(LichessClientTest, ChallengeLevelsAndColours) {
  // 0 and 9 lie just outside the accepted range. They are refused before any request goes out, so
  // the error has no request kind.
  for (uint8_t level : {0, 9}) {
    auto r = client().start_ai_game(kToken, level, LichessRequestedColor::White);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Lichess AI level must be between 1 and 8");
    EXPECT_EQ(r.error().kind(), std::nullopt);
  }
  EXPECT_TRUE(requests().empty());  // nothing was sent

  script([&](Script& s) { s.body = R"({"id":"g"})"; });
  // 1 and 8 are the two ends of the range, and both must get through.
  ASSERT_TRUE(client().start_ai_game(kToken, 1, LichessRequestedColor::White));
  ASSERT_TRUE(client().start_ai_game(kToken, 8, LichessRequestedColor::Black));
  auto s = requests();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].body, "level=1&color=white&days=3");
  EXPECT_EQ(s[1].body, "level=8&color=black&days=3");
}

TEST_F(LichessClientTest, ChallengeReplies) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<LichessPlayerColor> player;
  };
  // The id is required and may appear only once. The player is lenient as text: an unknown, empty
  // or null value still succeeds with no colour. A value of another type, such as 1, fails the
  // whole reply.
  const std::vector<Case> cases = {
      {R"({"id":"g","player":"black"})", true, LichessPlayerColor::Black},
      {R"({"id":"g","player":"purple"})", true, std::nullopt},
      {R"({"id":"g","player":""})", true, std::nullopt},
      {R"({"id":"g","player":null})", true, std::nullopt},
      {R"({"id":"g","player":1})", false, std::nullopt},
      {R"({"player":"white"})", false, std::nullopt},
      {R"({"id":"g","id":"h"})", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    script([&](Script& s) { s.body = c.body; });
    auto r = client().start_ai_game(kToken, 2, LichessRequestedColor::White);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r->player, c.player) << c.body;
    } else {
      EXPECT_EQ(r.error().message(), "failed to parse Lichess AI challenge response") << c.body;
      EXPECT_EQ(r.error().kind(), std::nullopt);
    }
  }
}

// The calls run one after another, so the recorded order is the call order. The action word
// becomes the last path segment, and the move likewise.
TEST_F(LichessClientTest, MoveAndActionsPostWithoutABody) {
  ASSERT_TRUE(client().play_move(kToken, "Game1234", "e7e8q"));
  ASSERT_TRUE(client().post_board_game_action(kToken, "Game1234", "resign"));
  ASSERT_TRUE(client().post_board_game_action(kToken, "Game1234", "abort"));
  auto s = requests();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].path, "/api/board/game/Game1234/move/e7e8q");
  EXPECT_EQ(s[1].path, "/api/board/game/Game1234/resign");
  EXPECT_EQ(s[2].path, "/api/board/game/Game1234/abort");
  for (const auto& r : s) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.authorization, std::string("Bearer ") + kToken);
    EXPECT_EQ(r.user_agent, "kelpyard/0.1");
  }
}

TEST_F(LichessClientTest, PathSegmentsCannotChangeThePath) {
  EXPECT_EQ(path_segment("Game-1_x"), "Game-1_x");
  // Left as they are, two dots mean one level up in a URL, and a client or server that resolves
  // them would reach another endpoint.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");

  // A game id of dots or slashes stays one segment of the path.
  ASSERT_TRUE(client().play_move(kToken, "..", "e2e4"));
  ASSERT_TRUE(client().post_board_game_action(kToken, "a/b", "resign"));
  script([&](Script& s) { s.lines = {R"({"type":"gameState","moves":"","status":"started"})" "\n"}; });
  auto snap = client().stream_snapshot(kToken, "../../challenge/ai");
  ASSERT_TRUE(snap) << snap.error().message();
  // A gameState line carries no id, so the snapshot takes the one the caller asked for, in its raw
  // form and not as escaped for the path.
  EXPECT_EQ(snap->game_id, "../../challenge/ai");
  auto s = requests();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].path, "/api/board/game/%2E%2E/move/e2e4");
  EXPECT_EQ(s[1].path, "/api/board/game/a%2Fb/resign");
  EXPECT_EQ(s[2].method, "GET");
  EXPECT_EQ(s[2].path, "/api/board/game/stream/%2E%2E%2F%2E%2E%2Fchallenge%2Fai");
}

TEST_F(LichessClientTest, StatusCodesGiveKindsAndRetryAfter) {
  struct Case {
    int status;
    std::optional<std::string> retry_after;
    LichessRequestErrorKind kind;
    std::optional<long> delay;
    // Empty skips the message check, so that such a row tests only the kind and the delay.
    std::string message;
  };
  // Only a plain whole number of seconds counts as a delay, with spaces around it allowed: \" 7 \"
  // gives 7. A fraction, a sign, a date or a number too large to hold gives none, and the kind is
  // unaffected. The 403 row shows that the delay is kept for refusals other than 429.
  const std::vector<Case> cases = {
      {401, std::nullopt, LichessRequestErrorKind::Authentication, std::nullopt,
       "submit move e2e4 to Lichess: Lichess returned HTTP 401 Unauthorized"},
      {403, "5", LichessRequestErrorKind::Authentication, 5, "submit move e2e4 to Lichess: Lichess returned HTTP 403 Forbidden"},
      {404, std::nullopt, LichessRequestErrorKind::NotFound, std::nullopt,
       "submit move e2e4 to Lichess: Lichess returned HTTP 404 Not Found"},
      {408, std::nullopt, LichessRequestErrorKind::Timeout, std::nullopt,
       "submit move e2e4 to Lichess: Lichess returned HTTP 408 Request Timeout"},
      {429, "7", LichessRequestErrorKind::RateLimited, 7,
       "submit move e2e4 to Lichess: Lichess returned HTTP 429 Too Many Requests"},
      {429, " 7 ", LichessRequestErrorKind::RateLimited, 7, ""},
      {429, "1.5", LichessRequestErrorKind::RateLimited, std::nullopt, ""},
      {429, "+7", LichessRequestErrorKind::RateLimited, std::nullopt, ""},
      {429, "-7", LichessRequestErrorKind::RateLimited, std::nullopt, ""},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", LichessRequestErrorKind::RateLimited, std::nullopt, ""},
      {429, "99999999999999999999", LichessRequestErrorKind::RateLimited, std::nullopt, ""},
      {500, std::nullopt, LichessRequestErrorKind::Server, std::nullopt, ""},
      {502, "30", LichessRequestErrorKind::Server, 30,
       "submit move e2e4 to Lichess: Lichess returned HTTP 502 Bad Gateway"},
      {599, std::nullopt, LichessRequestErrorKind::Server, std::nullopt,
       "submit move e2e4 to Lichess: Lichess returned HTTP 599 <unknown status code>"},
      {409, std::nullopt, LichessRequestErrorKind::Client, std::nullopt,
       "submit move e2e4 to Lichess: Lichess returned HTTP 409 Conflict"},
      {400, std::nullopt, LichessRequestErrorKind::Client, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The body stays at its default {}, which has no error text, so the expected messages end
    // right after the reason phrase.
    script([&](Script& s) { s.status = c.status; });
    script([&](Script& s) { s.retry_after = c.retry_after; });
    auto r = client().play_move(kToken, "g", "e2e4");
    ASSERT_FALSE(r) << c.status;
    ASSERT_NE(r.error().request_error(), nullptr) << c.status;
    EXPECT_EQ(r.error().kind(), c.kind) << c.status;
    auto want = c.delay ? std::optional(std::chrono::seconds(*c.delay)) : std::nullopt;
    EXPECT_EQ(r.error().retry_after(), want) << c.status << " " << c.retry_after.value_or("-");
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    // The server did answer, so there is no underlying transport error to report. A refused
    // connection does have one, as TransportFailures checks.
    EXPECT_EQ(r.error().request_error()->source, std::nullopt);
    // Timeouts, rate limits and server errors count as transient; the authentication, not found
    // and client kinds do not. A 408 is therefore transient although it is a 4xx status.
    bool transient = c.kind == LichessRequestErrorKind::Timeout || c.kind == LichessRequestErrorKind::RateLimited ||
                     c.kind == LichessRequestErrorKind::Server;
    EXPECT_EQ(r.error().request_error()->is_transient(), transient) << c.status;
  }
  // Every operation names itself.
  script([&](Script& s) { s.status = 404; });
  script([&](Script& s) { s.retry_after.reset(); });
  EXPECT_EQ(client().start_ai_game(kToken, 1, LichessRequestedColor::White).error().message(),
            "create Lichess AI game: Lichess returned HTTP 404 Not Found");
  EXPECT_EQ(client().stream_snapshot(kToken, "Game1234").error().message(),
            "stream Lichess game Game1234: Lichess returned HTTP 404 Not Found");
  EXPECT_EQ(client().post_board_game_action(kToken, "g", "abort").error().message(),
            "abort Lichess game: Lichess returned HTTP 404 Not Found");
}

TEST_F(LichessClientTest, StreamStopsAtTheFirstBoardStateAndHangsUp) {
  // The first two literals join into one gameFull line. Its id must win over the requested one,
  // and the doubled and trailing spaces in moves must not yield empty entries. White has the
  // aiLevel, so the player is Black. If the second line were used, g1f3 would show up as a third
  // move.
  script([&](Script& s) {
    s.lines = {R"({"type":"gameFull","id":"FromEvent","white":{"aiLevel":3},"black":{"id":"me"},)"
               R"("state":{"type":"gameState","moves":"e2e4  e7e5 ","status":"started"}})" "\n",
               R"({"type":"gameState","moves":"e2e4 e7e5 g1f3","status":"started"})" "\n"};
  });
  auto snap = client().stream_snapshot(kToken, "Asked123");
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(snap->game_id, "FromEvent");
  EXPECT_EQ(snap->moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_EQ(snap->status, "started");
  EXPECT_EQ(snap->player_color, LichessPlayerColor::Black);
  EXPECT_EQ(snap->winner, std::nullopt);
  // The stream is still open at the server; the client left it.
  EXPECT_TRUE(wait_until([&] { return client_closed.load(); }));
  auto s = requests();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].method, "GET");
  EXPECT_EQ(s[0].path, "/api/board/game/stream/Asked123");
  EXPECT_EQ(s[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(s[0].user_agent, "kelpyard/0.1");
}

TEST_F(LichessClientTest, StreamLineRules) {
  const std::string chat = R"({"type":"chatLine","text":"hi"})" "\n";
  const std::string state = R"({"type":"gameState","moves":"d2d4","status":"mate","winner":"white"})" "\n";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool end;
    std::string error;  // empty: a snapshot from the gameState line
  };
  // The client looks at eight lines at most, and blank ones count: seven chat lines, a newline and
  // then the state put it on line nine, which is too late. Other event types are skipped, but a
  // line that cannot be parsed fails the call at once, even with a good state behind it.
  const std::vector<Case> cases = {
      {"blank and other lines first", {"\n", "  \r\n", chat, "{\"type\":\"opponentGone\"}\n", state}, false, ""},
      {"board state on the eighth line", {chat, chat, chat, chat, chat, chat, chat, state}, false, ""},
      {"board state on the ninth line", {chat, chat, chat, chat, chat, chat, chat, "\n", state}, false,
       "Lichess stream did not include a board state yet"},
      {"the stream ends first", {chat, "\n"}, true, "Lichess stream did not include a board state yet"},
      {"empty stream", {}, true, "Lichess stream did not include a board state yet"},
      {"last line without a newline", {chat, R"({"type":"gameState","moves":"d2d4","status":"mate","winner":"white"})"},
       true, ""},
      {"unparsable line", {chat, "{not json\n", state}, false, "failed to parse Lichess board stream event"},
      {"no type", {"{\"moves\":\"\"}\n", state}, false, "failed to parse Lichess board stream event"},
      {"capitalised winner", {R"({"type":"gameState","winner":"White"})" "\n"}, false,
       "failed to parse Lichess board stream event"},
      {"invalid UTF-8", {"{\"type\":\"chatLine\",\"text\":\"\xff\"}\n", state}, false,
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    script([&](Script& s) { s.lines = c.lines; });
    script([&](Script& s) { s.end_stream = c.end; });
    auto snap = client().stream_snapshot(kToken, "Asked123");
    if (c.error.empty()) {
      ASSERT_TRUE(snap) << c.what << ": " << snap.error().message();
      EXPECT_EQ(snap->game_id, "Asked123") << c.what;
      EXPECT_EQ(snap->moves, std::vector<std::string>{"d2d4"}) << c.what;
      EXPECT_EQ(snap->status, "mate") << c.what;
      EXPECT_EQ(snap->winner, LichessPlayerColor::White) << c.what;
      EXPECT_EQ(snap->player_color, std::nullopt) << c.what;
    } else {
      ASSERT_FALSE(snap) << c.what;
      EXPECT_EQ(snap.error().message(), c.error) << c.what;
      // The request itself succeeded with a 200, so a problem with the stream's content has no
      // request kind.
      EXPECT_EQ(snap.error().kind(), std::nullopt) << c.what;
    }
  }
}

TEST(LichessStreamEvents, ColourRuleAndDefaults) {
  struct Case {
    const char* line;
    std::optional<LichessPlayerColor> player;
  };
  // A recognised player field decides first, in either case. Otherwise the player is the side
  // opposite the only one with an aiLevel: white at 3 gives Black. If both sides or neither have a
  // level, the colour is unknown. The value \"nobody\" is not recognised, so that row falls back
  // to the level rule.
  const std::vector<Case> cases = {
      {R"({"type":"gameFull","id":"g","white":{"aiLevel":3},"black":{},"state":{}})", LichessPlayerColor::Black},
      {R"({"type":"gameFull","id":"g","black":{"aiLevel":1},"state":{}})", LichessPlayerColor::White},
      {R"({"type":"gameFull","id":"g","white":{"aiLevel":3},"black":{"aiLevel":2},"state":{}})", std::nullopt},
      {R"({"type":"gameFull","id":"g","white":{"aiLevel":null},"black":null,"state":{}})", std::nullopt},
      {R"({"type":"gameFull","id":"g","state":{}})", std::nullopt},
      {R"({"type":"gameFull","id":"g","player":"White","white":{"aiLevel":3},"state":{}})", LichessPlayerColor::White},
      {R"({"type":"gameFull","id":"g","player":"nobody","white":{"aiLevel":3},"state":{}})", LichessPlayerColor::Black},
      {R"({"state":{"moves":"e2e4"},"id":"g","type":"gameFull"})", std::nullopt},  // the tag may come last
  };
  for (const auto& c : cases) {
    auto e = parse_stream_event(c.line);
    ASSERT_TRUE(e) << c.line << ": " << e.error().message();
    auto s = snapshot_from_event(*e, "asked");
    ASSERT_TRUE(s) << c.line;
    EXPECT_EQ(s->game_id, "g");
    EXPECT_EQ(s->player_color, c.player) << c.line;
  }
  // Absent moves and status become empty values, whereas the list below shows that an explicit
  // null for moves is an error.
  auto empty = snapshot_from_event(*parse_stream_event(R"({"type":"gameState"})"), "asked");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->moves.empty());
  EXPECT_EQ(empty->status, "");
  // Type names are case-sensitive. This one parses as some other event and gives no snapshot,
  // which is not an error.
  EXPECT_EQ(snapshot_from_event(*parse_stream_event(R"({"type":"GameState"})"), "asked"), std::nullopt);
  // A gameFull without its state is refused, as are a level of 256, one more than eight bits can
  // hold, a side that is not an object, a type that is not text and a line that is not an object.
  for (auto bad : {R"({"type":"gameFull","id":"g"})", R"({"type":"gameFull","id":"g","white":{"aiLevel":256},"state":{}})",
                   R"({"type":"gameFull","id":"g","white":5,"state":{}})", R"({"type":"gameState","moves":null})",
                   R"({"type":1})", R"([])"})
    EXPECT_FALSE(parse_stream_event(bad)) << bad;
}

TEST_F(LichessClientTest, TransportFailures) {
  // Nobody listening.
  Client nowhere("http://127.0.0.1:" + std::to_string(closed_port()));
  auto refused = nowhere.play_move(kToken, "g", "e2e4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LichessRequestErrorKind::Network);
  EXPECT_TRUE(refused.error().message().starts_with("submit move e2e4 to Lichess: ")) << refused.error().message();
  ASSERT_NE(refused.error().request_error(), nullptr);
  EXPECT_TRUE(refused.error().request_error()->source.has_value());
  EXPECT_EQ(refused.error().retry_after(), std::nullopt);

  // No response within the limit.
  script([&](Script& s) { s.hold_headers = true; });
  // The handler holds its headers far longer than 300 ms, so the client's own limit ends the call.
  auto late = client(300ms).stream_snapshot(kToken, "g");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), LichessRequestErrorKind::Timeout);
  EXPECT_TRUE(late.error().message().starts_with("stream Lichess game g: ")) << late.error().message();
  // Left on, this would stop the next request before its headers as well, and the call would end
  // as a Timeout instead of a failed read.
  script([&](Script& s) { s.hold_headers = false; });

  // A stream that goes quiet before any board state: a failed read, no kind.
  // The limit leaves the headers time to arrive first on a loaded machine.
  script([&](Script& s) { s.silent = true; });
  auto quiet = client(1000ms).stream_snapshot(kToken, "g");
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind(), std::nullopt);
  EXPECT_EQ(quiet.error().request_error(), nullptr);
}

TEST_F(LichessClientTest, TheTokenNeverReachesAnotherOrigin) {
  FakeServer other;
  std::mutex other_mu;
  std::vector<std::string> other_auth;
  // Notes \"(none)\" when the header is absent, which keeps that apart from a header sent with an
  // empty value.
  other.server().Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(other_mu);
    other_auth.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "(none)");
    res.set_content("{}", "application/json");
  });
  other.start();
  // A 307 makes the client repeat the same method, so the redirected request is again a POST and
  // reaches the POST route of whichever server it names.
  auto redirects = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/board/game/cross/resign") {
      res.status = 307;
      res.set_header("Location", other.base_url() + "/api/board/game/cross/resign");
      return true;
    }
    if (req.path == "/api/board/game/same/resign") {
      res.status = 307;
      res.set_header("Location", "/elsewhere");
      return true;
    }
    return false;
  };
  script([&](Script& s) { s.hook = redirects; });
  // Same origin: followed with the token.
  ASSERT_TRUE(client().post_board_game_action(kToken, "same", "resign"));
  auto s = requests();
  // The first request is the redirected one and the second is the follow-up to /elsewhere, for
  // which the hook returns false, so it gets the default success.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].path, "/elsewhere");
  EXPECT_EQ(s[1].authorization, std::string("Bearer ") + kToken);

  // Another origin: followed without it.
  auto r = client().post_board_game_action(kToken, "cross", "resign");
  ASSERT_TRUE(r) << r.error().message();
  std::lock_guard lock(other_mu);
  // Exactly one entry also proves that the redirect was followed; an empty list would mean that
  // the other server was never reached.
  EXPECT_EQ(other_auth, std::vector<std::string>{"(none)"});
}

TEST_F(LichessClientTest, ErrorsNeverHoldTheToken) {
  // Collects two connection failures and two 401 refusals, so both ways of building a message are
  // covered. Every call here has to fail, since error() is read without a check.
  std::vector<std::string> messages;
  Client nowhere("http://127.0.0.1:" + std::to_string(closed_port()));
  messages.push_back(nowhere.stream_snapshot(kToken, "g").error().message());
  messages.push_back(nowhere.start_ai_game(kToken, 2, LichessRequestedColor::White).error().message());
  script([&](Script& s) { s.status = 401; });
  messages.push_back(client().play_move(kToken, "g", "e2e4").error().message());
  messages.push_back(client().stream_snapshot(kToken, "g").error().message());
  for (const auto& m : messages) {
    EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
    EXPECT_EQ(m.find("Bearer"), std::string::npos) << m;
  }
}

// A refusal's own words reach the user: one line, terminal-safe, cut short.
TEST_F(LichessClientTest, RefusalShowsTheServiceErrorText) {
  const std::string prefix = "submit move e2e4 to Lichess: Lichess returned HTTP ";
  struct Case {
    int status;
    std::string body;
    std::string expected;  // after the prefix
  };
  // Only the first line of the text is kept, and control characters become question marks: the
  // escape before [31m turns into ? and the rest stays as text. 300 characters are cut to 160 plus
  // three dots. Text that is blank, not a string or not in JSON adds nothing, and a 500 keeps its
  // text to itself.
  const std::vector<Case> cases = {
      {400, R"({"error":"Piece on e2 cannot move"})", "400 Bad Request: Piece on e2 cannot move"},
      {400, R"({"error":"first line\nsecond line"})", "400 Bad Request: first line"},
      {400, R"({"error":"red \u001b[31mtext\u0007"})", "400 Bad Request: red ?[31mtext?"},
      {400, R"({"error":")" + std::string(300, 'x') + R"("})", "400 Bad Request: " + std::string(160, 'x') + "..."},
      {400, R"({"error":{"move":"bad"}})", "400 Bad Request"},
      {400, "not json", "400 Bad Request"},
      {400, R"({"error":"  "})", "400 Bad Request"},
      {500, R"({"error":"internal"})", "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    script([&](Script& s) {
      s.status = c.status;
      s.body = c.body;
    });
    auto r = client().play_move(kToken, "g", "e2e4");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), prefix + c.expected) << c.body;
  }
}

// A reply fed a byte at a time, never idle for long, still ends at the limit
// on the whole request.
TEST_F(LichessClientTest, DripFedReplyEndsAtTheOverallLimit) {
  script([&](Script& s) {
    s.hook = [this](const httplib::Request&, httplib::Response& res) {
      // The counter lives in the lambda between calls, hence mutable. Calls 1 to 600 send one byte
      // each and then wait 50 ms, so the closing brace would come only after about 30 seconds.
      res.set_chunked_content_provider("application/json", [this, sent = 0](size_t, httplib::DataSink& sink) mutable {
        // Long enough that a client without an overall limit would take the
        // whole reply as a success.
        if (sent++ == 600) {
          sink.write("}", 1);
          sink.done();
          return true;
        }
        if (!sink.write(sent == 1 ? "{" : " ", 1)) return false;
        // Serves as a pause that teardown can cut short by opening the gate.
        gate.wait_for(50ms);
        return true;
      });
      // Tells the POST route that the response is already set up; otherwise the scripted reply
      // would be applied on top of it.
      return true;
    };
  });
  // Gaps of about 50 ms never come near the 5000 ms limit, so only the 1500 ms limit on the whole
  // request can end this call.
  const Client dripped(fake.base_url(), 5000ms, 1500ms);
  auto r = dripped.play_move(kToken, "g", "e2e4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LichessRequestErrorKind::Timeout) << r.error().message();
}
