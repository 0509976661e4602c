#include "tmux/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "core/config.h"
#include "support/launcher_env.h"
#include "support/wait.h"
#include "tmux/controls.h"
#include "tmux/tmux.h"

namespace kelpyard::tmux {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmux;
using testing::ProcessEnv;
using testing::read_file;
using testing::Sandbox;
using testing::tmux_out;

// ---------------------------------------------------------------- pure rules

TEST(SidecarHeight, FollowsTerminalRows) {
  struct Case {
    uint16_t requested;
    std::optional<uint16_t> rows;
    uint16_t want;
  };
  for (auto c : std::vector<Case>{{10, 20, 8},
                                  {10, 22, 9},
                                  {10, 24, 10},
                                  {10, 6, 4},
                                  {10, 2, 1},
                                  {10, 1, 10},
                                  {10, 0, 10},
                                  {10, std::nullopt, 10},
                                  {0, std::nullopt, 1},
                                  {30, 60, 30},
                                  {30, 30, 17},
                                  {5, 10, 5}}) {
    EXPECT_EQ(sidecar_height(c.requested, c.rows), c.want)
        << c.requested << " rows " << (c.rows ? std::to_string(*c.rows) : "none");
  }
}

TEST(LaunchProgram, SkipsAssignments) {
  EXPECT_EQ(launch_program("CODEX_HOME=/tmp/x codex --full-auto"), "codex");
  EXPECT_EQ(launch_program("  /opt/bin/codex"), "/opt/bin/codex");
  EXPECT_EQ(launch_program("A=1 B=2"), std::nullopt);
  EXPECT_EQ(launch_program(""), std::nullopt);
}

TEST(LayoutName, ByHeight) {
  for (auto [h, name] : std::vector<std::pair<uint16_t, std::string>>{
           {1, "compact"}, {8, "compact"}, {9, "normal"}, {13, "normal"}, {14, "large"}, {23, "large"}, {24, "full"}})
    EXPECT_EQ(layout_name_for_height(h), name) << h;
}

TEST(AgentCommand, OnlyCodexGetsTheRestartWrapper) {
  agent::ClaudeAdapter claude("claude --model x");
  EXPECT_EQ(update_aware_agent_command(claude), "claude --model x");
  const std::string wrapped = update_aware_agent_command(agent::CodexAdapter("codex"));
  EXPECT_TRUE(wrapped.starts_with("sh -c ")) << wrapped;
}

// The wrapper runs the launch command as the user's shell would: its
// assignments, arguments and quoting arrive at the agent as written, under
// $SHELL (sh when unset), and the agent's exit status is the wrapper's.
TEST(AgentCommand, WrapperRunsTheLaunchCommandAsWritten) {
  Sandbox sb;
  const fs::path log = sb.root / "agent.log";
  sb.write_script("codex", "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 1.0; exit 0; fi\n"
                           "printf 'home=%s\\n' \"$CODEX_HOME\" >> '" + log.string() + "'\n"
                           "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done >> '" + log.string() + "'\n"
                           "exit 5\n");
  const fs::path shell_log = sb.root / "shell.log";
  const fs::path shell = sb.write_script("logging-sh", "#!/bin/sh\necho \"$@\" >> '" + shell_log.string() +
                                                           "'\nexec sh \"$@\"\n");
  struct Case {
    const char* name;
    std::optional<std::string> shell;
  };
  for (const Case& c : {Case{"SHELL unset", std::nullopt}, Case{"SHELL set", shell.string()}}) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(shell_log);
    sb.env["SHELL"] = c.shell;
    const std::string cmd =
        update_aware_agent_command(agent::CodexAdapter("CODEX_HOME=\"/tmp/it's\" codex --full-auto 'two words' \"$HOME\""));
    auto r = testing::run_in_sandbox(sb, {"sh", "-c", cmd});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(read_file(log), "home=/tmp/it's\narg=--full-auto\narg=two words\narg=" + sb.home.string() + "\n");
    EXPECT_EQ(fs::exists(shell_log), c.shell.has_value());
    EXPECT_EQ(r.out.find("Restarting"), std::string::npos) << r.out;
  }
}

