// The full-screen chess window with the real processes: a wait-aware sidecar
// in a private tmux server (configured with base-index 1) opens the chess
// window, the puzzle is played there, and each way the window ends brings
// the sidecar back with the windows' options cleared.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPack = R"({"puzzles": [{"id": "back_rank", "fen": "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
  "side": "White", "answer_san": "Ra8#", "hint": "Use the open back rank.", "rating": 700, "themes": ["mate"]}]})";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class ChessWindowE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    // A '#' in the project's path: tmux would read "#{...}" there as a format.
    project = sb.root / "proj #{session_name}";
    fs::create_directories(project);
    pack = sb.root / "pack.json";
    std::ofstream(pack) << kPack;
    agent = q({"display-message", "-p", "-t", "=main:", "#{pane_id}"});
    source_window = q({"display-message", "-p", "-t", "=main:", "#{window_id}"});
  }

  std::string q(const std::vector<std::string>& args) const { return trimmed(tmux.tmux(args).out); }
  std::string opt(const std::string& window, const std::string& name) const {
    return q({"show-options", "-wqv", "-t", window, name});
  }
  std::string current_window() const { return q({"display-message", "-p", "-t", "=main:", "#{window_id}"}); }
  std::size_t window_count() const {
    std::string list = q({"list-windows", "-t", "=main", "-F", "#{window_id}"});
    return list.empty() ? 0 : count_of(list, "\n") + 1;
  }

  // The sidecar under the agent, started on chess; `prefix` goes before the
  // executable in the pane's shell command.
  void start_sidecar(const std::string& prefix = "", const fs::path& exe = kelpyard_bin()) {
    std::string cmd = prefix + process::shell_quote(exe.string()) +
                      " pane --wait-aware --activity chess --chess-file " + process::shell_quote(pack.string());
    RunResult split = tmux.tmux({"split-window", "-v", "-l", "12", "-t", agent, "-c", escaped(project.string()), "-P",
                                 "-F", "#{pane_id}", cmd});
    ASSERT_EQ(split.status, 0) << split.err;
    sidecar = trimmed(split.out);
  }
  static std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
      out += c;
      if (c == '#') out += '#';
    }
    return out;
  }

  // Waits for the chess window to be open and its program running.
  void wait_for_chess_window() {
    ASSERT_TRUE(wait_until([&] { return !opt(source_window, "@kelpyard-chess-child-id").empty(); }))
        << q({"list-windows", "-t", "=main"});
    chess_window = opt(source_window, "@kelpyard-chess-child-id");
    ASSERT_TRUE(wait_until([&] { return current_window() == chess_window; })) << current_window();
    ASSERT_TRUE(tmux.wait_for_text(chess_window, "Find mate in 1")) << tmux.capture(chess_window);
  }

  std::string telemetry() const { return read_file(sb.data_dir / "telemetry.jsonl"); }
  bool source_options_cleared() const {
    for (const char* name : {"@kelpyard-chess-child-id", "@kelpyard-chess-correlation-id",
                             "@kelpyard-chess-child-state", "@kelpyard-chess-child-exit-code"})
      if (!opt(source_window, name).empty()) return false;
    return true;
  }

  Sandbox sb;
  PrivateTmux tmux{sb, "set -g base-index 1\nset -g remain-on-exit on\n", "main", std::string("exec sleep 600"),
                   120, 40};
  fs::path project, pack;
  std::string agent, source_window, sidecar, chess_window;
};

