/*
 * Checks the code that opens a chess game in its own tmux window, follows its outcome and gives
 * focus back to the window it came from. Text helpers are called with plain values, while most
 * poll and launch tests pass in the caller of a scripted tmux and then compare the recorded
 * argument lists, order included. The wrapper and scope tests run against a private tmux server,
 * because their results are window options and the current window. A correlation id ties the steps
 * together: the launch writes it on both windows, the wrapper writes it beside the outcome, and
 * polling and clearing compare it with the id in the handle. Script rules must be in place before
 * the call they are meant to answer.
 */
#include "tmux/chess_window.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/process.h"
#include "hooks/event_file.h"
#include "support/launcher_env.h"
#include "support/scratch.h"

namespace kelpyard::tmux {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmux;
using testing::ProcessEnv;
using testing::Sandbox;
using testing::ScopedEnv;
using testing::TempDir;
using testing::tmux_out;
using testing::wait_until;

// A tmux that answers from a script: the last rule whose leading arguments
// match wins; anything else succeeds with no output.
struct ScriptedTmux {
  // The prefix is compared with the start of the argument list, so {"display-message", "-p", "-t",
  // "@7"} matches whatever format follows it. With `unstartable` set, `out` is ignored and the
  // call gives a failed Result, as when the tmux program cannot be run at all.
  struct Rule {
    std::vector<std::string> prefix;
    TmuxCallOutput out;
    bool unstartable = false;
  };
  std::vector<Rule> rules;
  // Calls are stored in order of arrival, including those that fail or match no rule, so a test
  // can check order and also that a command was not sent.
  std::vector<std::vector<std::string>> calls;

  // A non-zero status still gives a successful Result: tmux ran and refused. The code under test
  // has to tell this apart from an unstartable tmux.
  void on(std::vector<std::string> prefix, std::string out, int status = 0) {
    rules.push_back({std::move(prefix), TmuxCallOutput{status, std::move(out), {}}, false});
  }
  void unstartable(std::vector<std::string> prefix) { rules.push_back({std::move(prefix), {}, true}); }
  TmuxCaller caller() {
    // The returned function holds a pointer to this object, so the script must outlive it. The
    // rules are read at each call, so one added after caller() was taken still counts.
    return [this](const std::vector<std::string>& args) -> Result<TmuxCallOutput> {
      calls.push_back(args);
      // The walk goes backwards so that the newest match is found first. A short
      // {"display-message"} rule added later therefore hides an older, more exact
      // {"display-message", "-p", "-t", "%2"}, which is how a test overrides what the fixture
      // scripted.
      for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        // The size is tested first because std::equal reads as many elements from `args` as the
        // prefix has, and would run past the end of a shorter call.
        if (it->prefix.size() > args.size() || !std::equal(it->prefix.begin(), it->prefix.end(), args.begin()))
          continue;
        if (it->unstartable) return fail("failed to run tmux: No such file or directory (os error 2)");
        return it->out;
      }
      return TmuxCallOutput{0, {}, {}};
    };
  }
  std::vector<std::vector<std::string>> calls_of(const std::string& command) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls)
      if (!c.empty() && c[0] == command) out.push_back(c);
    return out;
  }
  // Compares the whole argument list, unlike the prefix rules, so one extra or missing argument
  // counts as not called.
  bool called(const std::vector<std::string>& args) const {
    return std::find(calls.begin(), calls.end(), args) != calls.end();
  }
};

// Joins the parts the way the tmux formats do. The callers pass a non-empty first part, so `out`
// is non-empty from the second part on and empty fields keep their separator: "@1", "", "" becomes
// @1 followed by two separators. That matters because the parser counts fields.
std::string fields(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty() || p != *parts.begin()) out += kFieldSeparator;
    out += p;
  }
  return out;
}

// The three ids differ, so a call aimed at the wrong window or pane shows up in the recorded
// arguments. The identity keeps its defaults, which the handle check accepts.
ChessChildHandle good_handle() {
  ChessChildHandle h;
  h.child_window_id = "@7";
  h.source_window_id = "@1";
  h.source_pane_id = "%2";
  h.correlation_id = "aaaaaaaa-1111-4222-8333-444444444444";
  return h;
}

// ---------------------------------------------------------------- text and checks

TEST(ChessWindowText, NamesAndIds) {
  // The name keeps the first eight characters of the project id, so 0123456789abcdef gives
  // 01234567.
  EXPECT_EQ(chess_window_name("0123456789abcdef"), "kelpyard-chess-01234567");
  struct Case {
    std::string_view id;
    bool window, pane;
  };
  // An id is its sign at the very start, then digits and nothing else. The sign decides the kind:
  // "@0" is a window and not a pane, "%4" the reverse, and a bare sign, a leading space or a
  // trailing letter is neither.
  for (const auto& c : std::vector<Case>{{"@0", true, false},
                                         {"@123", true, false},
                                         {"%4", false, true},
                                         {"@", false, false},
                                         {"%", false, false},
                                         {"@1a", false, false},
                                         {" @1", false, false},
                                         {"", false, false},
                                         {"1", false, false}}) {
    EXPECT_EQ(valid_tmux_id(c.id), c.window) << c.id;
    EXPECT_EQ(valid_tmux_pane_id(c.id), c.pane) << c.id;
  }
  // In a tmux format a doubled # stands for a plain one, so a path containing #{b} is kept as text
  // instead of being expanded.
  EXPECT_EQ(escape_format("/work/a#{b}#c"), "/work/a##{b}##c");
}

