// `kelpyard doctor` run as a user would, against a sandbox home with fake tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using namespace kelpyard::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::vector<std::string> ids(const json::Value& summary) {
  std::vector<std::string> out;
  for (const auto& c : summary["checks"]) out.push_back(c["id"].get<std::string>());
  return out;
}

const json::Value& check(const json::Value& summary, const std::string& id) {
  for (const auto& c : summary["checks"])
    if (c["id"] == id) return c;
  static json::Value none;
  ADD_FAILURE() << "no check " << id;
  return none;
}

// Codex hooks as `kelpyard init codex` writes them, next to a foreign hook.
void write_codex_hooks(const Sandbox& sb) {
  json::Value hooks = json::Value::object();
  for (std::string e : {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest", "Stop"})
    hooks[e] = json::Value::array(
        {{{"hooks", json::Value::array({{{"type", "command"},
                                         {"command", "'/opt/kelpyard/bin/kelpyard' hook-event --event " + e}}})}}});
  hooks["Stop"].push_back({{"hooks", json::Value::array({{{"type", "command"}, {"command", "notify-send done"}}})}});
  write(sb.codex_home / "hooks.json", json::dump_pretty(json::Value{{"hooks", hooks}}));
}

// This project's build tools as a development run finds them: the compiler
// reads the probe program from its standard input and accepts it.
void write_toolchain(Sandbox& sb) {
  sb.write_script("make", "#!/bin/sh\nexit 0\n");
  sb.write_script("cmake", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'cmake version 3.25.1'\nexit 0\n");
  sb.write_script("ninja", "#!/bin/sh\nexit 0\n");
  sb.write_script("c++", "#!/bin/sh\ncat >/dev/null\nexit 0\n");
  sb.env["CXX"] = std::nullopt;
}

TEST(DoctorCli, HealthyDevelopmentSetupPasses) {
  Sandbox sb;
  write_toolchain(sb);
  sb.write_script("codex", "#!/bin/sh\nexit 0\n");
  sb.write_script("tmux", "#!/bin/sh\nif [ \"$1\" = -V ]; then echo 'tmux 3.4'; fi\nexit 0\n");
  write_codex_hooks(sb);
  sb.env["WSL_DISTRO_NAME"] = "";

  RunResult json_run = run_kelpyard(sb, {"doctor", "--json"});
  ASSERT_EQ(json_run.status, 0) << json_run.out << json_run.err;
  ASSERT_TRUE(json_run.out.ends_with("}\n"));
  EXPECT_EQ(json_run.out.find('\n'), json_run.out.size() - 1);
  json::Value v = parse(json_run.out);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"platform", "make", "cmake", "ninja", "compiler", "codex", "tmux",
                                              "tmux_version", "bwrap",
                                              "kelpyard_executable", "stats_path", "hook_event_path", "data_dir",
                                              "hooks_file", "terminal_size", "lichess_ai_token"}));
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["status"], "pass");
  EXPECT_EQ(v["failed"], 0);
  EXPECT_EQ(v["runtime_context"]["is_wsl"], true);
  EXPECT_EQ(check(v, "platform")["summary"], "WSL/Linux: supported for kelpyard codex with tmux");
  EXPECT_EQ(check(v, "data_dir")["evidence"]["env_source"], "KELPYARD_DATA_DIR");
  EXPECT_EQ(check(v, "hooks_file")["evidence"]["codex_home_source"], "CODEX_HOME");
  EXPECT_EQ(check(v, "tmux_version")["summary"], "tmux 3.4 supports isolated session environments");
  for (const auto& c : v["checks"]) EXPECT_EQ(c["message"], c["summary"]);
  // Full paths stay in the text report's detail lines, never in the JSON.
  EXPECT_THAT(json_run.out, Not(HasSubstr(sb.home.string())));

  RunResult text_run = run_kelpyard(sb, {"doctor"});
  ASSERT_EQ(text_run.status, 0) << text_run.out << text_run.err;
  EXPECT_THAT(text_run.out, ::testing::StartsWith("KelpYard development check\n16/16 checks passed (0 failed, 0 blocked)\n"));
  EXPECT_THAT(text_run.out, HasSubstr("[PASS] cmake                  cmake found (3.25, configures the build)\n"));
  EXPECT_THAT(text_run.out, HasSubstr("[PASS] compiler               c++ builds C++23\n"));
  EXPECT_THAT(text_run.out, HasSubstr("\nNext\n- Run `make run` to build and play a standalone local drill.\n"));
  EXPECT_THAT(text_run.out, HasSubstr("[PASS] hooks file             Codex hooks file contains KelpYard hooks.\n"
                                      "       detail: " + (sb.codex_home / "hooks.json").string() +
                                      " contains KelpYard hooks\n"));
  EXPECT_THAT(text_run.out, HasSubstr("\nSupport-safe output: kelpyard doctor --product --json\n"));
}

