// Self-update from signed releases: the release protocol (VERSION, the archive,
// its .sha256 and its Ed25519 .sig under "{base}/latest"), semantic version
// ordering, the release check and its cache, the verified install with a
// rollback copy, the sidecar's background threads and the `update` command.
//
// Where the releases live and the key that signs them are build settings; every
// operation that needs them takes a ReleaseSettings, and release_settings()
// gives the ones this process uses.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json_fwd.h"
#include "maintenance/update_notice.h"

namespace kelpyard::update {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- settings

struct ReleaseSettings {
  std::string base_url;        // the release base URL
  std::string public_key_hex;  // the Ed25519 release key, 64 hex digits
  std::string installer_url;   // named when a development build refuses to update
};
// The build settings.
ReleaseSettings built_in_release_settings();
// The settings this process uses: the build settings unless a test build of
// the executable replaced them before dispatch.
const ReleaseSettings& release_settings();
void replace_release_settings(ReleaseSettings settings);
// Whether the settings name a release server at all: a build without one
// carries a placeholder under the reserved ".invalid" domain (or nothing).
bool release_server_configured(const ReleaseSettings& settings);

// The release archive of this build target: "kelpyard-{os}-{arch}.tar.gz".
std::string_view release_asset_name();

// ---------------------------------------------------------------- versions

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string> prerelease;  // without the leading "-"

  std::string display() const;
  friend bool operator==(const ReleaseVersion&, const ReleaseVersion&) = default;
  friend std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
};

// `label` names the source in the error: "published VERSION", "installed
// version", "cached version" or "staged version".
Result<ReleaseVersion> parse_version(std::string_view text, std::string_view label);
// One core number: ASCII digits, no leading zero, fits in 64 bits.
Result<std::uint64_t> parse_version_part(std::string_view part);

// ---------------------------------------------------------------- the check

struct UpdateCheck {
  std::string asset;
  std::string release_base_url;  // without trailing "/"
  ReleaseVersion current_version;
  ReleaseVersion latest_version;
  bool update_available = false;

  // {"asset", "current_version", "latest_version", "release_base_url", "update_available"}
  json::Value json() const;
};

// A blocking client: 5 s per request, "kelpyard/{version}" as user agent, and
// redirects followed only to https (to http only on a loopback host).
struct UpdateClient {
  std::string user_agent;
  int timeout_ms = 5000;
  int max_redirects = 10;
};
Result<UpdateClient> update_client();
// The body of a 2xx GET, at most `limit` bytes.
Result<std::string> get_bytes(const UpdateClient& client, const std::string& url, std::size_t limit);
// get_bytes with 65536 bytes, then strict UTF-8.
Result<std::string> get_text(const UpdateClient& client, const std::string& url);
// Whether a redirect may lead to `url`: https, or http to a loopback host.
bool redirect_allowed(std::string_view url);

Result<UpdateCheck> check_for_update(const ReleaseSettings& settings);
Result<UpdateCheck> check_for_update();
std::optional<UpdateNotice> update_notice_from_check(const UpdateCheck& check);

// ---------------------------------------------------------------- verification

inline constexpr std::size_t kTextLimit = 65536;
inline constexpr std::size_t kArchiveLimit = 67108864;

Result<std::array<std::uint8_t, 32>> release_public_key(std::string_view hex);
Result<std::array<std::uint8_t, 32>> release_public_key();
Status verify_checksum(std::string_view archive_bytes, std::string_view checksum_text, std::string_view asset_name);
Status verify_release_signature(std::string_view archive_bytes, std::string_view signature_text,
                                std::string_view asset_name, const std::array<std::uint8_t, 32>& public_key);

// ---------------------------------------------------------------- the cache

inline constexpr std::int64_t kCacheFreshSeconds = 604800;
Status write_update_cache(const UpdateCheck& check);
// A notice from a fresh cache naming a newer release than the running one.
std::optional<UpdateNotice> cached_update_notice();
// The same over a cache file's text, the clock and the installed version.
std::optional<UpdateNotice> cached_update_notice_from_text(std::string_view text, std::int64_t now_unix,
                                                           std::string_view installed_version);
// Deletes the cache; every failure is ignored.
void remove_update_cache();

// ---------------------------------------------------------------- the install

