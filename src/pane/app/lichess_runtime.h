// The sidecar's side of a game against the Lichess AI: the game controller
// of the pane's scope (lichess/controller.h) decides the work, and each job
// runs once on a detached worker thread with the Board API client and the
// stored token, answering over its own one-shot channel. The main thread
// polls the answers without waiting, applies them to the controller and
// mirrors the stored record into the chess session: those operations are
// PaneApp methods the update step defines (pane/update/lichess_runtime.cpp).
// This header holds the job records, the worker threads, the poll timer and
// the seams tests replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.h"
#include "base/error.h"
#include "base/time.h"
#include "lichess/controller.h"
#include "lichess/state.h"

namespace kelpyard::pane {

// The one message of a job thread: the reply, and for a failure the error's
// text (its outermost message).
struct LichessJobResult {
  std::optional<std::string> message;
  lichess_state::LichessJobResponse response;
  // For a refusal: the service's own words (one line, terminal-safe).
  std::optional<std::string> refusal = std::nullopt;
};

struct LichessInFlight {
  channel::Receiver<LichessJobResult> receiver;
  lichess_state::LichessJob job;
};

struct LichessSafeExitInFlight {
  channel::Receiver<lichess_state::LichessSafeExitResponse> receiver;
  lichess_state::LichessSafeExitJob job;
};

// What the thread that follows a game's stream hands to the pane: the newest
// board state not yet taken (each state holds the whole move list, so only
// the newest matters), and whether the stream has ended.
struct LichessStreamFeed {
  std::mutex mu;
  std::optional<lichess_state::SnapshotResponse> latest;
  bool delivered = false;  // a state arrived since the stream opened
  bool ended = false;
  // The pause the service asked for when it refused the stream (a rate limit).
  std::optional<std::uint64_t> retry_after_ms;
  std::atomic<bool> stop{false};
};

// The one long-lived stream of the game being played: each state is applied
// as it arrives, so the AI's reply shows at once; when the stream ends it is
// opened again after the usual backoff. Dropping it asks its thread to stop.
struct LichessGameStream {
  std::string game_id;
  std::shared_ptr<LichessStreamFeed> feed;  // null: none open
  std::uint32_t failures = 0;
  std::optional<time::MonoInstant> reopen_at;

  LichessGameStream() = default;
  LichessGameStream(LichessGameStream&&) noexcept = default;
  LichessGameStream& operator=(LichessGameStream&& other) noexcept;
  ~LichessGameStream() { stop(); }

  void stop();
  // Opened and not ended (it may not have delivered a state yet).
  bool open() const;
  // Open and has delivered a state.
  bool live() const;
};

// The job in flight, the game's stream and the poll timer of the pane's
// Lichess work.
struct LichessWorkerController {
  std::optional<LichessInFlight> in_flight;
  LichessGameStream stream;
  std::optional<time::MonoInstant> next_poll_at;  // none: never
  bool suspended = false;
  bool closed = false;

  // Drops the job in flight (its answer is lost), polls at `now`, runs again.
  void resume(time::MonoInstant now);
  // Drops the job in flight and stops polling until resumed.
  void suspend();
};

// Where the runtime reaches outside the pane: the clocks, the token, the
// pane's scope and the job threads. Each is a pure virtual operation, so an
// implementation that leaves one out does not compile. The running sidecar's
// is RealLichessEnv; tests put their own.
class LichessEnv {
 public:
  virtual ~LichessEnv() = default;
  virtual time::MonoInstant now() const = 0;
  // The wall clock in unix milliseconds.
  virtual std::uint64_t now_ms() const = 0;
  // The stored token, else the one in the environment.
  virtual std::optional<std::string> auth_token() const = 0;
  // The scope of this process (lichess_state::LichessScope::from_environment).
  virtual Result<lichess_state::LichessScope> scope() const = 0;
  virtual LichessInFlight spawn_job(lichess_state::LichessJob job, std::string token) const = 0;
  virtual LichessSafeExitInFlight spawn_safe_exit_job(lichess_state::LichessSafeExitJob job,
                                                      std::string token) const = 0;
  virtual std::shared_ptr<LichessStreamFeed> open_stream(std::string game_id, std::string token) const = 0;
};

// The real clocks, token and scope, and one detached thread per job against
// the service at `base_url`.
class RealLichessEnv : public LichessEnv {
 public:
  explicit RealLichessEnv(std::string base_url) : base_url_(std::move(base_url)) {}
  const std::string& base_url() const { return base_url_; }

