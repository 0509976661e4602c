/*
 * Tests the tmux layer from the bottom up. The first groups are pure: quoting and escaping,
 * splitting the rows tmux prints, reading versions, building targets and deriving session names
 * from directories. The RealTmux group then runs the same targets and parsers against a live
 * server, kept apart from the developer's own by TMUX_TMPDIR, and checks which failures become
 * errors and which read as "not set". The last test checks the command probe, including that a
 * program name cannot run as shell code.
 */
#include "tmux/tmux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>

#include "base/process.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::tmux {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string S(kFieldSeparator);

process::Command command(std::vector<std::string> argv) {
  process::Command c;
  c.argv = std::move(argv);
  return c;
}

// ---------------------------------------------------------------- text

TEST(TmuxText, ShellQuote) {
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds an escaped
  // quote and opens again: 'it' then \' then 's', nine characters in all.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("it's").size(), 9u);
  // Empty input still gives a pair of quotes; without them the argument would vanish from the
  // command line.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a b$c"), "'a b$c'");
}

TEST(TmuxText, EscapeFormat) {
  // tmux expands #(...) by running it and #{...} as a variable, and reads ## as a plain #.
  // Doubling each # therefore keeps a path literal. Shell syntax is left alone here, as that is
  // shell_quote's work.
  EXPECT_EQ(escape_format("/src/#(touch x)/#{pane_id}"), "/src/##(touch x)/##{pane_id}");
  EXPECT_EQ(escape_format("##"), "####");
  EXPECT_EQ(escape_format("plain $(x) `y`"), "plain $(x) `y`");
}

TEST(TmuxText, SessionNames) {
  // A dot and a colon separate the parts of a tmux target, so both become underscores.
  EXPECT_EQ(tmux_session_name("my.sess"), "my_sess");
  EXPECT_EQ(tmux_session_name("a:b.c"), "a_b_c");
  EXPECT_EQ(tmux_session_name("with space #(x) 'q'"), "with space #(x) 'q'");
  // These names are refused instead of rewritten: empty, control characters, a backslash, or a
  // dollar sign at any position. The last one holds U+0085, a control character that takes two
  // bytes in UTF-8, so a check for bytes below 0x20 would not catch it.
  for (std::string bad : {std::string(""), std::string("a\tb"), std::string("a\nb"), std::string("a\\b"),
                          std::string("$1"), std::string("x$y"), std::string("c1\xc2\x85")})
    EXPECT_FALSE(tmux_session_name(bad)) << bad;
}

TEST(TmuxText, FieldParsing) {
  struct Case {
    std::string line;
    size_t n;
    std::optional<std::vector<std::string>> want;
  };
  // The field count must match exactly: n fields need n-1 separators, and both too few and too
  // many give nullopt. Empty fields count, so four separators in a row make five empty strings.
  std::vector<Case> cases = {
      {"a" + S, 2, std::vector<std::string>{"a", ""}},
      {"a" + S + "b", 2, std::vector<std::string>{"a", "b"}},
      {"a" + S + "b" + S + "c", 2, std::nullopt},
      {"a", 2, std::nullopt},
      {"", 2, std::nullopt},
      {"1" + S + "%3" + S + "zsh" + S + "20", 4, std::vector<std::string>{"1", "%3", "zsh", "20"}},
      {S + S + S + S, 5, std::vector<std::string>{"", "", "", "", ""}},
      {"a|:kelpyard-field|b", 2, std::nullopt},  // a near miss is not a separator
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tmux_format_fields(c.line, c.n), c.want) << c.line;

  auto two = parse_tmux_format_fields<2>("x" + S + "y");
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[1], "y");

  // Splits at the first two separators and leaves the rest whole, so the third field may itself
  // contain the separator. The second separator must be there, though the tail after it may be
  // empty.
  auto tail = parse_tmux_format_fields_with_tail("a" + S + "b" + S + "c" + S + "d");
  ASSERT_TRUE(tail);
  EXPECT_EQ((*tail)[0], "a");
  EXPECT_EQ((*tail)[1], "b");
  EXPECT_EQ((*tail)[2], "c" + S + "d");
  EXPECT_FALSE(parse_tmux_format_fields_with_tail("a" + S + "b"));
  auto empty_tail = parse_tmux_format_fields_with_tail("a" + S + "b" + S);
  ASSERT_TRUE(empty_tail);
  EXPECT_EQ((*empty_tail)[2], "");
}

