#include "maintenance/doctor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "support/scratch.h"
#include "base/version.h"

using namespace kelpyard;
using namespace kelpyard::doctor;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(DoctorIds, LabelsBecomeIdsAndCodes) {
  struct Case {
    std::string label, id, code;
  } cases[] = {
      {"tmux version", "tmux_version", "KLPYD_TMUX_VERSION"},
      {"Lichess AI token", "lichess_ai_token", "KLPYD_LICHESS_AI_TOKEN"},
      {"--x--", "x", "KLPYD_X"},
      {"a  b", "a_b", "KLPYD_A_B"},
      {"?!", "", "KLPYD_"},
      {"caf\xC3\xA9 bar", "caf_bar", "KLPYD_CAF_BAR"},
      {"\xC3\xA9\xC3\xA9x", "x", "KLPYD_X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_to_id(c.label), c.id) << c.label;
    EXPECT_EQ(id_to_code(label_to_id(c.label)), c.code) << c.label;
  }
  Check check = Check::make("tmux version", true, "m");
  EXPECT_EQ(check.docs_url, "https://kelpyard.dev/docs/doctor#tmux_version");
  EXPECT_EQ(std::move(check).with_docs("lichess-token").docs_url, "https://kelpyard.dev/docs/doctor#lichess-token");
}

Check failing(std::string label, std::vector<std::string> fixes, std::optional<std::string> blocker = std::nullopt) {
  Check c = Check::make(label, false, label + " broke");
  c.remediation = std::move(fixes);
  c.blocked_by = std::move(blocker);
  return c;
}

TEST(DoctorReport, ChecklistLinesDetailsAndFixes) {
  Check passing = Check::make("platform", true, "fine");
  Check detailed = Check::make("data dir", true, "/home/x/.codex/kelpyard");
  detailed.summary = "parent is available.";
  detailed.remediation = {"never shown"};
  Check long_name = Check::make("a name of twenty-two c", true, "ok");  // exactly 22 characters
  Check blocked1 = failing("first", {"fix one"}, "tmux");
  blocked1.status = CheckStatus::blocked;
  Check blocked2 = failing("second", {"fix two"}, "tmux");
  blocked2.status = CheckStatus::blocked;
  DoctorSummary s = DoctorSummary::from({passing, detailed, long_name, blocked1, blocked2}, false);
  std::string report = text_report(s, cli::AgentArg::Codex);
  EXPECT_EQ(report,
            "KelpYard development check\n"
            "3/5 checks passed (0 failed, 2 blocked)\n\n"
            "Checklist\n"
            "[PASS] platform               fine\n"
            "[PASS] data dir               parent is available.\n"
            "       detail: /home/x/.codex/kelpyard\n"
            "[PASS] a name of twenty-two c ok\n"
            "[BLOCK] first                  first broke\n"
            "       fix: fix one\n"
            "[BLOCK] second                 second broke\n"
            "       fix: same blocker as above\n"
            "\nNext\n"
            "- Complete the first blocker fix above.\n"
            "- Rerun `kelpyard doctor`.\n"
            "\nSupport-safe output: kelpyard doctor --product --json\n");
}

TEST(DoctorReport, NextStepsFollowModeAgentAndFirstFailure) {
  Check ok = Check::make("platform", true, "fine");
  {
    auto s = DoctorSummary::from({ok}, false);
    EXPECT_THAT(text_report(s, cli::AgentArg::Codex),
                HasSubstr("- Run `make run` to build and play a standalone local drill.\n"
                          "- Run `make install` to put kelpyard on your PATH, then `kelpyard doctor --product`.\n"));
  }
  {
    auto s = DoctorSummary::from({ok}, true);
    std::string r = text_report(s, cli::AgentArg::Claude);
    EXPECT_THAT(r, HasSubstr("KelpYard setup check\n"));
    EXPECT_THAT(r, HasSubstr("- Run `kelpyard pane` to play a standalone local drill.\n"
                             "- Run `kelpyard claude` to start the Claude Code sidecar.\n"));
  }
  {
    Check claude = failing("claude", {});
    auto s = DoctorSummary::from({ok, claude, failing("later", {"later fix"})}, true);
    std::string r = text_report(s, cli::AgentArg::Claude);
    EXPECT_THAT(r, HasSubstr("- Fix claude.\n- Rerun `kelpyard doctor --product --agent claude`.\n"));
    EXPECT_THAT(r, HasSubstr("Support-safe output: kelpyard doctor --product --agent claude --json\n"));
  }
}

TEST(DoctorJson, SummaryAndCheckObjects) {
  Check ok = Check::make("data dir", true, "/home/secret/path");
  ok.summary = "parent is available.";
  ok.remediation = {"not for passing checks"};
  Check bad = failing("kiln", {"install it"});
  auto s = DoctorSummary::from({ok, bad}, false);
  std::string text = s.json();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_THAT(text, Not(HasSubstr("/home/secret/path")));
  json::Value v = parse(text);
  EXPECT_EQ(v["mode"], "development");
  EXPECT_EQ(v["status"], "fail");
  EXPECT_EQ(v["passed"], 1);
  EXPECT_EQ(v["failed"], 1);
  EXPECT_EQ(v["blocked"], 0);
  EXPECT_EQ(v["total"], 2);
  EXPECT_EQ(v["schema_version"], 1);
  EXPECT_EQ(v["kelpyard_version"], kelpyard::kVersion);
  EXPECT_EQ(v["review_before_sending"], "kelpyard doctor --product --json");
  EXPECT_EQ(v["checks"][0]["remediation"], json::Value::array());
  EXPECT_EQ(v["checks"][0]["message"], "parent is available.");
  EXPECT_EQ(v["checks"][0]["severity"], "info");
  EXPECT_EQ(v["checks"][0]["blocked_by"], nullptr);
  EXPECT_EQ(v["checks"][1]["remediation"], json::Value({"install it"}));
  EXPECT_EQ(v["checks"][1]["severity"], "error");
  EXPECT_EQ(v["checks"][1]["ok"], false);
  // Keys come out sorted.
  EXPECT_TRUE(text.starts_with("{\"blocked\":0,\"checks\":[{\"blocked_by\":null,\"code\":"));
}

TEST(DoctorToolchain, CmakeAndCompilerChecks) {
  struct CmakeCase {
    std::optional<std::string> output;
    bool ok;
    std::string code, summary;
  } cmake_cases[] = {
      {std::nullopt, false, "KLPYD_CMAKE_MISSING", "cmake not found (configures the build)"},
      {"cmake version 3.18.4\n", false, "KLPYD_CMAKE_UNSUPPORTED", "cmake 3.18 is older than the required 3.25"},
      {"garbled\n", false, "KLPYD_CMAKE_UNSUPPORTED", "cmake of unknown version is older than the required 3.25"},
      {"cmake version 3.25.1\n\nCMake suite maintained\n", true, "KLPYD_CMAKE", "cmake found (3.25, configures the build)"},
      {"cmake version 4.0.0\n", true, "KLPYD_CMAKE", "cmake found (4.0, configures the build)"},
  };
  for (const auto& c : cmake_cases) {
    Check check = cmake_check_from(c.output);
    EXPECT_EQ(check.ok(), c.ok) << c.summary;
    EXPECT_EQ(check.code, c.code);
    EXPECT_EQ(check.summary, c.summary);
    EXPECT_EQ(check.remediation.empty(), c.ok);
  }
  struct CompilerCase {
    bool found, builds, ok;
    std::string code, summary;
  } compiler_cases[] = {
      {false, false, false, "KLPYD_COMPILER_MISSING", "g++-9 not found (a C++23 compiler builds KelpYard)"},
      {true, false, false, "KLPYD_COMPILER_UNSUPPORTED", "g++-9 does not build C++23 (std::expected)"},
      {true, true, true, "KLPYD_COMPILER", "g++-9 builds C++23"},
  };
  for (const auto& c : compiler_cases) {
    Check check = compiler_check_from("g++-9", c.found, c.builds);
    EXPECT_EQ(check.ok(), c.ok) << c.summary;
    EXPECT_EQ(check.code, c.code);
    EXPECT_EQ(check.summary, c.summary);
    if (!c.ok) {
      EXPECT_THAT(check.remediation.back(), HasSubstr("scripts/install-deps"));
    }
  }
}

TEST(DoctorTmuxVersion, MinimumIsThreeTwo) {
  Check old = tmux_version_check_from(std::pair<uint32_t, uint32_t>{3, 1});
  EXPECT_FALSE(old.ok());
  EXPECT_EQ(old.message, "tmux 3.1 is older than the required 3.2");
  EXPECT_EQ(old.code, "KLPYD_TMUX_VERSION_UNSUPPORTED");
  EXPECT_EQ(old.evidence, json::Value({{"major", 3}, {"minor", 1}, {"minimum", "3.2"}}));
  for (auto v : {std::pair<uint32_t, uint32_t>{3, 2}, {4, 0}}) {
    Check c = tmux_version_check_from(v);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.code, "KLPYD_TMUX_VERSION");
  }
  Result<std::pair<uint32_t, uint32_t>> unknown =
      std::unexpected(Error("root cause").context("failed to inspect tmux version"));
  Check u = tmux_version_check_from(unknown);
  EXPECT_EQ(u.message, "failed to inspect tmux version");
  EXPECT_EQ(u.code, "KLPYD_TMUX_VERSION_UNKNOWN");
  EXPECT_TRUE(u.evidence.is_null());
}