// The version is probed on the agent itself, also behind a shell or env in
// the launch command: an update seen there restarts the agent once.
TEST(AgentCommand, WrapperProbesTheAgentBehindAShellOrEnv) {
  Sandbox sb;
  const fs::path counter = sb.root / "runs";
  const fs::path version = sb.root / "version";
  const std::string agent = "#!/bin/sh\nif [ \"$1\" = --version ]; then cat '" + version.string() +
                            "'; exit 0; fi\necho run >> '" + counter.string() + "'\nexpr $(cat '" +
                            version.string() + "') + 1 > '" + version.string() + ".new'\nmv '" + version.string() +
                            ".new' '" + version.string() + "'\nexit 0\n";
  const fs::path by_path = sb.write_script("codex", agent);
  for (const std::string& launch :
       std::vector<std::string>{"sh -c codex", "/bin/bash -c 'codex'", "env FOO=1 codex", by_path.string()}) {
    SCOPED_TRACE(launch);
    std::ofstream(version) << "1";
    fs::remove(counter);
    auto r = testing::run_in_sandbox(sb, {"sh", "-c", update_aware_agent_command(agent::CodexAdapter(launch))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(counter), "run\nrun\n");
    EXPECT_NE(r.out.find("KelpYard: Codex updated (1 -> 2). Restarting..."), std::string::npos) << r.out;
  }
}

// The wrapper restarts an agent that updated itself once, and only once.
TEST(AgentCommand, WrapperRestartsOnceAfterAnUpdate) {
  Sandbox sb;
  fs::path counter = sb.root / "runs";
  fs::path version = sb.root / "version";
  std::ofstream(version) << "1";
  // Every run bumps the reported version, as an agent updating itself would.
  sb.write_script("codex", "#!/bin/sh\nif [ \"$1\" = --version ]; then cat '" + version.string() +
                               "'; exit 0; fi\necho run >> '" + counter.string() + "'\nexpr $(cat '" +
                               version.string() + "') + 1 > '" + version.string() + ".new'\nmv '" +
                               version.string() + ".new' '" + version.string() + "'\nexit 7\n");
  std::string cmd = update_aware_agent_command(agent::CodexAdapter("codex"));
  auto r = testing::run_in_sandbox(sb, {"sh", "-c", cmd});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(read_file(counter), "run\nrun\n");
  EXPECT_NE(r.out.find("KelpYard: Codex updated (1 -> 2). Restarting..."), std::string::npos) << r.out;
}

// An agent whose --version never answers neither keeps the agent from
// starting nor its end from being reported: each probe is given up on, and
// the run goes on without a version (so no restart is made of it).
TEST(AgentCommand, AVersionProbeThatHangsIsGivenUp) {
  Sandbox sb;
  const fs::path runs = sb.root / "runs";
  sb.write_script("codex", "#!/bin/sh\nif [ \"$1\" = --version ]; then exec sleep 600; fi\necho run >> '" +
                               runs.string() + "'\nexit 3\n");
  const fs::path tmp = sb.root / "tmp";
  fs::create_directories(tmp);
  sb.env["TMPDIR"] = tmp.string();
  auto r = testing::run_in_sandbox(sb, {"sh", "-c", update_aware_agent_command(agent::CodexAdapter("codex"))});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(read_file(runs), "run\n");
  EXPECT_EQ(r.out.find("Restarting"), std::string::npos) << r.out;
  // The file the versions were read through is gone with the wrapper.
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Closing the agent's tmux server while the wrapper asks the agent for its
// version (the probe runs at the agent's start and after its end) leaves no
// file of the probe in TMPDIR.
TEST(AgentCommand, AServerKilledDuringTheVersionProbeLeavesNoFileBehind) {
  Sandbox sb;
  const fs::path asked = sb.root / "asked";
  sb.write_script("codex", "#!/bin/sh\nif [ \"$1\" = --version ]; then : > '" + asked.string() +
                               "'; exec sleep 600; fi\nexit 0\n");
  const fs::path tmp = sb.root / "tmp";
  fs::create_directories(tmp);
  sb.env["TMPDIR"] = tmp.string();
  PrivateTmux tmux(sb, "", "main", update_aware_agent_command(agent::CodexAdapter("codex")));
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(asked); }));
  tmux.kill();
  EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(tmp); }))
      << "left: " << fs::directory_iterator(tmp)->path().filename();
}

TEST(SidecarCommand, ExactLineForCodex) {
  Sandbox sb;
  // No data dir variable: config.toml is looked up under HOME, where none exists.
  sb.env["KELPYARD_DATA_DIR"] = std::nullopt;
  ProcessEnv env(sb);

  cli::CodexArgs a;
  a.activity = cli::ActivityArg::Typing;
  a.deck = cli::TypingDeckArg::Dev;
  a.chess_mode = cli::ChessModeArg::Bot;
  a.chess_pieces = cli::ChessPiecesArg::Ascii;
  a.bot_level = 3;
  a.lichess_level = 2;
  a.lichess_color = cli::LichessColorArg::Black;
  agent::CodexAdapter codex("codex");
  fs::path exe = "/opt/ky tools/kelpyard";
  auto line = pane_command_with_height(a, 12, codex, "/ev/it's.tsv", exe);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line,
            "env KELPYARD_AUTO_EXPAND_DELAY_MS='2000' KELPYARD_AUTO_COLLAPSE_DELAY_MS='1000' "
            "KELPYARD_SNOOZE_MINUTES='15' KELPYARD_ACTIVE_PANE_ROWS='12' KELPYARD_EVENT_FILE='/ev/it'\\''s.tsv' "
            "KELPYARD_AGENT_ID='codex' KELPYARD_AGENT_NAME='Codex' '/opt/ky tools/kelpyard' pane --wait-aware "
            "--activity typing --chess-mode bot --chess-pieces ascii --bot-level 3 --lichess-level 2 "
            "--lichess-color black --deck dev");

  // Inherited values keep their early places; the event file is still ours.
  env.set("KELPYARD_SNOOZE_MINUTES", "5");
  env.set("KELPYARD_EVENT_FILE", "/old.tsv");
  env.set("KELPYARD_IDLE_PANE_ROWS", " 3");
  a.activity = cli::ActivityArg::Chess;
  a.chess_file = "/p/it's.pgn";
  a.poker_profile_file = "/p/prof.json";
  a.bot_level = 0;
  a.lichess_level = 40;
  line = pane_command_with_height(a, 9, codex, "/ev/new.tsv", exe);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "env KELPYARD_EVENT_FILE='/ev/new.tsv' KELPYARD_IDLE_PANE_ROWS=' 3' KELPYARD_SNOOZE_MINUTES='5' "
            "KELPYARD_AUTO_EXPAND_DELAY_MS='2000' KELPYARD_AUTO_COLLAPSE_DELAY_MS='1000' KELPYARD_ACTIVE_PANE_ROWS='9' "
            "KELPYARD_AGENT_ID='codex' KELPYARD_AGENT_NAME='Codex' '/opt/ky tools/kelpyard' pane --wait-aware "
            "--activity chess --chess-mode bot --chess-pieces ascii --bot-level 1 --lichess-level 8 "
            "--lichess-color black --chess-file '/p/it'\\''s.pgn' --poker-profile-file '/p/prof.json'");
}

