// A release candidate for the proof pack tests, made the way a release is
// packed: a clean Git checkout with LICENSE and THIRD_PARTY_NOTICES.md, a
// gzip-compressed tar archive of an executable and the distribution LICENSE
// (the checkout's LICENSE, a line feed, its notices), and the identity
// manifest that names the archive, its SHA-256 and the checkout's commit.
// The project has no packaging step of its own, so the tests make both files
// here with the system's git and tar.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/version.h"
#include "e2e/proof_candidate.h"
#include "support/scratch.h"

namespace kelpyard::testing {

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("could not write " + p.string());
}

// Runs a fixture command in `cwd`, with Git kept away from the user's own
// configuration; throws with its output when it fails.
inline std::string fixture_run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  process::Command c = process::make_command(argv);
  c.cwd = cwd;
  c.env["GIT_CONFIG_NOSYSTEM"] = "1";
  c.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  c.env["GIT_AUTHOR_NAME"] = "Proof Fixture";
  c.env["GIT_AUTHOR_EMAIL"] = "fixture@invalid";
  c.env["GIT_COMMITTER_NAME"] = "Proof Fixture";
  c.env["GIT_COMMITTER_EMAIL"] = "fixture@invalid";
  auto out = process::run(c);
  if (!out || !out->success())
    throw std::runtime_error("fixture command failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + ": " +
                             (out ? out->err : out.error().message()));
  return std::string(strings::trim_ascii_space(out->out));
}

struct ProofCandidateFixture {
  // `exe` is the executable packed as the archive's "kelpyard".
  explicit ProofCandidateFixture(const std::filesystem::path& exe) {
    checkout = root.path / "checkout";
    candidate_dir = root.path / "candidate";
    output_dir = root.path / "proof-out";
    std::filesystem::create_directories(checkout);
    std::filesystem::create_directories(candidate_dir);
    write_bytes(checkout / "LICENSE", license);
    write_bytes(checkout / "THIRD_PARTY_NOTICES.md", notices);
    fixture_run({"git", "init", "-q"}, checkout);
    fixture_run({"git", "add", "LICENSE", "THIRD_PARTY_NOTICES.md"}, checkout);
    fixture_run({"git", "commit", "-q", "-m", "candidate"}, checkout);
    commit = fixture_run({"git", "rev-parse", "HEAD"}, checkout);

    platform = e2e::proof_host_platform();
    archive = candidate_dir / ("kelpyard-" + platform + ".tar.gz");
    manifest = candidate_dir / ("kelpyard-" + platform + ".manifest.json");
    pack_archive(exe, license + "\n" + notices);
    identity = {1, commit, "v" + std::string(kVersion), kVersion, platform, archive.filename().string(),
                crypto::sha256_hex(read_file(archive)).value()};
    write_manifest();
  }

  // Packs the archive again from these members, names as given (a name with a
  // "./" prefix is stored that way).
  void pack(const std::map<std::string, std::string>& members, const std::filesystem::path& exe_member = {}) {
    TempDir staging("kelpyard-candidate");
    // -h stores what a link points to: the executable is linked, not copied
    // (the built one is large).
    std::vector<std::string> argv = {"tar", "-czhf", archive.string(), "-C", staging.path.string()};
    for (const auto& [name, content] : members) {
      std::filesystem::path p = staging.path / name;
      std::filesystem::create_directories(p.parent_path());
      if (name.ends_with("kelpyard") && !exe_member.empty()) {
        std::filesystem::create_symlink(std::filesystem::absolute(exe_member), p);
      } else {
        write_bytes(p, content);
        std::filesystem::permissions(p, std::filesystem::perms(0644));
      }
      argv.push_back(name);
    }
    fixture_run(argv, staging.path);
  }
  void pack_archive(const std::filesystem::path& exe, const std::string& license_member) {
    pack({{"kelpyard", ""}, {"LICENSE", license_member}}, exe);
  }

  // Writes the identity manifest from `identity`; `extra` is spliced in
  // before the closing brace.
  void write_manifest(const std::string& extra = "") {
    const auto& m = identity;
    write_bytes(manifest, "{\n  \"schema_version\": " + std::to_string(m.schema_version) + ",\n  \"commit\": \"" +
                              m.commit + "\",\n  \"release\": \"" + m.release + "\",\n  \"binary_version\": \"" +
                              m.binary_version + "\",\n  \"platform\": \"" + m.platform + "\",\n  \"artifact\": \"" +
                              m.artifact + "\",\n  \"sha256\": \"" + m.sha256 + "\"" + extra + "\n}\n");
  }
  // After the archive changed: the identity names its new digest.
  void rehash() {
    identity.sha256 = crypto::sha256_hex(read_file(archive)).value();
    write_manifest();
  }

  TempDir root{"kelpyard-proof"};
  const std::string license = "Copyright the KelpYard authors.\n";
  const std::string notices = "# Third-party notices\n\nNone bundled.\n";
  std::filesystem::path checkout;
  std::filesystem::path candidate_dir;
  std::filesystem::path output_dir;
  std::string commit;
  std::string platform;
  std::filesystem::path archive;
  std::filesystem::path manifest;
  e2e::ReleaseIdentityManifest identity;
};

// Changes the working directory for one scope (the checks read the checkout
// they run in).
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace kelpyard::testing
