#include "tmux/status.h"

#include <gtest/gtest.h>

#include "core/agent.h"
#include "support/launcher_env.h"
#include "tmux/launch.h"
#include "tmux/tmux.h"

namespace kelpyard::tmux {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmux;
using testing::ProcessEnv;
using testing::Sandbox;
using testing::tmux_out;

TEST(StatusJson, Escaping) {
  EXPECT_EQ(json_escape("a\"b\\c\nd\re\tf\x01g\x1fh é"), "a\\\"b\\\\c\\nd\\re\\tf\\u0001g\\u001fh é");
  EXPECT_EQ(json_option_string(std::nullopt), "null");
  EXPECT_EQ(json_option_string("x\"y"), "\"x\\\"y\"");
}

TEST(StatusFormat, TextAndJson) {
  SessionStatus absent;
  absent.session = "kelpyard-codex-proj-0123abcd";
  absent.agent_id = "codex";
  absent.agent_name = "official Codex";
  absent.project_dir = "/w/proj";
  absent.command = "kelpyard codex --session 'kelpyard-codex-proj-0123abcd'";
  // A session that is not running gets a "start:" line, where a running one gets "attach:".
  EXPECT_EQ(format_session_status(absent, false),
            "KelpYard session: kelpyard-codex-proj-0123abcd\nproject: /w/proj\nstatus: not running\n"
            "start: kelpyard codex --session 'kelpyard-codex-proj-0123abcd'\n");
  // The JSON keeps every key in both states and writes null for a value that is not set, so a
  // reader never has to test for a missing key. The command sits under attach_command even when it
  // would start the session.
  EXPECT_EQ(format_session_status(absent, true),
            "{\"session\":\"kelpyard-codex-proj-0123abcd\",\"project_dir\":\"/w/proj\",\"agent_id\":\"codex\","
            "\"agent_name\":\"official Codex\",\"exists\":false,\"pane_count\":0,\"agent_command\":null,"
            "\"codex_command\":null,\"kelpyard_pane_id\":null,\"kelpyard_height\":null,"
            "\"attach_command\":\"kelpyard codex --session 'kelpyard-codex-proj-0123abcd'\"}");

  SessionStatus running;
  // The quote in the name shows the difference between the two forms: text prints it raw, JSON
  // must escape it, also inside attach_command.
  running.session = "s\"q";
  running.agent_id = "claude";
  running.agent_name = "Claude Code";
  running.exists = true;
  running.pane_count = 2;
  running.agent_command = "claude";
  running.kelpyard_pane_id = "%3";
  running.kelpyard_height = 10;
  running.command = "tmux attach-session -t 's\"q'";
  // With no project directory the text drops the project line, while the JSON below keeps the key
  // as null.
  EXPECT_EQ(format_session_status(running, false),
            "KelpYard session: s\"q\nagent: Claude Code\nstatus: healthy\npanes: 2\nclaude pane: claude\n"
            "kelpyard pane: %3 (10 rows)\nattach: tmux attach-session -t 's\"q'\n");
  // codex_command repeats agent_command whatever the agent is, so here it reads "claude".
  EXPECT_EQ(format_session_status(running, true),
            "{\"session\":\"s\\\"q\",\"project_dir\":null,\"agent_id\":\"claude\",\"agent_name\":\"Claude Code\","
            "\"exists\":true,\"pane_count\":2,\"agent_command\":\"claude\",\"codex_command\":\"claude\","
            "\"kelpyard_pane_id\":\"%3\",\"kelpyard_height\":10,\"attach_command\":\"tmux attach-session -t 's\\\"q'\"}");

  // exists stays true and pane_count stays 2, so the missing pane id is what turns "healthy" into
  // "missing KelpYard pane".
  running.kelpyard_pane_id.reset();
  running.kelpyard_height.reset();
  running.agent_command.reset();
  std::string text = format_session_status(running, false);
  EXPECT_NE(text.find("status: missing KelpYard pane\n"), std::string::npos);
  // The label still says "claude pane" with agent_command unset, so it comes from agent_id.
  // Searching for both lines as one string also fixes their order.
  EXPECT_NE(text.find("claude pane: unknown\nkelpyard pane: not found\n"), std::string::npos);
}

class StatusLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows numbered from 1: status still looks at the agent's window.
    cwd_ = fs::current_path();
    // cwd_ is saved before this point because gtest runs TearDown even when the assertion below
    // ends SetUp early.
    tmux_ = std::make_unique<PrivateTmux>(sb_, "set -g base-index 1\n", "other");
    ASSERT_TRUE(tmux_->started()) << tmux_->start_error();
    project_ = sb_.root / "my proj";
    fs::create_directories(project_);
    fs::current_path(project_);
    fake_ = sb_.root / "sb" / "kelpyard";
    fs::create_directories(fake_.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable. exec -a is a bash feature that sets the name tmux reads for the pane,
    // here the script's own path, shown as "kelpyard".
    std::ofstream(fake_) << "#!/bin/bash\nexec -a \"$0\" sleep 600\n";
    fs::permissions(fake_, fs::perms::owner_all);
    sb_.write_script("codex", "#!/bin/bash\nexec -a codex sleep 600\n");
  }
  // Back where the test started: the sandbox is gone once the fixture is.
  void TearDown() override { fs::current_path(cwd_); }
  // The path is made canonical because the session name contains a hash of it; another spelling of
  // the same directory would give another name.
  std::string session() { return project_session_name("kelpyard-codex", fs::canonical(project_)).value(); }
  // Puts the agent on top and a 9-row pane below it, and returns the lower pane's id. The "="
  // makes tmux match the session name exactly.
  std::string start(const std::string& name, const std::string& top, const std::string& bottom) {
    tmux_->tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "30", top});
    return tmux_out(*tmux_, {"split-window", "-t", "=" + name + ":", "-l", "9", "-P", "-F", "#{pane_id}", bottom});
  }
  // A timeout here ends just this helper, not the calling test, which then goes on to its own
  // checks.
  void wait_command(const std::string& pane, const std::string& cmd) {
    ASSERT_TRUE(testing::wait_until([&] {
      return tmux_out(*tmux_, {"display-message", "-p", "-t", pane, "#{pane_current_command}"}) == cmd;
    }));
  }

  Sandbox sb_;
  // Declared after sb_, which it is built from, and before tmux_. Members are destroyed in
  // reverse, so the tmux object goes first and the sandbox last.
  ProcessEnv env_{sb_};
  std::unique_ptr<PrivateTmux> tmux_;
  fs::path cwd_;
  fs::path project_, fake_;
};