TEST(SidecarCommand, RecommendedCarriesEveryDeck) {
  Sandbox sb;
  ProcessEnv env(sb);
  cli::CodexArgs a;
  a.deck_file = "/d.txt";
  a.poker_table = "home game";
  a.poker_mode = cli::PokerModeArg::PotOdds;
  agent::ClaudeAdapter claude("claude");
  auto line = pane_command_with_height(a, 10, claude, "/e.tsv", fs::path("/k/kelpyard"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("env KELPYARD_DATA_DIR="));
  EXPECT_TRUE(line->ends_with("--lichess-color white --deck public-domain --quiz-deck codex --deck-file '/d.txt' "
                              "--poker-table 'home game' --poker-mode pot-odds"))
      << *line;
  EXPECT_NE(line->find("KELPYARD_AGENT_ID='claude' KELPYARD_AGENT_NAME='Claude Code'"), std::string::npos);
}

TEST(AgentEnvironment, OrderAndScrubList) {
  Sandbox sb;
  ProcessEnv env(sb);
  for (auto name : claude_session_variables()) env.set(std::string(name), std::nullopt);
  env.set("CLAUDE_CONFIG_DIR", sb.claude_dir.string());
  env.set("ANTHROPIC_API_KEY", "sk-secret");
  env.set("AWS_REGION", "   ");  // blank: neither passed nor removed
  env.set("no_proxy", "localhost");
  agent::ClaudeAdapter claude("claude");
  EnvList list = agent_session_env(claude, "/e.tsv");
  std::vector<std::string> names;
  for (const auto& [n, v] : list) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"HOME", "PATH", "KELPYARD_DATA_DIR", "CLAUDE_CONFIG_DIR",
                                             "ANTHROPIC_API_KEY", "no_proxy", "KELPYARD_EVENT_FILE"}));
  EXPECT_EQ(agent_session_environment_to_scrub(list),
            (std::vector<std::string>{"CLAUDE_CONFIG_DIR", "ANTHROPIC_API_KEY", "no_proxy"}));
  EXPECT_EQ(claude_session_variables().size(), 66u);

  agent::CodexAdapter codex("codex");
  list = agent_session_env(codex, "/e.tsv");
  names.clear();
  for (const auto& [n, v] : list) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"HOME", "PATH", "KELPYARD_DATA_DIR", "CODEX_HOME", "KELPYARD_EVENT_FILE"}));
}

TEST(EnvList, PushDefaultAndUpsert) {
  EnvList l;
  push_env_default(l, "A", "1");
  push_env_default(l, "A", "2");
  upsert_env(l, "B", "x");
  upsert_env(l, "A", "3");
  EXPECT_EQ(l, (EnvList{{"A", "3"}, {"B", "x"}}));
  EXPECT_EQ(prefix_command_with_env(l, "run"), "env A='3' B='x' run");
}

TEST(Excerpt, KeepsLastTwentyCleanLines) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "   \n\n";
  std::string ex = pane_excerpt_from_text(text);
  EXPECT_TRUE(ex.starts_with("line 31\n")) << ex;
  EXPECT_TRUE(ex.ends_with("line 50"));
  EXPECT_EQ(pane_excerpt_from_text("\x1b[31mred\x1b[0m\r\n\tx\xc2\x85y\n"), "[31mred[0m\n\txy");
  EXPECT_EQ(pane_excerpt_from_text("  \n\n"), "");
}

TEST(ConfigDefaults, FillOnlyWhatTheCommandLineLeftOut) {
  Sandbox sb;
  ProcessEnv env(sb);
  config::KelpyardConfig cfg;
  cfg.default_activity = cli::ActivityArg::Quiz;
  cfg.pane_height = 14;
  cfg.chess_pieces = cli::ChessPiecesArg::Unicode;
  cfg.default_poker_mode = cli::PokerModeArg::Outs;
  ASSERT_TRUE(config::update([&](config::KelpyardConfig& c) -> Status {
    c = cfg;
    return {};
  }));

  cli::CodexArgs a;
  apply_codex_config_defaults(a, {});
  EXPECT_EQ(a.activity, cli::ActivityArg::Quiz);
  EXPECT_EQ(a.pane_height, 14);
  EXPECT_EQ(a.chess_pieces, cli::ChessPiecesArg::Unicode);
  EXPECT_EQ(a.poker_mode, cli::PokerModeArg::Outs);

  cli::CodexArgs b;
  std::vector<std::string> typed = {"--activity=recommended", "--pane-height", "--poker-mode"};
  apply_codex_config_defaults(b, typed);
  EXPECT_EQ(b.activity, cli::ActivityArg::Recommended);
  EXPECT_EQ(b.pane_height, 10);
  EXPECT_EQ(b.chess_pieces, cli::ChessPiecesArg::Unicode);
  EXPECT_EQ(b.poker_mode, std::nullopt);

  cfg.default_activity = cli::ActivityArg::Typing;
  ASSERT_TRUE(config::update([&](config::KelpyardConfig& c) -> Status {
    c = cfg;
    return {};
  }));
  cli::CodexArgs c;
  apply_codex_config_defaults(c, {});
  EXPECT_EQ(c.activity, cli::ActivityArg::Recommended);

  std::ofstream(sb.data_dir / "config.toml") << "not a config line\n";
  cli::CodexArgs d;
  apply_codex_config_defaults(d, {});
  EXPECT_EQ(d, cli::CodexArgs{});
}

