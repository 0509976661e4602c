/*
 * Checks the building blocks under the account commands: settings are resolved from config and
 * environment, headers are built from them, requests are sent, and replies are turned into values
 * or errors. Most cases call the functions directly on literal input; the transport tests at the
 * end use a real connection, one to a closed port and one to a local server. The exact error texts
 * are part of what is checked, as is keeping tokens and raw control bytes out of them.
 */
#include "account/rest.h"

#include <gtest/gtest.h>

#include "support/account_fixture.h"
#include "support/fake_server.h"

using namespace kelpyard;
using namespace kelpyard::auth;
using kelpyard::testing::AccountSandbox;
using kelpyard::testing::ScopedEnv;

namespace {

// Sets only the two values under test. The name of the environment variable for the key keeps its
// default, which is why the tests can override the key through that variable.
config::KelpyardConfig with(std::string url, std::string key) {
  config::KelpyardConfig c;
  c.supabase_url = std::move(url);
  c.supabase_publishable_key = std::move(key);
  return c;
}

}  // namespace

TEST(AuthSettings, UrlRules) {
  AccountSandbox sb;
  struct Case {
    std::string url;
    std::optional<std::string> want;  // the normalised URL; nullopt: the prefix error
  };
  for (const Case& c : std::vector<Case>{
           {"  https://x.supabase.co///  ", "https://x.supabase.co"},
           {"http://localhost:54321/", "http://localhost:54321"},
           {"http://localhost", "http://localhost"},
           {"http://localhost/base", "http://localhost/base"},
           // Plain http only for the host exactly "localhost".
           {"http://localhost.example.net", std::nullopt},
           {"http://localhostfoo:80", std::nullopt},
           {"HTTPS://x.supabase.co", std::nullopt},
           {"http://127.0.0.1:54321", std::nullopt},
           {"ftp://x", std::nullopt},
       }) {
    auto s = SupabaseAuthSettings::from_config(with(c.url, "pk_1234567890"));
    // The result has two layers: the outer one fails on a bad URL, the inner one is empty when
    // nothing is configured.
    if (c.want) {
      ASSERT_TRUE(s && *s) << c.url;
      EXPECT_EQ((*s)->url, *c.want);
      EXPECT_EQ((*s)->publishable_key, "pk_1234567890");
    } else {
      ASSERT_FALSE(s) << c.url;
      EXPECT_EQ(s.error().message(), "supabase_url must start with https:// or http://localhost");
    }
  }
  // Blank or only slashes: no settings, no error, the key not looked at.
  for (std::string blank : {"", "   ", "///"}) {
    // Beside a usable URL this key would be refused, so success here shows that the blank URL
    // ended the work first.
    auto s = SupabaseAuthSettings::from_config(with(blank, "sb_secret_abcdef"));
    ASSERT_TRUE(s);
    EXPECT_FALSE(*s);
  }
  // The URL is tested before the key.
  auto bad = SupabaseAuthSettings::from_config(with("http://example.com", ""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "supabase_url must start with https:// or http://localhost");
}

// The order of sources is the environment, then the config, each trimmed first, so a blank
// variable counts as unset. The sandbox keeps variables from the developer's shell out, and each
// override ends with its block.
TEST(AuthSettings, PublishableKeySources) {
  AccountSandbox sb;
  const std::string url = "https://x.supabase.co";
  {
    ScopedEnv e("KELPYARD_SUPABASE_PUBLISHABLE_KEY", "  from-env  ");
    EXPECT_EQ((*SupabaseAuthSettings::from_config(with(url, "configured")))->publishable_key, "from-env");
  }
  {
    ScopedEnv e("KELPYARD_SUPABASE_PUBLISHABLE_KEY", "   ");
    // The variable is set but blank, so the configured key is used, without its spaces.
    EXPECT_EQ((*SupabaseAuthSettings::from_config(with(url, " configured ")))->publishable_key, "configured");
  }
  {
    // A blank variable name: the environment is not consulted.
    ScopedEnv e("KELPYARD_SUPABASE_PUBLISHABLE_KEY", "from-env");
    auto c = with(url, "configured");
    c.supabase_publishable_key_env = "  ";
    EXPECT_EQ((*SupabaseAuthSettings::from_config(c))->publishable_key, "configured");
  }
  {
    // No variable is set yet, so this key comes from the config and the secret-key rule applies to
    // it.
    auto refused = SupabaseAuthSettings::from_config(with(url, "sb_secret_0123456789"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "supabase_publishable_key must not be a Supabase secret/service-role key");
    // The same value from the environment is the user's explicit choice.
    ScopedEnv e("KELPYARD_SUPABASE_PUBLISHABLE_KEY", "sb_secret_0123456789");
    EXPECT_EQ((*SupabaseAuthSettings::from_config(with(url, "sb_secret_0123456789")))->publishable_key,
              "sb_secret_0123456789");
  }
  // The bare word with nothing after it is not taken for a secret key.
  EXPECT_EQ((*SupabaseAuthSettings::from_config(with(url, "sb_secret")))->publishable_key, "sb_secret");
  // A blank key is not an error here, just empty settings; required_settings below turns that same
  // state into the message for the user.
  EXPECT_FALSE(*SupabaseAuthSettings::from_config(with(url, "  ")));
  auto missing = required_settings(with(url, ""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Supabase auth needs supabase_url and KELPYARD_SUPABASE_PUBLISHABLE_KEY set");
}

TEST(AuthHeaders, SetAndRefusals) {
  auto plain = auth_headers(" key ", std::nullopt);
  ASSERT_TRUE(plain);
  // The list is compared whole, so order counts, and there is no authorization entry when no token
  // is given.
  EXPECT_EQ(*plain, (Headers{{"user-agent", "kelpyard"}, {"content-type", "application/json"}, {"apikey", "key"}}));
  // Outer whitespace is trimmed before the bytes are checked, so a trailing newline, as from a
  // file, is harmless, while a line break inside the value is refused below.
  auto bearer = auth_headers("key", "tok\n");
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->back(), (std::pair<std::string, std::string>{"authorization", "Bearer tok"}));
  // A tab is allowed inside a header value, unlike the other control characters.
  EXPECT_TRUE(auth_headers("a\tb", std::nullopt));
  auto bad_key = auth_headers("a\nb", std::nullopt);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().message(), "Supabase publishable key contains invalid header bytes");
  auto bad_token = auth_headers("key", "secret\r\ntoken");
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error().message(), "Supabase access token contains invalid header bytes");
  // The refusal must not quote the token, and to_string() is searched so that the whole error is
  // covered.
  EXPECT_EQ(bad_token.error().to_string().find("secret"), std::string::npos);
}

// Line breaks are removed before the cut at 240. Each line leaves 6 characters, so the excerpt is
// exactly 40 lines; cutting first would leave 30 lines, or 180 characters. The run of x is never
// reached.
TEST(AuthReplies, StatusErrorsQuoteACleanExcerpt) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "line " + std::to_string(i % 10) + "\r\n";  // 800 characters
  body += std::string(200, 'x');
  http::Response reply;
  reply.status = 503;
  reply.body = body;
  auto e = ensure_success(reply, "refresh Supabase session");
  ASSERT_FALSE(e);
  std::string expected_excerpt;
  for (char c : body)
    if (c != '\r' && c != '\n' && expected_excerpt.size() < 240) expected_excerpt.push_back(c);
  EXPECT_EQ(e.error().message(),
            "refresh Supabase session failed with HTTP 503 Service Unavailable: " + expected_excerpt);
  // A code without a standard reason phrase still has to give a readable message.
  reply.status = 599;
  // The second control is U+0085, two bytes in UTF-8, so removal has to work on characters:
  // dropping single bytes would damage the letters after it. The escape ends before Ü because that
  // is not a hex digit.
  reply.body = "\x01\xc2\x85Ünïcode";  // C0 and C1 controls removed, letters kept
  EXPECT_EQ(ensure_success(reply, "x").error().message(), "x failed with HTTP 599 <unknown status code>: Ünïcode");
  // The status alone decides; the body left from above is ignored.
  reply.status = 204;
  EXPECT_TRUE(ensure_success(reply, "x"));
}