TEST(TmuxText, PaneRowFormatOrder) {
  // Rows are read by position, so this order has to agree with the rows that parse_panes accepts
  // below.
  EXPECT_EQ(pane_row_format(), "#{pane_index}" + S + "#{pane_id}" + S + "#{pane_current_command}" + S + "#{pane_height}");
}

TEST(TmuxText, ParsePanes) {
  // A carriage return before the newline is dropped, and blank or whitespace-only lines are
  // skipped. An empty command is still a valid field.
  auto panes = parse_panes("1" + S + "%0" + S + "codex" + S + "30\n" + "7" + S + "%12" + S + "" + S + "30\r\n\n  \n");
  ASSERT_TRUE(panes) << panes.error().message();
  ASSERT_EQ(panes->size(), 2u);
  // PaneInfo lists id, command, index, height, which is not the order of the fields in a row.
  EXPECT_EQ((*panes)[0], (PaneInfo{"%0", "codex", 1, 30}));
  EXPECT_EQ((*panes)[1], (PaneInfo{"%12", "", 7, 30}));

  // The command is copied as tmux printed it.
  auto spaced = parse_panes("2" + S + "%4" + S + " my cmd " + S + "5");
  ASSERT_TRUE(spaced);
  EXPECT_EQ((*spaced)[0].current_command, " my cmd ");

  // No output means no panes, not an error.
  EXPECT_TRUE(parse_panes("")->empty());

  struct Bad {
    std::string output;
    std::string message;
  };
  // One bad row fails the whole output, even after a good one as in the third case. Numbers are
  // strict: no sign, no leading space, and 70000 is refused because it is above 65535, the largest
  // 16-bit value.
  std::vector<Bad> bad = {
      {"1" + S + "%0" + S + "zsh", "tmux returned an incomplete pane row"},
      {"1" + S + "%0" + S + "zsh" + S + "3" + S + "x", "tmux returned an incomplete pane row"},
      {"1" + S + "%0" + S + "zsh" + S + "3\n" + "2" + S + "%1", "tmux returned an incomplete pane row"},
      {"x" + S + "%0" + S + "zsh" + S + "3", "invalid tmux pane index"},
      {"-1" + S + "%0" + S + "zsh" + S + "3", "invalid tmux pane index"},
      {"1" + S + "%0" + S + "zsh" + S + "70000", "invalid tmux pane height"},
      {"1" + S + "%0" + S + "zsh" + S + " 3", "invalid tmux pane height"},
  };
  for (const auto& b : bad) {
    auto r = parse_panes(b.output);
    ASSERT_FALSE(r) << b.output;
    EXPECT_EQ(r.error().message(), b.message) << b.output;
  }
}

