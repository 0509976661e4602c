// A game against the Lichess AI in the live sidecar: `kelpyard pane
// --activity chess --chess-mode lichess-ai` runs in a private tmux server
// against a fake Lichess service on 127.0.0.1 (the test executable takes the
// service's address from KELPYARD_TEST_LICHESS_BASE_URL). The player's move
// is typed as a user would, the AI's reply comes back through the worker
// threads, a sidecar closed with the game kept running is resumed by the
// next one, and resigning from the safe-exit dialog appends the game's one
// result line to stats.jsonl and ends the sidecar.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "support/cli_harness.h"
#include "support/fake_lichess.h"
#include "support/fake_server.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// `env` holds variables for the sidecar alone, not for the tmux server.
std::string pane_command(const std::string& args, const std::map<std::string, std::string>& env = {}) {
  std::string prefix;
  for (const auto& [name, value] : env) prefix += name + "=" + process::shell_quote(value) + " ";
  return prefix + "'" + std::string(KELPYARD_LICHESS_TEST_BIN) + "' pane " + args + " 2>&1; echo \"exit=$?\"; exec sleep 120";
}

std::string stats_of(const Sandbox& sb) {
  const fs::path p = sb.data_dir / "stats.jsonl";
  return fs::exists(p) ? read_file(p) : std::string();
}

TEST(PaneLichessRoad, PlayKeepResumeThenResignRecordsOneResult) {
  FakeLichess fake("gameE2E1", "white");
  fake.script_replies({"e7e5", "b8c6"});
  Sandbox sb;
  sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
  sb.env["LICHESS_TOKEN"] = "lip_e2e_token";
  sb.env["KELPYARD_LICHESS_TOKEN_ENV"] = std::nullopt;
  sb.env["KELPYARD_PROJECT_ID"] = "proje2e";
  const std::string args = "--activity chess --chess-mode lichess-ai --lichess-level 3 --lichess-color white";
  PrivateTmux tmux(sb, "", "main", pane_command(args), 120, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "your move")) << tmux.capture("main");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
  EXPECT_EQ(fake.requests().front().authorization, "Bearer lip_e2e_token");

  tmux.send_text("main", "/e2e4");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "e7-e5")) << tmux.capture("main");
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));

  // Ctrl-C keeps the game running at the service and ends the sidecar.
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
  EXPECT_EQ(stats_of(sb), "");
  const std::string kept = read_file(sb.data_dir / "lichess-games" / "proje2e.json");
  EXPECT_NE(kept.find("\"safe_exit_disposition\": \"retained\""), std::string::npos) << kept;

  // A new sidecar of the same project, in a session of its own.
  RunResult again = tmux.tmux({"new-session", "-d", "-s", "again", "-x", "120", "-y", "40", pane_command(args)});
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_TRUE(tmux.wait_for_text("again", "e7-e5")) << tmux.capture("again");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u) << "the same game goes on";
  tmux.send_text("again", "/g1f3");
  tmux.send_keys("again", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("again", "b8-c6")) << tmux.capture("again");

  tmux.send_keys("again", {"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("again", "Resign and close")) << tmux.capture("again");
  tmux.send_keys("again", {"2"});
  ASSERT_TRUE(tmux.wait_for_text("again", "exit=0")) << tmux.capture("again");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameE2E1/resign"), 1u);

  const std::string stats = stats_of(sb);
  ASSERT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1) << stats;
  auto line = json::parse(stats.substr(0, stats.find('\n')));
  ASSERT_TRUE(line) << stats;
  EXPECT_EQ(line->at("activity").get<std::string>(), "chess");
  EXPECT_EQ(line->at("prompt_id").get<std::string>(), "gameE2E1");
  EXPECT_EQ(line->at("chess_mode").get<std::string>(), "lichess_ai");
  EXPECT_EQ(line->at("chess_outcome").get<std::string>(), "resignation_loss");
  EXPECT_EQ(line->at("chess_player_color").get<std::string>(), "white");
  EXPECT_EQ(line->at("chess_moves").dump(), R"(["e2e4","e7e5","g1f3","b8c6"])");
  EXPECT_EQ(line->at("chess_bot_level").get<int>(), 3);
  EXPECT_TRUE(line->at("completed").get<bool>());
  EXPECT_FALSE(line->at("success").get<bool>());
  const std::string record = read_file(sb.data_dir / "lichess-games" / "proje2e.json");
  EXPECT_NE(record.find("\"result_recorded\": true"), std::string::npos) << record;
}