TEST_F(StatusLive, NotRunningInAProject) {
  auto s = inspect_session_status(cli::StatusArgs{});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_FALSE(s->exists);
  EXPECT_EQ(s->session, session());
  EXPECT_EQ(s->project_dir, fs::canonical(project_).string());
  EXPECT_EQ(s->command, "kelpyard codex --session '" + session() + "'");
  cli::StatusArgs claude;
  claude.agent = cli::AgentArg::Claude;
  auto c = inspect_session_status(claude);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->session.starts_with("kelpyard-claude-"));
  EXPECT_EQ(c->agent_name, "Claude Code");
}

TEST_F(StatusLive, HealthyAndMissingSidecar) {
  // exec replaces the pane's shell, so tmux sees the agent itself and not sh.
  std::string side = start(session(), "exec codex", fake_.string());
  wait_command(side, "kelpyard");
  auto s = inspect_session_status(cli::StatusArgs{});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(s->exists);
  EXPECT_EQ(s->pane_count, 2u);
  EXPECT_EQ(s->agent_command, "codex");
  EXPECT_EQ(s->kelpyard_pane_id, side);
  EXPECT_EQ(s->kelpyard_height, 9);
  EXPECT_EQ(s->command, "tmux attach-session -t '" + session() + "'");

  // Killing the sidecar leaves the window and the agent's pane alive, so the session still exists.
  tmux_->tmux({"kill-pane", "-t", side});
  s = inspect_session_status(cli::StatusArgs{});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kelpyard_pane_id, std::nullopt);
  EXPECT_EQ(s->agent_command, "codex");
  EXPECT_EQ(s->pane_count, 1u);
}

// The launcher runs Codex under a shell that watches for its updates, which
// tmux names as the pane's command: the report names the agent instead.
TEST_F(StatusLive, TheAgentUnderTheLaunchersWrapperIsNamed) {
  // The script must answer --version and exit; otherwise a version query would hang in the
  // 600-second sleep.
  sb_.write_script("codex", "#!/bin/bash\n[ \"$1\" = --version ] && { echo 1; exit 0; }\nexec -a codex sleep 600\n");
  std::string side = start(session(), update_aware_agent_command(agent::CodexAdapter("codex")), fake_.string());
  wait_command(side, "kelpyard");
  // list-panes prints one id per line in pane order, so the first line is the upper pane.
  std::string top = tmux_out(*tmux_, {"list-panes", "-t", "=" + session() + ":", "-F", "#{pane_id}"});
  top = top.substr(0, top.find('\n'));
  // Waits until tmux really reports the shell; inspecting earlier might not exercise the wrapper
  // case.
  wait_command(top, "sh");
  auto s = inspect_session_status(cli::StatusArgs{});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->agent_command, "codex");
  EXPECT_NE(format_session_status(*s, false).find("\ncodex pane: codex\n"), std::string::npos);
}

TEST_F(StatusLive, AgentCommandFallbacksAndNamedSession) {
  // The top pane runs something other than the agent: it is still reported.
  std::string side = start("named", "exec sleep 600", fake_.string());
  wait_command(side, "kelpyard");
  cli::StatusArgs a;
  a.session = "named";
  auto s = inspect_session_status(a);
  ASSERT_TRUE(s);
  // A session given by name carries no project directory, even though the test runs inside one.
  EXPECT_EQ(s->project_dir, std::nullopt);
  EXPECT_EQ(s->agent_command, "sleep");
  EXPECT_EQ(s->kelpyard_pane_id, side);

  // Only the sidecar is left.
  std::string top = tmux_out(*tmux_, {"list-panes", "-t", "=named:", "-F", "#{pane_id}"});
  tmux_->tmux({"kill-pane", "-t", top.substr(0, top.find('\n'))});
  s = inspect_session_status(a);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pane_count, 1u);
  EXPECT_EQ(s->agent_command, std::nullopt);

  // A sidecar whose path holds a space is reported by tmux by its first word;
  // the window's record still names it.
  fs::path spaced = sb_.root / "my tools" / "kelpyard";
  fs::create_directories(spaced.parent_path());
  fs::copy_file(fake_, spaced);
  std::string side2 = start("spaced", "exec codex", "exec '" + spaced.string() + "'");
  wait_command(side2, "my");
  // start() does not write this option, so the test records the pane id itself.
  tmux_->tmux({"set-window-option", "-t", "=spaced:", "@kelpyard-pane-id", side2});
  a.session = "spaced";
  s = inspect_session_status(a);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kelpyard_pane_id, side2);
  EXPECT_EQ(s->agent_command, "codex");
}

}  // namespace
}  // namespace kelpyard::tmux
