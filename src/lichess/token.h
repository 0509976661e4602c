// Where the Lichess token comes from: the file "lichess_token" in the data
// directory (written by `kelpyard lichess login`), else the environment variable
// named by the configuration (LICHESS_TOKEN by default). Every lookup reads the
// file, the configuration and the environment afresh and caches nothing.
//
// The token is a secret: nothing here prints it or puts it into an error.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelpyard::lichess {

// The configured variable name, trimmed; "LICHESS_TOKEN" when blank.
std::string configured_token_env_name();
// That variable's value, trimmed; absent when unset, not UTF-8 or blank.
std::optional<std::string> token_from_env();
// The stored token, trimmed; absent when there is no file or it holds only blanks.
Result<std::optional<std::string>> read_stored_token();
// The stored token, else the environment's; an unreadable file yields to the
// environment silently.
std::optional<std::string> auth_token();
// "run `kelpyard lichess login` or set {name} for --chess-mode lichess-ai".
Error missing_token_error();
// Replaces the token file atomically: 0600, trimmed token and a newline. A
// missing data directory is created 0700. A failed write leaves the old file.
Status save_stored_token(std::string_view token);

// `kelpyard lichess status` and `kelpyard lichess logout`.
Status run_status(std::ostream& out);
Status run_logout(std::ostream& out);

}  // namespace kelpyard::lichess