// A sidecar for project `project` against `fake`, in a private tmux server.
struct LichessPane {
  // `sidecar_env` reaches the sidecar only: a clock faked for it must not
  // move the tmux server's or the test's own tmux commands.
  LichessPane(const FakeLichess& fake, const std::string& project,
              const std::map<std::string, std::string>& sidecar_env = {}) {
    sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
    sb.env["LICHESS_TOKEN"] = "lip_e2e_token";
    sb.env["KELPYARD_LICHESS_TOKEN_ENV"] = std::nullopt;
    sb.env["KELPYARD_PROJECT_ID"] = project;
    tmux.emplace(sb, "", "main", pane_command(kArgs, sidecar_env), 120, 40);
  }
  // A second sidecar of the same project in a session of its own.
  bool start_again(const std::string& session) {
    return tmux->tmux({"new-session", "-d", "-s", session, "-x", "120", "-y", "40", pane_command(kArgs)}).status == 0;
  }
  // Ends the session's sidecar as `kill -9` would, whatever it is doing.
  bool kill_sidecar(const std::string& session) {
    RunResult shell = tmux->tmux({"display-message", "-p", "-t", session, "#{pane_pid}"});
    if (shell.status != 0) return false;
    std::string pid = shell.out.substr(0, shell.out.find('\n'));
    return run_in_sandbox(sb, {"pkill", "-KILL", "-P", pid}).status == 0;
  }
  // Types a move in the sidecar's notation ("e2e4") and sends it.
  void play(const std::string& move) const {
    tmux->send_text("main", "/" + move);
    tmux->send_keys("main", {"Enter"});
  }
  std::string record(const std::string& project) const {
    return read_file(sb.data_dir / "lichess-games" / (project + ".json"));
  }

  static constexpr const char* kArgs =
      "--activity chess --chess-mode lichess-ai --lichess-level 3 --lichess-color white";
  Sandbox sb;
  std::optional<PrivateTmux> tmux;
};

size_t lines_of(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The side box's text as one line: what its rows hold between their borders
// (inside the pane's frame, when it has one), each row's trailing blanks
// dropped, joined by a blank (the box wraps long status lines at a blank).
std::string side_box_text(const std::string& screen) {
  const std::string border = "\u2502";
  std::string out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The pane's own frame, when it has one, is not the box's.
    if (line.starts_with(border) && line.ends_with(border) && line.size() > 2 * border.size())
      line = line.substr(border.size(), line.size() - 2 * border.size());
    const size_t first = line.find(border);
    const size_t last = line.rfind(border);
    if (first == std::string::npos || last == first) continue;
    std::string row = line.substr(first + border.size(), last - first - border.size());
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (!row.empty()) out += (out.empty() ? "" : " ") + row;
  }
  return out;
}

bool box_shows(const PrivateTmux& tmux, const std::string& session, const std::string& text) {
  return wait_until([&] { return side_box_text(tmux.capture(session)).find(text) != std::string::npos; });
}

// The sidecar is killed while its move request is at the service, which took
// the move but whose answer never came. The next sidecar reads the game and
// confirms the move; it is never sent again, and the game ends with one
// result line.
TEST(PaneLichessRoad, SidecarKilledWithTheMoveInFlight) {
  FakeLichess fake("gameKill1", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projkill");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  // Neither the answer nor the game's stream brings the move back.
  fake.stall_streams(true);
  fake.hold_move_answers(true);
  pane.play("e2e4");
  ASSERT_TRUE(wait_until([&] { return fake.held_move_answers() == 1; })) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.kill_sidecar("main"));
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=137")) << pane.tmux->capture("main");
  EXPECT_NE(pane.record("projkill").find("\"pending_uci\": \"e2e4\""), std::string::npos) << pane.record("projkill");

  fake.stall_streams(false);
  ASSERT_TRUE(pane.start_again("again"));
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "e7-e5")) << pane.tmux->capture("again");
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "your move")) << pane.tmux->capture("again");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameKill1/move/"), 1u) << "the move is confirmed, not sent again";
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));

  pane.tmux->send_keys("again", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "Resign and close")) << pane.tmux->capture("again");
  pane.tmux->send_keys("again", {"2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "exit=0")) << pane.tmux->capture("again");
  EXPECT_EQ(lines_of(stats_of(pane.sb)), 1u) << stats_of(pane.sb);
  fake.hold_move_answers(false);
}

// The move's answer is held past the client's time-out: the move was taken,
// so reading the game confirms it; it is not sent again and the game does
// not go offline.
TEST(PaneLichessRoad, MoveAnswerLatePastTheTimeOut) {
  FakeLichess fake("gameLate1", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projlate");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  fake.hold_move_answers(true);
  pane.play("e2e4");
  // The client gives up after its idle limit; the game is read, not the move resent.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string screen = pane.tmux->capture("main");
        return screen.find("e7-e5") != std::string::npos && screen.find("your move") != std::string::npos;
      },
      std::chrono::seconds(90)))
      << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameLate1/move/"), 1u);
  EXPECT_NE(pane.record("projlate").find("\"disposition\": \"active\""), std::string::npos) << pane.record("projlate");
  fake.hold_move_answers(false);
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Resign and close")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  EXPECT_EQ(lines_of(stats_of(pane.sb)), 1u) << stats_of(pane.sb);
}