// ---------------------------------------------------------------- against tmux

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's tmux configuration numbers windows and panes from 1.
    cwd_ = fs::current_path();
    tmux_ = std::make_unique<PrivateTmux>(sb_, "set -g base-index 1\nset -g pane-base-index 1\n");
    ASSERT_TRUE(tmux_->started()) << tmux_->start_error();
    project_ = sb_.root / "proj";
    fs::create_directories(project_);
    fs::current_path(project_);
    agent_log_ = sb_.root / "agent.env";
    sb_.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1.0; exit 0;; esac\nenv > '" +
                                  agent_log_.string() + "'\nexec sleep 600\n");
    sb_.write_script("claude", "#!/bin/sh\nenv > '" + agent_log_.string() + "'\nexec sleep 600\n");
    sidecar_log_ = sb_.root / "sidecar.log";
    // Says it is ready as the real sidecar does after its first frame; bash's
    // exec -a keeps the program's own path as the process name.
    sidecar_ = write_sidecar(sb_.root / "ky bin" / "kelpyard",
                             "{ printf '%s\\n' \"$@\"; env | sort; } > '" + sidecar_log_.string() + "'\n" +
                                 ready_line() + "exec -a \"$0\" sleep 600\n");
    seams_.sidecar_program = sidecar_;
    seams_.attach = [this](std::string_view s) -> Status {
      attached_.emplace_back(s);
      return {};
    };
    seams_.terminal_rows = std::optional<uint16_t>(30);
  }
  // Back where the test started: the sandbox is gone once the fixture is.
  void TearDown() override { fs::current_path(cwd_); }

  // The shell line that marks the script's pane ready.
  static std::string ready_line() {
    return "tmux set-option -pq -t \"$TMUX_PANE\" " + std::string(kSidecarReadyOption) + " 1\n";
  }
  fs::path write_sidecar(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/bash\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  std::string session() const { return project_session_name("kelpyard-codex", fs::canonical(project_)).value(); }
  // Launches session `s` with the real sidecar, reached through a link in
  // the sandbox folder `folder`.
  Status launch_real_sidecar_from(const std::string& folder, const std::string& s) {
    fs::path link = sb_.root / folder / "kelpyard";
    fs::create_directories(link.parent_path());
    fs::create_symlink(testing::kelpyard_bin(), link);
    seams_.sidecar_program = link;
    cli::CodexArgs a;
    a.session = s;
    return run_agent(a, agent::CodexAdapter("codex"), seams_);
  }
  std::string wopt(const std::string& s, const std::string& name) {
    return tmux_out(*tmux_, {"show-options", "-wqv", "-t", "=" + s + ":^", name});
  }
  std::string gopt(const std::string& name) { return tmux_out(*tmux_, {"show-options", "-gqv", name}); }
  std::string panes(const std::string& s, const std::string& fmt) {
    return tmux_out(*tmux_, {"list-panes", "-t", "=" + s + ":^", "-F", fmt});
  }

  Sandbox sb_;
  ProcessEnv env_{sb_};
  std::unique_ptr<PrivateTmux> tmux_;
  fs::path cwd_;
  fs::path project_, agent_log_, sidecar_log_, sidecar_;
  LaunchSeams seams_;
  std::vector<std::string> attached_;
};

TEST_F(Launch, FreshSessionWithBaseIndexOne) {
  cli::CodexArgs a;
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_TRUE(st) << st.error().to_string();
  std::string s = session();
  EXPECT_EQ(attached_, std::vector<std::string>{s});
  EXPECT_EQ(tmux_out(*tmux_, {"list-windows", "-t", "=" + s, "-F", "#{window_index}"}), "1");

  // Agent on top, focused; the sidecar below with the launch height. The
  // sidecar's path holds a space, so tmux names it by its first word only:
  // it is known by the pane id the split returned.
  std::string rows = panes(s, "#{pane_id}|#{pane_current_command}|#{pane_active}|#{pane_height}");
  auto nl = rows.find('\n');
  ASSERT_NE(nl, std::string::npos) << rows;
  std::string top = rows.substr(0, nl), bottom = rows.substr(nl + 1);
  EXPECT_NE(top.find("|1|"), std::string::npos) << rows;
  std::string sidecar_id = bottom.substr(0, bottom.find('|'));
  EXPECT_TRUE(bottom.ends_with("|0|10")) << rows;

  EXPECT_EQ(wopt(s, "@kelpyard-enabled"), "1");
  EXPECT_EQ(wopt(s, "@kelpyard-pane-id"), sidecar_id);
  EXPECT_EQ(wopt(s, "@kelpyard-active-rows"), "10");
  EXPECT_EQ(wopt(s, "@kelpyard-layout"), "normal");
  EXPECT_EQ(wopt(s, "@kelpyard-visibility"), "auto");
  EXPECT_EQ(wopt(s, "@kelpyard-snooze-until"), "0");
  EXPECT_EQ(wopt(s, "@kelpyard-key-table"), "kelpyard-controls");
  EXPECT_EQ(wopt(s, "@kelpyard-control-entry"), "C-g");
  EXPECT_EQ(wopt(s, "@kelpyard-toggle-key"), "C-g");
  EXPECT_EQ(tmux_out(*tmux_, {"show-options", "-v", "-t", "=" + s + ":", "status"}), "off");
  EXPECT_EQ(tmux_out(*tmux_, {"show-options", "-v", "-t", "=" + s + ":", "mouse"}), "on");
  EXPECT_EQ(tmux_out(*tmux_, {"show-options", "-pv", "-t", sidecar_id, "remain-on-exit"}), "off");
  EXPECT_EQ(gopt("@kelpyard-owned-control-table"), "1");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "C-g");
  EXPECT_EQ(gopt("@kelpyard-owned-control-entry"), "C-g");
  EXPECT_NE(tmux_out(*tmux_, {"list-keys", "-T", "root", "C-g"}).find("tmux-visibility"), std::string::npos);
  EXPECT_NE(tmux_out(*tmux_, {"list-keys", "-T", "kelpyard-controls", "f"}).find("--mode full"), std::string::npos);

  // What the two programs were given.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(agent_log_) && fs::exists(sidecar_log_); }));
  std::string side = read_file(sidecar_log_);
  EXPECT_TRUE(side.starts_with("pane\n--wait-aware\n--activity\nrecommended\n")) << side;
  EXPECT_NE(side.find("KELPYARD_AGENT_ID=codex\n"), std::string::npos);
  EXPECT_NE(side.find("KELPYARD_ACTIVE_PANE_ROWS=10\n"), std::string::npos);
  std::string agent_env = read_file(agent_log_);
  EXPECT_NE(agent_env.find("CODEX_HOME=" + sb_.codex_home.string()), std::string::npos);
  EXPECT_NE(agent_env.find("KELPYARD_EVENT_FILE=" + sb_.data_dir.string() + "/events/codex-"), std::string::npos);
}