TEST_F(ChessWindowE2e, PuzzleSolvedInTheWindowIsRecordedOnceAndEscReturns) {
  start_sidecar();
  wait_for_chess_window();

  // The window's own options, and the source's launch state.
  const std::string correlation = opt(source_window, "@kelpyard-chess-correlation-id");
  EXPECT_EQ(correlation.size(), 36u) << correlation;
  EXPECT_EQ(opt(chess_window, "@kelpyard-role"), "chess-child");
  EXPECT_EQ(opt(chess_window, "@kelpyard-project-id").size(), 16u);
  EXPECT_EQ(q({"display-message", "-p", "-t", chess_window, "#{window_name}"}),
            "kelpyard-chess-" + opt(chess_window, "@kelpyard-project-id").substr(0, 8));
  EXPECT_EQ(opt(chess_window, "@kelpyard-parent-window-id"), source_window);
  EXPECT_EQ(opt(chess_window, "@kelpyard-parent-pane-id"), sidecar);
  EXPECT_EQ(opt(chess_window, "@kelpyard-chess-mode"), "puzzle");
  EXPECT_EQ(opt(chess_window, "@kelpyard-launch-policy"), "chess-only");
  EXPECT_EQ(opt(chess_window, "@kelpyard-correlation-id"), correlation);
  EXPECT_EQ(opt(chess_window, "@kelpyard-child-state"), "running");
  EXPECT_EQ(opt(chess_window, "remain-on-exit"), "off");
  EXPECT_EQ(opt(source_window, "@kelpyard-chess-child-state"), "running");
  EXPECT_EQ(q({"display-message", "-p", "-t", chess_window, "#{pane_current_path}"}), project.string());

  // The mate, played in the window, lands in the parent's data directory.
  tmux.send_text(chess_window, "Ra8");
  tmux.send_keys(chess_window, {"Enter"});
  const fs::path stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return read_file(stats).find("\"back_rank\"") != std::string::npos; }))
      << tmux.capture(chess_window);

  // Esc ends the window; the sidecar takes the focus back and clears both
  // windows' options.
  tmux.send_keys(chess_window, {"Escape"});
  ASSERT_TRUE(wait_until([&] { return source_options_cleared(); })) << opt(source_window, "@kelpyard-chess-child-state");
  EXPECT_TRUE(wait_until([&] { return window_count() == 1; })) << q({"list-windows", "-t", "=main"});
  EXPECT_EQ(current_window(), source_window);
  EXPECT_EQ(q({"display-message", "-p", "-t", sidecar, "#{pane_active}"}), "1");
  EXPECT_TRUE(wait_until([&] { return telemetry().find("\"chess_window_returned\"") != std::string::npos; }));
  EXPECT_NE(telemetry().find("\"chess_window_opened\""), std::string::npos);

  // Recorded once: by the window, not again by the sidecar.
  std::string lines = read_file(stats);
  EXPECT_EQ(count_of(lines, "\n"), 1u) << lines;
  EXPECT_NE(lines.find("\"success\":true"), std::string::npos) << lines;
  // The sidecar still runs.
  EXPECT_EQ(q({"display-message", "-p", "-t", sidecar, "#{pane_dead}"}), "0");
}

// A sidecar started with --chess-mode bot: its chess card (Browse, 3) opens
// the bot in the chess window, not a puzzle.
TEST_F(ChessWindowE2e, TheChessCardOfABotSidecarOpensTheBot) {
  const std::string cmd = process::shell_quote(kelpyard_bin().string()) +
                          " pane --wait-aware --activity typing --chess-mode bot --bot-level 2";
  RunResult split = tmux.tmux({"split-window", "-v", "-l", "12", "-t", agent, "-c", escaped(project.string()), "-P",
                               "-F", "#{pane_id}", cmd});
  ASSERT_EQ(split.status, 0) << split.err;
  sidecar = trimmed(split.out);
  // Shown, as the launcher's window options show it.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"@kelpyard-pane-id", sidecar}, {"@kelpyard-enabled", "1"}, {"@kelpyard-active-rows", "12"},
           {"@kelpyard-visibility", "expanded"}})
    tmux.tmux({"set-window-option", "-t", source_window, name, value});
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "Enter start")) << tmux.capture(sidecar);
  tmux.send_keys(sidecar, {"F2"});
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "Browse activities")) << tmux.capture(sidecar);
  tmux.send_keys(sidecar, {"3"});
  ASSERT_TRUE(wait_until([&] { return !opt(source_window, "@kelpyard-chess-child-id").empty(); }))
      << tmux.capture(sidecar);
  chess_window = opt(source_window, "@kelpyard-chess-child-id");
  EXPECT_EQ(opt(chess_window, "@kelpyard-chess-mode"), "bot");
  EXPECT_TRUE(tmux.wait_for_text(chess_window, "Local Bot")) << tmux.capture(chess_window);
  EXPECT_TRUE(wait_until([&] { return telemetry().find("\"chess_window_opened\"") != std::string::npos; }));
}