// Every status the service reports after "started" ends the game: one result
// line, the record closed, nothing read again.
TEST(PaneLichessRoad, EveryFinishedStatusEndsTheGame) {
  struct Case {
    std::string status, winner;
    bool won;
  };
  for (const Case& c : {Case{"unknownFinish", "", false}, Case{"insufficientMaterialClaim", "", false},
                        Case{"variantEnd", "white", true}, Case{"aborted", "", false}}) {
    FakeLichess fake("gameEnd01", "white");
    LichessPane pane(fake, "projend");
    ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
    ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << c.status << pane.tmux->capture("main");
    fake.set_status(c.status, c.winner);
    ASSERT_TRUE(pane.tmux->wait_for_text("main", "Lichess game over")) << c.status << pane.tmux->capture("main");
    ASSERT_TRUE(wait_until([&] { return lines_of(stats_of(pane.sb)) == 1; })) << c.status;
    auto line = json::parse(stats_of(pane.sb).substr(0, stats_of(pane.sb).find('\n')));
    ASSERT_TRUE(line) << c.status;
    EXPECT_EQ(line->at("prompt_id").get<std::string>(), "gameEnd01") << c.status;
    EXPECT_TRUE(line->at("completed").get<bool>()) << c.status;
    EXPECT_EQ(line->at("success").get<bool>(), c.won) << c.status;
    const std::string record = pane.record("projend");
    EXPECT_NE(record.find("\"disposition\": \"closed\""), std::string::npos) << c.status << record;
    EXPECT_NE(record.find("\"result_recorded\": true"), std::string::npos) << c.status << record;
  }
}

