#include "pane/platform/tmux_control.h"

#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <poll.h>
#include <filesystem>
#include <gtest/gtest.h>

#include "base/process.h"
#include "pane/update/window_options.h"
#include "support/child_processes.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::pane {
namespace {

class ControlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::command_on_path("tmux")) GTEST_SKIP() << "tmux not installed";
    socket_ = (dir_.path / "s").string();
    ASSERT_TRUE(tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "30", "sleep 600"}).success());
    ASSERT_TRUE(tmux({"split-window", "-v", "-l", "7", "sleep 600"}).success());
    pane_ = tmux({"display-message", "-p", "#{pane_id}"}).out;
    pane_.pop_back();
    pid_ = tmux({"display-message", "-p", "#{pid}"}).out;
    pid_.pop_back();
  }
  void TearDown() override {
    if (!socket_.empty()) tmux({"kill-server"});
  }
  process::Output tmux(std::vector<std::string> args) {
    std::vector<std::string> argv{"tmux", "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = process::run(process::make_command(argv));
    return out ? *out : process::Output{};
  }
  std::string tmux_env() const { return socket_ + "," + pid_ + ",0"; }

  kelpyard::testing::TempDir dir_{"ky-ctl"};
  std::string socket_, pane_, pid_;
};

TEST_F(ControlClientTest, AnswersQueriesLikeTheCommandLine) {
  auto client = TmuxControlClient::attach(tmux_env(), pane_);
  ASSERT_TRUE(client);
  tmux({"set-window-option", "-t", pane_, "@kelpyard-visibility", "it's \"odd\" #{x}"});
  auto r = client->run({"display-message", "-p", "-t", pane_, window_snapshot_format()});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  auto snap = parse_window_snapshot(r->out);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->visibility, "it's \"odd\" #{x}");
  EXPECT_EQ(snap->pane_height, 7);
  EXPECT_EQ(snap->window_panes, 2u);

  // A failing command is an error block, and the client carries on.
  auto bad = client->run({"kill-pane", "-t", "%999"});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok());
  // A missing target is no error to display-message: the snapshot sees no pane id.
  auto missing = client->run({"display-message", "-p", "-t", "%999", window_snapshot_format()});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(parse_window_snapshot(missing->out));
  EXPECT_TRUE(client->run({"display-message", "-p", "x"}));

  // The attach did not change the window's size.
  EXPECT_EQ(tmux({"display-message", "-p", "-t", pane_, "#{window_height}"}).out, "30\n");

  // The server goes: the client reports failure instead of hanging.
  tmux({"kill-server"});
  EXPECT_FALSE(client->run({"display-message", "-p", "x"}));
  EXPECT_FALSE(client->alive());
}

// The sidecar attaches on its first query, possibly just after it opened
// another window of the session for the user (the chess window): the attach
// must leave that window current.
TEST_F(ControlClientTest, AttachingKeepsTheSessionsCurrentWindow) {
  ASSERT_TRUE(tmux({"new-window", "-t", "$0:", "sleep 600"}).success());
  std::string current = tmux({"display-message", "-p", "-t", "$0:", "#{window_id}"}).out;
  ASSERT_NE(current, tmux({"display-message", "-p", "-t", pane_, "#{window_id}"}).out);
  auto client = TmuxControlClient::attach(tmux_env(), pane_);
  ASSERT_TRUE(client);
  auto r = client->run({"display-message", "-p", "-t", pane_, "#{pane_id}"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, pane_ + "\n");
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "$0:", "#{window_id}"}).out, current);
}

TEST_F(ControlClientTest, RunnerFallsBackWhenNoClientCanAttach) {
  // A socket with no server: every query goes to a tmux process, which fails,
  // and nothing is pushed.
  auto control = control_mode_tmux((dir_.path / "none").string() + ",1,0", pane_, window_snapshot_format());
  TmuxReply r = control.run({"display-message", "-p", "x"});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(control.feed->fd(), -1);
  EXPECT_FALSE(control.feed->take());
  EXPECT_FALSE(TmuxControlClient::attach("", pane_));
}