TEST(ChessWindowText, ParsesTheProjectsChessWindows) {
  const std::string project = "0123456789abcdef";
  // The fields are window id, role, project id, mode, correlation id and the dead flag. A record
  // is dropped when the count is not six, the window id is malformed, or the role or project
  // differs by even a space.
  std::string listing =
      fields({"@1", "", "", "", "", "0"}) + "\n" +                                  // the agent's window
      fields({"@2", "chess-child", project, "bot", "id-2", "0"}) + "\r\n" +         // live, bot
      fields({"@3", "chess-child", project, "rook", "", "1"}) + "\n" +             // dead, garbled mode
      fields({"@4", "chess-child", "fedcba9876543210", "puzzle", "x", "0"}) + "\n" +  // another project
      fields({"@5", "chess-child ", project, "puzzle", "x", "0"}) + "\n" +        // role not exact
      fields({"@6", "chess-child", project, "puzzle", "x"}) + "\n" +              // five fields
      fields({"@7", "chess-child", project, "puzzle", "x", "0", "extra"}) + "\n" +  // seven fields
      fields({"7", "chess-child", project, "puzzle", "x", "0"}) + "\n" +          // not a window id
      fields({"@8", "chess-child", project, "lichess-ai", "id-8", "2"});          // no line feed at the end
  auto records = parse_chess_window_records(listing, project);
  // A poor mode or an empty correlation id does not drop the record but leaves that value unset,
  // as for @3. A dead flag of "2" reads as alive, so @8 is kept as a live window. The order of the
  // listing is preserved, which the launch relies on to choose the first live window.
  std::vector<ChessWindowRecord> want = {
      {"@2", "id-2", false, cli::ChessModeArg::Bot},
      {"@3", std::nullopt, true, std::nullopt},
      {"@8", "id-8", false, cli::ChessModeArg::LichessAi},
  };
  EXPECT_EQ(records, want);
}

TEST(ChessWindowText, BoundedExitCode) {
  struct Case {
    std::string_view text;
    std::uint8_t fallback, want;
  };
  // An optional plus sign and leading zeros are accepted, spaces and minus signs are not. A number
  // above 255 gives the fallback and is neither clamped nor wrapped: "256" with fallback 0 gives
  // 0, where clamping would give 255, and "300" with fallback 255 gives 255, where wrapping would
  // give 44.
  for (const auto& c : std::vector<Case>{{"0", 9, 0},
                                         {"143", 255, 143},
                                         {"+7", 0, 7},
                                         {"07", 0, 7},
                                         {"255", 0, 255},
                                         {"256", 0, 0},
                                         {"300", 255, 255},
                                         {"", 255, 255},
                                         {"+", 4, 4},
                                         {" 3", 4, 4},
                                         {"-1", 4, 4},
                                         {"3x", 4, 4}}) {
    EXPECT_EQ(bounded_child_exit_code(c.text, c.fallback), c.want) << "'" << c.text << "'";
  }
}

// ---------------------------------------------------------------- the poll

TEST(ChessChildPoll, DecidesFromTheRecordedOutcomeThenThePresence) {
  // This is the id of the launch being polled. A signal with another id was left by an earlier
  // launch in the same source window, so its outcome is ignored and the window's presence decides.
  const std::string a = "id-a";
  using P = ChessWindowPresence;
  using S = ChessChildStatus;
  struct Case {
    std::string name;
    std::optional<ChessSourceSignal> signal;
    P presence;
    S want;
  };
  // An outcome with the right id beats the presence, since the chess window may already be gone
  // when the result is read. An unusable code falls back to 0 for completed and 255 for crashed,
  // so the code never contradicts the state. Without a matching outcome, a dead pane counts as
  // crashed with 255, a gone window as missing and a live one as running.
  std::vector<Case> cases = {
      {"completed wins over a live window", ChessSourceSignal{a, "completed", "0"}, P::Alive, S::completed(0)},
      {"completed wins over a gone window", ChessSourceSignal{a, "completed", "0"}, P::Gone, S::completed(0)},
      {"crashed with its code", ChessSourceSignal{a, "crashed", "143"}, P::Alive, S::crashed(143)},
      {"crashed, empty code", ChessSourceSignal{a, "crashed", ""}, P::Gone, S::crashed(255)},
      {"crashed, code too large", ChessSourceSignal{a, "crashed", "300"}, P::Gone, S::crashed(255)},
      {"completed with +7", ChessSourceSignal{a, "completed", "+7"}, P::Gone, S::completed(7)},
      {"completed with 07", ChessSourceSignal{a, "completed", "07"}, P::Gone, S::completed(7)},
      {"completed, unreadable code", ChessSourceSignal{a, "completed", "x"}, P::Gone, S::completed(0)},
      {"an older launch's outcome", ChessSourceSignal{"id-b", "completed", "0"}, P::Alive, S::running()},
      {"an older launch's crash, window gone", ChessSourceSignal{"id-b", "crashed", "1"}, P::Gone, S::missing()},
      {"running recorded, window gone", ChessSourceSignal{a, "running", ""}, P::Gone, S::missing()},
      {"starting recorded, window alive", ChessSourceSignal{a, "starting", ""}, P::Alive, S::running()},
      {"state not exact", ChessSourceSignal{a, "completed ", "0"}, P::Alive, S::running()},
      {"source unreadable, pane dead", std::nullopt, P::Dead, S::crashed(255)},
      {"source unreadable, window gone", std::nullopt, P::Gone, S::missing()},
      {"source unreadable, window alive", std::nullopt, P::Alive, S::running()},
  };
  for (const auto& c : cases) EXPECT_EQ(chess_child_status_from(c.signal, a, c.presence), c.want) << c.name;
}

