// One-shot channel: a background job hands back exactly one message. The
// receiver polls without blocking and sees empty, ready, or disconnected (the
// sender is gone without sending). Every send, and every sender that ends
// without sending, also makes the process's wake-up descriptor readable, so a
// loop that includes it in its wait takes the answer at once rather than on
// its next time-out, whichever worker sent it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelpyard::channel {

enum class PollState { Empty, Ready, Disconnected };

// The read end of the process's wake-up pipe (made on first use, non-blocking,
// closed on exec): readable once any channel has news since the last
// clear_wakeups(). -1 when the system refused the pipe; waits then end only
// on their time-outs.
int wakeup_fd();
// Empties the wake-up pipe. A loop calls it before it polls its channels, so
// news that comes after the polls wakes it again. True when a wake-up was
// waiting (or there is no pipe, so news cannot be told apart from none).
bool clear_wakeups();
// Makes the wake-up descriptor readable. Safe from any thread.
void signal_wakeup();

namespace detail {
template <typename T>
struct Shared {
  std::mutex mu;
  std::optional<T> value;
  bool sender_alive = true;
  bool taken = false;
  bool receiver_alive = true;
  std::function<void()> on_receiver_gone;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!s_) return;
    bool news = false;
    {
      std::lock_guard lock(s_->mu);
      news = s_->sender_alive;
      s_->sender_alive = false;
    }
    if (news) signal_wakeup();
  }
  // Runs `f` once when the receiver is dropped (at once if it already is), so
  // a worker can stop work whose answer nobody waits for any more. `f` runs
  // on the thread that drops the receiver and must not block.
  void when_receiver_gone(std::function<void()> f) {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      if (s_->receiver_alive) {
        s_->on_receiver_gone = std::move(f);
        return;
      }
    }
    f();
  }
  // Ends the sender without a message and without waking the loop: for a
  // worker that never started, so the loop finds the loss on its next pass
  // of its own instead of waking at once to start another, which a system
  // that keeps refusing threads would turn into a busy loop.
  void abandon() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->sender_alive = false;
    }
    s_.reset();
  }
  // Sends the one message; later sends are ignored.
  void send(T v) {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->value && !s_->taken) s_->value = std::move(v);
      s_->sender_alive = false;
    }
    signal_wakeup();
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }
  // Takes the message when it is there. After a message was taken, or with no
  // sender left, the state is Disconnected.
  PollState poll(std::optional<T>& out) {
    if (!s_) return PollState::Disconnected;
    std::lock_guard lock(s_->mu);
    if (s_->value) {
      out = std::move(s_->value);
      s_->value.reset();
      s_->taken = true;
      return PollState::Ready;
    }
    if (s_->taken || !s_->sender_alive) return PollState::Disconnected;
    return PollState::Empty;
  }
  std::optional<T> try_take() {
    std::optional<T> out;
    poll(out);
    return out;
  }
  bool valid() const { return s_ != nullptr; }

 private:
  void drop() {
    if (!s_) return;
    std::function<void()> gone;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      gone = std::move(s_->on_receiver_gone);
    }
    s_.reset();
    if (gone) gone();
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace kelpyard::channel