  time::MonoInstant now() const override;
  std::uint64_t now_ms() const override;
  std::optional<std::string> auth_token() const override;
  Result<lichess_state::LichessScope> scope() const override;
  LichessInFlight spawn_job(lichess_state::LichessJob job, std::string token) const override;
  LichessSafeExitInFlight spawn_safe_exit_job(lichess_state::LichessSafeExitJob job, std::string token) const override;
  std::shared_ptr<LichessStreamFeed> open_stream(std::string game_id, std::string token) const override;

 private:
  std::string base_url_;
};

// A move the service refused, and its reason, shown until the next move or key.
struct LichessMoveRefusal {
  std::string uci;
  std::string reason;
};
// "Lichess refused {uci}: {reason} | {then}"
std::string lichess_refusal_status(const LichessMoveRefusal& refusal, std::string_view then);

// The game a job's action names (a challenge names none yet).
std::optional<std::string> job_game_id(const lichess_state::LichessAction& action);

// A job's whole work against the service at `base_url`: one request, its
// outcome as a reply (any error becomes a failure, retryable exactly for a
// timeout, a network failure, a rate limit or a server error).
LichessJobResult run_lichess_job(const std::string& base_url, const lichess_state::LichessJob& job,
                                 const std::string& token);
lichess_state::LichessSafeExitResponse run_lichess_safe_exit_job(const std::string& base_url,
                                                                 const lichess_state::LichessSafeExitJob& job,
                                                                 const std::string& token);

// One detached thread per job; the thread owns copies of the job and the
// token and sends exactly one message (a refused thread drops the sender,
// which the pane sees as a worker that ended without answering).
LichessInFlight spawn_lichess_job(const std::string& base_url, lichess_state::LichessJob job, std::string token);
LichessSafeExitInFlight spawn_lichess_safe_exit_job(const std::string& base_url, lichess_state::LichessSafeExitJob job,
                                                    std::string token);

// A detached thread that follows the game's stream into the feed it returns
// (the thread holds the feed too, and ends at the stream's end or when asked).
std::shared_ptr<LichessStreamFeed> open_lichess_stream(const std::string& base_url, std::string game_id,
                                                       std::string token);

// The service the sidecar plays against (lichess::service_base_url).
std::string lichess_service_base_url();

// "{message} | r Retry | b Back | o Offline"
std::string lichess_retry_suffix(std::string_view message);

// The texts the runtime shows.
inline constexpr std::string_view kLichessBackNotice = "Lichess paused | choose another game or r to resume";
inline constexpr std::string_view kLichessOfflineNotice = "Chess Tactics offline | no network requests";
inline constexpr std::string_view kLichessRetryFailedNotice = "Lichess retry could not be saved | b Back | o Offline";
inline constexpr std::string_view kLichessManualRetry = "manual retry requested | b Back | o Offline";
inline constexpr std::string_view kLichessExitBusyNotice = "Lichess exit is being confirmed | please wait";
// A game found offline when its record is opened (an earlier o, or a refusal).
inline constexpr std::string_view kLichessPausedNotice = "the game is paused";
// The exit dialog's failure when the read that confirms the end is refused.
inline constexpr std::string_view kLichessConfirmFailedNotice =
    "Could not confirm the game ended | Retry, Resume, or keep active";
// The exit dialog's message when the service refused the abort: nothing was
// ended, and resigning (a loss) is the user's choice to make. It names no
// row's label: a click on it must not choose one.
inline constexpr std::string_view kLichessAbortRefusedNotice =
    "Lichess refused the abort: both sides have moved | resigning now is a loss";
// The exit dialog's footer while it waits for the service.
inline constexpr std::string_view kLichessExitSendingFooter = "Ending the Lichess game | please wait";
inline constexpr std::string_view kLichessExitConfirmingFooter = "Confirming the game ended | R check again | please wait";

}  // namespace kelpyard::pane