TEST(ChessChildPoll, ReadsBothWindowsThroughTmux) {
  const ChessChildHandle h = good_handle();
  const std::string source_format = fields({"#{@kelpyard-chess-correlation-id}", "#{@kelpyard-chess-child-state}",
                                            "#{@kelpyard-chess-child-exit-code}"});
  // This rule holds the complete call, format included, so the recorded outcome is found only if
  // the poll asks for these three options in this order. The child rule stops at the target, and
  // the targets @1 and @7 keep the two apart.
  const std::vector<std::string> source = {"display-message", "-p", "-t", "@1", source_format};
  const std::vector<std::string> child = {"display-message", "-p", "-t", "@7"};
  struct Case {
    std::string name;
    std::function<void(ScriptedTmux&)> script;
    ChessChildStatus want;
  };
  // A refused source query does not fail the poll; it just means no outcome is known. In the third
  // case both queries exit with 1 and the result is missing, not an error. A reply naming @3 when
  // @7 was asked for is also missing, because the answer must carry the requested id.
  std::vector<Case> cases = {
      {"crashed with 143 recorded",
       [&](ScriptedTmux& t) {
         t.on(source, fields({h.correlation_id, "crashed", "143"}) + "\n");
         t.on(child, fields({"@7", "0"}) + "\n");
       },
       ChessChildStatus::crashed(143)},
      {"source window gone, child pane dead",
       [&](ScriptedTmux& t) {
         t.on(source, "", 1);
         t.on(child, fields({"@7", "1"}) + "\n");
       },
       ChessChildStatus::crashed(255)},
      {"source window gone, child gone",
       [&](ScriptedTmux& t) {
         t.on(source, "", 1);
         t.on(child, "", 1);
       },
       ChessChildStatus::missing()},
      {"another window answered for a missing one",
       [&](ScriptedTmux& t) { t.on(child, fields({"@3", "0"}) + "\n"); },
       ChessChildStatus::missing()},
      {"child alive, nothing recorded",
       [&](ScriptedTmux& t) { t.on(child, fields({"@7", "0"}) + "\r\n"); },
       ChessChildStatus::running()},
  };
  for (const auto& c : cases) {
    // A fresh script per case makes the call count below that of a single poll: one read of the
    // source window and one of the child.
    ScriptedTmux t;
    c.script(t);
    auto got = poll_chess_child(h, t.caller());
    ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.name;
    // A poll never changes tmux state.
    EXPECT_EQ(t.calls.size(), 2u) << c.name;
  }

  // When tmux cannot be started, nothing is known about the child, so the poll returns an error.
  // Reporting missing here would look like a window that had closed.
  ScriptedTmux broken;
  broken.unstartable({"display-message"});
  auto err = poll_chess_child(h, broken.caller());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "failed to inspect chess child window");
}

TEST(ChessChildLifecycle, EveryOperationRefusesAMalformedHandle) {
  // Each entry spoils one field of an otherwise good handle, so a refusal can be traced to that
  // field. An id with the wrong sign is refused as firmly as an empty one, and a correlation id of
  // spaces counts as blank.
  std::vector<std::pair<std::string, std::function<void(ChessChildHandle&)>>> breakers = {
      {"blank correlation id", [](ChessChildHandle& h) { h.correlation_id = "  "; }},
      {"source pane with @", [](ChessChildHandle& h) { h.source_pane_id = "@2"; }},
      {"child window with %", [](ChessChildHandle& h) { h.child_window_id = "%7"; }},
      {"source window empty", [](ChessChildHandle& h) { h.source_window_id = ""; }},
  };
  for (const auto& [name, brk] : breakers) {
    ChessChildHandle h = good_handle();
    brk(h);
    ScriptedTmux t;
    const std::string want = "invalid chess child lifecycle handle";
    auto v = validate_chess_child_handle(h);
    ASSERT_FALSE(v) << name;
    EXPECT_EQ(v.error().message(), want) << name;
    auto p = poll_chess_child(h, t.caller());
    ASSERT_FALSE(p) << name;
    EXPECT_EQ(p.error().message(), want) << name;
    auto r = restore_chess_child_source(h, t.caller());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), want) << name;
    auto c = clear_chess_child_scope(h, t.caller());
    ASSERT_FALSE(c) << name;
    EXPECT_EQ(c.error().message(), want) << name;
    // The same untouched script is passed to all three operations, so an empty list shows that the
    // handle is checked before the first tmux call. Otherwise a malformed id could reach a kill or
    // an option write as a target.
    EXPECT_TRUE(t.calls.empty()) << name;
  }
}

// ---------------------------------------------------------------- the command line

