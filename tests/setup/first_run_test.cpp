/*
 * Tests first-run setup from its small parts up to the whole flow: reading an agent number and
 * consent, looking up commands on PATH, turning the probe into a decision, then run() with
 * scripted input. In the Setup fixture, run_with passes streams and a fake launcher through Io, so
 * prompts, errors and launches can be compared exactly. PATH, the working directory and the launch
 * list are process-wide, so these tests can't run in parallel threads.
 */
#include "setup/first_run.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/config.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "support/launcher_env.h"

namespace kelpyard::first_run {
namespace {

namespace fs = std::filesystem;
using cli::AgentArg;
using testing::ProcessEnv;
using testing::Sandbox;

// The number is a position in the offered list, so "2" picks two[1], Claude. A blank answer takes
// the first entry; surrounding blanks, a plus sign and leading zeros are accepted.
TEST(ChooseAgent, AnswersTable) {
  std::vector<AgentArg> two = {AgentArg::Codex, AgentArg::Claude};
  for (auto [answer, want] : std::vector<std::pair<std::string, AgentArg>>{{"", AgentArg::Codex},
                                                                           {"1", AgentArg::Codex},
                                                                           {"  1 \t", AgentArg::Codex},
                                                                           {"+1", AgentArg::Codex},
                                                                           {"2", AgentArg::Claude},
                                                                           {"02", AgentArg::Claude},
                                                                           {"+2", AgentArg::Claude}}) {
    auto r = choose_agent(answer, two);
    ASSERT_TRUE(r) << answer;
    EXPECT_EQ(*r, want) << answer;
  }
  // Zero, a negative, a lone sign, trailing letters and a value too large for 64 bits share one
  // message.
  for (std::string bad : {"0", "3", "-1", "+", "-", "one", "1x", "99999999999999999999999"}) {
    auto r = choose_agent(bad, two);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "choose a number from 1 to 2") << bad;
  }
}

TEST(Consent, OnlyYesInstalls) {
  for (std::string yes : {"y", "Y", "yes", "  YES  "}) EXPECT_TRUE(consent_given(yes)) << yes;
  // The whole trimmed word must match, so neither "ye" nor "yeah" counts, and a blank answer means
  // no.
  for (std::string no : {"", "n", "no", "yeah", "ye", "y es"}) EXPECT_FALSE(consent_given(no)) << no;
}

TEST(CommandOnPath, RegularExecutableFilesOnly) {
  Sandbox sb;
  ProcessEnv env(sb);
  fs::path a = sb.root / "a", b = sb.root / "b";
  fs::create_directories(a);
  // Directories normally carry execute bits, so a permission check alone would take this one for a
  // command.
  fs::create_directories(b / "codex");  // a directory
  std::ofstream(a / "codex") << "#!/bin/sh\n";  // no execute bit
  fs::permissions(a / "codex", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  env.set("PATH", a.string() + ":" + b.string());
  EXPECT_FALSE(command_on_path("codex"));

  fs::path real = sb.root / "real-claude";
  std::ofstream(real) << "#!/bin/sh\n";
  fs::permissions(real, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  // The link's target lies outside PATH; the lookup has to follow the link and judge the file
  // behind it.
  fs::create_symlink(real, b / "claude");
  EXPECT_TRUE(command_on_path("claude"));

  env.set("PATH", std::nullopt);
  EXPECT_FALSE(command_on_path("claude"));

  // An empty entry means the current directory.
  fs::current_path(b);
  // Folder a holds no claude, so a hit can come only from an empty entry, resolved against b. The
  // next lookup drops the empty entries and misses, although b is still current.
  env.set("PATH", "::" + a.string());
  EXPECT_TRUE(command_on_path("claude"));
  env.set("PATH", a.string());
  EXPECT_FALSE(command_on_path("claude"));
  fs::current_path(sb.root);
}

TEST(Readiness, ProbeAndDecide) {
  Sandbox sb;
  ProcessEnv env(sb);
  env.set("PATH", sb.bin.string() + ":/usr/bin:/bin");
  sb.write_script("claude", "#!/bin/sh\n");
  // Codex is not installed: its broken settings are never read.
  std::ofstream(sb.codex_home / "hooks.json") << "{ not json";
  auto r = probe_readiness();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (std::vector<AgentReadiness>{{AgentArg::Codex, false, false}, {AgentArg::Claude, true, false}}));
  Decision d = decide(*r);
  EXPECT_TRUE(d.ready.empty());
  EXPECT_EQ(d.installed, std::vector<AgentArg>{AgentArg::Claude});

  // Installed with broken settings: the probe fails with that error.
  sb.write_script("codex", "#!/bin/sh\n");
  EXPECT_FALSE(probe_readiness());

  std::vector<AgentReadiness> both = {{AgentArg::Codex, true, true}, {AgentArg::Claude, true, false}};
  d = decide(both);
  EXPECT_EQ(d.ready, std::vector<AgentArg>{AgentArg::Codex});
  EXPECT_EQ(d.installed, (std::vector<AgentArg>{AgentArg::Codex, AgentArg::Claude}));
}

std::vector<AgentArg> g_launched;
// Records the call and reports success, so a test can check which agent was picked, or that none
// was started after a refusal.
Status fake_launch(AgentArg a) {
  g_launched.push_back(a);
  return {};
}

// First-run setup with scripted terminal answers.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PATH", sb_.bin.string() + ":/usr/bin:/bin");
    // The installer refuses executables under the temporary directory; a
    // checkout built there (as CI may do) must not look like a dev build.
    env_.set("TMPDIR", sb_.root.string());
    // The list is global and outlives each fixture, so launches from an earlier test would
    // otherwise be counted here.
    g_launched.clear();
  }
  void install(const std::string& name) { sb_.write_script(name, "#!/bin/sh\n"); }
  // Hooks as an installed kelpyard writes them.
  void hooks_for(AgentArg a) {
    hooks::Agent agent = a == AgentArg::Codex ? hooks::Agent::codex : hooks::Agent::claude;
    auto path = hooks::user_hooks_path(agent);
    ASSERT_TRUE(path);
    std::FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_TRUE(hooks::install_hooks_to_path(*path, "/opt/kelpyard/bin/kelpyard", agent, false, sink));
    std::fclose(sink);
    // Confirms that the readiness check accepts what was just written. A failing ASSERT returns
    // from this helper alone; the calling test carries on with the failure recorded.
    ASSERT_TRUE(*hooks::agent_hooks_ready(a));
  }
  // Runs setup with `answers` on its input; returns (result, output).
  std::pair<Status, std::string> run_with(const std::string& answers, bool interactive = true) {
    std::FILE* in = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r");
    // fmemopen may fail for a zero-length buffer, so empty input comes from /dev/null, which
    // reports end of input at the first read.
    if (answers.empty()) in = std::fopen("/dev/null", "r");
    char* buf = nullptr;
    size_t len = 0;
    // open_memstream sets buf and len on flush or close, so the text may be copied only after
    // fclose(out). The buffer belongs to the caller and is released with free.
    std::FILE* out = open_memstream(&buf, &len);
    Io io;
    io.interactive = interactive;
    io.in = in;
    io.out = out;
    io.launch = &fake_launch;
    io.allow_dev_path = true;  // this test program lives in the build folder
    Status st = run(io);
    std::fclose(in);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return {st, text};
  }
  void default_agent(AgentArg a) {
    ASSERT_TRUE(config::save_value("default_agent", a == AgentArg::Codex ? "codex" : "claude"));
  }

