#include "e2e/run.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "base/files.h"
#include "base/out.h"
#include "base/process.h"
#include "base/unicode.h"
#include "e2e/capture.h"
#include "e2e/cleanup.h"
#include "e2e/modes.h"
#include "e2e/privacy.h"
#include "e2e/process.h"
#include "e2e/smoke.h"
#include "hooks/install.h"

namespace kelpyard::e2e {
namespace {

// Written into every output directory a run uses, so a later run knows the
// directory is its own to clean.
constexpr std::string_view kOwnerMarker = ".kelpyard-e2e";
constexpr std::string_view kPrivacyMarker = ".privacy-ok";
constexpr std::string_view kProofMarker = ".public-proof-ok";

constexpr std::array<std::string_view, 21> kLegacyNames = {
    "data",
    "user-lab-captures",
    "typing-e2e.json",
    "quiz-e2e.json",
    "chess-e2e.json",
    "active-events.tsv",
    "user-lab-typing.json",
    "user-lab-quiz.json",
    "user-lab-chess.json",
    "permission-request-events.tsv",
    "stop-events.tsv",
    "proof-typing.json",
    "proof-quiz.json",
    "proof-chess.json",
    "proof-events.tsv",
    "proof-manifest.json",
    "friction-log.json",
    "summary.json",
    "user-lab.md",
    ".privacy-ok",
    ".public-proof-ok",
};

constexpr std::array<std::string_view, 6> kStaleFiles = {
    "chess-window.txt",          "chess-window.svg",          "chess-return.txt",
    "chess-return.svg",          "tmux-fake-codex-capture.txt", "tmux-fake-codex-capture.svg",
};

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Creates the output directory, or makes the default one: a fresh private
// directory, never a predictable name in the shared temporary directory.
Result<fs::path> prepare_output_dir(const std::optional<std::string>& given) {
  if (!given) return make_private_temp_dir(fmt::format("kelpyard-e2e-{}-", ::getpid()));
  fs::path dir(*given);
  KY_TRY_VOID(context(files::create_dir_all(dir), fmt::format("failed to create {}", *given)));
  return dir;
}

// A run cleans only a directory that is empty or that an earlier run used;
// anything else is someone's own folder and stays untouched.
Status claim_output_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(dir, ec)))
    return failf("refusing to use {} as the E2E output directory: it is not a directory", path_text(dir));
  bool empty = fs::is_empty(dir, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("failed to inspect {}", path_text(dir))));
  bool earlier_run = exists_no_follow(dir / kOwnerMarker) || exists_no_follow(dir / kPrivacyMarker) ||
                     exists_no_follow(dir / kProofMarker);
  if (!empty && !earlier_run)
    return failf(
        "refusing to clean {}: it is not empty and holds no marker of an earlier `kelpyard e2e` run; choose an empty "
        "or new --output-dir",
        path_text(dir));
  if (!exists_no_follow(dir / kOwnerMarker))
    KY_TRY_VOID(context(write_artifact(dir / kOwnerMarker, "kelpyard e2e output directory\n"),
                        fmt::format("failed to mark {} as the E2E output directory", path_text(dir))));
  return {};
}

// Removes one entry without following it: a link goes, never what it points at.
Status remove_entry(const fs::path& p, bool directory, std::string_view directory_message,
                    std::string_view file_message, std::string_view name) {
  std::error_code ec;
  if (directory) fs::remove_all(p, ec);
  else fs::remove(p, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("{} {}", directory ? directory_message : file_message, name)));
  return {};
}