// Offline after a refused login; b goes back to the games, Esc returns to the
// game, and r really asks the service again.
TEST(PaneLichessRoad, BackEscapeThenRetry) {
  FakeLichess fake("gameBer01", "white");
  fake.fail_next({{401, std::nullopt}});
  LichessPane pane(fake, "projber");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Lichess offline")) << pane.tmux->capture("main");
  pane.tmux->send_text("main", "b");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Browse activities")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text_gone("main", "Browse activities"))
      << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
  pane.tmux->send_text("main", "r");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 2u);
  pane.tmux->send_keys("main", {"C-c"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
}


// The service asks for a retry in a few seconds, and the wall clock is set
// back an hour meanwhile: the challenge goes out again once the seconds
// have passed, not an hour later.
TEST(PaneLichessRoad, ARetryGoesOutOnTimeAfterTheWallClockIsSetBack) {
  const auto library = faketime_library();
  if (!library) GTEST_SKIP() << "libfaketime is needed to set the wall clock";
  if (const char* why = preload_refused()) GTEST_SKIP() << why;
  FakeLichess fake("gameClk01", "white");
  fake.fail_next({{503, std::string("3")}});
  TempDir scratch("ky-clock");  // the clock's offset, read by the sidecar at every reading
  const fs::path offset = scratch.path / "clock-offset";
  set_faked_clock(offset, "+0");
  std::optional<LichessPane> pane;
  pane.emplace(fake, "projclk", std::map<std::string, std::string>{{"LD_PRELOAD", library->string()},
                                                                    {"FAKETIME_TIMESTAMP_FILE", offset.string()},
                                                                    {"FAKETIME_NO_CACHE", "1"},
                                                                    {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
  ASSERT_TRUE(pane->tmux->started()) << pane->tmux->start_error();
  ASSERT_TRUE(wait_until([&] { return fake.count("POST", "/api/challenge/ai") == 1u; })) << pane->tmux->capture("main");
  set_faked_clock(offset, "-3600");
  ASSERT_TRUE(pane->tmux->wait_for_text("main", "your move")) << pane->tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 2u);
  pane->tmux->send_keys("main", {"C-c"});
  ASSERT_TRUE(pane->tmux->wait_for_text("main", "exit=0")) << pane->tmux->capture("main");
}

// The clock runs out at the service while the exit dialog is open: the
// resignation that follows is refused there, the game read back is over, and
// the sidecar records how it really ended, once, and closes as asked.
TEST(PaneLichessRoad, ResignAfterTheGameEndedRecordsTheRealEnd) {
  FakeLichess fake("gameLate2", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projover");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  pane.play("e2e4");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Resign and close")) << pane.tmux->capture("main");
  fake.set_status("outoftime", "black");
  pane.tmux->send_keys("main", {"2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameLate2/resign"), 1u);
  const std::string stats = stats_of(pane.sb);
  ASSERT_EQ(lines_of(stats), 1u) << stats;
  auto line = json::parse(stats.substr(0, stats.find('\n')));
  ASSERT_TRUE(line) << stats;
  EXPECT_EQ(line->at("prompt_id").get<std::string>(), "gameLate2");
  EXPECT_EQ(line->at("chess_outcome").get<std::string>(), "timeout_loss");
  EXPECT_NE(pane.record("projover").find("\"result_recorded\": true"), std::string::npos) << pane.record("projover");
}


// A sidecar started by hand in tmux reads a scope of its own that is not the
// project id its full-screen chess window is given. The game is played in
// the window and kept running; once the window is back the sidecar follows
// that same game: the service is challenged once, and one record is kept.
TEST(PaneLichessRoad, TheSidecarFollowsTheGameItsChessWindowKept) {
  FakeLichess fake("gameWin01", "white");
  fake.script_replies({"e7e5"});
  Sandbox sb;
  sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
  sb.env["LICHESS_TOKEN"] = "lip_e2e_token";
  sb.env["KELPYARD_LICHESS_TOKEN_ENV"] = std::nullopt;
  sb.env["KELPYARD_PROJECT_ID"] = std::nullopt;
  sb.env["KELPYARD_EVENT_FILE"] = std::nullopt;
  PrivateTmux tmux(sb, "set -g base-index 1\n", "main", std::string("exec sleep 600"), 120, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  const fs::path project = sb.root / "proj";
  fs::create_directories(project);
  auto q = [&](const std::vector<std::string>& args) {
    std::string out = tmux.tmux(args).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };
  const std::string source_window = q({"display-message", "-p", "-t", "=main:", "#{window_id}"});
  const std::string agent = q({"display-message", "-p", "-t", "=main:", "#{pane_id}"});
  RunResult split = tmux.tmux({"split-window", "-v", "-l", "12", "-t", agent, "-c", project.string(),
                               pane_command("--wait-aware " + std::string(LichessPane::kArgs))});
  ASSERT_EQ(split.status, 0) << split.err;

  std::string window;
  ASSERT_TRUE(wait_until([&] {
    window = q({"show-options", "-wqv", "-t", source_window, "@kelpyard-chess-child-id"});
    return !window.empty();
  }));
  ASSERT_TRUE(tmux.wait_for_text(window, "your move")) << tmux.capture(window);
  tmux.send_text(window, "/e2e4");
  tmux.send_keys(window, {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text(window, "e7-e5")) << tmux.capture(window);
  // The records, not the temporary files a save writes first.
  auto records = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(sb.data_dir / "lichess-games"))
      if (entry.path().extension() == ".json" && !entry.path().filename().string().starts_with("."))
        out.push_back(entry.path());
    return out;
  };
  ASSERT_EQ(records().size(), 1u);
  const fs::path kept = records().front();
  // Ctrl-C keeps the game running and closes the window.
  tmux.send_keys(window, {"C-c"});
  ASSERT_TRUE(wait_until([&] {
    return q({"show-options", "-wqv", "-t", source_window, "@kelpyard-chess-child-id"}).empty();
  }));
  // The sidecar takes the kept game up again.
  ASSERT_TRUE(wait_until([&] {
    return read_file(kept).find("\"safe_exit_disposition\": \"none\"") != std::string::npos;
  })) << read_file(kept);
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u) << "no second game";
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
}


// The resignation is accepted, then the login is revoked: the read that
// would confirm the end is refused. The dialog says so and takes its keys
// again; Ctrl-C keeps the game for the next sidecar, which finds it over and
// records it once.
TEST(PaneLichessRoad, AnEndThatCannotBeConfirmedSaysSoAndLetsTheUserLeave) {
  FakeLichess fake("gameConf1", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projconf");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  pane.play("e2e4");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
  fake.fail_after_end(401);
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Resign and close")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Could not confirm the game ended")) << pane.tmux->capture("main");
  EXPECT_EQ(stats_of(pane.sb), "");
  pane.tmux->send_keys("main", {"C-c"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameConf1/resign"), 1u);

  fake.fail_next({});
  ASSERT_TRUE(pane.start_again("again"));
  ASSERT_TRUE(wait_until([&] { return lines_of(stats_of(pane.sb)) == 1; })) << pane.tmux->capture("again");
  auto line = json::parse(stats_of(pane.sb).substr(0, stats_of(pane.sb).find('\n')));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->at("prompt_id").get<std::string>(), "gameConf1");
  EXPECT_EQ(line->at("chess_outcome").get<std::string>(), "resignation_loss");
}


// The player moves on the website instead: the move and the AI's answer come
// over the game's stream, the board is the service's, nothing is sent for
// them, and play goes on from there in the sidecar.
TEST(PaneLichessRoad, AMoveMadeOnTheWebsiteShowsFromTheStream) {
  FakeLichess fake("gameWeb01", "white");
  fake.script_replies({"g8f6"});
  LichessPane pane(fake, "projweb");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  fake.set_moves({"d2d4", "d7d5"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "d7-d5")) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameWeb01/move/"), 0u);
  pane.play("c2c4");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "g8-f6")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"d2d4", "d7d5", "c2c4", "g8f6"}));
  EXPECT_NE(pane.record("projweb").find("\"d7d5\""), std::string::npos) << pane.record("projweb");
}