TEST(ChessChildCommand, ProgramWithTheChessOptions) {
  // The values are set explicitly so that each option must appear with its own value and in a
  // fixed order; the expected text is compared whole.
  cli::PaneArgs args;
  args.max_seconds = 45;
  args.chess_mode = cli::ChessModeArg::LichessAi;
  args.chess_pieces = cli::ChessPiecesArg::Ascii;
  args.bot_level = 6;
  args.lichess_level = 2;
  args.lichess_color = cli::LichessColorArg::Random;
  args.activity = cli::ActivityArg::Quiz;  // the child always plays chess
  args.wait_aware = true;                  // and never manages a pane
  // The space in the path forces quoting; unquoted, the shell would try to run /opt/ky.
  const fs::path exe = "/opt/ky bin/kelpyard";
  const std::string base =
      "'/opt/ky bin/kelpyard' pane --activity chess --max-seconds 45 --chess-mode lichess-ai --chess-pieces ascii "
      "--bot-level 6 --lichess-level 2 --lichess-color random";
  EXPECT_EQ(chess_child_program(exe, args), base);
  args.no_stats = true;
  EXPECT_EQ(chess_child_program(exe, args), base + " --no-stats");
  // A single quote cannot be escaped inside single quotes, so the quoting closes the string, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  args.chess_file = "/packs/it's.json";
  EXPECT_EQ(chess_child_program(exe, args), base + " --no-stats --chess-file '/packs/it'\\''s.json'");
}

TEST(ChessChildCommand, EnvironmentAsData) {
  TempDir dir;
  ScopedEnv env;
  env.set("KELPYARD_DATA_DIR", dir.path.string());
  // Unset so that the caller's own environment cannot supply the token variable's name; with no
  // config file in the new directory either, the default LICHESS_TOKEN is expected.
  env.unset("KELPYARD_LICHESS_TOKEN_ENV");
  ProjectSessionIdentity id;
  id.session_name = "main";
  id.project_dir = "/work/p";
  id.project_id = "0123456789abcdef";
  id.event_file = "/data/events/claude-0123456789abcdef.tsv";
  id.agent_id = "claude";
  const std::string data = dir.path.string();
  // The order is part of the check, as the lists are compared element by element and a later check
  // reads the token entry by its index. The token entry passes on the name of a variable, not the
  // value held in it.
  EnvList want = {
      {"KELPYARD_CHESS_CHILD", "1"},
      {"KELPYARD_DATA_DIR", data},
      {"KELPYARD_CONFIG_FILE", data + "/config.toml"},
      {"KELPYARD_EVENT_FILE", "/data/events/claude-0123456789abcdef.tsv"},
      {"KELPYARD_AGENT_ID", "claude"},
      {"KELPYARD_LICHESS_TOKEN_ENV", "LICHESS_TOKEN"},
      {"KELPYARD_PROJECT_ID", "0123456789abcdef"},
      {"KELPYARD_CHILD_CORRELATION_ID", "corr"},
  };
  struct Case {
    std::optional<std::string> codex_home;
    bool listed;
  };
  // A blank CODEX_HOME is treated like an unset one and left out of the list, while " /h/codex" is
  // passed on with its leading space.
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {"   ", false}, {" /h/codex", true}}) {
    env.set("CODEX_HOME", c.codex_home);
    auto got = chess_child_environment(id, "corr");
    ASSERT_TRUE(got) << got.error().to_string();
    EnvList expected = want;
    if (c.listed) expected.emplace_back("CODEX_HOME", *c.codex_home);  // passed untrimmed
    EXPECT_EQ(*got, expected) << c.codex_home.value_or("<unset>");
  }

  // The token variable's name comes from the configuration; an unusable file
  // gives the default.
  env.unset("CODEX_HOME");
  struct TokenCase {
    std::string config;
    std::string want;
  };
  for (const auto& c : std::vector<TokenCase>{{"lichess_token_env = \"MY_LICHESS\"\n", "MY_LICHESS"},
                                              {"lichess_token_env = \"   \"\n", "LICHESS_TOKEN"}}) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it. Truncating keeps the previous case's setting out.
    std::ofstream(dir.path / "config.toml", std::ios::trunc) << c.config;
    auto got = chess_child_environment(id, "corr");
    ASSERT_TRUE(got);
    // Index 5 is the sixth entry of the list above, KELPYARD_LICHESS_TOKEN_ENV. A name made of
    // spaces counts as not configured and gives the default.
    EXPECT_EQ((*got)[5], (std::pair<std::string, std::string>{"KELPYARD_LICHESS_TOKEN_ENV", c.want})) << c.config;
  }
}