// The real sidecar, started from a directory whose name holds a space: tmux
// reports its command by the first word of the path, yet the launch succeeds
// because the sidecar is followed by the pane id the split returned.
TEST_F(Launch, RealSidecarFromAPathWithASpace) {
  auto st = launch_real_sidecar_from("my tools", "real");
  ASSERT_TRUE(st) << st.error().to_string();
  std::string id = wopt("real", "@kelpyard-pane-id");
  std::string rows = panes("real", "#{pane_id} #{pane_current_command}");
  EXPECT_NE(rows.find(id + " my"), std::string::npos) << rows;
  EXPECT_EQ(wopt("real", "@kelpyard-visibility"), "auto");
  // It was counted as started because it said so after its first frame.
  EXPECT_EQ(tmux_out(*tmux_, {"show-options", "-pqv", "-t", id, std::string(kSidecarReadyOption)}), "1");
}

// A folder named like an assignment ("NAME=value") above the executable: the
// sidecar's environment is set by `env`, which must still run the program.
TEST_F(Launch, RealSidecarFromAFolderWithAnEqualsSign) {
  auto st = launch_real_sidecar_from("tools=2", "eq");
  ASSERT_TRUE(st) << st.error().to_string();
  std::string id = wopt("eq", "@kelpyard-pane-id");
  EXPECT_EQ(tmux_out(*tmux_, {"show-options", "-pqv", "-t", id, std::string(kSidecarReadyOption)}), "1");
  const std::string pid = tmux_out(*tmux_, {"display-message", "-p", "-t", id, "#{pane_pid}"});
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/exe", ec), fs::canonical(testing::kelpyard_bin()));
}

TEST_F(Launch, ReuseRepairsAndFreshSessionRefuses) {
  cli::CodexArgs a;
  ASSERT_TRUE(run_agent(a, agent::CodexAdapter("codex"), seams_));
  std::string s = session();
  std::string old_id = wopt(s, "@kelpyard-pane-id");
  tmux_->tmux({"set-window-option", "-t", "=" + s + ":^", "@kelpyard-visibility", "collapsed"});
  tmux_->tmux({"set-window-option", "-t", "=" + s + ":^", "@kelpyard-snooze-until", "99999999999"});

  cli::CodexArgs fresh;
  fresh.fresh_session = true;
  auto refused = run_agent(fresh, agent::CodexAdapter("codex"), seams_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "tmux session " + s +
                " already exists. Use --session with a new name, omit --fresh-session to attach, or kill the "
                "existing session.");
  EXPECT_EQ(wopt(s, "@kelpyard-visibility"), "collapsed");

  // The user closed the sidecar: a reuse splits a new one and rewrites the options.
  tmux_->tmux({"kill-pane", "-t", old_id});
  ASSERT_TRUE(run_agent(a, agent::CodexAdapter("codex"), seams_));
  std::string new_id = wopt(s, "@kelpyard-pane-id");
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(panes(s, "#{pane_id}").find(new_id) != std::string::npos, true);
  EXPECT_EQ(wopt(s, "@kelpyard-visibility"), "auto");
  EXPECT_EQ(wopt(s, "@kelpyard-snooze-until"), "0");
  EXPECT_EQ(attached_.size(), 2u);

  // A squeezed agent pane gets its rows back; the sidecar is found by its id
  // although tmux reports its command by a first word only.
  tmux_->tmux({"resize-pane", "-t", new_id, "-y", "18"});
  ASSERT_TRUE(run_agent(a, agent::CodexAdapter("codex"), seams_));
  EXPECT_EQ(wopt(s, "@kelpyard-pane-id"), new_id);
  EXPECT_EQ(tmux_out(*tmux_, {"display-message", "-p", "-t", new_id, "#{pane_height}"}), "10");
}

TEST_F(Launch, SidecarDyingAtStartupClosesTheSession) {
  seams_.sidecar_program = write_sidecar(sb_.root / "bad" / "kelpyard",
                                         "echo 'Error: deck file /nope.txt not found' >&2\nexit 3\n");
  cli::CodexArgs a;
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "KelpYard sidecar did not start; the new tmux session was closed");
  // tmux does not always learn the status of a pane that died this early.
  const std::string& why = st.error().root();
  EXPECT_TRUE(why.starts_with("KelpYard sidecar exited during startup with status 3. Captured output:\n") ||
              why.starts_with("KelpYard sidecar exited during startup with status unavailable. Captured output:\n"))
      << why;
  EXPECT_NE(why.find("Captured output:\nError: deck file /nope.txt not found"), std::string::npos) << why;
  EXPECT_NE(tmux_->tmux({"has-session", "-t", "=" + session()}).status, 0);
  EXPECT_TRUE(attached_.empty());
}

TEST_F(Launch, SidecarThatNeverStartsIsReportedAfterThreeSeconds) {
  seams_.sidecar_program = write_sidecar(sb_.root / "slow" / "kelpyard", "echo still loading\nexec sleep 600\n");
  // Plain sleep stays "sleep": the start wrapper's own command.
  cli::CodexArgs a;
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().root().starts_with("KelpYard sidecar pane %")) << st.error().root();
  EXPECT_TRUE(st.error().root().ends_with("did not become ready within 3 seconds. Last output:\nstill loading"))
      << st.error().root();
  EXPECT_NE(tmux_->tmux({"has-session", "-t", "=" + session()}).status, 0);
}

// Running is not started: a sidecar that never draws its first frame is given
// up after the time limit, even though its pane runs the program.
TEST_F(Launch, SidecarRunningWithoutAFrameIsNotStarted) {
  seams_.sidecar_program = write_sidecar(sb_.root / "busy" / "kelpyard", "echo loading\nexec -a \"$0\" sleep 600\n");
  cli::CodexArgs a;
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "KelpYard sidecar did not start; the new tmux session was closed");
  EXPECT_TRUE(st.error().root().ends_with("did not become ready within 3 seconds. Last output:\nloading"))
      << st.error().root();
  EXPECT_NE(tmux_->tmux({"has-session", "-t", "=" + session()}).status, 0);
  EXPECT_TRUE(attached_.empty());
}