TEST(DoctorPaths, ClassificationAndParents) {
  ScopedEnv home("HOME", "/Users/Al");
  EXPECT_TRUE(is_dev_executable_path("C:\\Users\\X\\Target\\Release\\k"));
  EXPECT_EQ(path_privacy_kind("/users/alice/bin/kelpyard"), "home");  // a plain text prefix
  EXPECT_EQ(path_privacy_kind("/opt/kelpyard/debug/kelpyard"), "dev_build");
  EXPECT_EQ(path_privacy_kind((std::filesystem::temp_directory_path() / "k").string()), "dev_build");
  EXPECT_EQ(path_privacy_kind("/opt/bin/kelpyard"), "other");
  EXPECT_EQ(normalized_path("/A/\xC3\x89T\xC3\x89"), "/a/\xC3\xA9t\xC3\xA9");
  {
    ScopedEnv empty_home("HOME", "");
    EXPECT_EQ(path_privacy_kind("/opt/bin/kelpyard"), "home");
  }
  TempDir t;
  EXPECT_TRUE(parent_writable(t.path / "data"));               // parent exists
  EXPECT_TRUE(parent_writable(t.path / "missing" / "data"));   // grandparent exists
  EXPECT_FALSE(parent_writable(t.path / "a" / "b" / "data"));  // neither exists
  EXPECT_FALSE(parent_writable("/"));
  // A regular file where a folder should be holds nothing.
  std::filesystem::path file = t.path / "file";
  { std::ofstream(file) << "x"; }
  EXPECT_FALSE(parent_writable(file / "stats.jsonl"));            // parent is a file
  EXPECT_FALSE(parent_writable(file / "missing" / "stats.jsonl"));  // grandparent is a file
  json::Value e = path_evidence(t.path / "data");
  EXPECT_EQ(e["path_exists"], false);
  EXPECT_EQ(e["parent_writable"], true);
}

