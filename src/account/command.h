// `kelpyard auth`: browser or e-mail code sign-in, the username, the stored
// session and profile as text or JSON, and sign-out. Reports go to standard
// output; the one warning of `logout` to standard error; prompts read
// standard input. No output ever holds a token or a key.
#pragma once

#include <iosfwd>
#include <string_view>

#include "account/rest.h"
#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::auth {

struct CommandIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

Status run(const cli::AuthArgs& args);
Status run(const cli::AuthArgs& args, CommandIo io);

// The remote sign-out of `logout`; the local files are not touched.
Status sign_out(const SupabaseAuthSettings& settings, std::string_view access_token);
// Removes the session file, then the profile file.
Status remove_session();

}  // namespace kelpyard::auth