// A product run takes a binary below the temporary directory, or in a build
// folder, for a development build and fails its check. The user it models has
// installed kelpyard, so it runs an installed copy, with the temporary
// directory inside the sandbox: the outcome is then the same wherever the
// build and the system's temporary directory are.
fs::path install_copy(Sandbox& sb) {
  fs::path installed = sb.home / ".local" / "bin" / "kelpyard";
  fs::create_directories(installed.parent_path());
  fs::copy_file(kelpyard_bin(), installed);
  fs::create_directories(sb.root / "tmp");
  sb.env["TMPDIR"] = (sb.root / "tmp").string();
  return installed;
}

TEST(DoctorCli, ProductRunReportsEveryProblemThenFails) {
  Sandbox sb;
  const fs::path kelpyard = install_copy(sb);
  // A tmux too old for isolated session environments; it still creates sessions.
  sb.write_script("tmux", "#!/bin/sh\nif [ \"$1\" = -V ]; then echo 'tmux 3.1'; fi\nexit 0\n");
  write(sb.data_dir / "config.toml", "not a setting line\n");
  write(sb.claude_dir / "settings.json", R"({"disableAllHooks": true})");

  RunResult r = run_in_sandbox(sb, {kelpyard.string(), "doctor", "--product", "--agent", "claude", "--e2e", "--json"});
  EXPECT_EQ(r.status, 1);
  json::Value v = parse(r.out);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"platform", "wsl_setup", "tmux", "tmux_version", "claude",
                                              "kelpyard_executable", "stats_path", "hook_event_path", "data_dir",
                                              "hooks_file", "terminal_size", "config", "fake_claude_tmux"}));
  EXPECT_EQ(r.err, "Error: 5 failed, 0 blocked of 13 KelpYard doctor checks\n");
  EXPECT_EQ(v["mode"], "product");
  EXPECT_EQ(v["review_before_sending"], "kelpyard doctor --product --agent claude --json");
  EXPECT_EQ(check(v, "wsl_setup")["code"], "KLPYD_WSL_NOT_REQUIRED");
  EXPECT_EQ(check(v, "tmux_version")["code"], "KLPYD_TMUX_VERSION_UNSUPPORTED");
  EXPECT_EQ(check(v, "claude")["code"], "KLPYD_CLAUDE_MISSING");
  EXPECT_EQ(check(v, "claude")["remediation"][1],
            "Rerun kelpyard doctor --product --agent claude after claude is on PATH.");
  EXPECT_EQ(check(v, "hooks_file")["summary"],
            "Claude Code has all hooks disabled, so KelpYard lifecycle events cannot run.");
  EXPECT_EQ(check(v, "terminal_size")["status"], "fail");
  EXPECT_EQ(check(v, "config")["code"], "KLPYD_CONFIG_INVALID");
  EXPECT_EQ(check(v, "fake_claude_tmux")["ok"], true);

  RunResult text = run_in_sandbox(sb, {kelpyard.string(), "doctor", "--product", "--agent", "claude"});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr("[FIX] tmux version           tmux 3.1 is older than the required 3.2\n"
                                  "       fix: Upgrade tmux to 3.2 or newer, then rerun KelpYard doctor.\n"));
  EXPECT_THAT(text.out, HasSubstr("\nNext\n- Upgrade tmux to 3.2 or newer, then rerun KelpYard doctor.\n"
                                  "- Rerun `kelpyard doctor --product --agent claude`.\n"));
}

