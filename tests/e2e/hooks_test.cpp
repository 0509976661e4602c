// `kelpyard init`, `kelpyard hooks` and `kelpyard hook-event` run as a user would.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using namespace kelpyard::testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

size_t count_entries(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// A copy of the executable at a chosen place, run by its path.
fs::path copy_binary(const fs::path& dest) {
  fs::create_directories(dest.parent_path());
  fs::copy_file(kelpyard_bin(), dest, fs::copy_options::overwrite_existing);
  return dest;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(InitCommand, CodexDryRunWritesNothing) {
  Sandbox sb;
  auto r = run_kelpyard(sb, {"init", "codex", "--dry-run", "--allow-dev-path"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string tail = "Dry run only. No hooks were written.\n";
  ASSERT_THAT(r.out, EndsWith("}\n" + tail));
  const std::string preview = r.out.substr(0, r.out.size() - tail.size());
  EXPECT_EQ(parse(preview)["hooks"].size(), 5u);
  EXPECT_EQ(count_entries(sb.codex_home), 0u);
  EXPECT_FALSE(fs::exists(sb.data_dir / "config.toml"));
  // What the dry run showed is what the write writes, byte for byte.
  r = run_kelpyard(sb, {"init", "codex", "--allow-dev-path"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(sb.codex_home / "hooks.json"), preview);
}

TEST(InitCommand, ClaudeKeepsSettingsAndDisabledFlag) {
  Sandbox sb;
  fs::path file = sb.claude_dir / "settings.json";
  write(file, R"js({"disableAllHooks": true, "model": "opus", "permissions": {"allow": ["Bash(ls)"]}})js");
  auto r = run_kelpyard(sb, {"init", "claude", "--allow-dev-path"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0],
            "Warning: disableAllHooks is true. KelpYard preserved that preference, so Claude Code hooks will not run "
            "until you re-enable hooks.");
  EXPECT_THAT(lines[1], StartsWith("Backed up Claude Code settings to " + (sb.claude_dir / "kelpyard" / "backups").string()));
  EXPECT_EQ(lines[2], "Installed KelpYard Claude Code hooks into " + file.string());
  EXPECT_EQ(lines[3], "Next: start Claude Code and run /hooks to review the hook definitions.");
  // The agent becomes the saved default; other saved preferences stay.
  EXPECT_THAT(read(sb.data_dir / "config.toml"), HasSubstr("default_agent = \"claude\""));

  json::Value doc = parse(read(file));
  EXPECT_EQ(doc["disableAllHooks"], true);
  EXPECT_EQ(doc["model"], "opus");
  EXPECT_EQ(doc["permissions"], parse(R"js({"allow": ["Bash(ls)"]})js"));
  EXPECT_EQ(doc["hooks"].size(), 9u);
  EXPECT_EQ(doc["hooks"]["SessionEnd"][0]["hooks"][0]["command"], kelpyard_bin().string());
}

TEST(InitCommand, ReinstallKeepsOneGroupPerEvent) {
  Sandbox sb;
  fs::path file = sb.codex_home / "hooks.json";
  write(file, R"({"hooks": {"Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "say done"}]}]}})");
  for (int run = 1; run <= 2; ++run) {
    auto r = run_kelpyard(sb, {"init", "codex", "--allow-dev-path"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Backed up hooks to "));
    EXPECT_THAT(r.out, HasSubstr("Installed KelpYard Codex hooks into " + file.string() + "\n"));
    EXPECT_THAT(r.out, EndsWith("Next: start Codex and run /hooks to review and trust the new hook definitions.\n"));
    EXPECT_EQ(count_entries(sb.codex_home / "kelpyard" / "backups"), size_t(run));
  }
  json::Value doc = parse(read(file));
  for (const auto& [event, groups] : doc["hooks"].items()) {
    size_t ours = 0;
    for (const auto& g : groups)
      ours += g["hooks"][0]["command"].get<std::string>().find("hook-event") != std::string::npos;
    EXPECT_EQ(ours, 1u) << event;
  }
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
}

TEST(InitCommand, BrokenConfigFailsAfterInstalling) {
  Sandbox sb;
  write(sb.data_dir / "config.toml", "this is not a setting\n");
  auto r = run_kelpyard(sb, {"init", "codex", "--allow-dev-path"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Installed KelpYard Codex hooks into "));
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_EQ(parse(read(sb.codex_home / "hooks.json"))["hooks"].size(), 5u);  // the hooks stay
  EXPECT_EQ(read(sb.data_dir / "config.toml"), "this is not a setting\n");
}

TEST(InitCommand, RefusesDevelopmentExecutables) {
  Sandbox sb;
  fs::path dev = copy_binary(sb.root / "src" / "target" / "debug" / "kelpyard");
  auto r = run_in_sandbox(sb, {dev.string(), "init", "codex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: refusing to install hooks pointing at development executable " + dev.string() +
                       " (inside a target/debug build folder). Install KelpYard first (`make install` in the source "
                       "checkout), or run `kelpyard init codex --allow-dev-path` for local testing.\n");
  EXPECT_EQ(count_entries(sb.codex_home), 0u);

  r = run_in_sandbox(sb, {dev.string(), "init", "codex", "--allow-dev-path"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value doc = parse(read(sb.codex_home / "hooks.json"));
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], "'" + dev.string() + "' hook-event --event Stop");
}

TEST(InitCommand, Uninstall) {
  Sandbox sb;
  fs::path file = sb.codex_home / "hooks.json";
  auto r = run_kelpyard(sb, {"init", "codex", "--uninstall"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No Codex settings file exists at " + file.string() + "\n");
  EXPECT_FALSE(fs::exists(file));

  ASSERT_EQ(run_kelpyard(sb, {"init", "codex", "--allow-dev-path"}).status, 0);
  std::string installed = read(file);
  r = run_kelpyard(sb, {"init", "codex", "--uninstall", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dry run: would remove 5 KelpYard-managed hook handler(s) from " + file.string() +
                       ".\nDry run only. No Codex settings were written.\n");
  EXPECT_EQ(read(file), installed);

  r = run_kelpyard(sb, {"init", "codex", "--uninstall"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Backed up Codex settings to "));
  EXPECT_THAT(r.out, EndsWith("Removed KelpYard hooks from " + file.string() + "\n"));
  EXPECT_EQ(read(file), "{\n  \"hooks\": {}\n}\n");
}

TEST(InitCommand, BadSettingsFileIsUntouched) {
  Sandbox sb;
  fs::path file = sb.codex_home / "hooks.json";
  write(file, "{\"hooks\": {\"Stop\": [],}}");
  auto r = run_kelpyard(sb, {"init", "codex", "--allow-dev-path"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to parse " + file.string() + "\n\nCaused by:\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read(file), "{\"hooks\": {\"Stop\": [],}}");
  EXPECT_FALSE(fs::exists(sb.codex_home / "kelpyard"));
}

// The settings are text: an executable whose path is not UTF-8 could only be
// named with replacement characters, a path to nothing, so no hook would run.
// Installing is refused, a dry run too, and no settings are written.
TEST(InitCommand, RefusesAnExecutablePathThatIsNotUtf8) {
  Sandbox sb;
  const fs::path exe = copy_binary(sb.root / "J\xf6rg" / "kelpyard");
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "codex", "--allow-dev-path"},
                                        {"init", "claude", "--allow-dev-path", "--dry-run"},
                                        {"hooks", "install", "--user", "--allow-dev-path"}}) {
    args.insert(args.begin(), exe.string());
    auto r = run_in_sandbox(sb, args);
    EXPECT_EQ(r.status, 1) << args[1] << " " << args[2];
    EXPECT_THAT(r.err, StartsWith("Error: the path of the KelpYard executable, " + (sb.root / "J\uFFFDrg").string() +
                                  "/kelpyard, is not valid UTF-8"));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(count_entries(sb.codex_home), 0u);
  EXPECT_EQ(count_entries(sb.claude_dir), 0u);
  EXPECT_FALSE(fs::exists(sb.data_dir / "config.toml"));
}

TEST(InitCommand, EmptyCodexHomeIsRefused) {
  Sandbox sb;
  sb.env["CODEX_HOME"] = "";
  fs::path work = sb.root / "work";
  fs::create_directories(work);
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "codex", "--allow-dev-path"},
                                        {"init", "codex", "--uninstall"},
                                        {"hooks", "install", "--user", "--allow-dev-path"},
                                        {"hooks", "uninstall", "--user"}}) {
    auto r = run_kelpyard(sb, args, std::nullopt, work);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Error: the Codex settings directory is empty; set CODEX_HOME to a directory or unset it\n");
  }
  EXPECT_EQ(count_entries(work), 0u);
}

TEST(HooksCommand, TextInstructions) {
  Sandbox sb;
  auto r = run_kelpyard(sb, {"hooks"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string q = "'" + kelpyard_bin().string() + "'";
  EXPECT_EQ(r.out,
            "KelpYard Codex hook integration\n"
            "1. Prefer `kelpyard init codex --dry-run`, then `kelpyard init codex` to install hooks.\n"
            "2. Start Codex and review/trust the hook definitions with /hooks when prompted.\n"
            "3. Run `kelpyard codex`; the sidecar pane will show the latest hook event.\n"
            "\n"
            "Hook event file: " + (sb.data_dir / "codex-events.tsv").string() + "\n"
            "Hook commands:\n" +
                q + " hook-event --event UserPromptSubmit\n" + q + " hook-event --event PreToolUse\n" + q +
                " hook-event --event PostToolUse\n" + q + " hook-event --event PermissionRequest\n" + q +
                " hook-event --event Stop\n");

  sb.env["KELPYARD_EVENT_FILE"] = "/somewhere/events.tsv";
  r = run_kelpyard(sb, {"hooks"});
  EXPECT_THAT(r.out, HasSubstr("\nHook event file: /somewhere/events.tsv\n"));
}

TEST(HooksCommand, JsonSnippetWithAwkwardPath) {
  Sandbox sb;
  fs::path exe = copy_binary(sb.root / "o'neil tools" / "kelpyard");
  auto r = run_in_sandbox(sb, {exe.string(), "hooks", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value doc = parse(r.out);
  std::string quoted = "'" + (sb.root / "o").string() + "'\\''neil tools/kelpyard'";
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], quoted + " hook-event --event Stop");
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["hooks"][0]["statusMessage"], "KelpYard noticed Codex is using a tool");
  EXPECT_THAT(r.out, StartsWith("{\n  \"hooks\": {\n    \"UserPromptSubmit\": [{\"matcher\": \"*\", "));
  EXPECT_EQ(lines_of(r.out).size(), 9u);
}

TEST(HooksCommand, InstallAndUninstallForTheUser) {
  Sandbox sb;
  fs::path file = sb.codex_home / "hooks.json";

  auto r = run_kelpyard(sb, {"hooks", "install"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: only --user hook install is supported\n");
  r = run_kelpyard(sb, {"hooks", "uninstall"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: only --user hook uninstall is supported\n");

  r = run_kelpyard(sb, {"hooks", "install", "--user", "--dry-run", "--allow-dev-path"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, EndsWith("}\nPrepared KelpYard hooks (dry run)\n"));
  EXPECT_FALSE(fs::exists(file));

  write(file, "{}");
  r = run_kelpyard(sb, {"hooks", "install", "--user", "--allow-dev-path"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_THAT(lines[0], StartsWith("Backed up hooks to "));
  EXPECT_EQ(lines[1], "Installed KelpYard hooks into Codex");
  EXPECT_FALSE(fs::exists(sb.data_dir / "config.toml"));  // no saved default agent

  r = run_kelpyard(sb, {"hooks", "uninstall", "--user", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dry run: would remove 5 KelpYard-managed hook handler(s) from " + file.string() + ".\n");

  r = run_kelpyard(sb, {"hooks", "uninstall", "--user"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed KelpYard hooks from " + file.string() + "\n");
  EXPECT_EQ(read(file), "{\n  \"hooks\": {}\n}\n");

  fs::remove(file);
  r = run_kelpyard(sb, {"hooks", "uninstall", "--user"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(file), "{\n  \"hooks\": {}\n}\n");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(HookEventCommand, RecordsAcceptedEventsSilently) {
  Sandbox sb;
  fs::remove_all(sb.data_dir);
  auto r = run_kelpyard(sb, {"hook-event", "--event", "SessionEnd"});  // Claude Code only
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(sb.data_dir));

  // Claude Code passes the event's JSON on stdin; it is read and dropped.
  std::string payload = "{\"session_id\": \"x\", \"padding\": \"" + std::string(200000, 'p') + "\"}";
  r = run_kelpyard(sb, {"hook-event", "--agent", "claude", "--event", " SessionEnd\n"}, payload);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mode_of(sb.data_dir), 0700u);
  std::string text = read(sb.data_dir / "claude-events.tsv");
  EXPECT_THAT(text, EndsWith("\tSessionEnd\n"));
  EXPECT_EQ(lines_of(text).size(), 1u);

  // With the directory in place the event is recorded before main; the
  // payload is still read whole and the line written once.
  r = run_kelpyard(sb, {"hook-event", "--agent", "claude", "--event", "Stop"}, payload);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  text = read(sb.data_dir / "claude-events.tsv");
  EXPECT_THAT(text, EndsWith("\tStop\n"));
  EXPECT_EQ(lines_of(text).size(), 2u);

  // A path too long for the early recorder's buffer, existing or not, is
  // recorded once by main.
  fs::path deep = sb.data_dir / "events";
  for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  sb.env["KELPYARD_EVENT_FILE"] = (deep / "codex.tsv").string();
  for (int round = 1; round <= 2; ++round) {
    r = run_kelpyard(sb, {"hook-event", "--event", "Stop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(lines_of(read(deep / "codex.tsv")).size(), static_cast<size_t>(round));
  }
  EXPECT_EQ(mode_of(deep), 0700u);

  // An event file that can't be opened: still success, still silent.
  sb.env["KELPYARD_EVENT_FILE"] = sb.data_dir.string();
  r = run_kelpyard(sb, {"hook-event", "--event", "Stop"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// The agent waits for its hook, so whatever it leaves on the hook's standard
// input must not hold it: a pipe whose writer never closes it, or an endless
// device. The hook still records the event, silently, and ends.
TEST(HookEventCommand, StandardInputThatNeverEndsDoesNotHoldTheHook) {
  struct Case {
    std::string label;
    std::string redirect;  // shell text that sets up the hook's standard input
  };
  const std::vector<Case> cases = {
      // Opened read-write, the FIFO keeps a writer (the hook's own descriptor)
      // for as long as the hook runs; the payload waits in its buffer.
      {"open pipe", "mkfifo \"$1/in\" && exec 3<>\"$1/in\" && printf '{\"session_id\": \"x\"}' >&3 && exec <&3"},
      {"endless device", "exec </dev/zero"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const std::string script = c.redirect + " && exec \"$0\" hook-event --agent claude --event Stop";
    auto r = run_in_sandbox(sb, {"sh", "-c", script, kelpyard_bin().string(), sb.root.string()});
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.label;
    EXPECT_THAT(read(sb.data_dir / "claude-events.tsv"), EndsWith("\tStop\n")) << c.label;
  }
}

// Claude Code hands the hook its payload over a socket and may keep its end
// open: the hook reads the payload whole, so the agent's write never breaks,
// and ends without waiting for the end of input.
TEST(HookEventCommand, ReadsAPayloadOnASocketWholeAndEndsWithoutItsEnd) {
  Sandbox sb;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  files::Fd agent_end(sv[0]);
  files::Fd hook_end(sv[1]);
  // The sandbox's environment through env(1), the command line built before
  // the fork: the child only moves a descriptor and runs the program.
  std::vector<std::string> args = {"env"};
  for (const auto& name : sb.removals()) args.insert(args.end(), {"-u", name});
  for (const auto& [name, value] : sb.overrides()) args.push_back(name + "=" + value);
  args.insert(args.end(), {kelpyard_bin().string(), "hook-event", "--agent", "claude", "--event", "Stop"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(sv[1], STDIN_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  hook_end.reset();
  // More than a socket's buffer holds, so only a reader lets it all through.
  const std::string payload = "{\"padding\": \"" + std::string(4 << 20, 'p') + "\"}";
  size_t sent = 0;
  while (sent < payload.size()) {
    const ssize_t n = ::write(agent_end.get(), payload.data() + sent, payload.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(sent, payload.size()) << "the hook stopped reading: " << std::strerror(errno);
  // The agent's end stays open; the hook must end all the same.
  int status = -1;
  const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the hook waited for the end of its input";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(read(sb.data_dir / "claude-events.tsv"), EndsWith("\tStop\n"));
}

// Whatever sits at the event file's place, the hook ends at once, silently and
// with success: a FIFO whose buffer is full (its reader reads nothing), a
// directory, a device that is always full.
TEST(HookEventCommand, AnEventFileThatCannotTakeTheLineDoesNotHoldTheHook) {
  Sandbox sb;
  const fs::path fifo = sb.root / "events.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // This process is the FIFO's reader that never reads; fill its buffer.
  files::Fd held(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  const std::string block(4096, 'x');
  while (::write(held.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  const fs::path dir = sb.root / "events.dir";
  fs::create_directories(dir);
  for (const fs::path& place : {fifo, dir, fs::path("/dev/full")}) {
    sb.env["KELPYARD_EVENT_FILE"] = place.string();
    auto r = run_kelpyard(sb, {"hook-event", "--event", "Stop"});
    EXPECT_EQ(r.status, 0) << place << r.err;
    EXPECT_EQ(r.out + r.err, "") << place;
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

// The hooks' own command lines are recorded before the command tree is
// built; every other spelling goes through the parser. Both roads must agree.
TEST(HookEventCommand, EverySpellingRecordsAsTheParserWould) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string file;  // where the line lands, "" for nowhere
  };
  const std::vector<Case> cases = {
      {{"hook-event", "--event", "Stop"}, 0, "codex-events.tsv"},
      {{"hook-event", "--agent", "claude", "--event", "Stop"}, 0, "claude-events.tsv"},
      {{"hook-event", "--event", "Stop", "--agent", "claude"}, 0, "claude-events.tsv"},
      {{"hook-event", "--agent=claude", "--event=Stop"}, 0, "claude-events.tsv"},
      {{"hook-event", "--agent", "CLAUDE", "--event", "Stop"}, 2, ""},
      {{"hook-event", "--event", "Stop", "--event", "Stop"}, 2, ""},
      {{"hook-event", "Stop"}, 2, ""},
      {{"hook-event", "--event"}, 2, ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    auto r = run_kelpyard(sb, c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << label << r.err;
    if (c.file.empty()) {
      EXPECT_FALSE(fs::exists(sb.data_dir / "codex-events.tsv")) << label;
      EXPECT_FALSE(fs::exists(sb.data_dir / "claude-events.tsv")) << label;
      EXPECT_THAT(r.err, HasSubstr("Usage: ")) << label;
    } else {
      EXPECT_THAT(read(sb.data_dir / c.file), EndsWith("\tStop\n")) << label;
      EXPECT_EQ(r.out + r.err, "") << label;
    }
  }
}

TEST(HookEventCommand, ManyProcessesAtOnce) {
  Sandbox sb;
  fs::path file = sb.data_dir / "events" / "codex-shared.tsv";
  sb.env["KELPYARD_EVENT_FILE"] = file.string();
  const std::vector<std::string> events = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest",
                                           "Stop"};
  constexpr int kProcs = 48;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kProcs; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      return run_kelpyard(sb, {"hook-event", "--event", events[i % events.size()]});
    }));
  for (auto& f : runs) EXPECT_EQ(f.get().status, 0);
  auto lines = lines_of(read(file));
  ASSERT_EQ(lines.size(), size_t(kProcs));
  std::multiset<std::string> seen;
  for (const auto& line : lines) {
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, tab).find_first_not_of("0123456789"), std::string::npos) << line;
    seen.insert(line.substr(tab + 1));
  }
  std::multiset<std::string> sent;
  for (int i = 0; i < kProcs; ++i) sent.insert(events[i % events.size()]);
  EXPECT_EQ(seen, sent);
}

// Hooks racing the append that rotates a full event file: every one of their
// lines is kept, whole, and the file comes back under its bound.
TEST(HookEventCommand, RacingTheRotationLosesNothing) {
  Sandbox sb;
  fs::path file = sb.data_dir / "events" / "codex-shared.tsv";
  sb.env["KELPYARD_EVENT_FILE"] = file.string();
  // Full to just under the bound, in lines no hook writes.
  const std::string old_line = "1\tOld" + std::string(58, '.') + "\n";
  {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (uint64_t size = 0; size + old_line.size() < (uint64_t{1} << 20); size += old_line.size()) out << old_line;
  }
  const uint64_t full = fs::file_size(file);
  constexpr int kProcs = 32;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kProcs; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return run_kelpyard(sb, {"hook-event", "--event", "Stop"}); }));
  for (auto& f : runs) EXPECT_EQ(f.get().status, 0);
  const std::string text = read(file);
  EXPECT_LT(text.size(), full / 4);
  auto lines = lines_of(text);
  size_t stops = 0, old = 0;
  for (const auto& line : lines) {
    if (line.ends_with("\tStop")) {
      ++stops;
    } else if (line + "\n" == old_line) {
      ++old;
    } else {
      ADD_FAILURE() << "a torn or foreign line: " << line;
    }
  }
  EXPECT_EQ(stops, size_t(kProcs));
  EXPECT_GT(old, 0u);
  // The hooks' lines are the newest.
  for (size_t i = lines.size() - kProcs; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with("\tStop")) << i;
}
