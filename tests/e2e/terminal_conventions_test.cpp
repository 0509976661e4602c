// The full-screen commands and the terminal's conventions, run for real:
// no terminal, TERM=dumb, and NO_COLOR in a private tmux server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/cli_harness.h"

using namespace kelpyard::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct FullScreen {
  std::vector<std::string> args;
  std::string program, hint;
};
const std::vector<FullScreen> kFullScreen = {
    {{"pane"}, "kelpyard pane", "`kelpyard pane --smoke` prints one screen as text instead."},
    {{"stats", "tui"}, "kelpyard stats tui", "`kelpyard stats` prints the same as text."},
};

TEST(TerminalConventions, WithoutATerminalTheFullScreenCommandsSaySo) {
  for (const auto& c : kFullScreen) {
    Sandbox sb;
    RunResult r = run_kelpyard(sb, c.args, std::string("q"));  // standard input is a pipe
    EXPECT_EQ(r.status, 1) << c.program;
    EXPECT_EQ(r.out, "") << c.program;
    EXPECT_EQ(r.err, "Error: `" + c.program +
                         "` needs a terminal: run it in a terminal window, with standard input and output left on the "
                         "terminal. " + c.hint + "\n");
  }
}

TEST(TerminalConventions, TermDumbIsRefusedBeforeTheScreenIsTaken) {
  for (const auto& c : kFullScreen) {
    Sandbox sb;
    sb.env["TERM"] = "dumb";
    std::string cmd = kelpyard_bin().string();
    for (const auto& a : c.args) cmd += " " + a;
    // `script` gives it a terminal; only TERM says it cannot draw.
    RunResult r = run_in_sandbox(sb, {"script", "-qec", cmd, "/dev/null"});
    EXPECT_THAT(r.out, HasSubstr("Error: `" + c.program +
                                 "` draws a full-screen display, which this terminal (TERM=dumb) cannot show: run it "
                                 "in a terminal that can, such as xterm or tmux. " + c.hint))
        << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b[?1049h")));  // the alternate screen was never entered
  }
}

// `kelpyard codex` outside tmux ends by attaching the terminal: without one,
// or with TERM=dumb, it says so as the sidecar does, before a tmux server, a
// session or a file is made.
TEST(TerminalConventions, TheLauncherRefusesWithoutADrawableTerminalBeforeMakingAnything) {
  for (bool dumb : {false, true}) {
    SCOPED_TRACE(dumb ? "TERM=dumb" : "no terminal");
    Sandbox sb;
    // The login shell's probes keep the sandbox's PATH (Debian's profile resets it).
    std::ofstream(sb.home / ".profile") << "export PATH='" << sb.overrides().at("PATH") << "'\n";
    sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nexec sleep 600\n");
    const std::filesystem::path project = sb.root / "proj";
    std::filesystem::create_directories(project);
    std::string said;
    if (dumb) {
      sb.env["TERM"] = "dumb";
      RunResult r = run_in_sandbox(sb, {"script", "-qec", kelpyard_bin().string() + " codex", "/dev/null"},
                                   std::nullopt, project);
      said = r.out;
      EXPECT_THAT(said, HasSubstr("Error: `kelpyard codex` draws a full-screen display, which this terminal "
                                  "(TERM=dumb) cannot show: run it in a terminal that can, such as xterm or tmux. "
                                  "`kelpyard status` reports on the project's session without one."));
    } else {
      RunResult r = run_kelpyard(sb, {"codex"}, std::string(), project);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: `kelpyard codex` needs a terminal: run it in a terminal window, with standard input "
                       "and output left on the terminal. `kelpyard status` reports on the project's session without "
                       "one.\n");
      said = r.err;
    }
    EXPECT_THAT(said, Not(HasSubstr("open terminal failed")));
    EXPECT_NE(run_in_sandbox(sb, {"tmux", "list-sessions"}).status, 0);  // no server was started
    EXPECT_TRUE(std::filesystem::is_empty(sb.data_dir));
  }
}

// The SGR parameter lists of a captured pane that select a colour (named,
// bright, 256 or RGB; foreground, background or underline). 39 and 49, the
// defaults, are no colour.
std::vector<std::string> colour_selections(const std::string& screen) {
  std::vector<std::string> found;
  static const std::regex sgr("\x1b\\[([0-9;:]*)m");
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), sgr); it != std::sregex_iterator(); ++it) {
    std::string params = (*it)[1];
    size_t start = 0;
    while (start <= params.size()) {
      size_t end = params.find(';', start);
      if (end == std::string::npos) end = params.size();
      const std::string p = params.substr(start, end - start);
      const int n = p.empty() ? 0 : std::atoi(p.c_str());
      if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107) ||
          n == 58) {
        found.push_back(params);
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

TEST(TerminalConventions, NoColorDropsColoursAndAMistakeStaysVisible) {
  for (bool no_color : {false, true}) {
    Sandbox sb;
    const std::string env = no_color ? "NO_COLOR=1" : "NO_COLOR=";
    PrivateTmux tmux(sb, "", "main",
                     "env " + env + " " + kelpyard_bin().string() + " pane --activity typing --prompt 'abc def'", 100,
                     30);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "abc def")) << tmux.capture("main");
    tmux.send_text("main", "x");  // a mistake on the first letter
    auto screen = [&] { return tmux.tmux({"capture-pane", "-e", "-p", "-t", "main"}).out; };
    ASSERT_TRUE(wait_until([&] { return screen().find("% complete") != std::string::npos &&
                                        screen().find("0% complete") == std::string::npos; }))
        << screen();
    const std::string shown = screen();
    if (no_color) {
      EXPECT_EQ(colour_selections(shown), std::vector<std::string>{}) << shown;
    } else {
      EXPECT_FALSE(colour_selections(shown).empty());
    }
    // The mistaken letter is bold and underlined, with or without colours.
    // (All the SGR sequences right before the letter, whether tmux joins them
    // or not.)
    static const std::regex styled_a("((?:\x1b\\[[0-9;]*m)+)a");
    bool found = false;
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), styled_a); it != std::sregex_iterator(); ++it) {
      std::string params = (*it)[1];
      for (char& ch : params)
        if (ch == '\x1b' || ch == '[' || ch == 'm') ch = ';';
      params = ";" + params + ";";
      if (params.find(";4;") != std::string::npos && params.find(";1;") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << no_color << ": " << shown;
  }
}

}  // namespace
