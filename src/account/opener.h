// Runs the program that opens a URL in the user's browser away from our
// terminal: the sidecar draws on that terminal, and an opener that prints
// (an error, a browser's chatter) or reads from it would garble the screen.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kelpyard::auth {

// Starts `opener` `url` with standard input and output on /dev/null and its
// standard error kept aside, in a process group of its own, with default
// signal handling (ours is left as it is), and waits for it to exit. A
// failure names the opener, how it ended, and the first line of what it
// printed on standard error, made safe for a terminal.
Status run_url_opener(std::string_view opener, std::string_view url);

}  // namespace kelpyard::auth
