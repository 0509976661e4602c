// Errors are values: every fallible operation returns Result<T>. An Error holds
// its chain of context messages, outermost first, so `main` can print the
// message and then the causes.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace kelpyard {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The outermost message: what the caller was trying to do.
  const std::string& message() const;
  // Everything below the outermost message, outermost first.
  std::vector<std::string> causes() const;
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost message: the root cause.
  const std::string& root() const;

  // Wraps this error in a new outer message.
  Error&& context(std::string outer) &&;
  Error context(std::string outer) const&;

  // "outer: cause: root", for places that show one line.
  std::string to_string() const;

 private:
  std::vector<std::string> chain_;  // outermost first
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Adds an outer context message to a failed result; passes success through.
template <typename T>
Result<T> context(Result<T> r, std::string outer) {
  if (!r) return std::unexpected<Error>(std::move(r.error()).context(std::move(outer)));
  return r;
}

}  // namespace kelpyard

// Propagates an error from a Result-returning expression, like `?` elsewhere.
#define KY_TRY(expr)                                                      \
  ({                                                                      \
    auto&& ky_try_r = (expr);                                             \
    if (!ky_try_r) return std::unexpected<::kelpyard::Error>(std::move(ky_try_r.error())); \
    std::move(*ky_try_r);                                                 \
  })

// Propagates an error from a Status-returning expression.
#define KY_TRY_VOID(expr)                                                 \
  do {                                                                    \
    auto&& ky_try_r = (expr);                                             \
    if (!ky_try_r) return std::unexpected<::kelpyard::Error>(std::move(ky_try_r.error())); \
  } while (0)

// Same, wrapping the error in a context message.
#define KY_TRY_CTX(expr, ...)                                             \
  ({                                                                      \
    auto&& ky_try_r = (expr);                                             \
    if (!ky_try_r)                                                        \
      return std::unexpected<::kelpyard::Error>(                          \
          std::move(ky_try_r.error()).context(fmt::format(__VA_ARGS__))); \
    std::move(*ky_try_r);                                                 \
  })