TEST(DoctorHooks, SettingsFileOutcomes) {
  auto codex_handler = [](std::string event) {
    return json::Value{{"type", "command"}, {"command", "'/opt/bin/kelpyard' hook-event --event " + event}};
  };
  auto codex_doc = [&](std::vector<std::string> events) {
    json::Value hooks = json::Value::object();
    for (const auto& e : events) hooks[e] = json::Value::array({{{"hooks", json::Value::array({codex_handler(e)})}}});
    return json::dump_compact(json::Value{{"hooks", hooks}});
  };
  const std::vector<std::string> codex_all = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest",
                                              "Stop"};
  auto claude_doc = [](bool with_args) {
    json::Value hooks = json::Value::object();
    for (std::string e : {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest",
                          "PermissionDenied", "Stop", "StopFailure", "SessionEnd"}) {
      json::Value h{{"type", "command"}, {"command", "/opt/bin/kelpyard"}};
      if (with_args) h["args"] = json::Value({"hook-event", "--agent", "claude", "--event", e});
      hooks[e] = json::Value::array({{{"hooks", json::Value::array({h})}}});
    }
    return json::dump_compact(json::Value{{"hooks", hooks}});
  };
  std::string lower_stop = codex_doc(codex_all);
  lower_stop.replace(lower_stop.find("--event Stop"), 12, "--event stop");
  std::string no_permission = codex_doc({"UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop"});
  struct Case {
    std::string name;
    std::string text;
    cli::AgentArg agent;
    HooksOutcome want;
  } cases[] = {
      {"codex ready", codex_doc(codex_all), cli::AgentArg::Codex, HooksOutcome::ready},
      {"codex with byte-order mark", "\xEF\xBB\xBF" + codex_doc(codex_all), cli::AgentArg::Codex, HooksOutcome::ready},
      {"codex without PermissionRequest", no_permission, cli::AgentArg::Codex, HooksOutcome::missing},
      {"event name is case-sensitive", lower_stop, cli::AgentArg::Codex, HooksOutcome::missing},
      {"codex hooks do not serve claude", codex_doc(codex_all), cli::AgentArg::Claude, HooksOutcome::missing},
      {"claude ready", claude_doc(true), cli::AgentArg::Claude, HooksOutcome::ready},
      {"claude handlers need args", claude_doc(false), cli::AgentArg::Claude, HooksOutcome::missing},
      {"disabled wins", R"({"disableAllHooks": true})", cli::AgentArg::Codex, HooksOutcome::disabled},
      {"disabled as text is ignored", R"({"disableAllHooks": "true", "hooks": {}})", cli::AgentArg::Codex,
       HooksOutcome::missing},
      {"hooks not an object", R"({"hooks": []})", cli::AgentArg::Codex, HooksOutcome::missing},
      {"empty file", "", cli::AgentArg::Codex, HooksOutcome::parse_failed},
      {"foreign hooks only",
       R"({"hooks":{"Stop":[{"hooks":[{"command":"notify-send done --event Stop"}]}]}})", cli::AgentArg::Codex,
       HooksOutcome::missing},
  };
  for (const auto& c : cases) EXPECT_EQ(hooks_file_outcome(c.text, c.agent), c.want) << c.name;
}