TEST_F(ChessWindowE2e, AWindowKilledFromOutsideIsNoticedAndCleanedUp) {
  start_sidecar();
  wait_for_chess_window();

  // Back in the agent's window, chess chosen again: the running window is
  // focused under the same launch, not opened twice.
  const std::string correlation = opt(source_window, "@kelpyard-chess-correlation-id");
  ASSERT_EQ(tmux.tmux({"select-window", "-t", source_window}).status, 0);
  ASSERT_EQ(tmux.tmux({"select-pane", "-t", sidecar}).status, 0);
  tmux.send_keys(sidecar, {"F2"});
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "Browse activities")) << tmux.capture(sidecar);
  tmux.send_keys(sidecar, {"3"});
  ASSERT_TRUE(wait_until([&] { return current_window() == chess_window; })) << current_window();
  EXPECT_EQ(window_count(), 2u);
  EXPECT_EQ(opt(source_window, "@kelpyard-chess-correlation-id"), correlation);
  EXPECT_EQ(opt(chess_window, "@kelpyard-correlation-id"), correlation);
  EXPECT_TRUE(wait_until([&] { return telemetry().find("\"chess_window_reused\"") != std::string::npos; }));

  ASSERT_EQ(tmux.tmux({"kill-window", "-t", chess_window}).status, 0);

  ASSERT_TRUE(wait_until([&] { return source_options_cleared(); })) << opt(source_window, "@kelpyard-chess-child-state");
  EXPECT_EQ(window_count(), 1u);
  EXPECT_EQ(current_window(), source_window);
  EXPECT_TRUE(wait_until([&] { return telemetry().find("\"chess_window_crashed\"") != std::string::npos; }));
  // The sidecar (one row while the agent is idle) says what happened.
  EXPECT_TRUE(tmux.wait_for_text(sidecar, "KLPYD-CHESS-002")) << tmux.capture(sidecar);
  EXPECT_EQ(q({"display-message", "-p", "-t", sidecar, "#{pane_dead}"}), "0");
}

// A file put at the executable's path while the sidecar runs, as an update
// does: a chess window opened afterwards runs what is at that path, not the
// kernel's name for the replaced file ("{path} (deleted)").
TEST_F(ChessWindowE2e, AWindowOpensAfterTheExecutableWasReplaced) {
  const fs::path installed = sb.root / "bin" / "kelpyard";
  fs::create_directories(installed.parent_path());
  // A new name for the same file is enough to run from, and cheaper than a copy.
  auto put_in_place = [&] {
    std::error_code ec;
    fs::create_hard_link(kelpyard_bin(), installed, ec);
    if (ec) fs::copy_file(kelpyard_bin(), installed, fs::copy_options::overwrite_existing);
  };
  put_in_place();
  start_sidecar("", installed);
  wait_for_chess_window();
  ASSERT_EQ(tmux.tmux({"kill-window", "-t", chess_window}).status, 0);
  ASSERT_TRUE(wait_until([&] { return source_options_cleared(); })) << opt(source_window, "@kelpyard-chess-child-state");

  ASSERT_TRUE(fs::remove(installed));
  put_in_place();
  ASSERT_EQ(tmux.tmux({"select-pane", "-t", sidecar}).status, 0);
  tmux.send_keys(sidecar, {"F2"});
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "Browse activities")) << tmux.capture(sidecar);
  tmux.send_keys(sidecar, {"3"});
  wait_for_chess_window();
  EXPECT_NE(chess_window, "");
  EXPECT_EQ(q({"display-message", "-p", "-t", chess_window, "#{pane_dead}"}), "0");
}

// The executable, the data folder and the puzzle pack in folders whose names
// hold every character a shell or tmux reads specially: the window runs the
// same program on the same files.
TEST_F(ChessWindowE2e, AWindowOpensFromFoldersWithAwkwardNames) {
  const std::string odd = " it's \"q\" $HOME `x` ;y -z a=b \u00e9 #{session_name} #(id) .:";
  const fs::path installed = sb.root / ("bin" + odd) / "kelpyard";
  fs::create_directories(installed.parent_path());
  std::error_code ec;
  fs::create_hard_link(kelpyard_bin(), installed, ec);
  if (ec) fs::copy_file(kelpyard_bin(), installed);
  const fs::path data = sb.root / ("data" + odd);
  pack = sb.root / ("pack" + odd + ".json");
  std::ofstream(pack) << kPack;
  start_sidecar("KELPYARD_DATA_DIR=" + process::shell_quote(data.string()) + " ", installed);
  wait_for_chess_window();
  // The window's shell runs the program as its child.
  const std::string shell = q({"display-message", "-p", "-t", chess_window, "#{pane_pid}"});
  std::string pid = trimmed(read_file("/proc/" + shell + "/task/" + shell + "/children"));
  ASSERT_EQ(pid.find(' '), std::string::npos) << pid;
  EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/exe", ec), installed) << pid;
  std::string environ = read_file("/proc/" + pid + "/environ");
  EXPECT_NE(environ.find(std::string("KELPYARD_DATA_DIR=") + data.string() + '\0'), std::string::npos);
}

