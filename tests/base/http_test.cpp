#include "base/http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/loopback_port.h"
#include "support/fake_server.h"

using namespace kelpyard::http;
using kelpyard::testing::FakeServer;
using namespace std::chrono_literals;

namespace {

// A port nothing listens on: bound, then closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Lets a handler hold its response until the test releases it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 30s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

}  // namespace

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = fake.server();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo-Auth", req.get_header_value("Authorization"));
      res.set_header("X-Query", req.get_param_value("q"));
      res.set_content("hello world", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.body, "text/plain");
    });
    auto echo_method = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    };
    s.Put("/echo", echo_method);
    s.Patch("/echo", echo_method);
    s.Delete("/echo", echo_method);
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"error\":\"nope\"}", "application/json");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'b'), "text/plain");
    });
    s.Get("/long-header", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Long", std::string(200 * 1024, 'h'));
      res.set_content("short", "text/plain");
    });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::string chunk(400, 'c');
        for (int i = 0; i < 3; ++i) sink.write(chunk.data(), chunk.size());
        sink.done();
        return true;
      });
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    s.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink& sink) {
        // Lines split across chunks, a keep-alive empty line, CRLF, no final newline.
        for (std::string part : {"{\"a\":1}\n{\"b\"", ":2}\n\n", "{\"c\":3}\r\n", "{\"d\":4}"})
          sink.write(part.data(), part.size());
        sink.done();
        return true;
      });
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/x-ndjson", [](size_t offset, httplib::DataSink& sink) {
        std::string line = "{\"n\":" + std::to_string(offset) + "}\n";
        return sink.write(line.data(), line.size());
      });
    });
    s.Get("/stream-then-silent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/x-ndjson", [this](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) {
          gate.wait();
          return false;
        }
        std::string line = "{\"first\":true}\n";
        return sink.write(line.data(), line.size());
      });
    });
    s.Get("/keepalive", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/x-ndjson", [](size_t offset, httplib::DataSink& sink) {
        // A quiet stream that sends a keep-alive newline now and then.
        if (offset >= 4) {
          sink.done();
          return true;
        }
        if (offset > 0) std::this_thread::sleep_for(400ms);
        return sink.write("\n", 1);
      });
    });
    s.Get("/stream-denied", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content("{\"error\":\"no token\"}\n{\"more\":1}\n", "application/json");
    });
    fake.start();
  }
  void TearDown() override { gate.release(); }

  std::string url(const std::string& path) const { return fake.base_url() + path; }

  Gate gate;
  FakeServer fake;
};

TEST_F(HttpTest, GetWithHeadersAndResponseHeaders) {
  Request req = get(url("/hello?q=a%20b"));
  req.headers = {{"Authorization", "Bearer tok"}};
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello world");
  EXPECT_EQ(r->header("x-echo-auth"), "Bearer tok");
  EXPECT_EQ(r->header("X-QUERY"), "a b");
  EXPECT_EQ(r->header("content-type"), "text/plain");
  EXPECT_EQ(r->header("x-absent"), std::nullopt);
  for (const auto& [name, value] : r->headers)
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
}

TEST_F(HttpTest, MethodsAndBodies) {
  Request post = get(url("/echo"));
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = "{\"x\":1}";
  auto r = send(post);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "POST application/json {\"x\":1}");

  Request form = get(url("/echo"));
  form.method = "POST";
  form.body = form_encode({{"a", "1"}});
  auto f = send(form);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "POST application/x-www-form-urlencoded a=1");

  for (std::string method : {"PUT", "PATCH", "DELETE"}) {
    Request req = get(url("/echo"));
    req.method = method;
    req.body = "data";
    auto m = send(req);
    ASSERT_TRUE(m) << method;
    EXPECT_EQ(m->body, method + ":data");
  }
  // A large body goes through without an Expect round trip stalling it.
  Request large = get(url("/echo"));
  large.method = "PUT";
  large.headers = {{"Content-Type", "application/octet-stream"}};
  large.body = std::string(3 << 20, 'z');
  auto l = send(large);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->status, 200) << l->body;
  EXPECT_EQ(l->body.size(), std::string("PUT:").size() + (3u << 20));
}