// Null counts as absent for optional fields, and the unknown field x is skipped, so additions by
// the backend do not break sign-in.
TEST(AuthReplies, SessionReplyParsing) {
  auto ok = parse_auth_session_response(
      R"({"access_token":"a","refresh_token":"r","expires_in":null,"expires_at":5,"user":{"id":"u","email":null},"x":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->expires_at, 5u);
  EXPECT_FALSE(ok->expires_in);
  ASSERT_TRUE(ok->user);
  EXPECT_FALSE(ok->user->email);
  http::Response reply;
  reply.status = 200;
  reply.body = R"({"access_token":"a"})";
  // The reply lacks refresh_token. Although the status is 200, this is an error, and its message
  // names the operation, not the body, which may hold a token.
  auto missing = parse_success_json<AuthSessionResponse>(reply, "verify Supabase email OTP", parse_auth_session_response);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to parse Supabase response for verify Supabase email OTP");
  auto settings = parse_auth_service_settings(R"({"external":{"github":true,"google":false}})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->external, (std::map<std::string, bool>{{"github", true}, {"google", false}}));
  // A reply without the external object is valid and lists no providers.
  EXPECT_TRUE(parse_auth_service_settings("{}")->external.empty());
}

// In the first case %2B becomes a plus and the bare plus a space, giving "a+b c"; decoding in the
// other order would lose the plus. The first of two equal names wins, names are case-sensitive,
// and broken percent sequences stay as written. A lone C3 byte is incomplete UTF-8 and becomes
// U+FFFD.
TEST(AuthQuery, ParamDecoding) {
  struct Case {
    std::string query, name;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"code=a%2Bb+c&state=x", "code", "a+b c"},
           {"code=first&code=second", "code", "first"},
           {"code&state=x", "code", std::nullopt},
           {"state=x", "code", std::nullopt},
           {"code=%zz%4", "code", "%zz%4"},
           {"code=50%", "code", "50%"},
           {"code=%C3", "code", "\xEF\xBF\xBD"},
           {"Code=x", "code", std::nullopt},
           {"a=1&code=", "code", ""},
       }) {
    // Comparing optionals keeps a missing parameter apart from an empty one: "code" without an
    // equals sign is missing, "code=" is empty.
    EXPECT_EQ(query_param(c.query, c.name), c.want) << c.query;
  }
}