TEST(TmuxText, ParseVersion) {
  struct Case {
    std::string output;
    std::optional<TmuxVersion> want;
  };
  // Major and minor are the digits on either side of the first dot, and what follows the minor
  // digits is ignored: 3.3a reads as 3.3 and 3.4.1 as 3.4. Both numbers are required, and a number
  // too large to hold is an error instead of wrapping round.
  std::vector<Case> cases = {
      {"tmux 3.2\n", TmuxVersion{3, 2}},   {"tmux 3.3a\n", TmuxVersion{3, 3}},
      {"tmux 3.1c", TmuxVersion{3, 1}},    {"tmux 10.12", TmuxVersion{10, 12}},
      {"  tmux   4.0-rc\n", TmuxVersion{4, 0}}, {"tmux 3.4.1", TmuxVersion{3, 4}},
      {"tmux master", std::nullopt},       {"tmux next-3.4", std::nullopt},
      {"tmux", std::nullopt},              {"tmux 3", std::nullopt},
      {"tmux 3.x", std::nullopt},          {"tmux .4", std::nullopt},
      {"", std::nullopt},                  {"tmux 99999999999.1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_tmux_version(c.output);
    if (c.want) {
      ASSERT_TRUE(r) << c.output;
      EXPECT_EQ(*r, *c.want) << c.output;
    } else {
      EXPECT_FALSE(r) << c.output;
    }
  }
  auto r = parse_tmux_version("tmux master\n");
  // The message quotes tmux's output without its trailing newline.
  EXPECT_EQ(r.error().message(), "could not parse tmux version tmux master; KelpYard requires tmux 3.2 or newer");
  // Callers compare (major, minor) in order.
  EXPECT_TRUE((TmuxVersion{3, 2}) >= (TmuxVersion{3, 2}));
  EXPECT_FALSE((TmuxVersion{3, 1}) >= (TmuxVersion{3, 2}));
  // The major number decides first: 2.9 is older than 3.2 although 9 is greater than 2.
  EXPECT_FALSE((TmuxVersion{2, 9}) >= (TmuxVersion{3, 2}));
  EXPECT_TRUE((TmuxVersion{4, 0}) >= (TmuxVersion{3, 2}));
}

TEST(TmuxText, ExactTargets) {
  // The leading "=" turns off tmux's prefix matching of session names.
  EXPECT_EQ(session_target("kelpyard-codex-app-720d8948"), "=kelpyard-codex-app-720d8948");
  // The colon with nothing after it means the session's current window, whereas "^" means its
  // lowest-numbered one. The second form still finds the first window when the user has switched
  // to another or numbers windows from 1.
  EXPECT_EQ(session_window_target("s"), "=s:");
  EXPECT_EQ(agent_window_target("s"), "=s:^");
  EXPECT_EQ(describe_exit(1, 0), "exit status: 1");
  // A process ended by a signal has no exit code, so the signal is reported in its place.
  EXPECT_EQ(describe_exit(-1, 9), "signal: 9");
}

// ---------------------------------------------------------------- session naming

TEST(SessionNaming, Names) {
  struct Case {
    std::string prefix;
    std::string dir;
    std::string want;
  };
  // A name is prefix, slug and eight hex digits. The two /home/dev/app rows share 720d8948 under
  // different prefixes, so the hash depends on the directory alone. The root has no last component
  // and falls back to "project".
  std::vector<Case> cases = {
      {"kelpyard-codex", "/home/dev/My.Project_v2", "kelpyard-codex-my-project-v2-8693110c"},
      {"kelpyard-claude", "/home/dev/app", "kelpyard-claude-app-720d8948"},
      {"kelpyard-codex", "/home/dev/app", "kelpyard-codex-app-720d8948"},
      {"kelpyard-codex", "/", "kelpyard-codex-project-8a5edab2"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_session_name(c.prefix, c.dir).value(), c.want) << c.dir;
}

TEST(SessionNaming, Slugs) {
  struct Case {
    std::string dir;
    std::string want;
  };
  std::string forty(40, 'Q');
  // Each run of characters other than ASCII letters and digits becomes one dash, and dashes at the
  // ends are dropped: --a..b-- gives a-b. The slug is lower-cased and cut at 32 characters, and if
  // nothing is left it becomes "project".
  std::vector<Case> cases = {
      {"/x/\xCE\xB1\xCE\xB2\xCE\xB3", "project"},  // three Greek letters
      {"/x/___", "project"},
      {"/x/" + forty, std::string(32, 'q')},
      {"/x/" + std::string(31, 'a') + "_b", std::string(31, 'a')},  // the 32nd would be a dash
      {"/x/--a..b--", "a-b"},
      {"/x/Ab1", "ab1"},
      {"/x/caf\xC3\xA9 bar", "caf-bar"},
      {"/x/bad\xFF", "project"},  // not valid UTF-8
      {"/x/app/", "app"},
      {"/x/app/.", "app"},
      {"/x/..", "project"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_slug(c.dir), c.want) << c.dir;

  // Same last component, different parents: same slug, different hash.
  auto a = project_session_name("kelpyard-codex", "/one/app").value();
  auto b = project_session_name("kelpyard-codex", "/two/app").value();
  EXPECT_NE(a, b);
  // Cutting the last eight characters removes the hash and leaves prefix and slug to compare.
  EXPECT_EQ(a.substr(0, a.size() - 8), b.substr(0, b.size() - 8));

  // Never a target separator, and at most 57 characters.
  auto longest = project_session_name("kelpyard-claude", "/x/" + forty + ".y:z").value();
  EXPECT_EQ(longest.find_first_of(".:"), std::string::npos);
  // The limit is 15 for "kelpyard-claude", a dash, 32 for the slug, a dash and 8 for the hash: 57.
  // A longer prefix would raise it.
  EXPECT_LE(longest.size(), 57u);
}

TEST(SessionNaming, CallerProjectDirFollowsLinks) {
  TempDir t;
  fs::create_directory(t.path / "real");
  fs::create_directory_symlink(t.path / "real", t.path / "link");
  fs::path old = fs::current_path();
  ASSERT_EQ(::chdir((t.path / "link").c_str()), 0);
  auto dir = caller_project_dir();
  // Goes back before checking the result, so a failed assertion does not leave the process inside
  // a directory that is about to be removed.
  ASSERT_EQ(::chdir(old.c_str()), 0);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, fs::canonical(t.path / "real"));
  EXPECT_EQ(project_session_name("kelpyard-codex", *dir).value(),
            project_session_name("kelpyard-codex", fs::canonical(t.path / "real")).value());
}

// ---------------------------------------------------------------- real tmux

// A private tmux server under its own TMUX_TMPDIR, outside any enclosing tmux.
class RealTmux : public ::testing::Test {
 protected:
  // TMUX and TMUX_PANE are cleared so that a test run started from inside tmux does not act on the
  // surrounding session.
  void SetUp() override {
    tmux_tmpdir_.emplace("TMUX_TMPDIR", dir_.path.string());
    tmux_.emplace("TMUX", std::nullopt);
    pane_.emplace("TMUX_PANE", std::nullopt);
  }
  // Runs before the members are destroyed, so TMUX_TMPDIR still points at the private server. The
  // result is ignored because a test may have started no server, or already killed it.
  void TearDown() override {
    process::Command kill = command({"tmux", "kill-server"});
    (void)process::run(kill);
  }
  // Starts a detached session running `sleep` in one window split in two.
  void start(const std::string& session, bool base_index_one) {
    // tmux reads the file given with -f when the server starts, so it has no effect if one is
    // already running under the same TMUX_TMPDIR.
    fs::path conf = dir_.path / "tmux.conf";
    std::ofstream(conf) << (base_index_one ? "set -g base-index 1\nset -g pane-base-index 1\n" : "");
    process::Command c = command({"tmux", "-f", conf.string(), "new-session", "-d", "-s", session, "-x", "80", "-y",
                                "24", "sleep 600"});
    auto r = process::run(c);
    // Two failures are told apart: tmux could not be run, or it ran and exited with an error.
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().message());
    // The split goes through agent_window_target, so it finds the window under either numbering.
    process::Command split = command({"tmux", "split-window", "-d", "-t", agent_window_target(session), "sleep 600"});
    r = process::run(split);
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().message());
  }
  TempDir dir_;
  // Declared after dir_, so the environment is restored before the directory is removed.
  std::optional<ScopedEnv> tmux_tmpdir_, tmux_, pane_;
};

