// The math functions the executable calls, taken from libm.so.6 on first use.
//
// Linked only into `kelpyard` (not into kelpyard_core): with these defined, the
// executable no longer lists libm.so.6 among the libraries the dynamic loader
// maps at start, and mapping it was about a fifth of the start-up of a short
// command such as `hook-event`, which the agents run on every event. The
// functions are libm's own, found with dlsym, so every result is bit for bit
// what a direct link gives. A libm function that is not listed here links libm
// back in; the start-up test names it.
//
// No <cmath> or <cfenv> here: their declarations would clash with these
// definitions' C linkage.
#include "lazy_library.h"

// Each function keeps its resolved address in a function-local static, whose
// initialisation is thread-safe.
#define KY_FROM_LIBM(ret, name, params, args)                                              \
  extern "C" ret name params noexcept {                                                    \
    using Fn = ret(*) params;                                                              \
    static const Fn fn = reinterpret_cast<Fn>(kelpyard::lazy::symbol("libm.so.6", #name)); \
    return fn args;                                                                        \
  }

KY_FROM_LIBM(double, pow, (double x, double y), (x, y))
KY_FROM_LIBM(double, log, (double x), (x))
KY_FROM_LIBM(double, fmod, (double x, double y), (x, y))
KY_FROM_LIBM(double, modf, (double x, double* whole), (x, whole))
KY_FROM_LIBM(double, sqrt, (double x), (x))
KY_FROM_LIBM(double, tanh, (double x), (x))
KY_FROM_LIBM(float, tanhf, (float x), (x))
KY_FROM_LIBM(float, expf, (float x), (x))
KY_FROM_LIBM(double, round, (double x), (x))
KY_FROM_LIBM(long, lround, (double x), (x))
KY_FROM_LIBM(long, lroundf, (float x), (x))
KY_FROM_LIBM(double, nearbyint, (double x), (x))
KY_FROM_LIBM(int, fegetround, (), ())
KY_FROM_LIBM(int, fesetround, (int mode), (mode))
