// `kelpyard e2e --commercial-proof` end to end: the built kelpyard packed as a
// release candidate beside a clean Git checkout, run from that checkout with
// its own private tmux server, producing the public proof pack.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "e2e/modes.h"
#include "e2e/proof_manifest.h"
#include "e2e/public_text.h"
#include "support/cli_harness.h"
#include "support/proof_candidate.h"
#include "support/scratch.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> proof_args(const ProofCandidateFixture& fx) {
  return {"e2e",          "--commercial-proof",   "--candidate-archive", fx.archive.string(),
          "--candidate-manifest", fx.manifest.string(), "--output-dir",  fx.output_dir.string()};
}

std::string marker_for(const fs::path& out, const std::string& status) {
  return status + "\nproof_manifest_sha256=" + crypto::sha256_hex(read_file(out / "proof-manifest.json")).value() +
         "\n";
}

// The pack as the proof leaves it after a passing run.
void expect_complete_pack(const ProofCandidateFixture& fx) {
  const fs::path& out = fx.output_dir;
  for (const e2e::RequiredProofArtifact& wanted : e2e::required_proof_artifacts())
    EXPECT_TRUE(fs::is_regular_file(out / wanted.filename)) << wanted.filename;
  auto pack = e2e::assert_public_proof_pack(out);
  EXPECT_TRUE(pack) << (pack ? "" : pack.error().to_string());
  EXPECT_EQ(read_file(out / ".public-proof-ok"), marker_for(out, "public proof contract passed"));
  EXPECT_EQ(read_file(out / ".privacy-ok"), marker_for(out, "privacy scan passed"));
  auto manifest = json::parse(read_file(out / "proof-manifest.json"));
  ASSERT_TRUE(manifest);
  const auto& c = (*manifest)["candidate"];
  EXPECT_EQ(c["git_commit"], fx.commit);
  EXPECT_EQ(c["archive_sha256"], crypto::sha256_hex(read_file(fx.archive)).value());
  EXPECT_EQ(c["binary_sha256"], crypto::sha256_hex(read_file(kelpyard_bin())).value());
  EXPECT_EQ(c["identity_manifest_sha256"], crypto::sha256_hex(read_file(fx.manifest)).value());
  // Nothing of the run is left in the checkout.
  EXPECT_EQ(fixture_run({"git", "status", "--porcelain"}, fx.checkout), "");
}

// The flows' captures, each public, and what their evidence says.
void expect_flow_captures(const ProofCandidateFixture& fx) {
  const fs::path& out = fx.output_dir;
  for (const char* stem : {"00-codex-working-recommendation", "01-drill-in-progress", "02-clear-result",
                           "03-next-recommendation", "04-return-to-codex", "05-browse-activities",
                           "06-approval-return", "poker-interactive", "chess-window", "chess-return",
                           "chess-recovery"})
    for (const char* ext : {".txt", ".svg"}) {
      const std::string name = std::string(stem) + ext;
      ASSERT_TRUE(fs::is_regular_file(out / name)) << name;
      auto ok = e2e::assert_public_proof_text(name, read_file(out / name));
      EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
    }
  for (const char* name : {"chess-return.json", "chess-recovery.json", "lichess-recovery.json"}) {
    ASSERT_TRUE(fs::is_regular_file(out / name)) << name;
    auto ok = e2e::assert_public_proof_text(name, read_file(out / name));
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
  }
  auto chess_return = json::parse(read_file(out / "chess-return.json"));
  ASSERT_TRUE(chess_return);
  EXPECT_EQ((*chess_return)["schema_version"], 2);
  EXPECT_EQ((*chess_return)["source_timer_equal"], true);
  EXPECT_EQ((*chess_return)["source_timer_seconds_before"], (*chess_return)["source_timer_seconds_after"]);
  EXPECT_EQ((*chess_return)["owned_child_count_during"], 1);
  EXPECT_EQ((*chess_return)["owned_child_count_after_return"], 0);
  EXPECT_EQ(read_file(out / "chess-recovery.txt"),
            "CHESS CHILD RECOVERY\nFirst fullscreen launch created one owned child: yes\n"
            "Repeated launch focused the same child: yes\nNormal exit restored the exact source: yes\n"
            "Forced child crash detected: yes\nCrash restored the exact source: yes\n"
            "Source ownership state cleared: yes\nOwned child count after recovery: 0\n");
  // The proof's lifecycle run writes only its public capture, no interactive report.
  EXPECT_FALSE(fs::exists(out / "chess-recovery-interactive.txt"));
  auto lichess = json::parse(read_file(out / "lichess-recovery.json"));
  ASSERT_TRUE(lichess);
  EXPECT_EQ((*lichess)["network_request_succeeded"], false);
  EXPECT_EQ((*lichess)["same_resumable_game_retained"], true);
  EXPECT_EQ((*lichess)["reopened_single_owned_child"], true);
}