// A service whose reads of the game name another game: nothing of them is
// applied, and the sidecar backs off as from replies it cannot read (the
// notice says so) instead of asking again at once, time after time.
TEST(PaneLichessRoad, ReadsThatNameAnotherGameBackOff) {
  FakeLichess fake("gameOwn01", "black");
  fake.stream_names_game("gameOther");
  LichessPane pane(fake, "projother");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "could not be read")) << pane.tmux->capture("main");
  // The challenge, then a few reads: one per back-off step (and the live
  // stream's openings), not a request for every pass of the sidecar.
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
  EXPECT_LE(fake.count("GET", "/api/board/game/stream/gameOwn01"), 10u);
  EXPECT_EQ(pane.record("projother").find("gameOther"), std::string::npos) << pane.record("projother");
}

// A game left offline (a refused read, then o for the offline puzzles) is
// taken up again from the browser: the board says the game is paused rather
// than waiting on the AI for good, and r reads the game, the AI's move there.
TEST(PaneLichessRoad, AGameLeftOfflineSaysSoWhenTakenUpAgain) {
  FakeLichess fake("gameOff01", "black");
  LichessPane pane(fake, "projoff");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "bot thinking")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"C-c"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");

  fake.fail_next({{401}, {401}, {401}, {401}});
  ASSERT_TRUE(pane.start_again("again"));
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "Lichess offline")) << pane.tmux->capture("again");
  pane.tmux->send_text("again", "o");
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "Chess Tactics")) << pane.tmux->capture("again");
  fake.fail_next({});
  fake.set_moves({"e2e4"});

  pane.tmux->send_keys("again", {"F2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "Live Lichess")) << pane.tmux->capture("again");
  pane.tmux->send_text("again", "5");
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "the game is paused")) << pane.tmux->capture("again");
  pane.tmux->send_text("again", "r");
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "e2-e4")) << pane.tmux->capture("again");
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "your move")) << pane.tmux->capture("again");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
}

