// Marks the functions `kelpyard hook-event` runs. The agents start it on every
// event, and most of such a short process's cost is the pages of the
// executable it touches: hot functions are linked together, next to the
// start-up code, rather than spread over the whole program.
#pragma once

#define KY_HOOK_PATH [[gnu::hot]]