// An extracted executable in a private staging directory, removed with it.
// The directory is flocked while it lives, so a later sweep (below) leaves a
// live updater's staging alone.
class StagedBinary {
 public:
  StagedBinary(fs::path staging_dir, fs::path path);
  StagedBinary(StagedBinary&& o) noexcept
      : dir_(std::move(o.dir_)), path_(std::move(o.path_)), lock_(std::move(o.lock_)) {
    o.dir_.clear();
  }
  StagedBinary& operator=(StagedBinary&&) = delete;
  StagedBinary(const StagedBinary&) = delete;
  ~StagedBinary();
  const fs::path& path() const { return path_; }
  const fs::path& staging_dir() const { return dir_; }

 private:
  fs::path dir_;
  fs::path path_;
  files::Fd lock_;
};

// A new directory ".tmp" + 6 random characters in the temporary directory,
// 0700. What an update puts in it (the folder "extracted" and the archive,
// named "kelpyard-…") tells it from other programs' folders of that name.
Result<fs::path> make_staging_dir();
// Beside the executable while an install is under way: the rollback copy,
// and the version the install puts in place (written just before the
// replacement, removed once the install is confirmed or rolled back).
inline constexpr std::string_view kRollbackName = ".kelpyard.previous";
inline constexpr std::string_view kPendingName = ".kelpyard.update-pending";

// Finishes what a killed update left, when no live updater holds it: staging
// folders in the temporary directory are removed; a rollback copy beside
// `installed` is removed when the installed file runs and reports the
// version the install put there (any version when that was never recorded),
// and is otherwise put back in place. The texts say what was done.
Result<std::vector<std::string>> recover_interrupted_update(const fs::path& installed);
// The same for the running executable; only the staging is swept when the
// file at its path is no longer its image (an install renamed another over
// it since it started: that file's own run finishes the rest).
Result<std::vector<std::string>> recover_interrupted_update();
// What every command but `update` (which runs the whole recovery) and the
// agents' hook runs first: the staging folders and the half-written copies
// beside the executable that killed updaters left are swept (a live
// updater's are flocked and stay), and the recovery above runs when a
// rollback copy or the pending record sits beside the running executable.
// An empty list when there was nothing to do.
Result<std::vector<std::string>> recover_interrupted_update_if_pending();
Result<StagedBinary> extract_archive(std::string_view archive_bytes, std::string_view asset_name);
Status verify_binary_version(const fs::path& path, const ReleaseVersion& expected);

// Replaces the executable at `installed` with the staged file: the new file
// is written beside it and checked there, and only then put in place with
// one rename, so nothing that failed its check ever stands at the installed
// path. A rollback copy stays beside it until the new file is durable and
// confirmed; a restore renames the copy back.
Status replace_executable_at(const fs::path& installed, const fs::path& staged, const ReleaseVersion& expected);
// The same for the running executable; a development build refuses.
Status replace_current_executable(const fs::path& staged, const ReleaseVersion& expected,
                                  const ReleaseSettings& settings);
Status create_rollback_copy(const fs::path& installed, const fs::path& rollback, unsigned mode);
Status restore_failed_replacement(const fs::path& rollback, const fs::path& installed, unsigned mode);
Status sync_update_directory(const fs::path& directory);

Status install_update(const UpdateCheck& check, const ReleaseSettings& settings);
Status install_update(const UpdateCheck& check);
Result<UpdateNotice> install_latest();

// ---------------------------------------------------------------- companions

// The list-panes format the companion restart reads: pane id, current
// command, the window's recorded sidecar pane, start command (the tail).
std::string companion_pane_format();
// The panes to restart after an install: the sidecar of this window, never
// `own_pane`.
std::vector<std::string> kelpyard_companion_panes(std::string_view list_output, std::string_view own_pane);
// Restarts the sidecar of the current tmux window: true when it was
// restarted, false when there was nothing (or not exactly one) to restart.
Result<bool> restart_companion_panes();

// ---------------------------------------------------------------- the sidecar's threads

channel::Receiver<CheckAnswer> spawn_check(std::function<Result<UpdateCheck>()> check,
                                           std::function<Status(const UpdateCheck&)> write_cache);
// None when switched off or when no release server is configured (then not
// even the HTTP library is loaded).
std::optional<channel::Receiver<CheckAnswer>> spawn_background_check();
channel::Receiver<InstallAnswer> spawn_install(std::function<Result<UpdateNotice>()> install);
channel::Receiver<InstallAnswer> spawn_install_latest();

// ---------------------------------------------------------------- the command

Status run(bool check, bool json, bool dry_run);
// The PATH warning: the first "kelpyard" on `path_env` when it is another file
// than `running`; none when they are the same.
std::optional<fs::path> shadowing_executable(const fs::path& running, std::string_view path_env);

}  // namespace kelpyard::update
