// Standard input and output as streams for the reports that write to a stream,
// without <iostream>: including it runs the standard streams' start-up in
// every process, the per-event hook included.
#pragma once

#include <istream>
#include <ostream>

namespace kelpyard::out {

// Writes straight through to C's `stdout`, so its output interleaves with
// fmt::print in the order written.
std::ostream& stdout_stream();
// The same for C's `stderr`.
std::ostream& stderr_stream();
// C's `stdin` as a std::istream, read a character at a time through stdio (so
// nothing is read ahead of what the caller takes); it flushes `stdout_stream()`
// before each read, so a prompt shows before the answer is awaited.
std::istream& stdin_stream();

}  // namespace kelpyard::out