// The answer to the AI challenge is lost on its way back (a gateway's 504)
// after the service made the game, once, or twice while the account's list
// lags behind: the sidecar looks at the account's ongoing games before it
// challenges again and takes up the game it made; a second game made meanwhile
// is aborted. One game runs at the service, and it is the one played here.
TEST(PaneLichessRoad, AChallengeWhoseAnswerIsLostMakesOneGame) {
  struct Case {
    unsigned lost;
    unsigned listed_from;  // the account's list shows games once this many challenges came
  };
  for (const Case& c : {Case{1, 0}, Case{2, 2}}) {
    SCOPED_TRACE(c.lost);
    FakeLichess fake("gameLost1", "white");
    fake.script_replies({"e7e5"});
    fake.lose_challenge_answers(c.lost);
    fake.hide_games_until_challenges(c.listed_from);
    LichessPane pane(fake, "projlost");
    ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
    ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
    EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), c.lost) << "no challenge after the lost ones";
    EXPECT_EQ(fake.games_made(), c.lost);
    EXPECT_EQ(fake.ongoing_games(), std::vector<std::string>{"gameLost1"});
    if (c.lost == 2) {
      EXPECT_EQ(fake.count("POST", "/api/board/game/gameLost1x1/abort"), 1u);
    }
    EXPECT_NE(pane.record("projlost").find("\"game_id\": \"gameLost1\""), std::string::npos) << pane.record("projlost");
    // The game on screen is the one at the service.
    pane.play("e2e4");
    ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
    EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
    EXPECT_EQ(stats_of(pane.sb), "");
    pane.tmux->send_keys("main", {"C-c"});
    ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  }
}

