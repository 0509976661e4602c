// A long-lived tmux control-mode client for the sidecar's per-pass queries.
// Starting a tmux client process ten times a second costs far more than the
// query itself; one client attached in control mode (no output, ignoring
// sizes) answers the same commands over a pipe. Any trouble closes it and
// the caller falls back to a process per command.
#pragma once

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

 private:
  TmuxControlClient() = default;
  void close();
  // Reads one line (without its "\n") within the time-out.
  std::optional<std::string> read_line(int timeout_ms);
  // Skips to the end of the block that answers the last command.
  std::optional<TmuxReply> read_block(int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1;   // the client's standard input
  int out_ = -1;  // its standard output
  std::string buffer_;
};

// A runner that sends display-message queries through a control-mode client
// while it lives and starts a process for every other command (and for
// queries once the client has failed).
TmuxRunner control_mode_tmux_runner(const std::string& tmux_env, const std::string& pane);

}  // namespace kelpyard::pane