TEST(CommercialProof, BuildsThePublicPackForTheBuiltCandidate) {
  Sandbox sb;
  ProofCandidateFixture fx(kelpyard_bin());
  // The proof only reads the candidate's checkout: its index is not rewritten.
  const fs::path index = fx.checkout / ".git" / "index";
  const std::string index_before = read_file(index);
  const auto index_time_before = fs::last_write_time(index);
  RunResult r = run_kelpyard(sb, proof_args(fx), std::nullopt, fx.checkout);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(index), index_before);
  EXPECT_EQ(fs::last_write_time(index), index_time_before);
  EXPECT_NE(r.out.find("Commercial proof artifacts: " + fx.output_dir.string() + "\n"), std::string::npos) << r.out;
  expect_complete_pack(fx);
  expect_flow_captures(fx);
}

TEST(CommercialProof, APrivateValueReachingThePackLeavesNoProofMarker) {
  Sandbox sb;
  // The manifest names the capture's shell by its file name: here an address.
  sb.env["SHELL"] = "/opt/shells/someone@example.com";
  ProofCandidateFixture fx(kelpyard_bin());
  RunResult r = run_kelpyard(sb, proof_args(fx), std::nullopt, fx.checkout);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(fs::exists(fx.output_dir / ".public-proof-ok"));
  EXPECT_NE(r.err.find("public proof rejected proof-manifest.json: contains an email-like user identifier"),
            std::string::npos)
      << r.err;
}

TEST(CommercialProof, ALoginProfileNeverReachesThePack) {
  Sandbox sb;
  // Whatever the user's login profiles print (a token, an address) must not
  // reach the fake agent's pane, which the hero capture shows beside the
  // sidecar: the driver's shells are not login shells.
  for (const char* profile : {".profile", ".bash_profile", ".bashrc"})
    write_bytes(sb.home / profile,
                "echo 'token ghp_Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zQ7'\necho 'Signed in as someone@example.com'\n");
  sb.env["SHELL"] = "/bin/bash";
  ProofCandidateFixture fx(kelpyard_bin());
  RunResult r = run_kelpyard(sb, proof_args(fx), std::nullopt, fx.checkout);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(fx.output_dir / ".public-proof-ok"));
  for (const auto& e : fs::recursive_directory_iterator(fx.output_dir)) {
    if (!e.is_regular_file()) continue;
    const std::string text = read_file(e.path());
    EXPECT_EQ(text.find("ghp_Ab3dEf6"), std::string::npos) << e.path();
    EXPECT_EQ(text.find("someone@example.com"), std::string::npos) << e.path();
  }
  // The flows' working reports stay out of the pack; only public texts are in it.
  for (const char* report : {"recommendation-loop-interactive.txt", "chess-ui-selection-interactive.txt",
                             "lichess-failed-end-recovery-interactive.txt"})
    EXPECT_FALSE(fs::exists(fx.output_dir / report)) << report;
}

TEST(CommercialProof, RefusesAnOutputDirectoryInsideTheCheckout) {
  Sandbox sb;
  ProofCandidateFixture fx(sb.write_script("kelpyard", "#!/bin/sh\necho kelpyard 0\n"));
  fx.output_dir = fx.checkout / "proof";
  RunResult r = run_kelpyard(sb, proof_args(fx), std::nullopt, fx.checkout);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("commercial proof output must be outside the source checkout so candidate identity stays clean"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(fx.output_dir));
  EXPECT_TRUE(fs::is_empty(fx.output_dir));
}

TEST(CommercialProof, ARunningExecutableThatIsNotTheCandidateIsRefused) {
  Sandbox sb;
  // The archive holds another executable than the one that runs.
  ProofCandidateFixture fx(sb.write_script("kelpyard", "#!/bin/sh\necho kelpyard 0.2.4\n"));
  RunResult r = run_kelpyard(sb, proof_args(fx), std::nullopt, fx.checkout);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("running kelpyard binary SHA-256 " + crypto::sha256_hex(read_file(kelpyard_bin())).value() +
                       " does not match archived binary SHA-256 " +
                       crypto::sha256_hex(read_file(sb.bin / "kelpyard")).value()),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(fx.output_dir / ".public-proof-ok"));
  EXPECT_FALSE(fs::exists(fx.output_dir / "proof-manifest.json"));
}

}  // namespace
}  // namespace kelpyard::testing
