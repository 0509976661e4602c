// A long-lived tmux control-mode client for the sidecar's per-pass queries.
// Starting a tmux client process ten times a second costs far more than the
// query itself; one client attached in control mode (no output, ignoring
// sizes) answers the same commands over a pipe. Any trouble closes it and
// the caller falls back to a process per command; a client that had attached
// and was lost is replaced a few seconds later.
//
// The client also subscribes to the sidecar's window snapshot: tmux compares
// the format's value once a second and pushes it only when it changed, so an
// idle sidecar need not ask at all.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "pane/platform/tmux_runner.h"

namespace kelpyard::pane {

class TmuxControlClient {
 public:
  // Attaches to the session holding `pane` on the server named by `tmux_env`
  // (the TMUX variable: socket path, server pid, session). Nothing when tmux
  // cannot be started or does not answer.
  static std::optional<TmuxControlClient> attach(const std::string& tmux_env, const std::string& pane);
  TmuxControlClient(TmuxControlClient&& other) noexcept;
  TmuxControlClient& operator=(TmuxControlClient&&) = delete;
  TmuxControlClient(const TmuxControlClient&) = delete;
  ~TmuxControlClient();

  // Runs one command; nothing when the client has failed (it is then closed).
  std::optional<TmuxReply> run(const std::vector<std::string>& args);
  bool alive() const { return pid_ > 0; }

  // Asks tmux to push `format`, expanded for `target` (a pane id), whenever
  // its value changes. False when tmux refused (older than 3.2) or failed.
  bool subscribe(const std::string& target, const std::string& format);
  bool subscribed() const { return alive() && subscribed_; }
  // The descriptor that turns readable when tmux pushed something; -1 when
  // nothing is subscribed or the client is gone.
  int pushed_fd() const { return subscribed() ? out_ : -1; }
  // Reads what is waiting without blocking and gives the newest value pushed
  // since the last call, also one seen while an answer was read. The end of
  // the client (tmux gone, "%exit") closes it.
  std::optional<std::string> take_pushed();

 private:
  TmuxControlClient() = default;
  void close();
  // Reads one line (without its "\n") within the time-out.
  std::optional<std::string> read_line(int timeout_ms);
  // Skips to the end of the block that answers the last command.
  std::optional<TmuxReply> read_block(int timeout_ms);
  // A line outside any answer: keeps a pushed value; false on "%exit".
  bool note(const std::string& line);

  pid_t pid_ = -1;
  int in_ = -1;   // the client's standard input
  int out_ = -1;  // its standard output
  std::string buffer_;
  bool subscribed_ = false;
  std::optional<std::string> pushed_;
};

// What tmux pushes to the sidecar by itself: its window snapshot, each time
// the value changed.
class WindowFeed {
 public:
  virtual ~WindowFeed() = default;
  // Readable when something was pushed; -1 while nothing is subscribed (the
  // window must then be asked).
  virtual int fd() const = 0;
  // Without waiting: the newest value pushed since the last call, if any.
  virtual std::optional<std::string> take() = 0;
};

struct ControlModeTmux {
  // Sends display-message queries through a control-mode client while it
  // lives and starts a process for every other command (and for queries when
  // no client could attach, or while a lost one waits to be replaced).
  TmuxRunner run;
  // The client's subscription to `format` for the pane, made when the client
  // attaches (on the first query).
  std::shared_ptr<WindowFeed> feed;
};
ControlModeTmux control_mode_tmux(const std::string& tmux_env, const std::string& pane, std::string format);

}  // namespace kelpyard::pane
