// Standard output as a std::ostream for the reports that write to a stream,
// without <iostream>: including it runs the standard streams' start-up in
// every process, the per-event hook included.
#pragma once

#include <ostream>

namespace kelpyard::out {

// Writes straight through to C's `stdout`, so its output interleaves with
// fmt::print in the order written.
std::ostream& stdout_stream();
// The same for C's `stderr`.
std::ostream& stderr_stream();

}  // namespace kelpyard::out
