// The sidecar's road to an account, in a private tmux server against a fake
// backend: S on a quiz result opens the sign-in screen, Enter starts the
// GitHub sign-in on a worker (the opener on PATH hands the URL to the test,
// which plays the browser), the username is typed, letters l and q included,
// and saved; the pane keeps drawing throughout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "account/browser.h"
#include "account/session.h"
#include "base/files.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// The sign-in listens on one fixed port of the machine: the tests that start
// it take turns (an flock on one file shared by every run on the machine).
struct CallbackPortTurn {
  files::Fd fd{::open("/tmp/kelpyard-tests-callback-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)};
  CallbackPortTurn() {
    if (fd.valid()) (void)::flock(fd.get(), LOCK_EX);
  }
};

bool port_free(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// Any connection of the machine may have drawn the port as its own local one
// and hold it for a while after it closed (TIME_WAIT, a minute at most):
// wait that out before giving up on the port.
bool callback_port_comes_free() {
  return wait_until([] { return port_free(auth::kDefaultCallbackPort); }, std::chrono::seconds(90));
}

// A sandbox pointed at the fake backend and the sidecar's quiz in a private
// tmux server of its own.
class PaneSignIn : public ::testing::Test {
 protected:
  PaneSignIn() { fresh_sandbox(); }

  // The backend offers GitHub sign-in or not.
  void offer_github(bool offered) {
    backend.reply("GET", "/auth/v1/settings",
                  {200, offered ? R"({"external":{"github":true}})" : R"({"external":{"github":false}})"});
  }

  // A new sandbox (and so a new tmux server: one just killed may still be
  // exiting when the next one starts on its socket).
  void fresh_sandbox() {
    tmux.reset();
    sb.reset();
    sb.emplace();
    sb->env["KELPYARD_SUPABASE_URL"] = backend.url();
    sb->env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
  }

  // The browser opener on PATH, under either platform's name.
  void set_opener(const std::string& script) {
    for (const char* opener : {"xdg-open", "open"}) sb->write_script(opener, script);
  }
  // Where the opener below puts the URL it was handed.
  fs::path handed() const { return sb->root / "opened-url"; }
  void hand_the_url_to_the_test() { set_opener("#!/bin/sh\nprintf '%s' \"$1\" > '" + handed().string() + "'\n"); }

  // The pane shows the sidecar's exit status once it ends.
  void start_sidecar(int width = 110, int height = 24) {
    tmux.reset();
    tmux.emplace(*sb, "", "main",
                 "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120", width,
                 height);
    ASSERT_TRUE(tmux->started()) << tmux->start_error();
  }

  // One quiz answer, then S on its result, until `card` shows.
  void open_card(const std::string& card = "Back up progress to the cloud") {
    ASSERT_TRUE(tmux->wait_for_text("main", "A-D answer")) << screen();
    tmux->send_text("main", "a");
    ASSERT_TRUE(tmux->wait_for_text("main", "S cloud backup")) << screen();
    tmux->send_text("main", "s");
    ASSERT_TRUE(tmux->wait_for_text("main", card)) << screen();
  }

  // Enter on the sign-in card, until the opener has the URL.
  void wait_for_the_browser() {
    tmux->send_keys("main", {"Enter"});
    ASSERT_TRUE(tmux->wait_for_text("main", "Waiting for GitHub")) << screen();
    ASSERT_TRUE(wait_until([&] { return fs::exists(handed()) && fs::file_size(handed()) > 0; }));
  }

  // Ctrl-C ends the sidecar with status 0.
  void quit_sidecar() {
    tmux->send_keys("main", {"C-c"});
    ASSERT_TRUE(tmux->wait_for_text("main", "exit=0")) << screen();
  }

  std::string screen() const { return tmux->capture("main"); }

  FakeBackend backend;
  std::optional<Sandbox> sb;
  std::optional<PrivateTmux> tmux;  // after the sandbox it runs in
};

TEST_F(PaneSignIn, ResultToSignInToUsername) {
  CallbackPortTurn turn;
  if (!callback_port_comes_free()) GTEST_SKIP() << "the sign-in callback port is taken on this machine";
  offer_github(true);
  backend.reply("POST", "/auth/v1/token", {200, session_reply("tok-access-1", "tok-refresh-1")});
  backend.reply("POST", "/rest/v1/kelpyard_profiles", {201, ""});
  hand_the_url_to_the_test();

  ASSERT_NO_FATAL_FAILURE(start_sidecar());
  ASSERT_NO_FATAL_FAILURE(open_card());
  EXPECT_NE(screen().find("Press Enter to continue with GitHub"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(wait_for_the_browser());
  // The pane still answers keys while the job waits: F7 changes the theme
  // without leaving the card.
  tmux->send_keys("main", {"F7"});
  EXPECT_TRUE(tmux->wait_for_text("main", "Waiting for GitHub"));

  auto browser = browser_sign_in(read_file(handed()), "code=from-github");
  ASSERT_TRUE(browser.callback);
  EXPECT_EQ(browser.callback->status_line(), "HTTP/1.1 200 OK");
  ASSERT_TRUE(tmux->wait_for_text("main", "GitHub verified. Choose a username.")) << screen();
  EXPECT_NE(screen().find("Signed in as ada@example.com"), std::string::npos) << screen();

  tmux->send_text("main", "Lq_ada");
  ASSERT_TRUE(tmux->wait_for_text("main", "username > lq_ada_")) << screen();
  tmux->send_keys("main", {"Enter"});
  // Ready: the card stands aside and the opt-in is written.
  ASSERT_TRUE(wait_until([&] { return fs::exists(sb->data_dir / "supabase-profile.json"); })) << screen();
  ASSERT_TRUE(wait_until([&] {
    return read_file(sb->data_dir / "config.toml").find("supabase_mode = \"sync\"") != std::string::npos &&
           screen().find("Pick your KelpYard username") == std::string::npos;
  })) << screen() << read_file(sb->data_dir / "config.toml");
  auto saves = backend.requests_to("/rest/v1/kelpyard_profiles");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].body, R"({"user_id":"user-1","username":"lq_ada"})");
  EXPECT_EQ(screen().find("tok-"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(quit_sidecar());
}

// Esc on "Waiting for GitHub" leaves the sign-in screen, and the sidecar lets
// go of the callback port at once, so the next attempt can bind it.
TEST_F(PaneSignIn, LeavingTheWaitFreesTheCallbackPort) {
  CallbackPortTurn turn;
  if (!callback_port_comes_free()) GTEST_SKIP() << "the sign-in callback port is taken on this machine";
  offer_github(true);
  hand_the_url_to_the_test();

  ASSERT_NO_FATAL_FAILURE(start_sidecar());
  ASSERT_NO_FATAL_FAILURE(open_card());
  ASSERT_NO_FATAL_FAILURE(wait_for_the_browser());
  EXPECT_FALSE(port_free(auth::kDefaultCallbackPort)) << "the sidecar waits for the browser";

  tmux->send_keys("main", {"Escape"});
  ASSERT_TRUE(wait_until([&] { return screen().find("Waiting for GitHub") == std::string::npos; })) << screen();
  EXPECT_TRUE(wait_until([&] { return port_free(auth::kDefaultCallbackPort); }))
      << "the listener outlived the sign-in screen";

  ASSERT_NO_FATAL_FAILURE(quit_sidecar());
}

// The rows of a capture, and where a text sits on its row.
std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// Columns from the left edge to the text's first character and from its last
// character to the right edge (the capture is ASCII on these rows, but for
// the frame's border, which counts as one column).
std::pair<long, long> margins(const std::string& row, const std::string& text, size_t width) {
  const size_t at = row.find(text);
  const std::string before = row.substr(0, at);
  long left = 0;
  for (unsigned char c : before) left += (c & 0xC0) != 0x80;
  return {left, static_cast<long>(width) - left - static_cast<long>(text.size())};
}

// A sign-in that fails says why at every height of the sidecar, the default
// 10 rows included, in one line; back on the result, nothing was queued, so
// the backup is offered again and never said to be pending.
TEST_F(PaneSignIn, AFailedSignInSaysWhyAndLeavesNothingPending) {
  offer_github(false);
  for (int height : {10, 12, 16, 30}) {
    SCOPED_TRACE(height);
    fresh_sandbox();
    set_opener("#!/bin/sh\nexit 0\n");
    ASSERT_NO_FATAL_FAILURE(start_sidecar(80, height));
    ASSERT_NO_FATAL_FAILURE(open_card("continue with GitHub"));
    tmux->send_keys("main", {"Enter"});
    ASSERT_TRUE(tmux->wait_for_text("main", "GitHub sign-in failed: ")) << screen();
    tmux->send_keys("main", {"Escape"});
    ASSERT_TRUE(wait_until([&] {
      const std::string now = screen();
      return now.find("continue with GitHub") == std::string::npos && now.find("S cloud backup") != std::string::npos;
    })) << screen();
    EXPECT_EQ(screen().find("pending"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("retry backup"), std::string::npos) << screen();
    EXPECT_FALSE(fs::exists(sb->data_dir / "supabase-queue.jsonl"));
    ASSERT_NO_FATAL_FAILURE(quit_sidecar());
  }
}

// The sign-in card centres each line once on the pane and cuts none shorter
// than the pane; the username card offers only keys that work there.
TEST_F(PaneSignIn, CardLinesAreCentredOnceAndKeepTheirWholeText) {
  // GitHub sign-in is off at this backend: the card shows the long reason.
  offer_github(false);
  for (size_t width : {118u, 200u}) {
    SCOPED_TRACE(width);
    fresh_sandbox();
    set_opener("#!/bin/sh\nexit 0\n");
    ASSERT_NO_FATAL_FAILURE(start_sidecar(static_cast<int>(width), 30));
    ASSERT_NO_FATAL_FAILURE(open_card());
    tmux->send_keys("main", {"Enter"});
    const std::string reason = "or press L to continue locally";
    ASSERT_TRUE(tmux->wait_for_text("main", "continue locally")) << screen();

    const auto rows = rows_of(screen());
    for (const std::string text : {"KelpYard", "Sign in to continue", "Back up progress to the cloud",
                                   "Press Enter to continue with GitHub", "GitHub sign-in failed: "}) {
      // Below the frame's title row, which names the product too.
      const auto row = std::find_if(rows.begin() + 1, rows.end(),
                                    [&](const std::string& r) { return r.find(text) != std::string::npos; });
      ASSERT_NE(row, rows.end()) << text << "\n" << screen();
      if (text.ends_with(' ')) {
        // The reason is never cut: whole on its row where the pane is wide
        // enough, wrapped onto the next where it is not.
        if (width == 200) {
          EXPECT_NE(row->find(reason), std::string::npos) << *row;
        }
        continue;
      }
      const auto [left, right] = margins(*row, text, width);
      EXPECT_LE(std::abs(left - right), 1) << text << "\n" << *row;
    }
  }

  // Signed in without a username: every letter types, so the footer offers
  // no letter key.
  fresh_sandbox();
  set_opener("#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(files::write_private_atomic(sb->data_dir / "supabase-session.json",
                                          auth::session_document(AccountSandbox::session_for(backend.url()))));
  ASSERT_NO_FATAL_FAILURE(start_sidecar());
  ASSERT_NO_FATAL_FAILURE(open_card("Type username | Enter save | Esc quit | F7 theme"));
  EXPECT_EQ(screen().find("L continue local"), std::string::npos) << screen();
  tmux->send_text("main", "l");
  EXPECT_TRUE(tmux->wait_for_text("main", "username > l_")) << screen();
}

// The browser opener runs away from the sidecar's terminal: what it prints
// never reaches the screen, it reads nothing from the terminal, it has a
// process group of its own, and its error is shown in the card's notice.
TEST_F(PaneSignIn, BrowserOpenerRunsAwayFromTheTerminal) {
  CallbackPortTurn turn;
  if (!callback_port_comes_free()) GTEST_SKIP() << "the sign-in callback port is taken on this machine";
  offer_github(true);
  const fs::path seen = sb->root / "opener-saw";
  set_opener("#!/bin/sh\n"
             "if [ -t 0 ]; then t=tty; else t=notty; fi\n"
             "if [ -t 1 ]; then o=tty; else o=notty; fi\n"
             "printf '%s %s %s %s\\n' \"$t\" \"$o\" \"$(ps -o pgid= -p $$ | tr -d ' ')\" "
             "\"$(ps -o pgid= -p $PPID | tr -d ' ')\" > '" + seen.string() + "'\n"
             "echo 'OPENER-NOISE on stdout'\n"
             "printf 'no method available\\033[2J for opening\\nsecond line\\n' >&2\n"
             "exit 3\n");
  ASSERT_NO_FATAL_FAILURE(start_sidecar(250, 24));
  ASSERT_NO_FATAL_FAILURE(open_card());
  tmux->send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux->wait_for_text("main", "exited with status exit status: 3: no method available?[2J for opening"))
      << screen();

  const std::string shown = screen();
  EXPECT_EQ(shown.find("OPENER-NOISE"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("second line"), std::string::npos) << shown;
  // The card still stands whole: its first lines and its footer.
  EXPECT_NE(shown.find("Sign in to continue"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Enter sign in with GitHub"), std::string::npos) << shown;
  std::istringstream saw(read_file(seen));
  std::string in, out, group, parent_group;
  saw >> in >> out >> group >> parent_group;
  EXPECT_EQ(in, "notty");
  EXPECT_EQ(out, "notty");
  EXPECT_FALSE(group.empty());
  EXPECT_NE(group, parent_group);
  // The sidecar still takes its keys.
  tmux->send_keys("main", {"Escape"});
  EXPECT_TRUE(tmux->wait_for_text("main", "Enter next rep")) << screen();
}

}  // namespace
}  // namespace kelpyard::testing
