#include "base/channel.h"

#include <poll.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace kelpyard::channel;

TEST(OneShot, EmptyThenReadyThenDisconnected) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::optional<std::string> got;
  EXPECT_EQ(rx.poll(got), PollState::Empty);
  EXPECT_FALSE(got);

  tx.send("done");
  EXPECT_EQ(rx.poll(got), PollState::Ready);
  EXPECT_EQ(got, "done");

  // The one message was taken: nothing more will come.
  got.reset();
  EXPECT_EQ(rx.poll(got), PollState::Disconnected);
  EXPECT_FALSE(got);
}

TEST(OneShot, SenderGoneWithoutSendingIsDisconnected) {
  auto [tx, rx] = make_oneshot<int>();
  { auto dropped = std::move(tx); }
  std::optional<int> got;
  EXPECT_EQ(rx.poll(got), PollState::Disconnected);
  EXPECT_FALSE(got);
}

TEST(OneShot, MessageSurvivesTheSenderAndLaterSendsAreIgnored) {
  auto [tx, rx] = make_oneshot<int>();
  {
    auto sender = std::move(tx);
    sender.send(1);
    sender.send(2);
  }
  EXPECT_EQ(rx.try_take(), 1);
  EXPECT_EQ(rx.try_take(), std::nullopt);
}

TEST(OneShot, SendAfterTheReceiverIsGoneIsHarmless) {
  auto pair = make_oneshot<std::string>();
  Sender<std::string> tx = std::move(pair.first);
  { auto rx = std::move(pair.second); }
  tx.send("nobody listens");  // must neither crash nor leak
  SUCCEED();
}

TEST(OneShot, DefaultReceiverIsDisconnected) {
  Receiver<int> rx;
  EXPECT_FALSE(rx.valid());
  std::optional<int> got;
  EXPECT_EQ(rx.poll(got), PollState::Disconnected);
}

TEST(OneShot, HandsAValueAcrossThreads) {
  auto [tx, rx] = make_oneshot<std::vector<int>>();
  std::thread worker([tx = std::move(tx)]() mutable { tx.send(std::vector<int>{1, 2, 3}); });
  worker.join();
  std::optional<std::vector<int>> got;
  ASSERT_EQ(rx.poll(got), PollState::Ready);
  EXPECT_EQ(*got, (std::vector<int>{1, 2, 3}));
}

TEST(OneShot, WorkerEndingWithoutAnswerIsSeenAsDisconnected) {
  auto [tx, rx] = make_oneshot<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    // The job failed before it had anything to send.
  });
  worker.join();
  std::optional<int> got;
  EXPECT_EQ(rx.poll(got), PollState::Disconnected);
}

// A worker hears when nobody waits for its answer any more: the receiver
// dropped, reset, or replaced by another; at once if that already happened.
TEST(OneShot, WorkerHearsWhenTheReceiverIsGone) {
  struct Case {
    const char* what;
    void (*drop)(std::optional<Receiver<int>>&);
  };
  const Case cases[] = {
      {"reset", [](std::optional<Receiver<int>>& rx) { rx.reset(); }},
      {"replaced", [](std::optional<Receiver<int>>& rx) { rx = make_oneshot<int>().second; }},
      {"assigned over", [](std::optional<Receiver<int>>& rx) { *rx = Receiver<int>(); }},
  };
  for (const Case& c : cases) {
    auto [tx, receiver] = make_oneshot<int>();
    std::optional<Receiver<int>> rx(std::move(receiver));
    int heard = 0;
    tx.when_receiver_gone([&] { ++heard; });
    EXPECT_EQ(heard, 0) << c.what;
    c.drop(rx);
    EXPECT_EQ(heard, 1) << c.what;
  }
  // Moved on, the receiver is still there; only its end counts, once.
  auto [tx, receiver] = make_oneshot<int>();
  int heard = 0;
  tx.when_receiver_gone([&] { ++heard; });
  {
    Receiver<int> moved(std::move(receiver));
    EXPECT_EQ(heard, 0);
  }
  EXPECT_EQ(heard, 1);
  // Already gone: told at once.
  int late = 0;
  tx.when_receiver_gone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

namespace {
bool wakeup_readable() {
  struct pollfd p = {wakeup_fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}
}  // namespace

// A send from a worker thread makes the wake-up descriptor readable; one clear
// empties it and reports the news once; a clear with nothing sent since finds
// none and leaves the descriptor quiet.
TEST(Wakeups, AWorkersSendIsClearedOnceAndAQuietClearFindsNothing) {
  ASSERT_GE(wakeup_fd(), 0);
  clear_wakeups();
  EXPECT_FALSE(wakeup_readable());
  EXPECT_FALSE(clear_wakeups());

  auto [tx, rx] = make_oneshot<int>();
  std::thread worker([s = std::move(tx)]() mutable { s.send(3); });
  worker.join();
  EXPECT_TRUE(wakeup_readable());
  EXPECT_TRUE(clear_wakeups());
  EXPECT_FALSE(wakeup_readable());
  EXPECT_FALSE(clear_wakeups());
  std::optional<int> got;
  EXPECT_EQ(rx.poll(got), PollState::Ready);
  EXPECT_EQ(got, 3);

  // Several sends before a clear: still one clear, and nothing left behind.
  for (int i = 0; i < 3; ++i) signal_wakeup();
  EXPECT_TRUE(clear_wakeups());
  EXPECT_FALSE(wakeup_readable());
}