TEST_F(RealTmux, SessionTargetsAreExact) {
  start("foobar", true);
  // The answer is compared with true or false instead of being tested for truth, since a failed
  // query is a third outcome that must not pass as "no such session".
  EXPECT_EQ(tmux_has_session("foobar"), true);
  EXPECT_EQ(tmux_has_session("foo"), false);  // tmux would match a bare "foo" as a prefix
  EXPECT_EQ(tmux_has_session("foobarbaz"), false);
  EXPECT_FALSE(tmux_target_exists(session_target("foo")));
  EXPECT_TRUE(tmux_target_exists(session_target("foobar")));
  EXPECT_FALSE(tmux_format_value(session_window_target("foo"), "#{session_name}"));
  EXPECT_EQ(tmux_format_value(session_window_target("foobar"), "#{session_name}"), "foobar");
  EXPECT_FALSE(list_panes_for_target(agent_window_target("foo")));
}

TEST_F(RealTmux, AgentWindowWithAnyBaseIndex) {
  for (bool base_one : {true, false}) {
    SCOPED_TRACE(base_one ? "base-index 1" : "base-index 0");
    std::string session = base_one ? "based-one" : "based-zero";
    // A server of its own, so the config applies.
    fs::path sub = dir_.path / session;
    fs::create_directory(sub);
    // Overrides the fixture's value until the end of this pass of the loop.
    ScopedEnv own("TMUX_TMPDIR", sub.string());
    start(session, base_one);
    // The panes' programs are exec'd after the panes appear; wait for them.
    Result<std::vector<PaneInfo>> panes;
    // The result of the wait is not used: after a timeout panes holds the last answer, and the
    // assertions below report what was wrong with it.
    testing::wait_until([&] {
      panes = list_panes_for_target(agent_window_target(session));
      return panes && panes->size() == 2 && (*panes)[0].current_command == "sleep" &&
             (*panes)[1].current_command == "sleep";
    });
    ASSERT_TRUE(panes) << panes.error().message();
    ASSERT_EQ(panes->size(), 2u);
    // The config sets window and pane numbering together, so one value serves for both.
    uint64_t first = base_one ? 1 : 0;
    EXPECT_EQ((*panes)[0].index, first);
    EXPECT_EQ((*panes)[1].index, first + 1);
    for (const auto& p : *panes) {
      EXPECT_THAT(p.id, StartsWith("%"));
      EXPECT_EQ(p.current_command, "sleep");
      EXPECT_GT(p.height, 0);
      EXPECT_TRUE(tmux_target_exists(p.id));
    }
    EXPECT_EQ(tmux_format_value(agent_window_target(session), "#{window_index}"), std::to_string(first));
    // The two panes are stacked with a one-row border between them, which accounts for the extra
    // 1.
    EXPECT_EQ(tmux_format_u16(agent_window_target(session), "#{window_height}"),
              uint16_t((*panes)[0].height + (*panes)[1].height + 1));
    // The server has to be killed while TMUX_TMPDIR still names it; TearDown looks in the
    // fixture's directory and would not reach it.
    ASSERT_TRUE(run_tmux({"kill-server"}));
  }
}