// Every finished status, with and without a winner: the screen, the stored
// record, the result line and the streak agree on how the game ended. A
// loss is never counted as a success, whatever the status names.
TEST(PaneLichessRoad, TheResultAgreesWithTheWinnerWhateverTheStatus) {
  struct Case {
    std::string status, winner;
    std::string shown, outcome, chess_outcome;
    bool success, counts;  // the success flag; counted as a success (the streak)
  };
  const std::vector<Case> cases = {
      {"cheat", "black", "lost (cheat)", "player_loss", "resigned", false, false},
      {"cheat", "white", "you won (cheat)", "player_win", "survived", true, true},
      {"variantEnd", "black", "lost (variantEnd)", "player_loss", "resigned", false, false},
      {"unknownFinish", "black", "lost (unknownFinish)", "player_loss", "resigned", false, false},
      {"somethingNew", "black", "lost (somethingNew)", "player_loss", "resigned", false, false},
      {"somethingNew", "", "somethingNew", "unknown", "survived", false, true},
      {"mate", "black", "checkmated", "player_loss", "checkmate_loss", false, false},
      {"outoftime", "black", "lost by timeout", "player_loss", "timeout_loss", false, false},
      {"resign", "white", "opponent resigned", "player_win", "resignation_win", true, true},
      {"stalemate", "", "stalemate", "draw", "draw", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + "/" + c.winner);
    FakeLichess fake("gameRes01", "white");
    LichessPane pane(fake, "projres");
    ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
    ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
    fake.set_status(c.status, c.winner);
    ASSERT_TRUE(box_shows(*pane.tmux, "main", "Lichess game over | " + c.shown)) << pane.tmux->capture("main");
    ASSERT_TRUE(wait_until([&] { return lines_of(stats_of(pane.sb)) == 1; }));
    auto line = json::parse(stats_of(pane.sb).substr(0, stats_of(pane.sb).find('\n')));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->at("chess_outcome").get<std::string>(), c.chess_outcome);
    EXPECT_EQ(line->at("success").get<bool>(), c.success);
    EXPECT_TRUE(line->at("completed").get<bool>());
    EXPECT_NE(pane.record("projres").find("\"outcome\": \"" + c.outcome + "\""), std::string::npos)
        << pane.record("projres");
    // The streak as `stats` counts it from the stored line.
    RunResult stats = run_kelpyard(pane.sb, {"stats", "--json"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    auto summary = json::parse(stats.out);
    ASSERT_TRUE(summary) << stats.out;
    EXPECT_EQ(summary->at("current_success_streak").get<int>(), c.counts ? 1 : 0) << stats.out;
    EXPECT_EQ(summary->at("successful").get<int>(), c.counts ? 1 : 0) << stats.out;
  }
}

// The service refuses the move (400): its reason stays on the status line
// over the read of the game that follows, until the next key; the move is
// not sent again and the board is the service's.
TEST(PaneLichessRoad, ARefusedMoveSaysWhyUntilTheNextKey) {
  FakeLichess fake("gameRef01", "white");
  LichessPane pane(fake, "projref");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  // The game's stream is open: the next request is the move.
  ASSERT_TRUE(wait_until([&] { return fake.count("GET", "/api/board/game/stream/gameRef01") == 1; }));
  fake.fail_next({{400, std::nullopt, "Piece on e2 cannot move to e4"}});
  pane.play("e2e4");
  // "your move" in the same line: shown again after the game was read.
  ASSERT_TRUE(box_shows(*pane.tmux, "main", "Lichess refused e2e4: Piece on e2 cannot move to e4 | your move"))
      << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameRef01/move/"), 1u);
  EXPECT_TRUE(fake.moves().empty());
  EXPECT_NE(pane.record("projref").find("\"pending_uci\": null"), std::string::npos) << pane.record("projref");
  pane.tmux->send_keys("main", {"Right"});
  ASSERT_TRUE(pane.tmux->wait_for_text_gone("main", "Lichess refused")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameRef01/move/"), 1u);
  EXPECT_EQ(stats_of(pane.sb), "");
}

// Moves were made at the service that this sidecar has not seen (the
// dialog had stopped its stream): the abort it offered is refused there.
// Nothing is resigned in its place; the dialog says so and asks, now
// offering the resignation, and the user keeps playing instead.
TEST(PaneLichessRoad, ARefusedAbortAsksInsteadOfResigning) {
  FakeLichess fake("gameAbo01", "white");
  LichessPane pane(fake, "projabort");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Abort and close")) << pane.tmux->capture("main");
  fake.set_moves({"e2e4", "e7e5"});  // played on the website meanwhile
  pane.tmux->send_keys("main", {"2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Lichess refused the abort")) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Resign and close")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameAbo01/abort"), 1u);
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameAbo01/resign"), 0u);
  EXPECT_EQ(stats_of(pane.sb), "");
  EXPECT_NE(pane.record("projabort").find("\"disposition\": \"active\""), std::string::npos)
      << pane.record("projabort");

  pane.tmux->send_keys("main", {"1"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameAbo01/resign"), 0u);
  EXPECT_EQ(fake.ongoing_games(), std::vector<std::string>{"gameAbo01"});
  EXPECT_EQ(stats_of(pane.sb), "");
}

// The move is refused by a rate limit: once the pause is over the game is
// read, and the read that finds the move still to send sends it at once:
// the move request follows the read, with no other request between.
TEST(PaneLichessRoad, AfterARateLimitTheMoveGoesOutRightAfterTheRead) {
  FakeLichess fake("gameRate1", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projrate");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  // The game's stream is open: the next request is the move.
  ASSERT_TRUE(wait_until([&] { return fake.count("GET", "/api/board/game/stream/gameRate1") == 1; }));
  fake.fail_next({{429, std::string("1")}});
  pane.play("e2e4");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
  const auto seen = fake.requests();
  std::vector<std::string> after;  // the requests from the refused move on
  bool from = false;
  for (const auto& r : seen) {
    if (r.method == "POST" && r.path == "/api/board/game/gameRate1/move/e2e4") from = true;
    if (from) after.push_back(r.method + " " + r.path);
  }
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after.front(), "POST /api/board/game/gameRate1/move/e2e4");
  const auto second = std::find(after.begin() + 1, after.end(), "POST /api/board/game/gameRate1/move/e2e4");
  ASSERT_NE(second, after.end());
  EXPECT_EQ(*(second - 1), "GET /api/board/game/stream/gameRate1") << "the move goes out right after the read";
  EXPECT_EQ(std::count(after.begin(), after.end(), "POST /api/board/game/gameRate1/move/e2e4"), 2);
}

// The move's request hangs at the service while the AI's reply comes on the
// game's stream: the reply shows while the request is still held, and the
// move is not sent again once it is answered.
TEST(PaneLichessRoad, TheReplyShowsWhileTheMoveRequestHangs) {
  FakeLichess fake("gameHang1", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projhang");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  fake.hold_move_answers(true);
  pane.play("e2e4");
  ASSERT_TRUE(wait_until([&] { return fake.held_move_answers() == 1; })) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.held_move_answers(), 1u);
  EXPECT_EQ(pane.tmux->capture("main").find("input locked"), std::string::npos) << pane.tmux->capture("main");
  EXPECT_NE(pane.record("projhang").find("\"pending_uci\": null"), std::string::npos) << pane.record("projhang");
  fake.hold_move_answers(false);
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Resign and close")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"2"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameHang1/move/"), 1u);
  auto line = json::parse(stats_of(pane.sb).substr(0, stats_of(pane.sb).find('\n')));
  ASSERT_TRUE(line) << stats_of(pane.sb);
  EXPECT_EQ(line->at("chess_moves").dump(), R"(["e2e4","e7e5"])");
}

