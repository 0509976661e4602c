// `kelpyard pane` in a real terminal: a private tmux server runs it, keys are
// typed as a user would, and the terminal's modes are read back after it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string pane_flag(const PrivateTmux& tmux, const std::string& format) {
  RunResult r = tmux.tmux({"display-message", "-p", "-t", "main", format});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The pane's program run by its shell: the shell's only child, once it has
// one; empty when none came.
std::string child_of_pane_shell(const PrivateTmux& tmux) {
  const std::string shell = pane_flag(tmux, "#{pane_pid}");
  std::string pid;
  wait_until([&] {
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    children >> pid;
    return !pid.empty();
  });
  return pid;
}

// Runs the pane, then reports its exit status and whether the terminal is
// back in cooked mode, and stays open to be read.
std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args +
         " 2>&1; echo \"exit=$?\"; "
         "if stty -a | grep -q -- -icanon; then echo tty=raw; else echo tty=cooked; fi; exec sleep 120";
}

TEST(PaneInteractive, PlaysAndLeavesTheTerminalAsItFoundIt) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", pane_command("--prompt 'ab'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  // 20 rows: the typing dock, waiting for the first key.
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "1");
  // tmux keeps one tracking mode: any-motion (1003) wins over the button modes.
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_sgr_flag}"), "11");

  tmux.send_text("main", "ab");
  // The last key finishes the sprint: its result is recorded and the dock turns into the result card.
  ASSERT_TRUE(tmux.wait_for_text("main", "Completed")) << tmux.capture("main");

  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("main", "tty=")) << tmux.capture("main");
  std::string screen = tmux.capture("main");
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tty=cooked"), std::string::npos) << screen;
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
  EXPECT_EQ(pane_flag(tmux, "#{cursor_flag}"), "1");
}

TEST(PaneInteractive, AFailedStartRestoresTheTerminalBeforeTheError) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", pane_command("--deck-file /nonexistent/deck.json"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "tty=")) << tmux.capture("main");
  std::string screen = tmux.capture("main");
  EXPECT_NE(screen.find("Error: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tty=cooked"), std::string::npos) << screen;
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
}

// The state letter of a process from /proc ("T" when stopped), empty when gone.
std::string process_state(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return "";
  return stat.substr(paren + 2, 1);
}

// A job-control shell in the pane starts the sidecar on a two-letter sprint.
void start_sprint_from_the_shell(PrivateTmux& tmux) {
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  tmux.send_text("main", "'" + kelpyard_bin().string() + "' pane --prompt 'ab'");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
}

// Raw mode: the two letters finish the sprint without an Enter; Esc then ends
// the sidecar, which gives the screen and the mouse back.
void finish_sprint_and_leave(PrivateTmux& tmux, const std::string& pid) {
  tmux.send_text("main", "ab");
  ASSERT_TRUE(tmux.wait_for_text("main", "Completed")) << tmux.capture("main");
  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(wait_until([&] { return process_state(pid).empty() || process_state(pid) == "Z"; }));
  ASSERT_TRUE(wait_until([&] { return pane_flag(tmux, "#{alternate_on}") == "0"; }));
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
}

// The user's job-control shell stops the sidecar and brings it back with fg:
// while stopped the shell has its screen and no mouse reports; after fg the
// sidecar's modes and its whole frame are back.
TEST(PaneInteractive, AStoppedPaneHandsTheTerminalToTheShellUntilFg) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", "exec bash --norc --noprofile -i", 80, 20);
  ASSERT_NO_FATAL_FAILURE(start_sprint_from_the_shell(tmux));
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "1");

  // The shell's foreground job is the sidecar: the shell's only child.
  const std::string pid = child_of_pane_shell(tmux);
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(kill(std::stoi(pid), SIGTSTP), 0);
  ASSERT_TRUE(wait_until([&] { return process_state(pid) == "T"; })) << process_state(pid);
  ASSERT_TRUE(tmux.wait_for_text("main", "Stopped")) << tmux.capture("main");
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
  EXPECT_EQ(pane_flag(tmux, "#{cursor_flag}"), "1");

  tmux.send_text("main", "fg");
  tmux.send_keys("main", {"Enter"});
  // The alternate screen comes back blank: the dock on it is a new frame.
  ASSERT_TRUE(wait_until([&] { return pane_flag(tmux, "#{alternate_on}") == "1"; }));
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_sgr_flag}"), "11");

  ASSERT_NO_FATAL_FAILURE(finish_sprint_and_leave(tmux, pid));
}

// A stop the sidecar cannot catch (SIGSTOP) leaves it no chance to give the
// terminal back; the shell then puts its own cooked modes on the terminal and
// writes its job notice over the frame. After fg the sidecar takes raw mode
// back (single keys reach it again) and repaints the whole frame.
TEST(PaneInteractive, AfterAnUncaughtStopFgBringsTheModesAndTheFrameBack) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", "exec bash --norc --noprofile -i", 80, 20);
  ASSERT_NO_FATAL_FAILURE(start_sprint_from_the_shell(tmux));
  const std::string pid = child_of_pane_shell(tmux);
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(kill(std::stoi(pid), SIGSTOP), 0);
  ASSERT_TRUE(wait_until([&] { return process_state(pid) == "T"; })) << process_state(pid);
  ASSERT_TRUE(tmux.wait_for_text("main", "Stopped")) << tmux.capture("main");

  tmux.send_text("main", "fg");
  tmux.send_keys("main", {"Enter"});
  // The repaint blanks what the shell wrote.
  ASSERT_TRUE(tmux.wait_for_text_gone("main", "Stopped")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "1");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_sgr_flag}"), "11");
  ASSERT_NO_FATAL_FAILURE(finish_sprint_and_leave(tmux, pid));
}

// Killed from outside or crashed, the pane still leaves the terminal as it
// found it (cooked mode, main screen, no mouse reports, a visible cursor) and
// dies of the signal it was given.
TEST(PaneInteractive, ASignalOrACrashLeavesTheTerminalAsItFoundIt) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox sb;
    // Neither a core file nor, in a sanitizer's build, its crash report: what
    // is looked at here is the terminal.
    const std::string own_handlers = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
    PrivateTmux tmux(sb, "", "main",
                     "ulimit -c 0; export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}" + own_handlers +
                         "\" TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}" + own_handlers + "\"; " +
                         pane_command("--prompt 'ab'"),
                     80, 20);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
    const std::string pid = child_of_pane_shell(tmux);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::stoi(pid), sig), 0);
    ASSERT_TRUE(tmux.wait_for_text("main", "tty=")) << tmux.capture("main");
    std::string screen = tmux.capture("main");
    EXPECT_NE(screen.find("exit=" + std::to_string(128 + sig)), std::string::npos) << screen;
    EXPECT_NE(screen.find("tty=cooked"), std::string::npos) << screen;
    EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
    EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
    EXPECT_EQ(pane_flag(tmux, "#{cursor_flag}"), "1");
  }
}

}  // namespace
}  // namespace kelpyard::testing