// The executable the tests run sits in this project's build folder, whatever
// that folder is called: a product run says to install it.
TEST(DoctorCli, ProductRunFromTheBuildFolderAsksForAnInstall) {
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"doctor", "--product", "--json"});
  EXPECT_EQ(r.status, 1);
  json::Value v = parse(r.out);
  const json::Value& c = check(v, "stable_install_path");
  EXPECT_EQ(c["ok"], false);
  EXPECT_EQ(c["remediation"][0],
            "Install kelpyard into ~/.local/bin or /usr/local/bin (`make install` in the source checkout).");
}

TEST(DoctorCli, MissingToolsBecomeFailingChecks) {
  Sandbox sb;
  sb.write_script("codex", "#!/bin/sh\nexit 0\n");
  sb.env["PATH"] = sb.bin.string();  // no tmux, no shell
  sb.env["KELPYARD_DATA_DIR"] = (sb.root / "gone" / "deeper" / "kelpyard").string();
  sb.env["CXX"] = "clang++-99";

  RunResult r = run_kelpyard(sb, {"doctor", "--e2e", "--json"});
  EXPECT_EQ(r.status, 1);
  json::Value v = parse(r.out);
  EXPECT_EQ(check(v, "tmux")["code"], "KLPYD_TMUX_MISSING");
  EXPECT_EQ(check(v, "tmux")["summary"], "tmux not found (required for kelpyard codex on WSL/Linux)");
  EXPECT_EQ(check(v, "tmux_version")["code"], "KLPYD_TMUX_VERSION_UNKNOWN");
  EXPECT_EQ(check(v, "tmux_version")["summary"], "failed to inspect tmux version");
  EXPECT_EQ(check(v, "codex")["ok"], true);
  // This project's build tools, none of them found; the compiler is the one
  // CXX names.
  EXPECT_EQ(check(v, "make")["code"], "KLPYD_MAKE_MISSING");
  EXPECT_EQ(check(v, "cmake")["code"], "KLPYD_CMAKE_MISSING");
  EXPECT_EQ(check(v, "ninja")["code"], "KLPYD_NINJA_MISSING");
  EXPECT_EQ(check(v, "compiler")["code"], "KLPYD_COMPILER_MISSING");
  EXPECT_EQ(check(v, "compiler")["summary"], "clang++-99 not found (a C++23 compiler builds KelpYard)");
  EXPECT_EQ(check(v, "fake_codex_tmux")["summary"], "Tmux is required for the fake-Codex E2E check.");
  // The data directory's parent and grandparent are missing.
  EXPECT_EQ(check(v, "data_dir")["ok"], false);
  EXPECT_EQ(check(v, "stats_path")["ok"], false);
  EXPECT_EQ(check(v, "stats_path")["remediation"][0],
            "Create the stats directory parent or set KELPYARD_DATA_DIR to a writable path.");
}

// A tmux server that stopped answering fails the fake-agent check instead of
// holding the report for good. `timeout` only bounds the test: a doctor that
// waits on the server is ended by it and fails the status check.
TEST(DoctorCli, AnUnansweringTmuxServerFailsTheFakeAgentCheck) {
  if (!process::command_on_path("tmux")) GTEST_SKIP() << "tmux is needed";
  Sandbox sb;
  PrivateTmux server(sb);
  ASSERT_TRUE(server.started()) << server.start_error();
  const RunResult pid_text = server.tmux({"display-message", "-p", "#{pid}"});
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text.out));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{pid};  // before the server's own cleanup, which needs it answering

  RunResult r = run_in_sandbox(sb, {"timeout", "120", kelpyard_bin().string(), "doctor", "--product", "--e2e", "--json"});
  ASSERT_EQ(r.status, 1) << r.err;
  json::Value v = parse(r.out);
  EXPECT_EQ(check(v, "fake_codex_tmux")["ok"], false);
  EXPECT_EQ(check(v, "fake_codex_tmux")["status"], "fail");
}

}  // namespace