TEST(AuthNames, UsernameAndProviderRules) {
  EXPECT_EQ(*normalize_username("  Ada_Lovelace9 "), "ada_lovelace9");
  EXPECT_EQ(*normalize_username("abc"), "abc");
  EXPECT_EQ(*normalize_username(std::string(24, 'a')), std::string(24, 'a'));
  // These cover both length limits, a leading underscore, a dash, inner spaces and a non-ASCII
  // letter. All give the same message, though it does not mention the rule on leading underscores.
  for (std::string bad : std::vector<std::string>{"_ada", "ab", std::string(25, 'a'), "ada-l", "adé", "a b c", ""}) {
    auto r = normalize_username(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "username must be 3-24 lowercase letters, numbers, or underscores");
  }
  // Providers are trimmed and lowercased like usernames, but may contain dashes and run to 64
  // characters.
  EXPECT_EQ(*normalize_provider(" GitHub "), "github");
  EXPECT_EQ(*normalize_provider("azure-ad_2"), "azure-ad_2");
  for (std::string bad : std::vector<std::string>{"g", "git hub", std::string(65, 'a')}) {
    auto r = normalize_provider(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "provider must be 2-64 lowercase letters, numbers, underscores, or dashes");
  }
}

TEST(AuthTransport, UnreachableBackendNamesTheOperation) {
  http::Request req;
  // Nothing is expected to listen on port 1, so the connection fails at once without leaving the
  // machine.
  req.url = "http://localhost:1/auth/v1/settings";
  auto r = send_auth_request(req, "failed to refresh Supabase session");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to refresh Supabase session");
  // The message names the operation; the transport's own reason must survive as a further link in
  // the chain.
  EXPECT_GE(r.error().chain().size(), 2u);
}

// A JSON reply whose body breaks off after its status is named as a reply
// that could not be read, whatever the status.
TEST(AuthTransport, AJsonReplyThatBreaksOffIsNamedAsUnread) {
  // Status 400 is included because the broken body must win over it: reporting a plain HTTP 400
  // would quote half a reply.
  for (int status : {200, 400}) {
    SCOPED_TRACE(status);
    kelpyard::testing::FakeServer server;
    server.server().Post("/auth/v1/token", [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // The connection ends 5 bytes into 100.
      res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
        // The first call, at offset 0, sends 5 of the 100 promised bytes. The next call comes at
        // offset 5 and returns false, which makes the server drop the connection.
        return offset == 0 && sink.write("{\"acc", 5);
      });
    });
    server.start();
    http::Request req;
    req.method = "POST";
    req.url = server.base_url() + "/auth/v1/token?grant_type=refresh_token";
    req.body = "{}";
    // The second text is for a request that gets no reply, the third names the operation when
    // reading the reply fails; the message below is built from the third.
    auto r = send_auth_request(req, "failed to refresh Supabase session", "refresh Supabase session");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to read Supabase response for refresh Supabase session");
    EXPECT_GE(r.error().chain().size(), 2u);
  }
}