TEST(ChessChildCommand, WholeCommandIsTheQuotedWrapper) {
  TempDir dir;
  ScopedEnv env;
  env.set("KELPYARD_DATA_DIR", dir.path.string());
  env.unset("CODEX_HOME");
  env.unset("KELPYARD_LICHESS_TOKEN_ENV");
  ProjectSessionIdentity id;
  id.project_id = "0123456789abcdef";
  id.event_file = "/e.tsv";
  id.agent_id = "codex";
  cli::PaneArgs args;
  auto cmd = chess_child_command_for_exe("/bin/kelpyard", args, "@3", id, "corr-1");
  ASSERT_TRUE(cmd) << cmd.error().to_string();
  // The environment is built a second time with the same id, so the variables set above must not
  // change between the two calls or the texts would differ.
  EnvList vars = *chess_child_environment(id, "corr-1");
  std::string program = prefix_command_with_env(vars, chess_child_program("/bin/kelpyard", args));
  // The wait is bounded at 100 sleeps of 0.01 seconds. The status is saved right after the program
  // because the next command overwrites $?. The id and the code are written before the state, so a
  // poll that already sees completed or crashed also finds the matching id and code. The wrapper
  // leaves with the program's own status.
  std::string script =
      "kelpyard_attempt=0; while [ \"$(tmux show-options -wqv -t '@3' @kelpyard-chess-child-state)\" != running ] "
      "&& [ \"$kelpyard_attempt\" -lt 100 ]; do sleep 0.01; kelpyard_attempt=$((kelpyard_attempt + 1)); done; " +
      program +
      "; kelpyard_status=$?; if [ \"$kelpyard_status\" -eq 0 ]; then kelpyard_state=completed; else "
      "kelpyard_state=crashed; fi; kelpyard_code=$kelpyard_status; if [ \"$kelpyard_code\" -gt 255 ]; then "
      "kelpyard_code=255; fi; tmux set-window-option -q -t '@3' @kelpyard-chess-correlation-id 'corr-1'; tmux "
      "set-window-option -q -t '@3' @kelpyard-chess-child-exit-code \"$kelpyard_code\"; tmux set-window-option -q "
      "-t '@3' @kelpyard-chess-child-state \"$kelpyard_state\"; exit \"$kelpyard_status\"";
  // The whole script becomes one argument of sh -c, so the single quotes already inside it are
  // escaped once more by shell_quote.
  EXPECT_EQ(*cmd, "sh -c " + shell_quote(script));
}

// The wrapper run by a real shell against a real tmux: it waits for the
// launcher's "running", then records the program's outcome on the source
// window, the state last.
TEST(ChessChildCommand, WrapperRecordsTheProgramsOutcome) {
  Sandbox sb;
  ProcessEnv env(sb);
  // The wrapper calls plain tmux without naming a server, so it has to reach this private one
  // through the environment. The long sleep keeps the source window open while the options are
  // written and read.
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"));
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  // The = asks tmux for a session named exactly main, and the trailing colon selects its current
  // window.
  const std::string source = tmux_out(tmux, {"display-message", "-p", "-t", "=main:", "#{window_id}"});
  struct Case {
    std::string program;
    int status;
    std::string state, code;
  };
  for (const auto& c : std::vector<Case>{{"exit 3", 3, "crashed", "3"}, {"true", 0, "completed", "0"}}) {
    // Set again in each round because the previous wrapper left crashed or completed here. With
    // any value other than running, the wrapper would sleep through all its attempts before
    // starting the program.
    tmux.tmux({"set-window-option", "-t", source, "@kelpyard-chess-child-state", "running"});
    // A left-over id from another launch, which the wrapper must replace: the rounds expect corr-3
    // and corr-0.
    tmux.tmux({"set-window-option", "-t", source, "@kelpyard-chess-correlation-id", "older"});
    // The program gets a shell of its own. A bare "exit 3" would end the wrapper itself before it
    // could record anything.
    std::string wrapper = chess_child_wrapper(source, "sh -c " + shell_quote(c.program), "corr-" + c.code);
    auto run = process::run(process::make_command({"sh", "-c", wrapper}));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, c.status) << c.program;
    auto opt = [&](const std::string& name) {
      return tmux_out(tmux, {"show-options", "-wqv", "-t", source, name});
    };
    EXPECT_EQ(opt("@kelpyard-chess-child-state"), c.state) << c.program;
    EXPECT_EQ(opt("@kelpyard-chess-child-exit-code"), c.code) << c.program;
    EXPECT_EQ(opt("@kelpyard-chess-correlation-id"), "corr-" + c.code) << c.program;
  }

  // A launcher that never says "running": the program still starts, after
  // the wrapper has waited its hundred times.
  tmux.tmux({"set-window-option", "-t", source, "@kelpyard-chess-child-state", "starting"});
  fs::path marker = sb.root / "started";
  std::string wrapper = chess_child_wrapper(source, "touch " + shell_quote(marker.string()), "corr-late");
  auto run = process::run(process::make_command({"sh", "-c", wrapper}));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0);
  // The marker shows that the program really ran after the wait, which the recorded state alone
  // would not prove.
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(tmux_out(tmux, {"show-options", "-wqv", "-t", source, "@kelpyard-chess-child-state"}), "completed");
}

// ---------------------------------------------------------------- the launch, scripted