TEST_F(RealTmux, WindowOptions) {
  start("opts", true);
  std::string window = agent_window_target("opts");
  EXPECT_EQ(tmux_window_option(window, "@kelpyard-mode"), "");  // unset reads empty
  ASSERT_TRUE(tmux_set_window_option(window, "@kelpyard-mode", "snoozed value"));
  EXPECT_EQ(tmux_window_option(window, "@kelpyard-mode"), "snoozed value");
  // The session has a single window, so its current window and its lowest-numbered one are the
  // same.
  EXPECT_EQ(tmux_window_option(session_window_target("opts"), "@kelpyard-mode"), "snoozed value");

  // tmux prints nothing and exits 0 for a missing window; that must not read
  // as an unset option.
  auto missing = tmux_window_option(agent_window_target("nosuch"), "@kelpyard-mode");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("@kelpyard-mode"));
  // Window ids (@) and pane ids (%) that do not exist must fail in the same way as a missing
  // session name.
  EXPECT_FALSE(tmux_window_option("@999", "@kelpyard-mode"));
  EXPECT_FALSE(tmux_window_option("%999", "@kelpyard-mode"));

  EXPECT_FALSE(tmux_format_value("%999", "#{pane_id}"));
  EXPECT_FALSE(tmux_format_u16(window, "#{session_name}"));  // not a number
}

