/*
 * Prepares the input files for a run, drives the seven flows against the program one after
 * another, and turns what they recorded into the report. All flows share a single UserLabRun, so
 * step numbers and events accumulate across them in the order the flows are called. A flow reports
 * a step through observe, which writes the captures first and appends the event last. The fixtures
 * have to exist before the flows start, because their paths go on the program's command line and
 * the scenarios look for texts that the fixtures contain.
 */
#include "e2e/user_lab.h"

#include <unistd.h>

#include <fmt/core.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "core/activity.h"
#include "e2e/capture.h"
#include "e2e/harness.h"
#include "e2e/modes.h"
#include "e2e/predicates.h"
#include "e2e/privacy.h"
#include "e2e/process.h"
#include "e2e/smoke.h"
#include "e2e/user_lab_session.h"

namespace kelpyard::e2e {

using strings::contains;

Status UserLabRun::observe(const UserLabObservation& o) {
  // The step number comes from the events already stored, so with two events recorded the next is
  // step 3 and, for "quiz-answer-click", its stem is "003-quiz-answer-click".
  size_t step = events.size() + 1;
  std::string stem = user_lab_stem(step, o.scenario);
  std::string dir(kUserLabCapturesDir);
  std::string txt = fmt::format("{}/{}.txt", dir, stem);
  std::string ascii = fmt::format("{}/{}.ascii.txt", dir, stem);
  std::string svg = fmt::format("{}/{}.svg", dir, stem);

  // Only the sanitized capture ever reaches the disk.
  std::string sanitized = sanitize_artifact_text(o.capture);
  KY_TRY_VOID(write_user_lab_file(captures_dir / (stem + ".txt"), sanitized));
  // The ASCII and SVG versions are made from the sanitized text, not from o.capture; using the raw
  // capture here would bring back what sanitizing took out.
  KY_TRY_VOID(write_user_lab_file(captures_dir / (stem + ".ascii.txt"), ascii_transliteration(sanitized)));
  KY_TRY_VOID(write_user_lab_file(captures_dir / (stem + ".svg"),
                                  text_to_svg(fmt::format("KelpYard user lab: {}", o.scenario), sanitized)));

  UserLabEvent e;
  e.scenario = std::string(o.scenario);
  e.step = step;
  e.task = std::string(o.task);
  e.action = std::string(o.action);
  e.expected = std::string(o.expected);
  e.actual = std::string(o.actual);
  e.passed = o.passed;
  e.severity = o.severity;
  e.capture_txt = std::move(txt);
  e.capture_ascii = std::move(ascii);
  e.capture_svg = std::move(svg);
  // The observation holds only views of the caller's text, while the event lives until the report
  // is written, so each note is copied into a string.
  for (std::string_view note : o.notes) e.notes.emplace_back(note);
  events.push_back(std::move(e));
  return {};
}

namespace {

std::string compact(const json::Ordered& v) { return json::dump_compact(v); }

// The games flow types "abc." and waits for it again after a retry, so the prompt text here and in
// the scenarios must change together.
std::string typing_deck_json() {
  json::Ordered prompt = json::Ordered::object();
  prompt["id"] = "first";
  prompt["text"] = "abc.";
  prompt["difficulty"] = "easy";
  json::Ordered deck = json::Ordered::object();
  deck["kind"] = "typing";
  deck["prompts"] = json::Ordered::array({prompt});
  return compact(deck);
}

// The compact-pane scenario searches for this question and for the first choice as "A  correct",
// so both the wording and the order of the choices matter.
std::string quiz_deck_json() {
  json::Ordered q = json::Ordered::object();
  q["id"] = "first";
  q["question"] = "Click the correct answer.";
  q["choices"] = json::Ordered::array({"correct", "wrong"});
  q["answer"] = 0;
  q["explanation"] = "Answer rows should feel clickable.";
  json::Ordered deck = json::Ordered::object();
  deck["kind"] = "quiz";
  deck["deck_id"] = "user-lab";
  deck["questions"] = json::Ordered::array({q});
  return compact(deck);
}

std::string chess_pack_json() {
  json::Ordered p = json::Ordered::object();
  p["id"] = "mate";
  // Black is to move after f3, e5 and g4. The queen goes from d8 to h4 and mates along the open
  // diagonal g3, f2, e1, which is the move the chess scenario clicks or types.
  p["fen"] = "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2";
  p["side"] = "Black";
  p["answer_san"] = "Qh4#";
  p["hint"] = "The white king diagonal is exposed.";
  json::Ordered pack = json::Ordered::object();
  pack["puzzles"] = json::Ordered::array({p});
  return compact(pack);
}

std::string invalid_table_json() {
  json::Ordered t = json::Ordered::object();
  t["kind"] = "table";
  t["schema_version"] = 999;
  return compact(t);
}

Status create_dir_or_fail(const fs::path& dir) {
  // With an error_code the call reports failure instead of throwing, and a directory that already
  // exists is no error.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("failed to create {}", dir.string())));
  return {};
}

// A plain I/O error: the operating system's words and the path.
Status create_dirs_plain(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failf("{}: {}", dir.string(), ec.message());
  return {};
}


}  // namespace

Result<UserLabFixtures> write_user_lab_fixtures(const fs::path& scratch_dir) {
  fs::path inputs = scratch_dir / "user-lab-inputs";
  KY_TRY_VOID(create_dir_or_fail(inputs));
  UserLabFixtures f;
  fs::path typing = inputs / "user-lab-typing.json";
  fs::path quiz = inputs / "user-lab-quiz.json";
  fs::path chess = inputs / "user-lab-chess.json";
  KY_TRY_VOID(write_user_lab_file(typing, typing_deck_json()));
  KY_TRY_VOID(write_user_lab_file(quiz, quiz_deck_json()));
  KY_TRY_VOID(write_user_lab_file(chess, chess_pack_json()));
  // An installed profile the program must list and refuse: 999 is no schema
  // version it reads.
  fs::path tables = scratch_dir / "data" / "poker" / "tables";
  KY_TRY_VOID(create_dirs_plain(tables));
  // The poker scenario reaches this profile by pressing End, so it relies on the entry being the
  // last row of the selector.
  KY_TRY_VOID(write_user_lab_file(tables / "zz-invalid.json", invalid_table_json()));
  // The agent has just started a tool: a sidecar reading this sees it at work.
  fs::path events = inputs / "active-events.tsv";
  KY_TRY_VOID(lab::write_agent_working(events));
  f.typing_deck = typing.string();
  f.quiz_deck = quiz.string();
  f.chess_pack = chess.string();
  f.event_file = events;
  return f;
}

Status run_user_lab_flows(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir) {
  // Both tools are checked before a file is written, so a missing one leaves no half-made output.
  if (!command_exists("tmux")) return fail("tmux is required for --user-lab");
  // Clicks reach the sidecar through a terminal that `script` provides.
  if (!command_exists("script")) return fail("script is required for --user-lab mouse forwarding checks");
  UserLabFixtures fixtures = KY_TRY(write_user_lab_fixtures(scratch_dir));
  fs::path captures = output_dir / kUserLabCapturesDir;
  KY_TRY_VOID(create_dir_or_fail(captures));
  UserLabRun run{captures, {}};

  // An error from a flow ends the run here without a report. A step that merely failed is an
  // event, and the next flow still starts.
  KY_TRY_VOID(lab::user_lab_standalone_launch(exe, run));
  KY_TRY_VOID(user_lab_games_and_typing_flow(exe, fixtures, run));
  KY_TRY_VOID(lab::user_lab_quiz_flow(exe, fixtures.quiz_deck, run));
  KY_TRY_VOID(user_lab_poker_click_and_profiles_flow(exe, run));
  KY_TRY_VOID(user_lab_chess_click_flow(exe, fixtures, run));
  KY_TRY_VOID(user_lab_recovery_flow(exe, fixtures.typing_deck, run));
  KY_TRY_VOID(user_lab_minimized_flow(exe, fixtures.quiz_deck, run));
  return write_user_lab_artifacts(output_dir, run.events);
}

}  // namespace kelpyard::e2e