Status remove_earlier_artifacts(const fs::path& dir) {
  for (auto name : kLegacyNames) {
    fs::path p = dir / name;
    std::error_code ec;
    auto own = fs::symlink_status(p, ec);
    if (!fs::exists(own)) continue;
    KY_TRY_VOID(remove_entry(p, fs::is_directory(own), "failed to remove legacy E2E directory",
                             "failed to remove legacy E2E fixture", name));
  }

  std::vector<std::string> proof_files;
  for (const auto& wanted : required_proof_artifacts()) proof_files.push_back(wanted.filename);

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("failed to inspect {}", path_text(dir))));
  std::vector<std::pair<fs::path, bool>> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = unicode::sanitize_utf8(it->path().filename().native());
    auto own = it->symlink_status(ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("failed to inspect {}", path_text(it->path()))));
    bool dir_name = name.starts_with("lichess-safe-exit-data-") || name.starts_with("e2e-project-");
    bool file_name = name.ends_with("-smoke.txt") || name.ends_with("-smoke.svg") ||
                     name.ends_with("-interactive.txt") || name.ends_with("-interactive.svg") ||
                     name.starts_with("codex-geometry-") ||
                     std::find(kStaleFiles.begin(), kStaleFiles.end(), name) != kStaleFiles.end() ||
                     std::find(proof_files.begin(), proof_files.end(), name) != proof_files.end();
    if (fs::is_directory(own) && dir_name) doomed.emplace_back(it->path(), true);
    else if (fs::is_regular_file(own) && file_name) doomed.emplace_back(it->path(), false);
    else if (fs::is_symlink(own) && (dir_name || file_name)) doomed.emplace_back(it->path(), false);
  }
  if (ec) return fail(Error(ec.message()).context(fmt::format("failed to inspect {}", path_text(dir))));
  for (const auto& [path, directory] : doomed) {
    std::string name = unicode::sanitize_utf8(path.filename().native());
    KY_TRY_VOID(remove_entry(path, directory, "failed to remove legacy E2E directory",
                             "failed to remove stale E2E artifact", name));
  }
  return {};
}

Status run_modes(const cli::E2eArgs& args, const fs::path& output_dir, const fs::path& scratch) {
  auto exe_found = hooks::current_executable();
  if (!exe_found) return fail(std::move(exe_found.error()).context("failed to resolve current executable"));
  const fs::path& exe = *exe_found;

  if (args.commercial_proof) {
    if (!args.candidate_archive) return fail("--commercial-proof requires --candidate-archive");
    if (!args.candidate_manifest) return fail("--commercial-proof requires --candidate-manifest");
    return run_commercial_proof(exe, output_dir, scratch, args.candidate_archive, args.candidate_manifest);
  }

  KY_TRY_VOID(run_smoke_renders(exe, output_dir));
  if (args.interactive && !args.tmux) return fail("--interactive requires --tmux");
  if (!args.tmux && !args.interactive && !args.user_lab) return {};

  TmuxSafeExe copy = KY_TRY(TmuxSafeExe::create(exe));  // dropped on every path below
  if (args.tmux) {
    KY_TRY_VOID(run_tmux_capture(copy.path(), output_dir, scratch));
    KY_TRY_VOID(run_codex_geometry_capture(copy.path(), output_dir));
  }
  if (args.interactive) KY_TRY_VOID(run_tmux_input_flows(copy.path(), output_dir, scratch));
  if (args.user_lab) KY_TRY_VOID(run_user_lab_flows(copy.path(), output_dir, scratch));
  return {};
}

Status privacy_stage(const fs::path& output_dir, const fs::path& scratch, Status outcome) {
  fs::path stale = output_dir / kPrivacyMarker;
  if (exists_no_follow(stale)) {
    std::error_code ec;
    fs::remove(stale, ec);
    if (ec) return fail(Error(ec.message()).context("failed to remove stale E2E privacy marker"));
  }
  std::error_code ec;
  fs::path workspace = fs::current_path(ec);
  Status scan = ec ? fail(Error(ec.message()).context("failed to resolve workspace for privacy scan"))
                   : assert_artifact_privacy(output_dir, {path_text(scratch), path_text(workspace)});
  if (scan) {
    std::error_code manifest_ec;
    if (fs::is_regular_file(fs::symlink_status(output_dir / "proof-manifest.json", manifest_ec))) {
      KY_TRY_VOID(write_manifest_bound_marker(output_dir, kPrivacyMarker, "privacy scan passed"));
    } else {
      KY_TRY_VOID(context(write_artifact(output_dir / kPrivacyMarker, "privacy scan passed\n"),
                          "failed to write E2E artifact privacy marker"));
    }
    return outcome;
  }
  for (auto marker : {kPrivacyMarker, kProofMarker}) {
    std::error_code ignored;
    fs::remove(output_dir / marker, ignored);
  }
  // Both reasons are reported: the flow's own failure below the scan's.
  if (!outcome)
    return fail(std::move(outcome.error())
                    .context(scan.error().to_string())
                    .context("E2E flow failed and retained artifacts were unsafe"));
  return scan;
}