// Confirming the end of a resigned game while the game's stream is open:
// the stream brings the end, and the game is not read beside it. After the
// accepted resignation the only request to the game's stream is the stream
// itself.
TEST(PaneLichessRoad, TheEndIsConfirmedByTheStreamWithoutReadsBesideIt) {
  FakeLichess fake("gameConf2", "white");
  fake.script_replies({"e7e5"});
  LichessPane pane(fake, "projconf2");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "your move")) << pane.tmux->capture("main");
  pane.play("e2e4");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "e7-e5")) << pane.tmux->capture("main");
  fake.end_lags(true);
  pane.tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Resign and close")) << pane.tmux->capture("main");
  const size_t before = fake.count("GET", "/api/board/game/stream/gameConf2");
  pane.tmux->send_keys("main", {"2"});
  ASSERT_TRUE(wait_until([&] { return fake.count("GET", "/api/board/game/stream/gameConf2") > before; }))
      << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "confirming game ended")) << pane.tmux->capture("main");
  fake.set_status("resign", "black");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameConf2/resign"), 1u);
  EXPECT_EQ(fake.count("GET", "/api/board/game/stream/gameConf2"), before + 1);
  EXPECT_EQ(lines_of(stats_of(pane.sb)), 1u) << stats_of(pane.sb);
}

// A service address in plain http to another machine would carry the token
// in clear: nothing is sent (a proxy on the way sees no request), and the
// board says why.
TEST(PaneLichessRoad, PlainHttpToAnotherMachineSendsNothing) {
  FakeServer proxy;
  std::mutex mu;
  std::vector<std::string> through;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    through.push_back(req.method + " " + req.target + " " + req.get_header_value("Authorization"));
    res.set_content("{}", "application/json");
  };
  proxy.server().Get(".*", record);
  proxy.server().Post(".*", record);
  proxy.start();
  FakeLichess fake("gameHttp1", "white");
  LichessPane pane(fake, "projhttp",
                   {{"KELPYARD_TEST_LICHESS_BASE_URL", "http://lichess.example"},
                    {"http_proxy", proxy.base_url()},
                    {"HTTP_PROXY", proxy.base_url()}});
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "Lichess offline")) << pane.tmux->capture("main");
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "is refused")) << pane.tmux->capture("main");
  std::lock_guard lock(mu);
  EXPECT_TRUE(through.empty()) << through.front();
  EXPECT_TRUE(fake.requests().empty());
}

// Offline after a refused login, with the AI to move: the side box says the
// game is offline rather than that a move was sent, and the status line names
// the reason and offers each key once.
TEST(PaneLichessRoad, OfflineSaysSoAndOffersEachKeyOnce) {
  FakeLichess fake("gameOff02", "black");
  LichessPane pane(fake, "projoff2");
  ASSERT_TRUE(pane.tmux->started()) << pane.tmux->start_error();
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "bot thinking")) << pane.tmux->capture("main");
  pane.tmux->send_keys("main", {"C-c"});
  ASSERT_TRUE(pane.tmux->wait_for_text("main", "exit=0")) << pane.tmux->capture("main");
  fake.fail_next({{401}, {401}, {401}, {401}});
  ASSERT_TRUE(pane.start_again("again"));
  ASSERT_TRUE(pane.tmux->wait_for_text("again", "Lichess: offline")) << pane.tmux->capture("again");
  ASSERT_TRUE(box_shows(*pane.tmux, "again", "401 Unauthorized | r Retry | b Back | o Offline"))
      << pane.tmux->capture("again");
  const std::string screen = side_box_text(pane.tmux->capture("again"));
  EXPECT_EQ(screen.find("move sent"), std::string::npos) << screen;
  // The status line offers each key once.
  const size_t status = screen.find("Lichess offline: ");
  ASSERT_NE(status, std::string::npos) << screen;
  const std::string line = screen.substr(status);
  for (const std::string key : {"r Retry", "b Back", "o Offline"}) {
    const size_t at = line.find(key);
    EXPECT_NE(at, std::string::npos) << key << ": " << line;
    EXPECT_EQ(line.find(key, at + 1), std::string::npos) << key << ": " << line;
  }
  EXPECT_EQ(line.find("| Retry"), std::string::npos) << line;
  EXPECT_NE(pane.record("projoff2").find("\"disposition\": \"offline\""), std::string::npos)
      << pane.record("projoff2");
}

}  // namespace
}  // namespace kelpyard::testing