TEST_F(HttpTest, ErrorStatusIsAResponse) {
  auto r = send(get(url("/missing")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "{\"error\":\"nope\"}");
}

TEST_F(HttpTest, RedirectsFollowedOnlyWhenAsked) {
  auto r = send(get(url("/redirect")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  Request follow = get(url("/redirect"));
  follow.follow_redirects = true;
  auto f = send(follow);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 200);
  EXPECT_EQ(f->body, "hello world");
  EXPECT_EQ(f->header("location"), std::nullopt);  // headers of the final response only
}

TEST_F(HttpTest, SizeCap) {
  struct Case {
    std::string path;
    size_t cap;
    bool fits;
  } cases[] = {
      {"/big", 1000, true},
      {"/big", 999, false},
      {"/big-chunked", 1200, true},
      {"/big-chunked", 1199, false},  // no length known up front
  };
  for (const auto& c : cases) {
    Request req = get(url(c.path));
    req.max_response_bytes = c.cap;
    auto r = send(req);
    if (c.fits) {
      ASSERT_TRUE(r) << c.path << " " << c.cap;
      EXPECT_EQ(r->body.size(), c.cap);
    } else {
      ASSERT_FALSE(r) << c.path << " " << c.cap;
      EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
    }
  }
}

// A header line longer than the HTTP library takes is a response too large,
// said so, not the library's "out of memory".
TEST_F(HttpTest, AHeaderTooLongIsNamed) {
  auto r = send(get(url("/long-header")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(r.error().status, 200);
  EXPECT_NE(r.error().message.find("a response header is too large"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("memory"), std::string::npos) << r.error().message;
}

TEST_F(HttpTest, TimeoutIsItsOwnKind) {
  Request req = get(url("/slow"));
  req.timeout = 200ms;
  auto r = send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_NE(r.error().message.find("/slow"), std::string::npos);
  gate.release();
}

TEST_F(HttpTest, StreamingDeliversLines) {
  std::vector<std::string> lines;
  auto r = send_streaming(get(url("/stream")), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "{\"c\":3}", "{\"d\":4}"}));
}

TEST_F(HttpTest, StreamingStopsWhenAsked) {
  std::vector<std::string> lines;
  Request req = get(url("/endless"));
  req.timeout = 0ms;  // a stream has no overall limit
  auto r = send_streaming(req, [&](std::string_view line) {
    lines.emplace_back(line);
    return lines.size() < 3;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(lines.size(), 3u);
}

TEST_F(HttpTest, IdleTimeoutBeforeTheResponseAndInTheBody) {
  Request slow = get(url("/slow"));
  slow.idle_timeout = 300ms;
  auto r = send(slow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(r.error().status, 0);

  std::vector<std::string> lines;
  Request silent = get(url("/stream-then-silent"));
  silent.timeout = 0ms;
  silent.idle_timeout = 300ms;
  auto s = send_streaming(silent, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(s.error().status, 200);  // the response had begun
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"first\":true}"}));
  gate.release();
}

TEST_F(HttpTest, KeepAlivesHoldAnIdleLimitOff) {
  // Each wait is shorter than the limit though the whole stream is longer.
  Request req = get(url("/keepalive"));
  req.timeout = 0ms;
  req.idle_timeout = 1000ms;
  int lines = 0;
  auto r = send_streaming(req, [&](std::string_view line) {
    EXPECT_EQ(line, "");
    ++lines;
    return true;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(lines, 4);
}

TEST_F(HttpTest, StreamingErrorStatusKeepsTheBody) {
  int calls = 0;
  auto r = send_streaming(get(url("/stream-denied")), [&](std::string_view) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r->body, "{\"error\":\"no token\"}\n{\"more\":1}\n");
}

TEST_F(HttpTest, StreamingLineLongerThanTheCap) {
  Request req = get(url("/stream"));
  req.max_response_bytes = 4;
  auto r = send_streaming(req, [](std::string_view) { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
}

TEST(Http, TransportErrorsNeverCarrySecrets) {
  const std::string token = "sk-secret-token-0123456789";
  Request req;
  req.method = "POST";
  req.url = "http://user:pass-word-9@127.0.0.1:" + std::to_string(closed_port()) + "/v1/x?access_token=" + token +
            "#frag";
  req.headers = {{"Authorization", "Bearer " + token}, {"apikey", token}};
  req.body = "{\"refresh_token\":\"" + token + "\"}";
  auto r = send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Network);
  const std::string& msg = r.error().message;
  EXPECT_EQ(msg.find(token), std::string::npos) << msg;
  EXPECT_EQ(msg.find("pass-word-9"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("access_token"), std::string::npos) << msg;
  EXPECT_NE(msg.find("POST http://127.0.0.1:"), std::string::npos) << msg;
  EXPECT_NE(msg.find("/v1/x"), std::string::npos) << msg;
  EXPECT_EQ(to_error(r.error()).message(), msg);
}

TEST_F(HttpTest, HeadersCannotSmuggleLines) {
  for (std::pair<std::string, std::string> bad :
       {std::pair<std::string, std::string>{"Authorization", "Bearer tok\r\nX-Injected: 1"},
        {"Authorization", "tok\nX-Injected: 1"},
        {"X-A\r\nX-Injected", "1"},
        {"X-A: b", "1"},
        {"", "1"}}) {
    Request req = get(url("/hello"));
    req.headers = {bad};
    auto r = send(req);
    ASSERT_FALSE(r) << bad.first;
    EXPECT_EQ(r.error().kind, ErrorKind::Network);
    EXPECT_EQ(r.error().message.find("tok"), std::string::npos) << r.error().message;
  }
}

TEST(Http, OnlyWebSchemes) {
  auto r = send(get("file:///etc/passwd"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Network);
}

// A followed redirect may lead only to another web address: the local file,
// or a protocol that would talk to some other service, is never reached (the
// listener the other schemes point at is never connected to).
TEST(Http, FollowedRedirectsStayOnWebSchemes) {
  kelpyard::testing::LoopbackListener listener(SOCK_NONBLOCK);
  ASSERT_TRUE(listener.listening());
  const std::string other = "127.0.0.1:" + std::to_string(listener.port());

  FakeServer fake;
  fake.server().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", req.get_param_value("where"));
  });
  fake.start();
  for (const std::string& where : std::vector<std::string>{"file:///etc/passwd", "ftp://" + other + "/x",
                                                           "dict://" + other + "/x", "gopher://" + other + "/x",
                                                           "telnet://" + other}) {
    Request req = get(fake.base_url() + "/to?where=" + url_encode(where));
    req.follow_redirects = true;
    req.timeout = 5s;
    auto r = send(req);
    ASSERT_FALSE(r) << where;
    EXPECT_EQ(r.error().kind, ErrorKind::Network) << where << ": " << r.error().message;
    EXPECT_EQ(r.error().message.find("root:"), std::string::npos) << r.error().message;
    int reached = ::accept(listener.fd(), nullptr, nullptr);
    EXPECT_LT(reached, 0) << where << " was connected to";
    if (reached >= 0) ::close(reached);
  }
}

TEST(Http, ReasonPhrases) {
  struct Case {
    long status;
    std::string_view want;
  } cases[] = {{200, "OK"},          {201, "Created"},       {204, "No Content"},
               {301, "Moved Permanently"}, {400, "Bad Request"}, {401, "Unauthorized"},
               {403, "Forbidden"},   {404, "Not Found"},     {409, "Conflict"},
               {422, "Unprocessable Entity"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
               {503, "Service Unavailable"}, {599, ""},     {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.want) << c.status;
}

TEST(Http, UrlAndFormEncoding) {
  struct Case {
    std::string in, url, form;
  } cases[] = {
      {"abc-._~XYZ019", "abc-._~XYZ019", "abc-._%7EXYZ019"},
      {"a b", "a%20b", "a+b"},
      {"a+b&c=d/e?f#g", "a%2Bb%26c%3Dd%2Fe%3Ff%23g", "a%2Bb%26c%3Dd%2Fe%3Ff%23g"},
      {"\xC3\xA9*", "%C3%A9%2A", "%C3%A9*"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.in), c.url) << c.in;
    EXPECT_EQ(form_encode({{"k", c.in}}), "k=" + c.form) << c.in;
  }
  EXPECT_EQ(form_encode({{"grant_type", "authorization_code"}, {"redirect uri", "http://x/y"}}),
            "grant_type=authorization_code&redirect+uri=http%3A%2F%2Fx%2Fy");
  EXPECT_EQ(form_encode({}), "");
}

// Plain http is judged on the host a client would really reach.
TEST(HttpUrls, SecureOrLocal) {
  struct Case {
    const char* url;
    bool local_name_only;  // loopback_addresses = false
    bool with_addresses;   // loopback_addresses = true
  };
  for (const Case& c : std::vector<Case>{
           {"https://example.com/x", true, true},
           {"http://localhost", true, true},
           {"http://localhost:54321/rest?x=1#f", true, true},
           {"http://LOCALHOST:1/", true, true},
           {"http://127.0.0.1:8/x", false, true},
           {"http://[::1]:9/", false, true},
           {"http://localhost:1@192.0.2.2:8080", false, false},
           {"http://localhost@192.0.2.2/", false, false},
           {"http://127.0.0.1@192.0.2.2/", false, false},
           {"http://localhost.example.net/", false, false},
           {"http://localhost%2e/", false, false},
           {"http://localhost:/", false, false},
           {"http://localhost:12ab/", false, false},
           {"http://127.0.0.1.example.com/", false, false},
           {"http://128.0.0.1/", false, false},
           {"ftp://localhost/", false, false},
           {"https://", false, false},
       }) {
    EXPECT_EQ(secure_or_local_url(c.url), c.local_name_only) << c.url;
    EXPECT_EQ(secure_or_local_url(c.url, true), c.with_addresses) << c.url;
  }
}

// What a server echoes of a request never reaches an error text.
TEST(HttpUrls, RequestSecretsAreRedacted) {
  Request req;
  req.url = "http://user:pa55word@localhost:1/token?grant_type=pkce&access_token=query-secret-1";
  req.headers = {{"apikey", "key-secret-2"}, {"authorization", "Bearer bearer-secret-3"}, {"user-agent", "kelpyard"}};
  req.body = R"({"refresh_token":"body-secret-4","nested":{"code_verifier":"verifier-5"},"email":"ada@example.com"})";
  const std::string echoed =
      "bad pa55word query-secret-1 key-secret-2 bearer-secret-3 body-secret-4 verifier-5 ada@example.com kelpyard";
  EXPECT_EQ(redact_request_secrets(echoed, req),
            "bad [redacted] [redacted] [redacted] [redacted] [redacted] [redacted] ada@example.com kelpyard");
  Request form;
  form.body = "grant_type=authorization_code&code=form+code%2F6&state=plain";
  EXPECT_EQ(redact_request_secrets("code form code/6 and form+code%2F6, state plain", form),
            "code [redacted] and [redacted], state plain");
}
