// The release protocol: settings, versions, the bounded downloads, the release
// check, the checksum and signature rules and the update cache.

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unicode.h"
#include "base/version.h"
#include "build_settings.h"
#include "core/storage.h"
#include "maintenance/update.h"

namespace kelpyard::update {

// ---------------------------------------------------------------- settings

ReleaseSettings built_in_release_settings() {
  return ReleaseSettings{build::kReleaseBaseUrl, build::kReleasePublicKeyHex,
                         fmt::format("{}/install.sh", build::kInstallerBaseUrl)};
}

namespace {
// Starts from the built-in settings, so a reader that comes before any replacement still gets
// usable values. The mutex orders writers only; readers take none.
struct SettingsSlot {
  std::mutex mu;
  ReleaseSettings settings = built_in_release_settings();
};
// A function-local static is built on first use and initialised once even when threads race, so no
// start-up order between source files matters.
SettingsSlot& settings_slot() {
  static SettingsSlot slot;
  return slot;
}
}  // namespace

// Hands out a reference into the slot, not a copy: it stays valid for the whole run, but its
// strings would change under a holder if the settings were replaced later.
const ReleaseSettings& release_settings() {
  // Replaced at most once, before dispatch; readers then only read.
  return settings_slot().settings;
}

void replace_release_settings(ReleaseSettings settings) {
  SettingsSlot& slot = settings_slot();
  std::lock_guard lock(slot.mu);
  slot.settings = std::move(settings);
}

bool release_server_configured(const ReleaseSettings& settings) {
  std::string_view url = settings.base_url;
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host is full of colons, so it is kept whole, port included; cutting
  // "[::1]:80" at the first colon would leave only "[". The port does no harm, since the text is
  // only compared with "invalid" and ".invalid".
  std::string host = unicode::ascii_lower(authority.starts_with('[') ? authority : authority.substr(0, authority.find(':')));
  while (host.ends_with('.')) host.pop_back();
  return !host.empty() && host != "invalid" && !host.ends_with(".invalid");
}

// The name does several jobs: last part of the download URL, name the checksum and signature files
// must carry, and file name in the staging directory. is_staging_dir accepts only "kelpyard-" …
// ".tar.gz" beside "extracted", so a name of another shape would keep leftovers of a killed update
// from being swept.
std::string_view release_asset_name() {
  // The build target decides: a Linux build asks for the Linux archive.
#if defined(__APPLE__) && defined(__aarch64__)
  return "kelpyard-macos-arm64.tar.gz";
#elif defined(__APPLE__)
  return "kelpyard-macos-x64.tar.gz";
#elif defined(__aarch64__)
  return "kelpyard-linux-arm64.tar.gz";
#else
  // The fallback for every target that is neither Apple nor aarch64, whatever its system; a new
  // platform needs its own branch above this one.
  return "kelpyard-linux-x64.tar.gz";
#endif
}

// Unset, empty or any other word leaves the check on: " OFF " switches it off, "1" and "disabled"
// do not.
bool update_check_switched_off(const char* value) {
  if (!value) return false;
  std::string t = unicode::ascii_lower(strings::trim_ascii_space(value));
  return t == "0" || t == "no" || t == "off" || t == "false";
}

// ---------------------------------------------------------------- versions

std::string ReleaseVersion::display() const {
  // Must read back through parse_version: the install writes this text to the pending note, and
  // the recovery parses it to learn which version to expect.
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (prerelease) out += "-" + *prerelease;
  return out;
}

namespace {

// Empty text is not a number here, which is how "1..2" fails later. The plain range test keeps the
// locale out of it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> to_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops without an error at the first character that is not a digit, so the end
  // pointer is checked as well; "12a" would otherwise pass as 12. Overflow comes back through ec.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces, so callers can refuse them: "1..2" gives "1", "" and "2", and empty text
// gives one empty piece. The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Checks each dot-separated identifier: "rc.1" and "0" pass, "rc..1" has an empty one, "rc.01" has
// a number with a leading zero. "01a" passes, because the zero rule is for purely numeric
// identifiers.
bool valid_prerelease(std::string_view pre) {
  for (std::string_view id : split(pre, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (all_digits(id)) {
      if (id.size() > 1 && id[0] == '0') return false;
      // Compared as 64-bit numbers, so a larger one is refused here.
      if (!to_u64(id)) return false;
    }
  }
  return true;
}

// Numbers compare by value, so "2" comes before "10", which plain text order would reverse. A
// number ranks below any identifier with a letter or dash, and the rest go by byte order.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  bool da = all_digits(a), db = all_digits(b);
  // The fallback 0 is not reached for parsed versions, since valid_prerelease has already refused
  // numbers beyond 64 bits.
  if (da && db) return to_u64(a).value_or(0) <=> to_u64(b).value_or(0);
  if (da) return std::strong_ordering::less;
  if (db) return std::strong_ordering::greater;
  return a.compare(b) < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace

// Semver precedence: 1.0.0-rc < 1.0.0-rc.1 < 1.0.0-rc.2 < 1.0.0 < 1.0.1. check_for_update relies
// on it to decide whether a published release is newer.
std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (!a.prerelease && !b.prerelease) return std::strong_ordering::equal;
  // With equal numbers, the version without a prerelease is the finished one and outranks its
  // prereleases.
  if (!a.prerelease) return std::strong_ordering::greater;
  if (!b.prerelease) return std::strong_ordering::less;
  auto ia = split(*a.prerelease, '.');
  auto ib = split(*b.prerelease, '.');
  for (size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (auto c = compare_identifiers(ia[i], ib[i]); c != 0) return c;
  // All shared identifiers were equal, so the longer list wins: "rc" comes before "rc.1".
  return ia.size() <=> ib.size();
}

Result<std::uint64_t> parse_version_part(std::string_view part) {
  if (!all_digits(part)) return fail("not a number");
  if (part.size() > 1 && part[0] == '0') return fail("leading zero");
  auto v = to_u64(part);
  // The digits were checked above, so overflow is the only way left for the conversion to fail.
  if (!v) return fail("number too large to fit in target type");
  return *v;
}

// Accepts exactly three numbers and an optional prerelease, after trimming white space and
// dropping leading "v"s: "v1.4.0-rc.1\n" gives 1, 4, 0 and "rc.1". The label says in the error
// where the text came from, as the same parser reads the server's file, the cache, the pending
// note and a binary's --version output.
Result<ReleaseVersion> parse_version(std::string_view text, std::string_view label) {
  std::string_view candidate = strings::trim_white_space(text);
  while (candidate.starts_with('v')) candidate.remove_prefix(1);
  auto invalid = [&] { return Error::format("{} `{}` is not valid semver", label, candidate); };
  // Build metadata is refused outright, not ignored: two versions that differ only there would
  // compare equal.
  if (candidate.find('+') != std::string_view::npos) return fail(invalid());
  std::string_view core = candidate;
  std::optional<std::string> pre;
  // The first dash ends the numbers; later ones belong to the prerelease, so "1.0.0-rc-1" gives
  // "rc-1". This has to come before the split on dots, since a prerelease may hold dots of its
  // own.
  if (size_t dash = candidate.find('-'); dash != std::string_view::npos) {
    core = candidate.substr(0, dash);
    std::string_view rest = candidate.substr(dash + 1);
    if (rest.empty() || !valid_prerelease(rest)) return fail(invalid());
    pre = std::string(rest);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return fail(invalid());
  std::uint64_t nums[3] = {0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_version_part(parts[i]);
    if (!n) {
      // Digits that overflow keep the overflow as the cause.
      if (all_digits(parts[i]) && !(parts[i].size() > 1 && parts[i][0] == '0'))
        return fail(std::move(n.error()).context(invalid().message()));
      return fail(invalid());
    }
    nums[i] = *n;
  }
  return ReleaseVersion{nums[0], nums[1], nums[2], std::move(pre)};
}

// ---------------------------------------------------------------- the check

json::Value UpdateCheck::json() const {
  json::Value v = json::Value::object();
  v["asset"] = asset;
  v["current_version"] = current_version.display();
  v["latest_version"] = latest_version.display();
  v["release_base_url"] = release_base_url;
  v["update_available"] = update_available;
  return v;
}

Result<UpdateClient> update_client() {
  UpdateClient c;
  c.user_agent = fmt::format("kelpyard/{}", kVersion);
  return c;
}

namespace {

// Paths are appended as "/latest/...", so a slash kept here would double it.
std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// "404 Not Found"; the number alone for a code without a standard phrase.
std::string status_text(long status) {
  std::string_view phrase = http::reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}


}  // namespace

bool redirect_allowed(std::string_view url) { return http::secure_or_local_url(url, true); }

// Follows redirects itself, one request per hop, so that each target can be checked before it is
// contacted. The timeout applies to each request, not to the whole chain. Errors name the URL
// first asked for, not the hop that failed.
Result<std::string> get_bytes(const UpdateClient& client, const std::string& url, std::size_t limit) {
  std::string target = url;
  for (int hop = 0;; ++hop) {
    http::Request req;
    req.url = target;
    req.headers = {{"User-Agent", client.user_agent}};
    req.timeout = std::chrono::milliseconds(client.timeout_ms);
    req.connect_timeout = std::chrono::milliseconds(client.timeout_ms);
    req.max_response_bytes = limit;
    req.follow_redirects = false;  // each hop is vetted below
    auto resp = http::send(req);
    if (!resp) {
      const http::TransportError& e = resp.error();
      if (e.kind == http::ErrorKind::Unavailable)
        return fail(http::to_error(e).context("failed to create the update client"));
      // The status is judged before the size, as for a complete response.
      if (e.status != 0 && (e.status < 200 || e.status > 299))
        return failf("update server returned HTTP {} for {}", status_text(e.status), url);
      if (e.kind == http::ErrorKind::TooLarge)
        return failf("update response from {} exceeds the safe size limit", url);
      Error cause = http::to_error(e);
      // A status means the server had begun to answer before the transfer broke, hence "read";
      // without one there was no answer, hence "fetch".
      if (e.status != 0) return fail(std::move(cause).context(fmt::format("failed to read {}", url)));
      return fail(std::move(cause).context(fmt::format("failed to fetch {}", url)));
    }
    long status = resp->status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect without a target falls through to the status check below and is reported as an
    // HTTP error.
    if (redirect && !resp->redirect_url.empty()) {
      // `hop` counts redirects already followed: with max_redirects at 3, hops 0, 1 and 2 may
      // redirect and a redirect answering hop 3 fails.
      if (hop >= client.max_redirects)
        return fail(Error("too many redirects").context(fmt::format("failed to fetch {}", url)));
      if (!redirect_allowed(resp->redirect_url))
        return fail(Error("refusing a redirect away from https").context(fmt::format("failed to fetch {}", url)));
      target = resp->redirect_url;
      continue;
    }
    if (status < 200 || status > 299)
      return failf("update server returned HTTP {} for {}", status_text(status), url);
    if (resp->body.size() > limit) return failf("update response from {} exceeds the safe size limit", url);
    return std::move(resp->body);
  }
}

// For the small files: VERSION, checksum and signature. Their words end up in error messages, so
// invalid UTF-8 is refused before anything parses them.
Result<std::string> get_text(const UpdateClient& client, const std::string& url) {
  std::string bytes = KY_TRY(get_bytes(client, url, kTextLimit));
  if (!unicode::is_valid_utf8(bytes))
    return fail(Error("invalid utf-8 sequence").context(fmt::format("{} was not valid UTF-8", url)));
  return bytes;
}

Result<UpdateCheck> check_for_update(const ReleaseSettings& settings) {
  std::string base = trim_trailing_slashes(settings.base_url);
  UpdateClient client = KY_TRY(update_client());
  std::string published = KY_TRY(get_text(client, base + "/latest/VERSION"));
  ReleaseVersion latest = KY_TRY(parse_version(published, "published VERSION"));
  ReleaseVersion current = KY_TRY(parse_version(kVersion, "installed version"));
  UpdateCheck check;
  check.asset = std::string(release_asset_name());
  check.release_base_url = base;
  // Strictly newer, so an equal or older published version is not offered. The comparison must
  // stay above the two moves below, which may empty the prerelease strings it reads.
  check.update_available = latest > current;
  check.current_version = std::move(current);
  check.latest_version = std::move(latest);
  return check;
}

Result<UpdateCheck> check_for_update() { return check_for_update(release_settings()); }

// Empty exactly when no update is available; install_latest dereferences the result on the
// strength of having tested that flag first.
std::optional<UpdateNotice> update_notice_from_check(const UpdateCheck& check) {
  if (!check.update_available) return std::nullopt;
  return UpdateNotice{check.current_version.display(), check.latest_version.display()};
}

// ---------------------------------------------------------------- verification

namespace {

bool hex_of_length(std::string_view s, size_t n) {
  // isxdigit is undefined for negative values, which a plain char can hold for bytes above 127;
  // hence the cast.
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// sha256sum writes a star before the name of a file read in binary mode.
std::string_view drop_stars(std::string_view s) {
  while (s.starts_with('*')) s.remove_prefix(1);
  return s;
}

}  // namespace

Result<std::array<std::uint8_t, 32>> release_public_key(std::string_view hex) {
  if (!hex_of_length(hex, 64)) return failf("{} is malformed", "embedded release public key");
  auto bytes = crypto::hex_decode(unicode::ascii_lower(hex));
  // The length is tested again because the copy below writes into exactly 32 bytes.
  if (!bytes || bytes->size() != 32) return failf("{} is malformed", "embedded release public key");
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::array<std::uint8_t, 32>> release_public_key() {
  return release_public_key(release_settings().public_key_hex);
}

// Takes a bare digest or the sha256sum form, digest and then name. The checksum comes from the
// same place as the archive, so it shows a damaged download; verify_release_signature is what ties
// the bytes to the release key.
Status verify_checksum(std::string_view archive_bytes, std::string_view checksum_text, std::string_view asset) {
  auto t = strings::split_ascii_space(checksum_text);
  if (t.empty()) return failf("checksum file for {} is empty", asset);
  if (!hex_of_length(t[0], 64)) return failf("checksum file for {} is malformed", asset);
  if (t.size() > 1) {
    // Only the last path component has to match: "*dist/NAME" is accepted for NAME, while "dist/"
    // leaves an empty component and is refused.
    std::string_view named = drop_stars(t[1]);
    size_t slash = named.rfind('/');
    std::string_view component = slash == std::string_view::npos ? named : named.substr(slash + 1);
    if (component.empty() || !unicode::is_valid_utf8(component) || component != asset)
      return failf("checksum file names `{}`, expected `{}`", named, asset);
  }
  if (unicode::ascii_lower(t[0]) != KY_TRY(crypto::sha256_hex(archive_bytes)))
    return failf("checksum verification failed for {}", asset);
  return {};
}

// Stricter than the checksum file: exactly two words, 128 hex digits (64 bytes) and the bare
// archive name, with no directory before it. The name is judged before the digits, so a signature
// file for another archive is reported as that.
Status verify_release_signature(std::string_view archive_bytes, std::string_view signature_text,
                                std::string_view asset, const std::array<std::uint8_t, 32>& public_key) {
  auto t = strings::split_ascii_space(signature_text);
  if (t.empty()) return failf("signature file for {} is empty", asset);
  if (t.size() < 2) return failf("signature file for {} does not name its archive", asset);
  std::string_view name = drop_stars(t[1]);
  if (t.size() > 2 || name != asset) return failf("signature file names `{}`, expected `{}`", name, asset);
  if (!hex_of_length(t[0], 128)) return failf("{} is malformed", "release signature");
  auto sig = crypto::hex_decode(unicode::ascii_lower(t[0]));
  if (!sig || sig->size() != 64) return failf("{} is malformed", "release signature");
  std::string_view key(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  // The key and signature sizes are checked above: an error here is the
  // library's, which the user must see as such, not as a bad signature.
  const bool ok = KY_TRY(crypto::ed25519_verify(key, archive_bytes, *sig));
  if (!ok) return failf("release signature verification failed for {}", asset);
  return {};
}

// ---------------------------------------------------------------- the cache

namespace {

Result<fs::path> cache_path() { return KY_TRY(storage::data_dir()) / "update-check.json"; }

// A clock set before 1970 counts as 0; a negative value cast to unsigned in write_update_cache
// would become a huge time.
std::int64_t clock_now() { return std::max<std::int64_t>(time::now_unix(), 0); }

}  // namespace

Status write_update_cache(const UpdateCheck& check) {
  fs::path path = KY_TRY(cache_path());
  if (!path.has_parent_path()) return fail("the update cache path has no parent");
  if (Status made = files::create_dir_all(path.parent_path()); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create the update cache directory {}", path.parent_path().string())));
  json::Value v = json::Value::object();
  // Stored unsigned because the reader drops a cache whose time is any other kind of value.
  v["checked_at_unix"] = static_cast<std::uint64_t>(clock_now());
  v["current_version"] = check.current_version.display();
  v["latest_version"] = check.latest_version.display();
  v["schema_version"] = 1;
  v["update_available"] = check.update_available;
  files::WriteOptions opts;
  // A cache lost in a crash costs only another check, so the directory sync that the install's own
  // files require is skipped.
  opts.dir_sync = files::DirSync::skip;
  // Every failure names the file ("No space left on device" alone says not where).
  opts.describe = [](const files::WriteFailure& f) -> Error {
    const char* what = "failed to save the update cache";
    switch (f.step) {
      case files::WriteStep::create_temp:
      case files::WriteStep::set_mode: what = "failed to stage the update cache"; break;
      case files::WriteStep::write: what = "failed to write the update cache"; break;
      case files::WriteStep::sync:
      case files::WriteStep::close: what = "failed to flush the update cache"; break;
      default: break;
    }
    return Error(files::os_error(f.err)).context(fmt::format("{} {}", what, f.target.string()));
  };
  return files::write_atomic(path, json::dump_compact(v) + "\n", opts);
}

// Any malformed, stale or outdated cache gives no notice rather than an error. The cached
// update_available and current_version are not consulted: the latest version is compared with the
// one installed now, so a cache written before an install cannot announce the release already
// running.
std::optional<UpdateNotice> cached_update_notice_from_text(std::string_view text, std::int64_t now_unix,
                                                           std::string_view installed_version) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto at = v->find("checked_at_unix");
  if (at == v->end() || !at->is_number_unsigned()) return std::nullopt;
  std::int64_t now = std::max<std::int64_t>(now_unix, 0);
  std::uint64_t checked = at->get<std::uint64_t>();
  // A check time in the future counts as age 0, where the unsigned subtraction would wrap: now 400
  // and checked 500 give 0, now 1000 and checked 400 give 600. An age of exactly
  // kCacheFreshSeconds is still fresh.
  std::uint64_t age = static_cast<std::uint64_t>(now) > checked ? static_cast<std::uint64_t>(now) - checked : 0;
  if (age > static_cast<std::uint64_t>(kCacheFreshSeconds)) return std::nullopt;
  auto installed = parse_version(installed_version, "installed version");
  if (!installed) return std::nullopt;
  auto latest_field = v->find("latest_version");
  if (latest_field == v->end() || !latest_field->is_string()) return std::nullopt;
  auto cached = parse_version(latest_field->get<std::string>(), "cached version");
  if (!cached || !(*cached > *installed)) return std::nullopt;
  // Both texts are rebuilt from the parsed versions, so nothing from the cache file is shown as it
  // stood.
  return UpdateNotice{installed->display(), cached->display()};
}

std::optional<UpdateNotice> cached_update_notice() {
  auto path = cache_path();
  if (!path) return std::nullopt;
  auto text = files::read_file(*path, kTextLimit);
  if (!text) return std::nullopt;
  return cached_update_notice_from_text(*text, clock_now(), kVersion);
}

// Best effort, called after a successful install: a missing file or a failed removal is ignored,
// as the version comparison on reading still applies.
void remove_update_cache() {
  auto path = cache_path();
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

}  // namespace kelpyard::update
