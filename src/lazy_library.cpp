#include "lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelpyard::lazy {

namespace {

[[noreturn]] void die(const char* soname, const char* name) {
  // No stdio: a failure here may come from inside a formatting call.
  const char* why = ::dlerror();
  const char* parts[] = {"kelpyard: the library ", soname, " could not give ", name, ": ",
                         why ? why : "unknown reason", "\n"};
  for (const char* p : parts) (void)!::write(STDERR_FILENO, p, std::strlen(p));
  ::_exit(127);
}

}  // namespace

void* symbol(const char* soname, const char* name) {
  // Callers never see the loader's errno: a math function, for one, sets
  // errno only as the standard says.
  const int saved = errno;
  // A second dlopen of a loaded library only counts a reference; each
  // function asks once and keeps what it got.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) die(soname, name);
  void* fn = ::dlsym(lib, name);
  if (!fn) die(soname, name);
  errno = saved;
  return fn;
}

}  // namespace kelpyard::lazy