class ChessLaunchTest : public ::testing::Test {
 public:
  // Clears the variables that could change the agent or the project id and scripts the one query
  // that resolves the source. The other commands a launch sends succeed with empty output until a
  // test adds a rule for them.
  void SetUp() override {
    env.set("KELPYARD_DATA_DIR", data.path.string());
    env.set("TMUX_PANE", "%2");
    env.unset("KELPYARD_EVENT_FILE");
    env.unset("KELPYARD_AGENT_ID");
    env.unset("CODEX_HOME");
    // The canonical path is used throughout, so a temporary directory reached through a symbolic
    // link still gives the same project id and start directory as the launch.
    project = fs::canonical(project_dir.path);
    t.on({"display-message", "-p", "-t", "%2"},
         fields({"main", "@1", "%2", project.string()}) + "\n");
    // With no agent id in the environment the launch takes codex, so the expected id is computed
    // for codex. The session name main goes into it as well.
    project_id = hooks::scoped_project_id("codex", project, "main").value();
  }
  // Gives the whole window listing at once; a second call replaces the first, since the newer rule
  // wins. An empty list means no windows.
  void list(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    t.on({"list-windows"}, out);
  }
  // Builds a listing line in the parser's field order, with the role already right, so a test
  // varies just what it is about. The project is the fixture's own unless an override is given.
  std::string window(const std::string& id, const std::string& mode, const std::string& correlation,
                     const std::string& dead, const std::string& project_override = "") {
    return fields({id, "chess-child", project_override.empty() ? project_id : project_override, mode, correlation,
                   dead});
  }
  // Looks for the target behind one flag argument, as in set-window-option -q -t @1, and keeps the
  // order of the writes, because tests check that the state comes after the id.
  std::vector<std::vector<std::string>> option_writes_on(const std::string& window) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : t.calls_of("set-window-option"))
      if (c.size() >= 4 && c[2] == "-t" && c[3] == window) out.push_back(c);
    return out;
  }

  // These members are public because the setup lambdas of the error test reach them through a
  // ChessLaunchTest reference, which protected access would not allow from a derived test class.
  TempDir data{"ky-data"};
  TempDir project_dir{"ky-proj"};
  ScopedEnv env;
  ScriptedTmux t;
  fs::path project;
  std::string project_id;
};

TEST_F(ChessLaunchTest, ReusesTheFirstLiveWindowAndRemovesTheRest) {
  // @4 comes first but is dead, so @5 is the first live window. @6 is alive and still removed,
  // which leaves one chess window for the project.
  list({window("@4", "puzzle", "", "1"),                           // dead: removed
        window("@5", "bot", "keep-id", "0"),                       // the keeper
        window("@6", "puzzle", "x", "0"),                          // surplus: removed
        window("@8", "puzzle", "y", "0", "fedcba9876543210")});   // another project: untouched
  cli::PaneArgs args;  // puzzle requested
  auto got = launch_or_focus_chess_window(args, t.caller());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->reused);
  // The mode reported is that of the running game, not the puzzle mode asked for, since reuse does
  // not restart the program.
  EXPECT_EQ(got->mode, cli::ChessModeArg::Bot);
  EXPECT_EQ(got->handle.child_window_id, "@5");
  EXPECT_EQ(got->handle.source_window_id, "@1");
  EXPECT_EQ(got->handle.source_pane_id, "%2");
  EXPECT_EQ(got->handle.correlation_id, "keep-id");
  EXPECT_EQ(got->handle.identity.project_id, project_id);
  EXPECT_EQ(got->handle.identity.agent_id, "codex");
  EXPECT_EQ(t.calls_of("kill-window"),
            (std::vector<std::vector<std::string>>{{"kill-window", "-t", "@4"}, {"kill-window", "-t", "@6"}}));
  EXPECT_TRUE(t.calls_of("new-window").empty());
  // The list is of this session exactly.
  EXPECT_EQ(t.calls_of("list-windows").at(0).at(2), "=main");
  // The -qu write unsets the exit code of an earlier game before the state says running. The id is
  // kept as keep-id, because the wrapper already running in that window will report its outcome
  // under it.
  EXPECT_EQ(option_writes_on("@1"),
            (std::vector<std::vector<std::string>>{
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-child-id", "@5"},
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-correlation-id", "keep-id"},
                {"set-window-option", "-qu", "-t", "@1", "@kelpyard-chess-child-exit-code"},
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-child-state", "running"}}));
  EXPECT_EQ(option_writes_on("@5"),
            (std::vector<std::vector<std::string>>{
                {"set-window-option", "-q", "-t", "@5", "@kelpyard-parent-window-id", "@1"},
                {"set-window-option", "-q", "-t", "@5", "@kelpyard-parent-pane-id", "%2"},
                {"set-window-option", "-q", "-t", "@5", "@kelpyard-correlation-id", "keep-id"},
                {"set-window-option", "-q", "-t", "@5", "@kelpyard-child-state", "running"}}));
  // Focus moves last, after the options on both windows are written.
  EXPECT_EQ(t.calls.back(), (std::vector<std::string>{"select-window", "-t", "@5"}));
}

TEST_F(ChessLaunchTest, AReusedWindowWithoutModeOrIdGetsTheRequestAndANewId) {
  // Without a recorded mode the requested one is reported, here the default puzzle. Without an id
  // a new one is made, and the same value must go to both windows or later comparisons would not
  // match.
  list({window("@5", "", "", "0")});
  cli::PaneArgs args;
  auto got = launch_or_focus_chess_window(args, t.caller());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->reused);
  EXPECT_EQ(got->mode, cli::ChessModeArg::Puzzle);
  const std::string id = got->handle.correlation_id;
  // 36 characters is the length of a UUID in text form: 32 hex digits and four hyphens. The value
  // itself changes from run to run, so it is read from the handle and compared below.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(t.called({"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-correlation-id", id}));
  EXPECT_TRUE(t.called({"set-window-option", "-q", "-t", "@5", "@kelpyard-correlation-id", id}));
}

TEST_F(ChessLaunchTest, OpensANewWindowWhenNoLiveOneIsLeft) {
  list({window("@4", "puzzle", "old", "1")});
  // This is what new-window prints because of its -P and -F arguments; the launch strips the line
  // feed and takes @9 as the child's id.
  t.on({"new-window"}, "@9\n");
  cli::PaneArgs args;
  args.chess_mode = cli::ChessModeArg::Bot;
  auto got = launch_or_focus_chess_window(args, t.caller());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_FALSE(got->reused);
  EXPECT_EQ(got->mode, cli::ChessModeArg::Bot);
  EXPECT_EQ(got->handle.child_window_id, "@9");
  const std::string id = got->handle.correlation_id;
  EXPECT_EQ(t.calls_of("kill-window"), (std::vector<std::vector<std::string>>{{"kill-window", "-t", "@4"}}));
  auto created = t.calls_of("new-window").at(0);
  ASSERT_EQ(created.size(), 12u);
  // The last argument is left out here because it holds the shell command with the generated id,
  // and is checked by its parts below. The -d keeps the new window in the background until its
  // options are set.
  EXPECT_EQ(std::vector<std::string>(created.begin(), created.end() - 1),
            (std::vector<std::string>{"new-window", "-d", "-P", "-F", "#{window_id}", "-t", "=main:", "-n",
                                      chess_window_name(project_id), "-c", project.string()}));
  EXPECT_TRUE(created.back().starts_with("sh -c ")) << created.back();
  EXPECT_NE(created.back().find("KELPYARD_CHILD_CORRELATION_ID="), std::string::npos);
  EXPECT_NE(created.back().find(id), std::string::npos);

  // A new window needs its role and project id as well, as they are what lets the next launch find
  // it in the listing; a reused window already has them.
  EXPECT_EQ(option_writes_on("@9"),
            (std::vector<std::vector<std::string>>{
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-role", "chess-child"},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-project-id", project_id},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-parent-window-id", "@1"},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-parent-pane-id", "%2"},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-chess-mode", "bot"},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-launch-policy", "chess-only"},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-correlation-id", id},
                {"set-window-option", "-q", "-t", "@9", "@kelpyard-child-state", "running"},
                {"set-window-option", "-q", "-t", "@9", "remain-on-exit", "off"}}));
  // The source: starting before the window exists, running once both are set.
  EXPECT_EQ(option_writes_on("@1"),
            (std::vector<std::vector<std::string>>{
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-correlation-id", id},
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-child-state", "starting"},
                {"set-window-option", "-qu", "-t", "@1", "@kelpyard-chess-child-exit-code"},
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-child-id", "@9"},
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-correlation-id", id},
                {"set-window-option", "-qu", "-t", "@1", "@kelpyard-chess-child-exit-code"},
                {"set-window-option", "-q", "-t", "@1", "@kelpyard-chess-child-state", "running"}}));
  EXPECT_EQ(t.calls.back(), (std::vector<std::string>{"select-window", "-t", "@9"}));
}

