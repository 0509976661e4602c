#include "base/channel.h"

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