// Waits for tmux's next push of the sidecar's snapshot; nothing when none
// came within a generous bound (tmux looks once a second).
std::optional<WindowSnapshot> next_push(WindowFeed& feed) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{feed.fd(), POLLIN, 0};
    if (p.fd < 0 || ::poll(&p, 1, 1000) < 0) return std::nullopt;
    if (auto text = feed.take()) return parse_window_snapshot(*text);
  }
  return std::nullopt;
}

// The children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& child : kelpyard::testing::children_of(std::to_string(::getpid())))
    if (child.state == 'Z') ++zombies;
  return zombies;
}

// The client detached from elsewhere (`tmux attach -d` takes the session for
// one terminal and detaches every other client): queries go on through tmux
// processes, the lost client is reaped, and a few seconds later a new client
// answers and pushes again.
TEST_F(ControlClientTest, ALostClientIsReplaced) {
  // The tmux processes answer from inside the server, as a pane's do.
  kelpyard::testing::ScopedEnv inside("TMUX", tmux_env());
  auto control = control_mode_tmux(tmux_env(), pane_, window_snapshot_format());
  auto query = [&] { return control.run({"display-message", "-p", "-t", pane_, "#{pane_id}"}); };
  ASSERT_EQ(query().out, pane_ + "\n");
  ASSERT_GE(control.feed->fd(), 0);
  ASSERT_TRUE(tmux({"detach-client", "-s", "$0"}).success());

  ASSERT_TRUE(kelpyard::testing::wait_until([&] {
    EXPECT_EQ(query().out, pane_ + "\n");
    return control.feed->fd() < 0;
  }));
  EXPECT_EQ(zombie_children(), 0);
  ASSERT_TRUE(kelpyard::testing::wait_until([&] {
    EXPECT_EQ(query().out, pane_ + "\n");
    return control.feed->fd() >= 0;
  }));
  EXPECT_EQ(tmux({"list-clients", "-F", "#{client_control_mode}"}).out, "1\n");
  tmux({"set-window-option", "-t", pane_, "@kelpyard-visibility", "collapsed"});
  auto pushed = next_push(*control.feed);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->visibility, "collapsed");
}


// The sidecar's runner subscribes on its first query: from then on tmux
// pushes the snapshot each time it changes, also while queries run, and the
// end of the server ends the feed instead of leaving a descriptor that is
// readable for ever.
TEST_F(ControlClientTest, TheWindowIsPushedWhenItChanges) {
  auto control = control_mode_tmux(tmux_env(), pane_, window_snapshot_format());
  EXPECT_EQ(control.feed->fd(), -1);  // nothing started before the first query
  auto first = parse_window_snapshot(control.run({"display-message", "-p", "-t", pane_, window_snapshot_format()}).out);
  ASSERT_TRUE(first);
  ASSERT_GE(control.feed->fd(), 0);
  // tmux pushes the value it starts comparing with (perhaps before the
  // query's answer, which is then where the runner found it).
  auto pushed = control.feed->take();
  if (!pushed) {
    auto p = next_push(*control.feed);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, *first);
  } else {
    EXPECT_EQ(parse_window_snapshot(*pushed), first);
  }

  tmux({"set-window-option", "-t", pane_, "@kelpyard-visibility", "expanded : it's \"odd\""});
  auto changed = next_push(*control.feed);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->visibility, "expanded : it's \"odd\"");
  EXPECT_EQ(changed->pane_height, 7);

  ASSERT_TRUE(tmux({"resize-pane", "-t", pane_, "-y", "5"}).success());
  tmux({"set-window-option", "-t", pane_, "@kelpyard-snooze-until", "123"});
  // Queries meanwhile answer as before; a push read with an answer is kept.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(control.run({"display-message", "-p", "-t", pane_, "#{pane_id}"}).ok());
  auto later = next_push(*control.feed);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->snooze_until, "123");
  EXPECT_EQ(later->pane_height, 5);

  tmux({"kill-server"});
  // Notifications of the closing windows may come first; then the end.
  for (int wakes = 0; control.feed->fd() >= 0 && wakes < 100; ++wakes) {
    pollfd p{control.feed->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    EXPECT_FALSE(control.feed->take());
  }
  EXPECT_EQ(control.feed->fd(), -1);
}

}  // namespace
}  // namespace kelpyard::pane