  // Declaration order matters: env_ is built from sb_ and is destroyed before it.
  Sandbox sb_;
  ProcessEnv env_{sb_};
};

constexpr std::string_view kIntro =
    "KelpYard first run\nThe agent-aware loop needs passive lifecycle hooks.\nHooks record only an event name and "
    "timestamp\u2014never prompts, code, or tool output.\n";

TEST_F(Setup, NoAgentInstalled) {
  auto [st, out] = run_with("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "No supported coding agent was found on PATH. Install Codex or Claude Code, then run `kelpyard` again. "
            "Standalone drills remain available with `kelpyard pane`.");
  EXPECT_EQ(out, "");
}

// With hooks in place nothing needs asking, so even a run without a terminal succeeds. Codex comes
// first while no default is saved; a saved default then wins among the ready agents.
TEST_F(Setup, ReadyAgentsLaunchWithoutQuestions) {
  install("codex");
  install("claude");
  hooks_for(AgentArg::Codex);
  hooks_for(AgentArg::Claude);
  auto [st, out] = run_with("", false);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(out, "");
  EXPECT_EQ(g_launched, std::vector<AgentArg>{AgentArg::Codex});

  default_agent(AgentArg::Claude);
  g_launched.clear();
  ASSERT_TRUE(run_with("", false).first);
  EXPECT_EQ(g_launched, std::vector<AgentArg>{AgentArg::Claude});
}