TEST(DoctorTerminal, SizesAndInteractivity) {
  using Size = std::pair<uint16_t, uint16_t>;
  struct Case {
    Size size;
    bool tty;
    bool product;
    bool ok;
    std::string message;
  } cases[] = {
      {{80, 22}, true, true, true, "80x22; supported compact layout, 80x30 recommended for full-height drills"},
      {{79, 40}, false, true, false, "79x40; need at least 80x22, 80x30 recommended"},
      {{120, 30}, false, false, true, "120x30; roomy layout"},
      {{0, 0}, false, false, true, "not checked in this non-interactive shell; run `kelpyard doctor --product` "
                                   "inside the terminal where you will use tmux"},
      {{0, 0}, false, true, false, "not checked in this non-interactive shell; run `kelpyard doctor --product` "
                                   "inside the terminal where you will use tmux"},
  };
  for (const auto& c : cases) {
    Check check = terminal_size_check_from({c.size, c.tty}, c.product);
    EXPECT_EQ(check.ok(), c.ok) << c.message;
    EXPECT_EQ(check.message, c.message);
  }
  Check interactive = terminal_size_check_from({Size{79, 40}, false}, false);
  EXPECT_EQ(interactive.summary, "Terminal size was checked.");
  EXPECT_EQ(interactive.evidence["minimum_rows"], 22);
  EXPECT_EQ(interactive.remediation,
            std::vector<std::string>{"Resize the terminal to at least 80x22 rows, with 80x30 recommended."});
  Check failed = terminal_size_check_from({std::unexpected(Error("no terminal")), false}, false);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.message, "no terminal");
}

TEST(DoctorConfig, LichessTokenSourcesAndInvalidConfig) {
  TempDir dir;
  ScopedEnv data("KELPYARD_DATA_DIR", dir.path.string());
  ScopedEnv override_env("KELPYARD_LICHESS_TOKEN_ENV", "   ");
  ScopedEnv token("LICHESS_TOKEN", std::nullopt);
  ScopedEnv mine("MY_LICHESS", "lip_secretvalue");

  Check absent = config_or_lichess_check();
  EXPECT_TRUE(absent.ok());
  EXPECT_EQ(absent.code, "KLPYD_LICHESS_TOKEN_OPTIONAL");
  EXPECT_EQ(absent.evidence["token_env_source"], "default");
  EXPECT_EQ(absent.evidence["token_present"], false);
  EXPECT_EQ(absent.docs_url, "https://kelpyard.dev/docs/doctor#lichess-token");

  std::ofstream(dir.path / "config.toml") << "lichess_token_env = \"MY_LICHESS\"\n";
  Check configured = config_or_lichess_check();
  EXPECT_EQ(configured.code, "KLPYD_LICHESS_TOKEN_READY");
  EXPECT_EQ(configured.evidence["token_env_source"], "config");
  EXPECT_EQ(configured.evidence["uses_default_token_env"], false);
  EXPECT_EQ(configured.message,
            "configured Lichess token env is set; value redacted; token must include board:play scope");
  EXPECT_THAT(json::dump_compact(configured.evidence), Not(HasSubstr("lip_secretvalue")));

  std::ofstream(dir.path / "config.toml") << "this is not a setting\n";
  Check invalid = config_or_lichess_check();
  EXPECT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.id, "config");
  EXPECT_EQ(invalid.code, "KLPYD_CONFIG_INVALID");
  EXPECT_EQ(invalid.summary, "KelpYard config is invalid.");
  EXPECT_THAT(invalid.message, ::testing::StartsWith("KelpYard config could not be read: "));
  EXPECT_EQ(invalid.docs_url, "https://kelpyard.dev/docs/doctor#data_dir");
}

}  // namespace