// The real sidecar fails only after it has been running for a while (a slow
// load that ends in an error): the user gets its error, and the agent's
// session is closed rather than left without a sidecar.
TEST_F(Launch, SidecarFailingLateClosesTheSession) {
  fs::path started = sb_.root / "late-started", gate = sb_.root / "late-gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The wait runs under the sidecar's name, as tmux reads it from the command line.
  fs::path body = sb_.root / "late-body.sh";
  std::ofstream(body) << "touch '" << started.string() << "'\nread -r _ < '" << gate.string() << "'\nexec '"
                      << testing::kelpyard_bin().string() << "' \"$@\"\n";
  seams_.sidecar_program =
      write_sidecar(sb_.root / "late" / "kelpyard", "exec -a \"$0\" bash '" + body.string() + "' \"$@\"\n");
  cli::CodexArgs a;
  a.activity = cli::ActivityArg::Typing;
  a.deck_file = (sb_.root / "no-such-deck.txt").string();
  auto launch = std::async(std::launch::async, [&] { return run_agent(a, agent::CodexAdapter("codex"), seams_); });

  // Hold the sidecar until its pane has been seen running it on eight polls in
  // a row (the waits between them grow to 100 ms): longer than the three
  // sightings 100 ms apart a launch once took for a started sidecar.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(started); }));
  int seen = 0;
  ASSERT_TRUE(testing::wait_until([&] {
    std::string rows = tmux_out(*tmux_, {"list-panes", "-a", "-F", "#{pane_current_command}"});
    seen = rows.find("kelpyard") != std::string::npos ? seen + 1 : 0;
    return seen >= 8;
  }));
  std::ofstream(gate) << "go\n";

  auto st = launch.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "KelpYard sidecar did not start; the new tmux session was closed");
  const std::string& why = st.error().root();
  EXPECT_TRUE(why.starts_with("KelpYard sidecar exited during startup with status 1. Captured output:\n") ||
              why.starts_with("KelpYard sidecar exited during startup with status unavailable. Captured output:\n"))
      << why;
  EXPECT_NE(why.find("no-such-deck.txt"), std::string::npos) << why;
  EXPECT_NE(tmux_->tmux({"has-session", "-t", "=" + session()}).status, 0);
  EXPECT_TRUE(attached_.empty());
}

TEST_F(Launch, AgentExitingAtOnce) {
  sb_.write_script("codex", "#!/bin/sh\nexit 0\n");
  // The launcher gives a new session a moment before it looks for it; on a
  // loaded machine the agent may still be starting then. The server holds
  // the launcher's new-session until the agent's session has closed, so the
  // session is gone whenever the launcher looks.
  tmux_->tmux({"set-hook", "-g", "session-closed", "wait-for -S ky-agent-session-closed"});
  tmux_->tmux({"set-hook", "-g", "after-new-session", "wait-for ky-agent-session-closed"});
  auto st = run_agent(cli::CodexArgs{}, agent::CodexAdapter("API_TOKEN=s3cret codex --x"), seams_);
  ASSERT_FALSE(st);
  // The assignment's value is agent environment: it stays out of the message.
  EXPECT_EQ(st.error().message(),
            "official Codex command exited before KelpYard could attach a bottom pane. Command was: "
            "API_TOKEN=<redacted> codex --x");
}

TEST_F(Launch, ProgramChecks) {
  auto empty = run_agent(cli::CodexArgs{}, agent::CodexAdapter("A=1 B=2"), seams_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "official Codex launch command is empty");
  auto missing = run_agent(cli::CodexArgs{}, agent::ClaudeAdapter("claude-nope --x"), seams_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Claude Code launch program `claude-nope` was not found on PATH (searched " +
                                           std::string(std::getenv("PATH")) + ")");
}

// The agent is looked up on the PATH it will be started with (this process's,
// handed to the session), not on a login shell's: a profile that resets PATH
// neither hides an installed agent nor shows one the session cannot run.
TEST_F(Launch, AgentLookupUsesTheProcessPath) {
  std::ofstream(sb_.home / ".profile") << "export PATH=/usr/bin:/bin\n";
  cli::CodexArgs a;
  a.session = "path";
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(attached_, std::vector<std::string>{"path"});

  env_.set("PATH", "/usr/bin:/bin");
  auto missing = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "official Codex launch program `codex` was not found on PATH (searched /usr/bin:/bin)");
}