TEST_F(ChessWindowE2e, AWindowThatCannotOpenLeavesChessInThePane) {
  // No tmux on the sidecar's PATH: the window cannot be opened. The agent
  // works, so the sidecar shows its drill.
  const fs::path events = sb.root / "events.tsv";
  sb.env["KELPYARD_EVENT_FILE"] = events.string();
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  start_sidecar("env PATH=" + process::shell_quote((sb.root / "no-tools").string()) +
                " KELPYARD_EVENT_FILE=" + process::shell_quote(events.string()) + " ");
  ASSERT_TRUE(wait_until([&] { return telemetry().find("\"chess_window_fallback\"") != std::string::npos; }))
      << tmux.capture(sidecar);
  EXPECT_TRUE(tmux.wait_for_text(sidecar, "Find mate in 1")) << tmux.capture(sidecar);
  EXPECT_EQ(window_count(), 1u);
  EXPECT_EQ(opt(source_window, "@kelpyard-chess-child-id"), "");
  EXPECT_EQ(telemetry().find("\"chess_window_opened\""), std::string::npos);
}

// The wide chess form in a live sidecar: the side box grows to show the
// hint `h` asks for with the status and controls, `?` shows its help, and a
// Lichess board without a game (offline) shows its notice whole and takes no
// move.
TEST(ChessSidePanel, HintHelpAndOfflineNoticeAreSeen) {
  Sandbox sb;
  const fs::path pack = sb.root / "pack.json";
  std::ofstream(pack) << kPack;
  PrivateTmux tmux(sb, "", "main",
                   "'" + kelpyard_bin().string() + "' pane --activity chess --chess-file " +
                       process::shell_quote(pack.string()) + "; exec sleep 120",
                   120, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "CHESS TACTICS")) << tmux.capture("main");
  EXPECT_EQ(tmux.capture("main").find("Use the open back rank."), std::string::npos);
  tmux.send_keys("main", {"h"});
  ASSERT_TRUE(tmux.wait_for_text("main", "\u2502Hint: Use the open back rank.")) << tmux.capture("main");
  EXPECT_NE(tmux.capture("main").find("\u2502Hint 1/3 | type SAN/UCI or select a"), std::string::npos)
      << tmux.capture("main");
  tmux.send_keys("main", {"?"});
  ASSERT_TRUE(tmux.wait_for_text("main", "help: / then SAN (Nf3) or UCI (g1f3) + Enter")) << tmux.capture("main");
  tmux.send_keys("main", {"?"});
  ASSERT_TRUE(tmux.wait_for_text_gone("main", "help: / then"))
      << tmux.capture("main");

  // Lichess without a token: offline, with the next step in view.
  Sandbox offline;
  offline.env["KELPYARD_LICHESS_TOKEN"] = "";
  PrivateTmux lichess(offline, "", "main",
                      "'" + kelpyard_bin().string() + "' pane --activity chess --chess-mode lichess-ai; exec sleep 120",
                      120, 30);
  ASSERT_TRUE(lichess.started()) << lichess.start_error();
  ASSERT_TRUE(lichess.wait_for_text("main", "\u2502lichess login` or set LICHESS_TOKEN")) << lichess.capture("main");
  EXPECT_NE(lichess.capture("main").find("\u2502Lichess offline: run `kelpyard"), std::string::npos)
      << lichess.capture("main");
  lichess.send_keys("main", {"/"});
  lichess.send_text("main", "e2e4");
  lichess.send_keys("main", {"Enter"});
  // Keys are taken in order: once the help the next key asks for shows, the
  // move has been refused or played.
  lichess.send_keys("main", {"?"});
  ASSERT_TRUE(lichess.wait_for_text("main", "help: / then")) << lichess.capture("main");
  const std::string after = lichess.capture("main");
  EXPECT_NE(after.find("Moves: ply 0"), std::string::npos) << after;
  EXPECT_NE(after.find("Last: ..."), std::string::npos) << after;
  EXPECT_EQ(after.find("move sent"), std::string::npos) << after;
}

}  // namespace
}  // namespace kelpyard::testing