TEST_F(ChessLaunchTest, TheAgentIdScopesTheProject) {
  list({});
  t.on({"new-window"}, "@9\n");
  // Changed after SetUp, so `project_id` still belongs to codex. The same directory and session
  // under another agent must give another id, which keeps the two agents' chess windows apart.
  env.set("KELPYARD_AGENT_ID", "claude");
  auto got = launch_or_focus_chess_window(cli::PaneArgs{}, t.caller());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->handle.identity.agent_id, "claude");
  EXPECT_EQ(got->handle.identity.project_id, hooks::scoped_project_id("claude", project, "main").value());
  EXPECT_NE(got->handle.identity.project_id, project_id);
}

TEST_F(ChessLaunchTest, ErrorsNameWhatFailed) {
  struct Case {
    std::string name;
    std::function<void(ChessLaunchTest&)> setup;
    std::string want;
  };
  // The cases follow the steps of a launch: finding the pane, resolving the source, listing the
  // windows, opening one. Each message is compared in full. The new-window message leaves out the
  // command line, which carries the child's environment.
  std::vector<Case> cases = {
      {"outside tmux", [](ChessLaunchTest& s) { s.env.unset("TMUX_PANE"); },
       "cannot open a chess window outside an active tmux pane"},
      {"tmux missing", [](ChessLaunchTest& s) { s.t.unstartable({"display-message"}); },
       "failed to resolve the current tmux source"},
      {"source query fails", [](ChessLaunchTest& s) { s.t.on({"display-message"}, "", 1); },
       "tmux display-message failed with status exit status: 1: "},
      {"three fields", [](ChessLaunchTest& s) { s.t.on({"display-message"}, fields({"main", "@1", "%2"})); },
       "tmux returned an incomplete source context"},
      {"pane id malformed",
       [](ChessLaunchTest& s) { s.t.on({"display-message"}, fields({"main", "@1", "@2", "/"})); },
       "tmux returned an incomplete source context"},
      {"list fails", [](ChessLaunchTest& s) { s.t.on({"list-windows"}, "", 1); },
       "tmux list-windows failed with status exit status: 1"},
      {"new-window fails", [](ChessLaunchTest& s) { s.t.on({"new-window"}, "", 1); },
       "tmux new-window failed with status exit status: 1; child environment values were redacted"},
      {"no window id", [](ChessLaunchTest& s) { s.t.on({"new-window"}, "window 3\n"); },
       "tmux did not return a valid chess window id"},
  };
  for (const auto& c : cases) {
    // Starts from an empty script, as the failure rules of the previous case would otherwise still
    // win. TMUX_PANE is set again because the first case removes it.
    t = ScriptedTmux{};
    env.set("TMUX_PANE", "%2");
    t.on({"display-message", "-p", "-t", "%2"}, fields({"main", "@1", "%2", project.string()}) + "\n");
    // Runs after the good source reply is scripted, so a failing display-message rule added here
    // is the newer one and takes effect.
    c.setup(*this);
    auto got = launch_or_focus_chess_window(cli::PaneArgs{}, t.caller());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

// ---------------------------------------------------------------- restore and clearing, in tmux

class ChessScopeTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here also makes the test framework skip the test body, so the tests do not
    // go on with empty ids.
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    h.source_window_id = tmux_out(tmux, {"display-message", "-p", "-t", "=main:", "#{window_id}"});
    h.source_pane_id = tmux_out(tmux, {"display-message", "-p", "-t", "=main:", "#{pane_id}"});
    h.child_window_id =
        tmux_out(tmux, {"new-window", "-d", "-P", "-F", "#{window_id}", "-t", "=main:", "exec sleep 600"});
    h.correlation_id = "corr-a";
    // Fills the options with a placeholder so that clearing has something to remove. The
    // correlation ids are written after these loops, so the placeholder cannot replace them; both
    // then match the handle.
    for (const auto& name : chess_source_options()) set(h.source_window_id, name, "v");
    for (const auto& name : chess_child_options()) set(h.child_window_id, name, "v");
    set(h.source_window_id, std::string(kChessCorrelationOption), "corr-a");
    set(h.child_window_id, std::string(kChildCorrelationOption), "corr-a");
  }
  void set(const std::string& window, const std::string& name, const std::string& value) {
    tmux.tmux({"set-window-option", "-t", window, name, value});
  }
  std::string get(const std::string& window, const std::string& name) {
    return tmux_out(tmux, {"show-options", "-wqv", "-t", window, name});
  }
  // Counts the options that still have a value. With -q an unset option prints nothing, so it
  // counts as cleared, and so would one set to an empty string.
  std::size_t left(const std::string& window, const std::vector<std::string>& names) {
    std::size_t n = 0;
    for (const auto& name : names) n += !get(window, name).empty();
    return n;
  }

  // Members are built in the order declared, and both the environment and the tmux server take the
  // sandbox, so it has to come first.
  Sandbox sb;
  ProcessEnv env{sb};
  PrivateTmux tmux{sb, "set -g base-index 1", "main", std::string("exec sleep 600")};
  ChessChildHandle h;
  TmuxCaller caller = process_tmux_caller();
};