// tmux turns "." and ":" in a new session's name into "_"; the launcher uses
// that name from the start, so the launch, a later reuse and status all find
// the session.
TEST_F(Launch, SessionNamesWithTargetSeparators) {
  cli::CodexArgs a;
  a.session.emplace("my.sess:1");
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(attached_, std::vector<std::string>{"my_sess_1"});
  EXPECT_EQ(tmux_out(*tmux_, {"list-sessions", "-F", "#{session_name}"}).find("my.sess"), std::string::npos);
  EXPECT_FALSE(wopt("my_sess_1", "@kelpyard-pane-id").empty());

  auto again = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(attached_.size(), 2u);

  // Names tmux would rewrite beyond recognition are refused before anything starts.
  std::string before = tmux_out(*tmux_, {"list-sessions", "-F", "#{session_name}"});
  for (std::string bad : {std::string(""), std::string("tab\there"), std::string("back\\slash"),
                          std::string("esc\x1b[31m"), std::string("$HOME"),
                          std::string("a$b")}) {
    a.session = bad;
    auto refused = run_agent(a, agent::CodexAdapter("codex"), seams_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the tmux session name must be non-empty and hold no control characters, backslashes or dollar signs");
  }
  EXPECT_EQ(tmux_out(*tmux_, {"list-sessions", "-F", "#{session_name}"}), before);
}

// A launch that fails after creating its session closes it: no agent is left
// running behind a detached session.
TEST_F(Launch, FailedAttachClosesTheNewSession) {
  seams_.attach = [](std::string_view) -> Status { return fail("open terminal failed: not a terminal"); };
  cli::CodexArgs a;
  a.session = "gone";
  auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open terminal failed: not a terminal");
  EXPECT_NE(tmux_->tmux({"has-session", "-t", "=gone"}).status, 0);
}

// Project folders and session names reach tmux where it expands formats (the
// start directory and the session name): whatever a cloned repository is
// called, tmux runs nothing, the session keeps the name given and the panes
// start in that very folder.
TEST_F(Launch, FolderNamesAreNeverRunByTmux) {
  fs::path link = sb_.root / "real-bin" / "kelpyard";
  fs::create_directories(link.parent_path());
  fs::create_symlink(testing::kelpyard_bin(), link);
  seams_.sidecar_program = link;
  const std::vector<std::string> names = {"#(cd;touch ran-hash)",   "x#{session_name}y", "$(cd;touch ran-dollar)",
                                          "`cd;touch ran-tick`",    "it's \"quoted\"",   "with space",
                                          "new\nline #(cd;touch ran-nl)"};
  int n = 0;
  for (const auto& name : names) {
    fs::path dir = sb_.root / "projects" / name;
    fs::create_directories(dir);
    fs::current_path(dir);
    cli::CodexArgs a;
    // The folder's name as the session's name too, where tmux can hold it.
    std::string session = name.find_first_of("\n$") == std::string::npos ? name : "s-" + std::to_string(n);
    a.session = session;
    ++n;
    auto st = run_agent(a, agent::CodexAdapter("codex"), seams_);
    ASSERT_TRUE(st) << name << ": " << st.error().to_string();
    EXPECT_EQ(attached_.back(), session);
    std::string w = "=" + session + ":^";
    EXPECT_EQ(tmux_out(*tmux_, {"display-message", "-p", "-t", "=" + session + ":", "#{session_name}"}), session)
        << name;
    std::string paths = tmux_out(*tmux_, {"list-panes", "-t", w, "-F", "#{pane_start_path}"});
    EXPECT_EQ(paths, fs::canonical(dir).string() + "\n" + fs::canonical(dir).string()) << name;
  }
  // tmux replaces an expanded "#(...)" by the command's output, so names and
  // paths that came back unchanged above were never expanded: nothing ran.
  for (auto marker : {"ran-hash", "ran-dollar", "ran-tick", "ran-nl"})
    EXPECT_FALSE(fs::exists(sb_.home / marker)) << marker;
}

// "f" and "+" beside the real sidecar: the rows tmux-visibility chooses are
// the ones the sidecar keeps, not the height it had before.
TEST_F(Launch, FullLayoutSticksBesideTheRealSidecar) {
  fs::path link = sb_.root / "real-bin" / "kelpyard";
  fs::create_directories(link.parent_path());
  fs::create_symlink(testing::kelpyard_bin(), link);
  seams_.sidecar_program = link;
  seams_.terminal_rows = std::optional<uint16_t>(40);
  cli::CodexArgs a;
  a.session = "full";
  a.pane_height = 12;
  a.activity = cli::ActivityArg::Quiz;
  ASSERT_TRUE(run_agent(a, agent::CodexAdapter("codex"), seams_));
  tmux_->tmux({"resize-window", "-t", "=full:^", "-x", "120", "-y", "40"});
  std::string window = tmux_out(*tmux_, {"display-message", "-p", "-t", "=full:^", "#{window_id}"});
  std::string pane = wopt("full", "@kelpyard-pane-id");
  auto height = [&] { return tmux_out(*tmux_, {"display-message", "-p", "-t", pane, "#{pane_height}"}); };
  // The idle agent collapses the sidecar to one row.
  ASSERT_TRUE(testing::wait_until([&] { return height() == "1"; })) << height();

  // A frame drawn over all the rows shows a pass of the sidecar that kept
  // the new height (its height step runs before it draws).
  auto frame_fills = [&](int rows) {
    std::string text = tmux_out(*tmux_, {"capture-pane", "-p", "-t", pane});
    size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
    // The frame's bottom border sits on one of the last two rows (a footer may follow).
    size_t last = text.rfind('\n');
    size_t before = last == std::string::npos ? std::string::npos : text.rfind('\n', last - 1);
    std::string bottom = before == std::string::npos ? text : text.substr(before + 1);
    return height() == std::to_string(rows) && lines == static_cast<size_t>(rows) &&
           bottom.find("\u2514") != std::string::npos;
  };
  // Shown at its stored 12 rows first, as while the agent works.
  cli::TmuxVisibilityArgs show;
  show.target = window;
  show.mode = cli::VisibilityModeArg::Toggle;
  ASSERT_TRUE(run_visibility(show));
  ASSERT_TRUE(testing::wait_until([&] { return frame_fills(12); })) << height();

  // The resize wakes the sidecar at once. A hook holds the resize command
  // until the sidecar's own resize has run, so the sidecar always acts
  // between the command's resize and its reading of the height.
  fs::path gate = sb_.root / "gate";
  fs::create_directories(gate);
  std::ofstream(gate / "hold.sh") << "d='" << gate.string() << "'\n"
                                  << "if mkdir \"$d/first\" 2>/dev/null; then\n"
                                  << "  i=0; while [ ! -e \"$d/second\" ] && [ $i -lt 3000 ]; do sleep 0.01; "
                                     "i=$((i+1)); done\n"
                                  << "else touch \"$d/second\"; fi\n";
  tmux_->tmux({"set-hook", "-g", "after-resize-pane", "run-shell 'sh " + (gate / "hold.sh").string() + "'"});
  cli::TmuxVisibilityArgs full;
  full.target = window;
  full.mode = cli::VisibilityModeArg::Full;
  ASSERT_TRUE(run_visibility(full));
  tmux_->tmux({"set-hook", "-gu", "after-resize-pane"});
  EXPECT_TRUE(fs::exists(gate / "second"));
  EXPECT_EQ(wopt("full", "@kelpyard-active-rows"), "24");
  ASSERT_TRUE(testing::wait_until([&] { return frame_fills(24); })) << height() << "\n"
                                                                    << tmux_out(*tmux_, {"capture-pane", "-p", "-t", pane});
  EXPECT_EQ(wopt("full", "@kelpyard-active-rows"), "24");

  cli::TmuxVisibilityArgs step;
  step.target = window;
  step.mode = cli::VisibilityModeArg::Layout;  // full -> compact
  ASSERT_TRUE(run_visibility(step));
  ASSERT_TRUE(testing::wait_until([&] { return frame_fills(8); })) << height();
  EXPECT_EQ(wopt("full", "@kelpyard-active-rows"), "8");
  EXPECT_EQ(wopt("full", "@kelpyard-layout"), "compact");
}

TEST_F(Launch, ClaudeCredentialsLeaveTheSessionEnvironment) {
  env_.set("ANTHROPIC_API_KEY", "sk-ant-very-secret");
  env_.set("AWS_REGION", "  ");
  cli::CodexArgs a;
  a.session = "claude-s";
  ASSERT_TRUE(run_agent(a, agent::ClaudeAdapter("claude"), seams_));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(agent_log_) && fs::exists(sidecar_log_); }));
  EXPECT_NE(read_file(agent_log_).find("ANTHROPIC_API_KEY=sk-ant-very-secret"), std::string::npos);
  std::string session_env = tmux_out(*tmux_, {"show-environment", "-t", "=claude-s"});
  EXPECT_EQ(session_env.find("ANTHROPIC_API_KEY=sk-ant"), std::string::npos) << session_env;
  EXPECT_NE(session_env.find("KELPYARD_EVENT_FILE="), std::string::npos);
  EXPECT_EQ(read_file(sidecar_log_).find("sk-ant"), std::string::npos);

  // A refused new-session never shows the values it was given.
  EnvList env = {{"ANTHROPIC_API_KEY", "sk-ant-very-secret"}};
  auto st = run_tmux_new_session("claude-s", "sleep 1", env, project_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "tmux new-session failed with status exit status: 1; environment values were redacted");
  EXPECT_EQ(st.error().to_string().find("sk-ant"), std::string::npos);
}