TEST_F(RealTmux, GlobalOptions) {
  // The outer result is a success holding an empty option: with no server running, nothing can
  // have been set.
  EXPECT_EQ(*tmux_global_option("@kelpyard-owned-x"), std::nullopt);  // no server
  start("globals", false);
  EXPECT_EQ(*tmux_global_option("@kelpyard-owned-x"), std::nullopt);
  ASSERT_TRUE(run_tmux({"set-option", "-g", "@kelpyard-owned-x", " C-g "}));
  // Spaces around the value are stripped when it is read back.
  EXPECT_EQ(*tmux_global_option("@kelpyard-owned-x"), std::optional<std::string>("C-g"));

  // The directory holds no tmux program, so the call cannot even start. A global option then still
  // reads as unset, unlike tmux_window_option, which returns an error in that case.
  ScopedEnv no_path("PATH", dir_.path.string());
  auto r = tmux_global_option("@kelpyard-owned-x");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
}

TEST_F(RealTmux, StatusCallErrors) {
  start("errs", true);
  auto r = run_tmux({"has-session", "-t", "=nosuch"});
  ASSERT_FALSE(r);
  // The message repeats the full command line, so a failure can be traced to its call.
  EXPECT_EQ(r.error().message(), "tmux command failed with status exit status: 1: tmux has-session -t =nosuch");

  auto panes = list_panes_for_target("=nosuch:^");
  ASSERT_FALSE(panes);
  EXPECT_THAT(panes.error().message(), StartsWith("tmux list-panes failed with status exit status: 1: "));
  EXPECT_THAT(panes.error().message(), HasSubstr("nosuch"));

  auto version = installed_tmux_version();
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_GE(*version, (TmuxVersion{3, 2}));

  // Without a client, both attach forms fail; the message names the one chosen.
  {
    // An empty TMUX still counts as being inside tmux: it is the variable's presence, not its
    // value, that selects switch-client.
    ScopedEnv in_tmux("TMUX", "");
    auto a = tmux_attach("errs");
    ASSERT_FALSE(a);
    EXPECT_THAT(a.error().message(), StartsWith("tmux switch-client exited with status exit status: "));
  }
  {
    ScopedEnv outside("TMUX", std::nullopt);
    auto a = tmux_attach("errs");
    ASSERT_FALSE(a);
    EXPECT_THAT(a.error().message(), StartsWith("tmux attach-session exited with status exit status: "));
  }
}

TEST_F(RealTmux, MissingExecutable) {
  ScopedEnv no_path("PATH", dir_.path.string());
  auto r = run_tmux({"list-sessions"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to run tmux");
  // The message stays general, and the reason is attached as a single cause beneath it.
  EXPECT_EQ(r.error().causes().size(), 1u);
  auto h = tmux_has_session("x");
  // Must be an error and not false, or a missing tmux would look like a missing session.
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "failed to query tmux sessions");
  auto v = installed_tmux_version();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "failed to inspect tmux version");
  auto p = list_panes_for_target("x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "failed to inspect tmux panes");
  auto o = tmux_window_option("x", "@y");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "failed to read tmux option @y");
  EXPECT_FALSE(tmux_format_value("x", "#{pane_id}"));
  tmux_display_message("never shown");  // ignored
}

// ---------------------------------------------------------------- command probe

TEST(EnsureCommand, ProbesTheLoginShellPath) {
  TempDir t;
  // An empty home directory keeps the user's own shell startup files from affecting the lookup.
  ScopedEnv home("HOME", t.path.string());
  EXPECT_TRUE(ensure_command("sh", "sh is missing"));
  auto missing = ensure_command("kelpyard-no-such-program", "install it first");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "install it first");
  // The caller's text is the whole error; no cause from the probe itself is added.
  EXPECT_TRUE(missing.error().causes().empty());

  // The name is one quoted word to look up, never shell syntax.
  fs::path marker = t.path / "ran";
  // If the name were pasted into the command unquoted, sh would be found and touch would then
  // create the marker. The marker's absence is the real check, as the lookup fails either way.
  auto injected = ensure_command("sh; touch " + marker.string(), "not found");
  EXPECT_FALSE(injected);
  EXPECT_FALSE(fs::exists(marker));
  // Double quotes alone would not stop this form, because the shell still expands $(...) inside
  // them.
  auto substituted = ensure_command("$(touch " + marker.string() + ")", "not found");
  EXPECT_FALSE(substituted);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace kelpyard::tmux
