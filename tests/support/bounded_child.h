// Runs a piece of a test in a child process that an alarm ends, for reads that
// could block (a FIFO): a regression then fails the test instead of hanging it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kelpyard::testing {

// Returns what `body` returned in the child, or "<blocked: ended by signal N>"
// when the alarm (or anything else) killed it.
inline std::string outcome_in_child(const std::function<std::string()>& body, unsigned limit_seconds = 60) {
  int out[2];
  if (::pipe(out) != 0) return "<pipe failed>";
  pid_t pid = ::fork();
  if (pid < 0) return "<fork failed>";
  if (pid == 0) {
    ::close(out[0]);
    ::alarm(limit_seconds);
    std::string text = body();
    ssize_t n = ::write(out[1], text.data(), text.size());
    ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "<blocked: ended by signal " + std::to_string(WTERMSIG(status)) + ">";
  return got;
}

}  // namespace kelpyard::testing
