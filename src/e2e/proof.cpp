// The commercial-proof mode: validate the release candidate, write the proof
// fixtures, run every public flow against the executable copy, re-check the
// checkout, then write the manifest, re-read the whole pack and bind the
// ".public-proof-ok" marker to the manifest.
#include <chrono>

#include "base/files.h"
#include "base/out.h"
#include "base/time.h"
#include "e2e/flows_chess.h"
#include "e2e/flows_lichess.h"
#include "e2e/flows_recommendation.h"
#include "e2e/modes.h"
#include "e2e/proof.h"
#include "e2e/proof_candidate.h"
#include "e2e/proof_manifest.h"
#include "e2e/public_flows.h"
#include "e2e/process.h"
#include "e2e/harness.h"
#include "base/process.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// Fixed text, so the bytes never depend on a JSON writer's key order.
Result<ProofFixtures> write_proof_fixtures(const fs::path& scratch) {
  // The initialisers follow the field order of ProofFixtures. Only paths are built here, and the
  // writes below create the files.
  ProofFixtures f{scratch / "proof-typing.json", scratch / "proof-quiz.json", scratch / "proof-chess.json",
                  scratch / "proof-events.tsv"};
  // This raw string goes through fmt, so each literal brace is doubled. The text is inserted
  // without JSON escaping: kProofTypingText must stay free of double quotes, backslashes and
  // control characters, or the fixture stops being valid JSON.
  KY_TRY_VOID(files::write_private_atomic(
      f.typing, fmt::format(R"({{"kind":"typing","prompts":[{{"id":"proof-type","text":"{}","difficulty":"easy"}}]}})",
                            kProofTypingText)));
  // No fmt call here, so the braces stand single. The answer 0 is the zero-based index of "Esc",
  // which the explanation also names; reordering the choices means changing the index.
  KY_TRY_VOID(files::write_private_atomic(
      f.quiz,
      R"({"kind":"quiz","deck_id":"proof","questions":[{"id":"proof-q1","question":"Which action returns you to the coding agent?","choices":["Esc","F2"],"answer":0,"explanation":"Esc collapses KelpYard and returns focus to the agent."}]})"));
  // Black is to move after White's f3 and g4 and Black's e5. The queen goes from d8 through the
  // emptied e7 to h4, and the cleared e1-h4 diagonal makes it mate.
  KY_TRY_VOID(files::write_private_atomic(
      f.chess,
      R"({"puzzles":[{"id":"proof-mate","fen":"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2","side":"Black","answer_san":"Qh4#","hint":"The white king's diagonal is exposed."}]})"));
  // One tab-separated line ending in a line feed, for example "1700000000\tPreToolUse\n". This is
  // the one fixture whose bytes change from run to run.
  KY_TRY_VOID(files::write_private_atomic(f.events, fmt::format("{}\tPreToolUse\n", time::now_unix())));
  return f;
}

Status run_commercial_proof(const fs::path& running_exe, const fs::path& output_dir, const fs::path& scratch_dir,
                            const std::optional<fs::path>& candidate_archive,
                            const std::optional<fs::path>& candidate_manifest) {
  // Runs before anything is copied or captured, so a rejected candidate leaves no fixtures or
  // captures behind.
  const ProofCandidate candidate = KY_TRY(validate_proof_candidate(candidate_archive, candidate_manifest, running_exe));
  // Must outlive every flow below: `exe` refers to a path held inside it, and its destructor
  // removes the directory, also on an early return.
  TmuxSafeExe copy = KY_TRY(TmuxSafeExe::create(running_exe));
  const fs::path& exe = copy.path();
  if (!command_exists("tmux")) return fail("tmux is required for commercial proof capture");
  const ProofFixtures fixtures = KY_TRY(write_proof_fixtures(scratch_dir));
  // The flows' interactive reports are working notes, not public texts: they
  // stay in the scratch folder, out of the pack.
  const fs::path reports = scratch_dir / "interactive-reports";
  KY_TRY_VOID(context(files::create_dir_all(reports), "failed to create the interactive report folder"));

  TypingPlan plan;
  // The same constant fills the typing fixture, so what is typed matches the prompt.
  plan.text = kProofTypingText;
  plan.pause = std::chrono::seconds(8);
  KY_TRY_VOID(tmux_recommendation_loop_flow(exe, output_dir, fixtures.typing.string(), fixtures.quiz.string(),
                                            fixtures.chess.string(), fixtures.events, plan, reports));
  KY_TRY_VOID(tmux_public_browse_flow(exe, output_dir));
  KY_TRY_VOID(tmux_public_approval_return_flow(exe, output_dir, scratch_dir));
  KY_TRY_VOID(tmux_public_poker_flow(exe, output_dir));
  KY_TRY_VOID(tmux_chess_ui_selection_flow(exe, output_dir, fixtures.chess, fixtures.events, reports));
  KY_TRY_VOID(tmux_chess_window_lifecycle_flow(exe, output_dir, "chess-recovery", fixtures.chess,
                                               PaneSize{"120", "30", "10"}));
  KY_TRY_VOID(tmux_lichess_failed_end_recovery_flow(exe, output_dir, scratch_dir, fixtures.events, reports));
  // Three pane shapes of one smoke run. The size is repeated in each name so the captures stay
  // apart.
  KY_TRY_VOID(run_public_smoke_at(exe, output_dir, "responsive-recommendation-80x10", "80x10"));
  KY_TRY_VOID(run_public_smoke_at(exe, output_dir, "responsive-recommendation-100x14", "100x14"));
  KY_TRY_VOID(run_public_smoke_at(exe, output_dir, "responsive-recommendation-160x36", "160x36"));

  // The flows take time and write files, so HEAD and the working tree are checked again before the
  // pack is tied to this commit. The returned root is not needed here.
  KY_TRY(assert_clean_candidate_checkout(candidate.identity.commit));
  KY_TRY_VOID(write_proof_manifest(candidate, output_dir));
  KY_TRY_VOID(assert_public_proof_pack(output_dir));
  // Comes last because a failure in any step above returns before the marker is written.
  KY_TRY_VOID(write_manifest_bound_marker(output_dir, kPublicProofMarker, "public proof contract passed"));
  out::print_text(fmt::format("Commercial proof artifacts: {}\n", output_dir.string()));
  return {};
}

}  // namespace kelpyard::e2e