TEST_F(Setup, DefaultWithoutHooksDoesNotBlockAReadyAgent) {
  install("codex");
  install("claude");
  hooks_for(AgentArg::Codex);
  default_agent(AgentArg::Claude);
  ASSERT_TRUE(run_with("", false).first);
  EXPECT_EQ(g_launched, std::vector<AgentArg>{AgentArg::Codex});
}

TEST_F(Setup, WithoutATerminalAsksForExplicitConsent) {
  install("codex");
  install("claude");
  // The input holds valid answers, yet without a terminal they don't count as consent: setup stops
  // before printing a prompt or writing hooks.
  auto [st, out] = run_with("1\ny\n", false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "KelpYard needs explicit consent before installing lifecycle hooks. Run `kelpyard init codex` or "
            "`kelpyard init claude`, review the changes, then run `kelpyard` again.");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(sb_.codex_home / "hooks.json"));
}

TEST_F(Setup, ChoiceThenConsentInstallsAndLaunches) {
  install("codex");
  install("claude");
  // The first line chooses Claude after trimming, the second consents. Input isn't echoed into
  // out, so both prompts sit on one line; the text between them and the launch message is left
  // unchecked.
  auto [st, out] = run_with(" 2 \nYES\n");
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_TRUE(out.starts_with(std::string(kIntro) +
                              "Choose the coding agent KelpYard should launch by default:\n  1. Codex\n  2. Claude Code\n"
                              "Agent [1]: Install KelpYard hooks for Claude Code? [y/N] "))
      << out;
  EXPECT_TRUE(out.ends_with(
      "Launching Claude Code for this project. Use /hooks in the agent to review the installed definitions.\n"))
      << out;
  EXPECT_EQ(g_launched, std::vector<AgentArg>{AgentArg::Claude});
  EXPECT_TRUE(fs::exists(sb_.claude_dir / "settings.json"));
  EXPECT_FALSE(fs::exists(sb_.codex_home / "hooks.json"));
}

TEST_F(Setup, OneInstalledAgentIsNotAskedFor) {
  install("claude");
  // With a single candidate the choice is skipped, so this first line already answers the consent
  // question.
  auto [st, out] = run_with("n\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(out, std::string(kIntro) + "Install KelpYard hooks for Claude Code? [y/N] ");
  EXPECT_EQ(st.error().message(),
            "Setup canceled. Nothing was changed. Use `kelpyard pane` for standalone drills or rerun `kelpyard` when "
            "ready.");
  EXPECT_FALSE(fs::exists(sb_.claude_dir / "settings.json"));
  EXPECT_TRUE(g_launched.empty());
}

TEST_F(Setup, EndOfInputPicksTheFirstAgentAndCancels) {
  install("codex");
  install("claude");
  // End of input reads as a blank answer twice: the agent prompt falls back to 1, Codex, and the
  // consent prompt to no.
  auto [st, out] = run_with("");
  ASSERT_FALSE(st);
  EXPECT_TRUE(out.ends_with("Agent [1]: Install KelpYard hooks for Codex? [y/N] ")) << out;
  EXPECT_TRUE(st.error().message().starts_with("Setup canceled."));

  auto bad = run_with("3\n");
  ASSERT_FALSE(bad.first);
  EXPECT_EQ(bad.first.error().message(), "choose a number from 1 to 2");
}

}  // namespace
}  // namespace kelpyard::first_run
