/*
 * Loads, saves and renews the sign-in session and the profile, each a JSON file found anew on
 * every call. A renewal runs from active_session_for_config: load, check backend and expiry, take
 * the in-process mutex, take the file lock, load and check again, exchange the token, write the
 * result. That order matters, because the second load is what lets a waiter use tokens renewed
 * while it waited. The gate and the stored-session lookup take neither lock and use no network. An
 * absent file or another backend's session comes back as an empty optional, not as an error.
 */
#include "account/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/core.h>
#include <fmt/std.h>

#include "base/files.h"
#include "base/lock_wait.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "base/strings.h"

namespace kelpyard::auth {
namespace {

namespace fs = std::filesystem;

// Serialises refreshes inside this process; the session file's lock (below)
// does the same across processes. The backend may refuse a refresh token
// used twice, so the second refresher must see the first one's result.
std::timed_mutex& refresh_lock() {
  // A function-local static is built on first use, with thread-safe initialisation. It is a timed
  // mutex because take_refresh_turn waits in slices.
  static std::timed_mutex m;
  return m;
}

// Set once the process is ending: a refresh still waiting for its turn
// gives up rather than hold the exit (it has sent nothing yet).
std::atomic<bool> g_refresh_waits_abandoned{false};

constexpr std::string_view kEnding = "no longer waited for: the process is ending";

// The in-process turn, waited for as long as the file's lock would be, and
// not at all once the process is ending.
Result<std::unique_lock<std::timed_mutex>> take_refresh_turn(const fs::path& lock_file) {
  // Deferred, so that the only locking is the timed attempts below. The returned lock carries
  // ownership to the caller, whose scope decides when the next thread may go.
  std::unique_lock turn(refresh_lock(), std::defer_lock);
  const auto limit = files::kLockWaitLimit;
  // The wait is cut into 50 ms slices so that the ending flag is noticed soon after it is set.
  // `waited` counts earlier failed slices: with a limit of 200 ms it reads 0, 50, 100, 150, 200,
  // so the fifth failure gives up, after about 250 ms. The flag is read only after a failed slice;
  // a free mutex is taken even while the process ends, which is why active_session_for_config
  // checks the flag again.
  for (auto waited = std::chrono::milliseconds::zero(); !turn.try_lock_for(std::chrono::milliseconds(50));
       waited += std::chrono::milliseconds(50)) {
    if (g_refresh_waits_abandoned.load() || waited >= limit) {
      const std::string cause =
          g_refresh_waits_abandoned.load() ? std::string(kEnding) : files::lock_wait_error(ETIMEDOUT, limit);
      return fail(Error(cause).context(fmt::format("failed to lock {}", lock_file.string())));
    }
  }
  return turn;
}

// A refusal no retry can change: the backend no longer knows the refresh
// token (revoked, spent, or the session ended elsewhere).
bool refresh_refused_for_good(const http::Response& reply) {
  // Other statuses, such as 429 or 500, may pass with time, so they must not cost the user the
  // stored session.
  if (reply.status != 400 && reply.status != 401) return false;
  auto doc = json::parse(reply.body, json::ParseOptions{.reject_duplicate_keys = false});
  if (!doc || !doc->is_object()) return false;
  auto error = doc->find("error");
  // The type is checked before the value is taken, so an "error" that is an object or a number
  // counts as a refusal that may be retried.
  return error != doc->end() && error->is_string() && error->get<std::string>() == "invalid_grant";
}

// A variable that is set wins even when it is empty. The resulting empty path names no file, a
// case save_session checks for before locking.
Result<fs::path> file_path(const char* variable, std::string_view file_name) {
  if (const char* v = std::getenv(variable)) return fs::path(v);
  fs::path dir = KY_TRY(storage::data_dir());
  return dir / file_name;
}

// Reads the file when it can be examined: none when it is absent. Only a
// regular file is read, never waited on.
Result<std::optional<std::string>> read_if_present(const fs::path& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a session file counts as present. An error from the
  // read below is passed on and does not turn into "absent".
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  auto text = files::read_regular_file(path);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Stops at the first field that fails, so a caller never gets a half-filled session. The schema
// version is only read here; load_session decides whether it is supported.
Result<SupabaseAuthSession> parse_session(std::string_view text) {
  json::Value v = KY_TRY(json::parse(text));
  auto f = KY_TRY(json::Fields::of(v, "SupabaseAuthSession", {}, false));
  SupabaseAuthSession s;
  s.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  s.supabase_url = KY_TRY(f.str("supabase_url"));
  auto u = KY_TRY(json::Fields::of(*KY_TRY(f.value("user")), "SupabaseAuthUser", {}, false));
  s.user.id = KY_TRY(u.str("id"));
  // session_document leaves this key out when there is no email, so its absence has to be
  // accepted.
  s.user.email = KY_TRY(u.opt_str("email"));
  s.access_token = KY_TRY(f.str("access_token"));
  s.refresh_token = KY_TRY(f.str("refresh_token"));
  s.expires_at_unix = KY_TRY(f.u<uint64_t>("expires_at_unix"));
  s.updated_at_unix = KY_TRY(f.u<uint64_t>("updated_at_unix"));
  return s;
}

// Checks the form only. Whether the profile belongs to the session and its username is usable is
// settled in active_profile_for_session.
Result<SupabaseUserProfile> parse_profile(std::string_view text) {
  json::Value v = KY_TRY(json::parse(text));
  auto f = KY_TRY(json::Fields::of(v, "SupabaseUserProfile", {}, false));
  SupabaseUserProfile p;
  p.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  p.supabase_url = KY_TRY(f.str("supabase_url"));
  p.user_id = KY_TRY(f.str("user_id"));
  p.username = KY_TRY(f.str("username"));
  p.updated_at_unix = KY_TRY(f.u<uint64_t>("updated_at_unix"));
  return p;
}

// Parents first, then the private atomic write, with the account's wording.
Status write_private(const fs::path& path, std::string_view document) {
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent: it lies in the working directory, and there is nothing
  // to create.
  if (!parent.empty()) {
    if (Status made = files::create_dir_all(parent); !made)
      return fail(std::move(made.error()).context(fmt::format("failed to create {}", parent.string())));
  }
  files::WriteOptions options;
  options.describe = [](const files::WriteFailure& failure) {
    return Error(files::os_error(failure.err)).context(fmt::format("failed to write {}", failure.target.string()));
  };
  return files::write_atomic(path, document, options);
}

}  // namespace

// The keys keep the order of these assignments, and their names must match those parse_session
// reads.
std::string session_document(const SupabaseAuthSession& s) {
  json::Ordered user = json::Ordered::object();
  user["id"] = s.user.id;
  if (s.user.email) user["email"] = *s.user.email;
  json::Ordered doc = json::Ordered::object();
  doc["schema_version"] = s.schema_version;
  doc["supabase_url"] = s.supabase_url;
  doc["user"] = std::move(user);
  doc["access_token"] = s.access_token;
  doc["refresh_token"] = s.refresh_token;
  doc["expires_at_unix"] = s.expires_at_unix;
  doc["updated_at_unix"] = s.updated_at_unix;
  return json::dump_pretty(doc);
}

// The names here must stay in step with parse_profile, or a saved profile could not be loaded
// again.
std::string profile_document(const SupabaseUserProfile& p) {
  json::Ordered doc = json::Ordered::object();
  doc["schema_version"] = p.schema_version;
  doc["supabase_url"] = p.supabase_url;
  doc["user_id"] = p.user_id;
  doc["username"] = p.username;
  doc["updated_at_unix"] = p.updated_at_unix;
  return json::dump_pretty(doc);
}

// A file beside the session (the session itself is replaced by a rename on
// every save, so a lock on it would not hold).
namespace {

fs::path session_lock_path(const fs::path& session) {
  fs::path lock = session;
  // Appends to the name itself, giving "supabase-session.json.lock"; joining with "/" would name a
  // child of the session file instead.
  lock += ".lock";
  return lock;
}

Result<files::Fd> lock_session_file(const fs::path& session, const std::atomic<bool>* give_up) {
  // The lock file lies in the session's directory, which may not exist before the first save, so
  // the directory has to come first.
  fs::path parent = session.parent_path();
  if (!parent.empty()) {
    if (Status made = files::create_dir_all(parent); !made)
      return fail(std::move(made.error()).context(fmt::format("failed to create {}", parent.string())));
  }
  return files::lock_exclusive_within(session_lock_path(session), files::kLockWaitLimit, give_up);
}

}  // namespace

// Passes no flag, so abandon_refresh_waits does not cut short a wait made through here, such as
// the one in save_session.
Result<files::Fd> lock_session_file(const fs::path& session) { return lock_session_file(session, nullptr); }

// A single atomic store, with no lock or allocation. Nothing in this file clears the flag, so from
// then on active_session_for_config starts no new exchange.
void abandon_refresh_waits() { g_refresh_waits_abandoned.store(true); }

Result<fs::path> session_path() { return file_path("KELPYARD_SUPABASE_SESSION_FILE", "supabase-session.json"); }
Result<fs::path> profile_path() { return file_path("KELPYARD_SUPABASE_PROFILE_FILE", "supabase-profile.json"); }

Result<std::optional<SupabaseAuthSession>> load_session() {
  fs::path path = KY_TRY(session_path());
  auto text = KY_TRY(read_if_present(path));
  if (!text) return std::optional<SupabaseAuthSession>();
  auto session = parse_session(*text);
  if (!session) return fail(std::move(session.error()).context(fmt::format("failed to parse {}", path.string())));
  // Checked after the whole document has parsed, so this message appears only for a file that has
  // all the fields read above.
  if (session->schema_version != 1) return failf("unsupported Supabase session schema {}", session->schema_version);
  return std::optional<SupabaseAuthSession>(std::move(*session));
}

Result<std::optional<SupabaseUserProfile>> load_profile() {
  fs::path path = KY_TRY(profile_path());
  auto text = KY_TRY(read_if_present(path));
  if (!text) return std::optional<SupabaseUserProfile>();
  auto profile = parse_profile(*text);
  if (!profile) return fail(std::move(profile.error()).context(fmt::format("failed to parse {}", path.string())));
  if (profile->schema_version != 1) return failf("unsupported Supabase profile schema {}", profile->schema_version);
  return std::optional<SupabaseUserProfile>(std::move(*profile));
}

Status save_session(const SupabaseAuthSession& session) {
  fs::path path = KY_TRY(session_path());
  // A path that names no file gets no lock beside it; the write reports it.
  std::optional<files::Fd> held;
  // A path such as "dir/" or an empty one has no file name. `held` is declared outside this
  // statement so that the lock lasts until the write below has finished.
  if (path.has_filename()) held = KY_TRY(lock_session_file(path));
  return write_private(path, session_document(session));
}

// Takes no lock, since a session refresh never writes the profile. With two savers at once, the
// last write stands.
Status save_profile(const SupabaseUserProfile& profile) {
  fs::path path = KY_TRY(profile_path());
  return write_private(path, profile_document(profile));
}

Result<SupabaseAuthSession> session_from_response(std::string_view backend_url, AuthSessionResponse reply,
                                                  std::optional<SupabaseAuthUser> fallback_user) {
  // Trimming serves only the test for blank tokens; the tokens are stored exactly as received.
  if (unicode::trim(reply.access_token).empty()) return fail("Supabase auth response did not include an access token");
  if (unicode::trim(reply.refresh_token).empty()) return fail("Supabase auth response did not include a refresh token");
  std::optional<SupabaseAuthUser> user;
  // The reply's user replaces the fallback as a whole: if it has no email, the fallback's email is
  // not carried over.
  if (reply.user) user = SupabaseAuthUser{std::move(reply.user->id), std::move(reply.user->email)};
  else user = std::move(fallback_user);
  if (!user) return fail("Supabase auth response did not include a user");
  if (unicode::trim(user->id).empty()) return fail("Supabase auth response user id is empty");
  const uint64_t now = now_unix();
  SupabaseAuthSession s;
  s.supabase_url = std::string(backend_url);
  s.user = std::move(*user);
  s.access_token = std::move(reply.access_token);
  s.refresh_token = std::move(reply.refresh_token);
  // An absolute expiry wins over a lifetime. With neither, one hour is assumed: at now = 1000 the
  // expiry becomes 4600. The saturating addition keeps a huge lifetime from wrapping round to a
  // time already past.
  if (reply.expires_at) s.expires_at_unix = *reply.expires_at;
  else s.expires_at_unix = strings::saturating_add(now, reply.expires_in.value_or(3600));
  s.updated_at_unix = now;
  return s;
}

// For an expiry of 1000 this is false at 939 (999 < 1000) and true from 940 on (1000 >= 1000).
bool session_needs_refresh(uint64_t expires_at_unix) { return strings::saturating_add(now_unix(), 60) >= expires_at_unix; }

namespace {

// The refresh exchange; `for_good` tells a refusal no retry can change.
Result<SupabaseAuthSession> refresh_exchange(const SupabaseAuthSettings& settings, const SupabaseAuthSession& session,
                                             bool& for_good) {
  // Cleared first, so the early returns below, for a bad header value or a transport failure, read
  // as failures that may be retried.
  for_good = false;
  http::Request req;
  req.method = "POST";
  req.url = settings.url + "/auth/v1/token?grant_type=refresh_token";
  // No access token is sent: the refresh token in the body is what identifies the session.
  req.headers = KY_TRY(auth_headers(settings.publishable_key, std::nullopt));
  json::Value body = json::Value::object();
  body["refresh_token"] = session.refresh_token;
  req.body = json::dump_compact(body);
  http::Response reply = KY_TRY(send_auth_request(std::move(req), "failed to refresh Supabase session", "refresh Supabase session"));
  // Has to come before the parse, which returns early on any reply that is not 2xx and would leave
  // the flag unset.
  for_good = refresh_refused_for_good(reply);
  AuthSessionResponse parsed =
      KY_TRY(parse_success_json<AuthSessionResponse>(reply, "refresh Supabase session", parse_auth_session_response));
  return session_from_response(settings.url, std::move(parsed), session.user);
}

}  // namespace

// Takes no lock, and drops the distinction of a final refusal: the caller gets the plain error and
// the session file is left alone.
Result<SupabaseAuthSession> refresh_session(const SupabaseAuthSettings& settings, const SupabaseAuthSession& session) {
  bool for_good = false;
  return refresh_exchange(settings, session, for_good);
}

Result<std::optional<SupabaseAuthSession>> active_session_for_config(const config::KelpyardConfig& config) {
  using Found = std::optional<SupabaseAuthSession>;
  auto settings = KY_TRY(SupabaseAuthSettings::from_config(config));
  if (!settings) return Found();
  Found stored = KY_TRY(load_session());
  // Tokens issued by another backend are never sent to the configured one. The file stays, so
  // switching the configuration back finds that session again.
  if (!stored || stored->supabase_url != settings->url) return Found();
  // The common case ends here, without waiting for any lock.
  if (!session_needs_refresh(stored->expires_at_unix)) return stored;

  const fs::path path = KY_TRY(session_path());
  // The mutex comes before the file lock, so at most one refreshing thread of this process waits
  // for the file. Both are held until the function returns, which covers the exchange and the
  // write or removal after it.
  const auto turn = KY_TRY(take_refresh_turn(session_lock_path(path)));
  const files::Fd across = KY_TRY(lock_session_file(path, &g_refresh_waits_abandoned));
  // The lock came as the process began to end: nothing is sent any more.
  if (g_refresh_waits_abandoned.load())
    return fail(Error(std::string(kEnding)).context(fmt::format("failed to lock {}", session_lock_path(path).string())));
  // Another worker or process may have refreshed meanwhile: its tokens are
  // the ones to use (the old refresh token may be spent).
  stored = KY_TRY(load_session());
  // While this thread waited, the file may have been removed by a sign-out or replaced by a
  // session for another backend, so the first checks are repeated.
  if (!stored || stored->supabase_url != settings->url) return Found();
  if (!session_needs_refresh(stored->expires_at_unix)) return stored;
  bool for_good = false;
  auto fresh = refresh_exchange(*settings, *stored, for_good);
  if (!fresh) {
    // After a failure that may pass, the file is kept and a later call can try the same refresh
    // token again.
    if (!for_good) return fail(std::move(fresh.error()));
    // The session has ended at the backend: asking again would only be
    // refused again, so it ends here too, and the next operation finds the
    // user signed out instead of another refusal.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(Error(files::os_error(errno))
                      .context(fmt::format("failed to remove {}", path.string()))
                      .context(std::string(kRefreshRefusedForGood)));
    // The sign-out text becomes the outermost message, with the backend's refusal kept beneath it
    // as the cause.
    return fail(std::move(fresh.error()).context(std::string(kRefreshRefusedForGood)));
  }
  // save_session would open the lock file a second time, and an flock taken through another open
  // conflicts even within one process, so it would wait for this very function. Writing before the
  // locks go also means the next refresher loads these tokens.
  KY_TRY_VOID(write_private(path, session_document(*fresh)));  // the lock is held already
  return Found(std::move(*fresh));
}

// Needs no lock: a save replaces the file by a rename, so a reader sees either the old session or
// the new one, whole.
Result<std::optional<SupabaseAuthSession>> stored_session_for_config(const config::KelpyardConfig& config) {
  using Found = std::optional<SupabaseAuthSession>;
  auto settings = KY_TRY(SupabaseAuthSettings::from_config(config));
  if (!settings) return Found();
  Found stored = KY_TRY(load_session());
  if (!stored || stored->supabase_url != settings->url) return Found();
  return stored;
}

Result<std::optional<SupabaseUserProfile>> active_profile_for_session(const SupabaseAuthSession& session) {
  auto profile = KY_TRY(load_profile());
  if (!profile) return profile;
  // normalize_username serves only as a test here. A stored "Ada_1" passes and is returned in that
  // spelling, while "_ada" makes the profile count as absent.
  if (profile->supabase_url != session.supabase_url || profile->user_id != session.user.id ||
      !normalize_username(profile->username))
    return std::optional<SupabaseUserProfile>();
  return profile;
}

AuthGateState local_auth_gate_state(const config::KelpyardConfig& config) {
  // Tested first, so with the cloud off a bad setting or an unreadable file cannot turn the gate
  // into an error.
  if (config.supabase_mode == config::SupabaseMode::Off) return AuthGateKind::cloud_disabled;
  auto error_state = [](const Error& e) {
    AuthGateState s(AuthGateKind::error);
    s.message = e.message();
    return s;
  };
  auto settings = SupabaseAuthSettings::from_config(config);
  if (!settings) return error_state(settings.error());
  // Two layers: the Result above holds a failure to resolve the settings, while the inner optional
  // is empty when the URL or the key is absent.
  if (!*settings) {
    AuthGateState s(AuthGateKind::publishable_key_missing);
    s.key_env = config.supabase_publishable_key_env;
    return s;
  }
  auto session = load_session();
  if (!session) return error_state(session.error());
  // The expiry is not considered, so a session past its time still counts as signed in; renewing
  // it is left to active_session_for_config.
  if (!*session || (*session)->supabase_url != (*settings)->url) return AuthGateKind::signed_out;
  auto profile = active_profile_for_session(**session);
  if (!profile) return error_state(profile.error());
  AuthGateState s(*profile ? AuthGateKind::signed_in : AuthGateKind::signed_in_without_username);
  // Moved out only now, because the profile lookup above still needed the session. `profile` may
  // hold an empty optional here, which matches the kind chosen on the line before.
  s.session = std::move(**session);
  s.profile = std::move(*profile);
  return s;
}

}  // namespace kelpyard::auth