// Everything the run's children could reach of the caller's world points into
// the scratch directory for as long as the guards live: the data directory,
// the tmux server (a private socket directory; no TMUX to attach to) and the
// hook event file.
struct Isolation {
  ScopedEnvVar data;
  ScopedEnvVar tmux_tmpdir;
  ScopedEnvVar tmux{"TMUX", std::nullopt};
  ScopedEnvVar tmux_pane{"TMUX_PANE", std::nullopt};
  ScopedEnvVar event_file{"KELPYARD_EVENT_FILE", std::nullopt};

  Isolation(const fs::path& scratch, const fs::path& tmux_dir)
      : data("KELPYARD_DATA_DIR", path_text(scratch / "data")), tmux_tmpdir("TMUX_TMPDIR", path_text(tmux_dir)) {}
  ~Isolation() {
    // Ends whatever the modes left in the private server before its socket goes.
    (void)process::run(tmux_command({"kill-server"}));
  }
};

// tmux puts its socket at "{TMUX_TMPDIR}/tmux-{uid}/default", and a socket
// path has room for 107 bytes; a long TMPDIR leaves too little, so the socket
// folder is then a short private one in /tmp.
constexpr size_t kSocketPathRoom = 107;

fs::path socket_in(const fs::path& dir) { return dir / fmt::format("tmux-{}", ::getuid()) / "default"; }

Result<fs::path> private_tmux_dir(const fs::path& scratch, std::optional<fs::path>& short_dir) {
  fs::path dir = scratch / "tmux";
  if (socket_in(dir).native().size() > kSocketPathRoom) {
    short_dir = KY_TRY_CTX(make_private_dir_in("/tmp", "kelpyard-tmux-"), "failed to create the private tmux directory");
    dir = *short_dir;
  } else {
    KY_TRY_VOID(context(files::create_dir_all(dir), "failed to create the private tmux directory"));
  }
  return dir;
}

}  // namespace

Status run(const cli::E2eArgs& args) {
  fs::path output_dir = KY_TRY(prepare_output_dir(args.output_dir));
  if (args.commercial_proof) KY_TRY_VOID(assert_proof_output_outside_checkout(output_dir));
  KY_TRY_VOID(claim_output_dir(output_dir));
  KY_TRY_VOID(remove_earlier_artifacts(output_dir));
  fs::path scratch = KY_TRY_CTX(make_private_temp_dir("kelpyard-e2e-scratch-"),
                                "failed to create isolated E2E scratch directory");
  std::optional<fs::path> short_tmux_dir;
  auto remove_scratch = [&] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (short_tmux_dir) fs::remove_all(*short_tmux_dir, ec);
  };
  Result<fs::path> tmux_dir = private_tmux_dir(scratch, short_tmux_dir);
  if (!tmux_dir) {
    remove_scratch();
    return fail(std::move(tmux_dir.error()));
  }
  // From here every road out of the process, signals included, ends the
  // private server and removes the scratch folders (the watcher), and the
  // ordinary roads do it themselves first.
  Result<RunCleanup> watcher = RunCleanup::start(socket_in(*tmux_dir));
  if (!watcher) {
    remove_scratch();
    return fail(std::move(watcher.error()));
  }
  Status registered = watcher->remove_at_end(scratch);
  if (registered && short_tmux_dir) registered = watcher->remove_at_end(*short_tmux_dir);

  Status result;
  {
    Isolation isolation(scratch, *tmux_dir);
    Status outcome = std::move(registered);
    if (outcome) {
      // Flows run one session after another; a server that exits with its
      // last session races the next flow's new-session ("server exited
      // unexpectedly"), so the run's private server stays up until the
      // isolation guard kills it.
      if (args.tmux || args.interactive || args.user_lab || args.commercial_proof)
        (void)process::run(tmux_command({"start-server", ";", "set-option", "-g", "exit-empty", "off"}));
      outcome = run_modes(args, output_dir, scratch);
    }
    result = privacy_stage(output_dir, scratch, std::move(outcome));
  }
  remove_scratch();
  if (!result) return result;
  // Through the record of written output, so a report lost on a full disk
  // fails the command instead of passing for a success.
  out::print_text(fmt::format("E2E artifacts: {}\n", path_text(output_dir)));
  return {};
}

}  // namespace kelpyard::e2e
