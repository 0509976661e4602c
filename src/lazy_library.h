// Functions of a shared library taken on first use, for the executable only
// (see src/lazy_libm.cpp and src/lazy_libcrypto.cpp): a library the loader
// maps at start costs every short command, such as the hook the agents run on
// each event, whether or not it is used.
#pragma once

namespace kelpyard::lazy {

// The function `name` of the shared library `soname`, which is loaded on the
// first call. errno is left as it was. When either cannot be had, the process
// ends with a message on stderr and exit status 127: nothing can stand in.
void* symbol(const char* soname, const char* name);

}  // namespace kelpyard::lazy
