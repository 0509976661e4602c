// Entry only: parse, dispatch, report errors.
#include <cstdio>
#include <cstdlib>

#include "account/session.h"
#include "account/sync_queue.h"
#include "base/process.h"
#include "cli/cli.h"
#include "commands/commands.h"
#include "hooks/event_file.h"

namespace {

// The agents run the hook on every event, so it is recorded before the C++
// runtime sets itself up (its exception pool's allocation, its locale ids),
// which it never uses: from a constructor that runs before every other. Only
// the GNU C library hands constructors the command line; elsewhere main does
// it all. It leaves without the exit handlers; what it cannot finish there,
// main does.
#if defined(__GLIBC__)
[[gnu::constructor(101)]] void record_hook_event_before_main(int argc, char** argv, char**) {
  if (kelpyard::hooks::record_event_before_main(argc, argv)) std::_Exit(0);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A hook event the constructor above left: record it before anything else,
  // and leave without the exit handlers. The hook wrote only through write(2),
  // so nothing is left to flush, and the static destructors would only fault in
  // pages of a process that is ending. It writes to no pipe, so it needs no
  // SIGPIPE handling either.
  if (kelpyard::hooks::record_event_from_args(argc, argv)) std::_Exit(0);
  kelpyard::process::ignore_sigpipe();
  kelpyard::process::ignore_file_size_signal();
  const auto cli = kelpyard::cli::Cli::parse(argc, argv);
  const auto result = kelpyard::commands::dispatch(cli);
  // A row the backend is taking is seen through, so it leaves the queue and
  // is not stored twice; none starts any more. A refresh still waiting for a
  // lock has sent nothing: it gives up, so the exit never waits on a lock.
  kelpyard::auth::abandon_refresh_waits();
  kelpyard::supabase::stop_sending();
  if (result) return 0;
  // A failed write to stderr is ignored: there is nowhere left to report it.
  const std::string report = kelpyard::commands::error_report(result.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}
