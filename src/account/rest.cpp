/*
 * Builds and checks what passes between the account code and the Supabase auth endpoints. A
 * request takes its settings from the configuration, its headers from `auth_headers`, and goes out
 * through `send_auth_request`; the reply then needs a status check before its body is parsed.
 * Missing settings are an empty optional at the lower level and become an error in
 * `required_settings`. The functions keep no state between calls, and the two normalizers at the
 * end apply the naming rules for providers and usernames.
 */
#include "account/rest.h"

#include <cstdlib>

#include <fmt/core.h>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"

namespace kelpyard::auth {
namespace {

std::string trimmed(std::string_view s) { return unicode::trim(s); }

// Accepts any JSON value despite the name; the callers hand the result to json::Fields::of under a
// type name. A repeated key in a reply is tolerated.
Result<json::Value> parse_object(std::string_view body) {
  auto v = json::parse(body, json::ParseOptions{.reject_duplicate_keys = false});
  if (!v) return fail(std::move(v.error()));
  return std::move(*v);
}

// A field that may be absent or null.
Result<std::optional<uint64_t>> opt_u64(const json::Fields& f, std::string_view key) {
  // Absence gives an empty optional, but a value that is present and does not fit is an error, not
  // treated as missing.
  if (!f.present(key)) return std::optional<uint64_t>();
  return std::optional<uint64_t>(KY_TRY(f.u<uint64_t>(key)));
}

}  // namespace

// Lets through tab, printable ASCII and bytes from 128 up, and refuses the other control bytes, so
// a line break inside a key cannot start a second header. The error names the kind of value and
// leaves the value out, since it may be secret.
Status header_value_ok(std::string_view value, std::string_view what) {
  // Unsigned matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and fail the
  // range test.
  for (unsigned char c : value) {
    if (c == '\t' || (c >= 32 && c != 127)) continue;
    return fail(Error("invalid HTTP header value").context(fmt::format("{} contains invalid header bytes", what)));
  }
  return {};
}

uint64_t now_unix() {
  const int64_t secs = time::now_unix();
  // A clock set before 1970 gives 0; a plain cast would wrap a negative time to a huge one.
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

Result<std::optional<std::string>> publishable_key_from_config(const config::KelpyardConfig& config) {
  std::string env_name = trimmed(config.supabase_publishable_key_env);
  if (!env_name.empty()) {
    // The environment variable wins over the configured key, but a blank one counts as unset and
    // falls through to it. An empty result means no key was found, which is not an error here.
    if (auto value = process::env_utf8(env_name.c_str())) {
      std::string key = trimmed(*value);
      if (!key.empty()) return std::optional<std::string>(key);
    }
  }
  std::string key = trimmed(config.supabase_publishable_key);
  if (key.empty()) return std::optional<std::string>();
  // A secret key carries server-side rights, so finding one here is an error rather than a missing
  // key.
  if (key.size() >= config::kSecretKeyPrefix.size() && key.starts_with(config::kSecretKeyPrefix))
    return fail("supabase_publishable_key must not be a Supabase secret/service-role key");
  return std::optional<std::string>(key);
}

// Plain http only for the developer's own machine, judged on the host a
// client would really reach.
bool accepted_backend_url(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) && http::secure_or_local_url(url);
}

// Has three outcomes: an error for an unacceptable URL or key, an empty optional when the URL or
// key is missing, and complete settings otherwise.
Result<std::optional<SupabaseAuthSettings>> SupabaseAuthSettings::from_config(const config::KelpyardConfig& config) {
  // Trailing slashes go because callers append paths such as "/auth/v1/otp", and because `logout`
  // compares this URL with the session's as plain text. A value made up of slashes alone ends up
  // empty and counts as not configured.
  std::string url = trimmed(config.supabase_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return std::optional<SupabaseAuthSettings>();
  if (!accepted_backend_url(url)) return fail("supabase_url must start with https:// or http://localhost");
  auto key = KY_TRY(publishable_key_from_config(config));
  if (!key) return std::optional<SupabaseAuthSettings>();
  return std::optional<SupabaseAuthSettings>(SupabaseAuthSettings{std::move(url), std::move(*key)});
}

Error missing_settings_error(const config::KelpyardConfig& config) {
  return Error::format("Supabase auth needs supabase_url and {} set", config.supabase_publishable_key_env);
}

// For callers that cannot go on without a backend. `logout` uses from_config directly, since there
// missing settings just mean no remote call.
Result<SupabaseAuthSettings> required_settings(const config::KelpyardConfig& config) {
  auto settings = KY_TRY(SupabaseAuthSettings::from_config(config));
  if (!settings) return fail(missing_settings_error(config));
  return std::move(*settings);
}

Result<Headers> auth_headers(std::string_view publishable_key, std::optional<std::string_view> access_token) {
  Headers headers;
  headers.emplace_back("user-agent", "kelpyard");
  headers.emplace_back("content-type", "application/json");
  // Trimmed before the check, so a newline at the end of a pasted key is dropped, while one in the
  // middle is refused.
  std::string key = trimmed(publishable_key);
  KY_TRY_VOID(header_value_ok(key, "Supabase publishable key"));
  headers.emplace_back("apikey", std::move(key));
  // Without a token there is no authorization header, as in the two e-mail code requests, which
  // are made before a session exists.
  if (access_token) {
    std::string bearer = trimmed(fmt::format("Bearer {}", *access_token));
    KY_TRY_VOID(header_value_ok(bearer, "Supabase access token"));
    headers.emplace_back("authorization", std::move(bearer));
  }
  return headers;
}

// A reply with any HTTP status counts as success here, so callers must test the status themselves.
// Both timeouts are overwritten, whatever the request carried.
Result<http::Response> send_auth_request(http::Request request, std::string_view what, std::string_view json_label) {
  request.timeout = kAuthRequestTimeout;
  request.connect_timeout = kAuthRequestTimeout;
  // The request is not moved away, because its contents are needed below to find the secrets in a
  // refusal's body.
  auto reply = http::send(request);
  if (reply) {
    // Only a refusal's body ends up in an error text; it may echo what was
    // sent (a refresh token, a code), which never goes further.
    if (reply->status < 200 || reply->status > 299)
      reply->body = http::redact_request_secrets(std::move(reply->body), request);
    return std::move(*reply);
  }
  Error cause = http::to_error(reply.error());
  if (reply.error().kind == http::ErrorKind::Unavailable)
    return fail(std::move(cause).context("failed to build Supabase auth client"));
  // A nonzero status means the server had begun to answer, so the failure lies in reading the
  // reply. Callers that pass no label get the general text for this case as well.
  if (!json_label.empty() && reply.error().status != 0)
    return fail(std::move(cause).context(fmt::format("failed to read Supabase response for {}", json_label)));
  return fail(std::move(cause).context(std::string(what)));
}

// For example, 404 gives "404 Not Found"; a code without a known phrase keeps its number and gets
// the placeholder.
std::string status_text(long status) {
  std::string_view reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// Drops control characters, so "a\nb" becomes "ab" and a server's message cannot move the cursor.
// The limit is 240 kept characters, not bytes, so a multi-byte character is not cut in half.
// Secrets were already removed in send_auth_request.
std::string redacted_error_excerpt(std::string_view text) {
  std::string out;
  size_t kept = 0;
  for (char32_t cp : unicode::decode(text)) {
    if (kept == 240) break;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    unicode::append_utf8(out, cp);
    ++kept;
  }
  return out;
}

Status ensure_success(const http::Response& reply, std::string_view label) {
  if (reply.status >= 200 && reply.status <= 299) return {};
  return failf("{} failed with HTTP {}: {}", label, status_text(reply.status), redacted_error_excerpt(reply.body));
}

// Both tokens are required. The two expiry fields and the user may be missing, and are passed on
// as absent for the caller to settle.
Result<AuthSessionResponse> parse_auth_session_response(std::string_view body) {
  json::Value v = KY_TRY(parse_object(body));
  auto f = KY_TRY(json::Fields::of(v, "AuthSessionResponse", {}, false));
  AuthSessionResponse r;
  r.access_token = KY_TRY(f.str("access_token"));
  r.refresh_token = KY_TRY(f.str("refresh_token"));
  r.expires_in = KY_TRY(opt_u64(f, "expires_in"));
  r.expires_at = KY_TRY(opt_u64(f, "expires_at"));
  // Once a user is present its id is required, while its email may still be missing.
  if (f.present("user")) {
    auto u = KY_TRY(json::Fields::of(*f.get("user"), "AuthUserResponse", {}, false));
    AuthUserResponse user;
    user.id = KY_TRY(u.str("id"));
    user.email = KY_TRY(u.opt_str("email"));
    r.user = std::move(user);
  }
  return r;
}

Result<AuthServiceSettingsResponse> parse_auth_service_settings(std::string_view body) {
  json::Value v = KY_TRY(parse_object(body));
  auto f = KY_TRY(json::Fields::of(v, "AuthServiceSettingsResponse", {}, false));
  AuthServiceSettingsResponse r;
  // A missing or null `external` leaves the map empty and is not an error, so no provider is
  // listed.
  if (const json::Value* ext = f.get("external"); ext && !ext->is_null()) {
    if (!ext->is_object()) return failf("invalid type: {}, expected a map", json::describe(*ext));
    for (auto it = ext->begin(); it != ext->end(); ++it) {
      // One value that is not a boolean fails the whole reply, so a partly read map is not
      // returned.
      if (!it.value().is_boolean())
        return failf("invalid type: {}, expected a boolean", json::describe(it.value()));
      r.external[it.key()] = it.value().get<bool>();
    }
  }
  return r;
}


// Length is judged after trimming and lowercasing: " GitHub " becomes "github", while "x" is too
// short and "git hub" fails on the space.
Result<std::string> normalize_provider(std::string_view provider) {
  std::string p = unicode::ascii_lower(trimmed(provider));
  bool ok = p.size() >= 2 && p.size() <= 64;
  for (char c : p) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) return fail("provider must be 2-64 lowercase letters, numbers, underscores, or dashes");
  return p;
}

Result<std::string> normalize_username(std::string_view username) {
  std::string u = unicode::ascii_lower(trimmed(username));
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character must be a letter or digit, so "Ana_1" becomes "ana_1" but "_ana" is
  // refused. Lengths are bytes, which equal characters here because non-ASCII bytes fail the loop
  // below.
  bool ok = u.size() >= 3 && u.size() <= 24 && word(u.front());
  for (char c : u) ok = ok && (word(c) || c == '_');
  if (!ok) return fail("username must be 3-24 lowercase letters, numbers, or underscores");
  return u;
}

}  // namespace kelpyard::auth
