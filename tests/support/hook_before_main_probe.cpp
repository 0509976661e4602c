// The hook's before-main road, run as the executable runs it: from a
// constructor that runs before every other, so none of the program's
// dynamically initialised objects is set up yet. The exit status says what
// the road answered: 0 done, 3 left for main; 5 when something dynamically
// initialised had already run, so the probe proves nothing; 4 when the road
// never ran (a C library that does not hand constructors the command line).
#include <unistd.h>

#include <cstdlib>

#include "hooks/event_file.h"

namespace {

// Dynamically initialised: a process id is no constant.
const bool g_dynamic_init_ran = ::getpid() > 0;

#if defined(__GLIBC__)
[[gnu::constructor(101)]] void probe(int argc, char** argv, char**) {
  if (g_dynamic_init_ran) std::_Exit(5);
  std::_Exit(kelpyard::hooks::record_event_before_main(argc, argv) ? 0 : 3);
}
#endif

}  // namespace

int main() { return 4; }