// The tmux server that the launcher's new-session starts keeps that command
// line for its whole life, readable by every local user, and takes the
// launcher's environment as the one every later pane starts from: no
// credential handed to the agent may be in either, and each value reaches
// the agent byte for byte.
TEST_F(Launch, AServerStartedForTheSessionHoldsNoCredentialButTheAgents) {
  // No server yet: the one that answers is started by the launcher's command
  // (the killed one is waited out, since a client that reaches it while it
  // closes finds it gone).
  const std::string old_pid = tmux_out(*tmux_, {"display-message", "-p", "#{pid}"});
  ASSERT_FALSE(old_pid.empty());
  tmux_->tmux({"kill-server"});
  ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(fs::path("/proc") / old_pid); }));
  const std::string secret = "sk-ant-on-no-command-line 'quoted' \"double\" #{x} $HOME\nsecond line";
  env_.set("ANTHROPIC_API_KEY", secret);  // exported in the user's shell
  const fs::path seen = sb_.root / "seen";
  const std::string command = "printenv ANTHROPIC_API_KEY > '" + seen.string() + ".tmp' && mv '" + seen.string() +
                              ".tmp' '" + seen.string() + "'; exec sleep 600";
  ASSERT_TRUE(run_tmux_new_session("cred-s", command, {{"ANTHROPIC_API_KEY", secret}}, project_));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(seen); }));
  EXPECT_EQ(read_file(seen), secret + "\n");

  const std::string pid = tmux_out(*tmux_, {"display-message", "-p", "-t", "=cred-s:", "#{pid}"});
  ASSERT_FALSE(pid.empty());
  std::string cmdline = read_file(fs::path("/proc") / pid / "cmdline");
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find("sk-ant"), std::string::npos) << cmdline;
  std::string global = tmux_out(*tmux_, {"show-environment", "-g"});
  EXPECT_NE(global.find("HOME="), std::string::npos);
  EXPECT_EQ(global.find("sk-ant"), std::string::npos) << global;
  EXPECT_EQ(tmux_out(*tmux_, {"display-message", "-p", "-t", "=cred-s:", "#{pane_current_path}"}),
            fs::canonical(project_).string());
}

// The session's command, environment and start folder go to tmux as
// configuration text; values spanning lines keep their indentation, lines
// that start with "#", a backslash before the line end and a leading "~".
TEST_F(Launch, MultiLineValuesReachTheAgentUnchanged) {
  const std::vector<std::string> values = {"first\n    indented second", "first\n# not a comment\nthird",
                                           "ends with a backslash\\\nnext", "~/not-home", "$HOME \"q\" 'q'",
                                           "tab\tand\rcarriage"};
  const fs::path dir = sb_.root / "projects" / "a\n  #b";
  fs::create_directories(dir);
  const fs::path out = sb_.root / "seen";
  EnvList env;
  std::string command;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = "KY_VALUE_" + std::to_string(i);
    env.emplace_back(name, values[i]);
    command += "printenv " + name + " > " + shell_quote(out.string() + std::to_string(i)) + "; ";
  }
  // The command itself spans lines too.
  command += "printf '%s' 'x\n  y' > " + shell_quote(out.string() + "cmd") + "; exec sleep 600";
  ASSERT_TRUE(run_tmux_new_session("multi-s", command, env, dir));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(out.string() + "cmd"); }));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read_file(out.string() + std::to_string(i)), values[i] + "\n");
  EXPECT_EQ(read_file(out.string() + "cmd"), "x\n  y");
  EXPECT_EQ(tmux_out(*tmux_, {"display-message", "-p", "-t", "=multi-s:", "#{pane_start_path}"}),
            fs::canonical(dir).string());
}

}  // namespace
}  // namespace kelpyard::tmux
