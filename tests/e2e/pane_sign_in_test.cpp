// The sidecar's road to an account, in a private tmux server against a fake
// backend: S on a quiz result opens the sign-in screen, Enter starts the
// GitHub sign-in on a worker (the opener on PATH hands the URL to the test,
// which plays the browser), the username is typed, letters l and q included,
// and saved; the pane keeps drawing throughout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "account/browser.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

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

TEST(PaneSignIn, ResultToSignInToUsername) {
  if (!port_free(auth::kDefaultCallbackPort)) GTEST_SKIP() << "the sign-in callback port is taken on this machine";
  FakeBackend backend;
  backend.reply("GET", "/auth/v1/settings", {200, R"({"external":{"github":true}})"});
  backend.reply("POST", "/auth/v1/token", {200, session_reply("tok-access-1", "tok-refresh-1")});
  backend.reply("POST", "/rest/v1/kelpyard_profiles", {201, ""});

  Sandbox sb;
  sb.env["KELPYARD_SUPABASE_URL"] = backend.url();
  sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
  const fs::path handed = sb.root / "opened-url";
  for (const char* opener : {"xdg-open", "open"})
    sb.write_script(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");

  PrivateTmux tmux(sb, "", "main",
                   "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120", 110,
                   24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");
  ASSERT_TRUE(tmux.wait_for_text("main", "S cloud backup")) << tmux.capture("main");

  tmux.send_text("main", "s");
  ASSERT_TRUE(tmux.wait_for_text("main", "Back up progress to the cloud")) << tmux.capture("main");
  EXPECT_NE(tmux.capture("main").find("Press Enter to continue with GitHub"), std::string::npos);

  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Waiting for GitHub")) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] { return fs::exists(handed) && fs::file_size(handed) > 0; }));
  // The pane still answers keys while the job waits: F7 changes the theme
  // without leaving the card.
  tmux.send_keys("main", {"F7"});
  EXPECT_TRUE(tmux.wait_for_text("main", "Waiting for GitHub"));

  auto browser = browser_sign_in(read_file(handed), "code=from-github");
  ASSERT_TRUE(browser.callback);
  EXPECT_EQ(browser.callback->status_line(), "HTTP/1.1 200 OK");
  ASSERT_TRUE(tmux.wait_for_text("main", "GitHub verified. Choose a username.")) << tmux.capture("main");
  EXPECT_NE(tmux.capture("main").find("Signed in as ada@example.com"), std::string::npos) << tmux.capture("main");

  tmux.send_text("main", "Lq_ada");
  ASSERT_TRUE(tmux.wait_for_text("main", "username > lq_ada_")) << tmux.capture("main");
  tmux.send_keys("main", {"Enter"});
  // Ready: the card stands aside and the opt-in is written.
  ASSERT_TRUE(wait_until([&] { return fs::exists(sb.data_dir / "supabase-profile.json"); })) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] {
    return read_file(sb.data_dir / "config.toml").find("supabase_mode = \"sync\"") != std::string::npos &&
           tmux.capture("main").find("Pick your KelpYard username") == std::string::npos;
  })) << tmux.capture("main") << read_file(sb.data_dir / "config.toml");
  auto saves = backend.requests_to("/rest/v1/kelpyard_profiles");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].body, R"({"user_id":"user-1","username":"lq_ada"})");
  EXPECT_EQ(tmux.capture("main").find("tok-"), std::string::npos);

  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
}

// Esc on "Waiting for GitHub" leaves the sign-in screen, and the sidecar lets
// go of the callback port at once, so the next attempt can bind it.
TEST(PaneSignIn, LeavingTheWaitFreesTheCallbackPort) {
  if (!port_free(auth::kDefaultCallbackPort)) GTEST_SKIP() << "the sign-in callback port is taken on this machine";
  FakeBackend backend;
  backend.reply("GET", "/auth/v1/settings", {200, R"({"external":{"github":true}})"});

  Sandbox sb;
  sb.env["KELPYARD_SUPABASE_URL"] = backend.url();
  sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
  const fs::path handed = sb.root / "opened-url";
  for (const char* opener : {"xdg-open", "open"})
    sb.write_script(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");

  PrivateTmux tmux(sb, "", "main",
                   "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120", 110,
                   24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");
  ASSERT_TRUE(tmux.wait_for_text("main", "S cloud backup")) << tmux.capture("main");
  tmux.send_text("main", "s");
  ASSERT_TRUE(tmux.wait_for_text("main", "Back up progress to the cloud")) << tmux.capture("main");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Waiting for GitHub")) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] { return fs::exists(handed) && fs::file_size(handed) > 0; }));
  EXPECT_FALSE(port_free(auth::kDefaultCallbackPort)) << "the sidecar waits for the browser";

  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(wait_until([&] { return tmux.capture("main").find("Waiting for GitHub") == std::string::npos; }))
      << tmux.capture("main");
  EXPECT_TRUE(wait_until([&] { return port_free(auth::kDefaultCallbackPort); }))
      << "the listener outlived the sign-in screen";

  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
}

}  // namespace
}  // namespace kelpyard::testing
