// Waiting for an flock with a limit. flock has no time limit of its own: a
// holder that is stopped (Ctrl-Z) or stuck would hold every waiter for as
// long as it lives, so every lock wait goes through here and ends, at the
// latest, with an error that names the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/files.h"

namespace kelpyard::files {

// How long a lock is waited for: longer than any holder keeps one in its
// normal course (the longest, a session refresh, is one request of at most
// 8 seconds), so only a holder that is stopped or stuck runs it out.
inline constexpr std::chrono::milliseconds kLockWaitLimit{30000};

// Takes an exclusive flock on `fd`, waiting at most `limit` for another
// holder to let go, and no longer once `give_up` is set: 0, or ETIMEDOUT,
// ECANCELED (given up), or the call's own errno. The wait is a blocking
// flock made on a thread of its own (a lock that comes after the caller
// stopped waiting is let go at once); where no thread can be had, the lock
// is asked for again and again without blocking.
int lock_within(int fd, std::chrono::milliseconds limit = kLockWaitLimit,
                const std::atomic<bool>* give_up = nullptr);
// The asking again and again alone: no thread, no allocation (the agents'
// hook appends with it).
int poll_lock_within(int fd, std::chrono::milliseconds limit = kLockWaitLimit,
                     const std::atomic<bool>* give_up = nullptr);

// The cause for a failed lock_within: "still held by another process after
// 30 s", "no longer waited for: the process is ending", or the system's error.
std::string lock_wait_error(int err, std::chrono::milliseconds limit = kLockWaitLimit);

// lock_exclusive with a limit of the caller's and a way to give up.
Result<Fd> lock_exclusive_within(const std::filesystem::path& lock_file, std::chrono::milliseconds limit,
                                 const std::atomic<bool>* give_up = nullptr);

}  // namespace kelpyard::files
