#include "pane/platform/tmux_control.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace kelpyard::pane {
namespace {

// tmux's command syntax: single quotes take everything literally but a
// single quote, which is written as '\''.
std::string quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Attaching to a pane makes its window the session's current one, which
// would pull the user out of a window opened a moment earlier (the chess
// window). The session id that TMUX names ("socket,pid,id") selects nothing.
std::string attach_target(const std::string& tmux_env, const std::string& pane) {
  size_t last = tmux_env.rfind(',');
  if (last == std::string::npos || tmux_env.find(',') == last) return pane;
  std::string id = tmux_env.substr(last + 1);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return pane;
  return "$" + id;
}

// The one subscription the sidecar makes; tmux names it in every push.
constexpr std::string_view kSubscription = "kelpyard-window";

// How long a lost client's replacement waits after the loss.
constexpr std::chrono::seconds kReattachPause{5};

}  // namespace

std::optional<TmuxControlClient> TmuxControlClient::attach(const std::string& tmux_env, const std::string& pane) {
  std::string socket = tmux_env.substr(0, tmux_env.find(','));
  if (socket.empty()) return std::nullopt;
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Without TMUX in its environment tmux does not refuse to attach from
  // inside a pane; the socket is named explicitly instead.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_PANE=", 10) != 0) env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{"tmux", "-S", socket, "-C", "attach-session", "-t", attach_target(tmux_env, pane),
                                      "-f", "no-output,ignore-size"};
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "tmux", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_child[0]);
  ::close(from_child[1]);
  TmuxControlClient c;
  c.in_ = to_child[1];
  c.out_ = from_child[0];
  if (rc != 0) {
    c.close();
    return std::nullopt;
  }
  c.pid_ = pid;
  // Pushed values are read whenever they come, without waiting for more.
  if (int fl = fcntl(c.out_, F_GETFL); fl < 0 || fcntl(c.out_, F_SETFL, fl | O_NONBLOCK) != 0) {
    c.close();
    return std::nullopt;
  }
  // The attach itself is answered with an empty block.
  if (!c.read_block(2000)) return std::nullopt;
  return std::optional<TmuxControlClient>(std::move(c));
}

TmuxControlClient::TmuxControlClient(TmuxControlClient&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      buffer_(std::move(o.buffer_)),
      subscribed_(o.subscribed_),
      pushed_(std::move(o.pushed_)) {}

TmuxControlClient::~TmuxControlClient() { close(); }

void TmuxControlClient::close() {
  if (in_ >= 0) ::close(std::exchange(in_, -1));  // EOF ends a control client
  if (out_ >= 0) ::close(std::exchange(out_, -1));
  if (pid_ > 0) {
    pid_t pid = std::exchange(pid_, -1);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
}

std::optional<std::string> TmuxControlClient::read_line(int timeout_ms) {
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool TmuxControlClient::note(const std::string& line) {
  if (line.starts_with("%exit")) return false;
  // "%subscription-changed NAME $session @window index %pane ... : VALUE"
  constexpr std::string_view kPush = "%subscription-changed ";
  if (!line.starts_with(kPush)) return true;  // another notification
  std::string_view rest = std::string_view(line).substr(kPush.size());
  if (!rest.starts_with(kSubscription) || rest.size() == kSubscription.size() || rest[kSubscription.size()] != ' ')
    return true;
  if (size_t sep = rest.find(" : "); sep != std::string_view::npos) pushed_ = std::string(rest.substr(sep + 3));
  return true;
}

std::optional<TmuxReply> TmuxControlClient::read_block(int timeout_ms) {
  bool inside = false;
  TmuxReply reply;
  reply.started = true;
  for (;;) {
    auto line = read_line(timeout_ms);
    if (!line) {
      close();
      return std::nullopt;
    }
    if (!inside) {
      // Notifications (%layout-change, %window-add, a pushed value, ...) come
      // between blocks.
      if (line->starts_with("%begin ")) {
        inside = true;
      } else if (!note(*line)) {
        close();
        return std::nullopt;
      }
      continue;
    }
    if (line->starts_with("%end ") || line->starts_with("%error ")) {
      reply.status = line->starts_with("%end ") ? 0 : 1;
      if (reply.status != 0) reply.out.clear();
      return reply;
    }
    reply.out += *line;
    reply.out += '\n';
  }
}

std::optional<TmuxReply> TmuxControlClient::run(const std::vector<std::string>& args) {
  if (!alive()) return std::nullopt;
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += quote(a);
  }
  line += '\n';
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(in_, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close();
      return std::nullopt;
    }
    off += static_cast<size_t>(n);
  }
  return read_block(2000);
}

bool TmuxControlClient::subscribe(const std::string& target, const std::string& format) {
  std::string what = std::string(kSubscription) + ":" + target + ":" + format;
  auto r = run({"refresh-client", "-B", what});
  subscribed_ = r && r->ok();
  return subscribed_;
}

std::optional<std::string> TmuxControlClient::take_pushed() {
  while (alive()) {
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      close();
      break;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    // Between answers every whole line is a notification.
    for (size_t nl; alive() && (nl = buffer_.find('\n')) != std::string::npos;) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!note(line)) close();
    }
  }
  return std::exchange(pushed_, std::nullopt);
}

ControlModeTmux control_mode_tmux(const std::string& tmux_env, const std::string& pane, std::string format) {
  struct State {
    bool tried = false;
    // When a client that had attached was lost (`tmux attach -d` elsewhere
    // detaches every other client of the session): a later query attaches a
    // new one, at most once per pause, so an idle pane goes back to asking
    // nothing instead of starting a tmux process every second for good.
    std::optional<std::chrono::steady_clock::time_point> lost_at;
    std::optional<TmuxControlClient> client;
  };
  struct Feed final : WindowFeed {
    std::shared_ptr<State> state;
    int fd() const override { return state->client ? state->client->pushed_fd() : -1; }
    std::optional<std::string> take() override {
      if (!state->client) return std::nullopt;
      return state->client->take_pushed();
    }
  };
  auto spawn = system_tmux_runner();
  auto state = std::make_shared<State>();
  auto feed = std::make_shared<Feed>();
  feed->state = state;
  TmuxRunner run = [spawn, state, tmux_env, pane, format = std::move(format)](const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "display-message") {
      const auto now = std::chrono::steady_clock::now();
      if (state->client && !state->client->alive()) {
        state->client.reset();
        state->lost_at = now;
      }
      const bool again = state->lost_at && now - *state->lost_at >= kReattachPause;
      // Attached on the first query, so a pane that never asks starts nothing.
      if (!state->tried || again) {
        state->tried = true;
        state->lost_at.reset();
        if (auto c = TmuxControlClient::attach(tmux_env, pane)) {
          state->client.emplace(std::move(*c));
          // Without it (tmux older than 3.2) the window is asked as before.
          if (!format.empty()) state->client->subscribe(pane, format);
        }
      }
      if (state->client && state->client->alive())
        if (auto r = state->client->run(args)) return *r;
    }
    return spawn(args);
  };
  return ControlModeTmux{std::move(run), std::move(feed)};
}

}  // namespace kelpyard::pane