TEST_F(ChessScopeTmuxTest, ClearsOnlyWhatThisLaunchOwns) {
  // The chess window was taken over by another launch: only the source goes.
  set(h.child_window_id, std::string(kChildCorrelationOption), "corr-b");
  // The child now carries corr-b while the handle says corr-a, so its options belong to someone
  // else and all of them must survive. The call still succeeds.
  ASSERT_TRUE(clear_chess_child_scope(h, caller));
  EXPECT_EQ(left(h.source_window_id, chess_source_options()), 0u);
  EXPECT_EQ(left(h.child_window_id, chess_child_options()), chess_child_options().size());

  // Now it is ours again, and the source window is gone: the chess window is
  // still cleared.
  set(h.child_window_id, std::string(kChildCorrelationOption), "corr-a");
  const std::string child = h.child_window_id;
  // The child window stays open and keeps the session alive once the source is killed.
  ASSERT_EQ(tmux.tmux({"select-window", "-t", child}).status, 0);
  ASSERT_EQ(tmux.tmux({"kill-window", "-t", h.source_window_id}).status, 0);
  // A source window that no longer exists is not an error here, and it must not stop the child's
  // options from being cleared.
  ASSERT_TRUE(clear_chess_child_scope(h, caller));
  EXPECT_EQ(left(child, chess_child_options()), 0u);
}

TEST_F(ChessScopeTmuxTest, RestoresTheSourceOrSaysWhichPartFailed) {
  // The focus is moved away first; otherwise the source would already be current and the check
  // below would pass without any restore.
  ASSERT_EQ(tmux.tmux({"select-window", "-t", h.child_window_id}).status, 0);
  ASSERT_TRUE(restore_chess_child_source(h, caller));
  EXPECT_EQ(tmux_out(tmux, {"display-message", "-p", "-t", "=main:", "#{window_id}"}), h.source_window_id);

  ASSERT_EQ(tmux.tmux({"kill-window", "-t", h.source_window_id}).status, 0);
  // Unlike clearing, restoring needs the source window, so its loss is an error, and the message
  // carries the window's id.
  auto gone = restore_chess_child_source(h, caller);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "failed to restore chess source window " + h.source_window_id);
}

}  // namespace
}  // namespace kelpyard::tmux
