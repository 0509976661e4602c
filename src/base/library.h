// A shared library taken at run time through one explicit function table:
// opened on first use, each function resolved by name, and a library that is
// missing or lacks a function an error value, never an exit.
//
// Why not link them: every agent event starts `kelpyard hook-event`, and the
// loader's work for libcrypto alone, linked normally, made that start 1.7x an
// empty C++ program against 1.1x this way (bench/hook_event_startup.sh).
// What a reader must know: `ldd kelpyard` does not list these libraries
// (libcrypto.so.3 and libcurl.so.4 on Linux; on macOS the files the build was
// configured against, see CMakeLists.txt); they are run-time dependencies all the same,
// which the README names for packagers, and their functions are called through
// the types the tables declare, so a table must match the library's headers.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include <fmt/core.h>

#include "base/error.h"

namespace kelpyard::library {

// Opens `file`, naming it in errors as `what` ("the HTTP library"), then
// fills each slot given to `bind`. A complete table keeps the library loaded
// for the rest of the process (the table points into it); `finish` closes an
// incomplete one and says which function was missing.
class Loader {
 public:
  Loader(const char* what, const char* file) : what_(what), file_(file), lib_(::dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
    if (!lib_) {
      const char* why = ::dlerror();
      error_ = fmt::format("{} {} could not be loaded: {}", what_, file_, why ? why : "unknown reason");
    }
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  template <typename Fn>
  void bind(Fn& slot, const char* name) {
    if (!lib_ || missing_) return;
    slot = find<Fn>(name);
    if (!slot) missing_ = name;
  }

  // A function the library, or one it was linked against, may lack: null
  // then, and the table is still complete.
  template <typename Fn>
  Fn find(const char* name) const {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
    return lib_ ? reinterpret_cast<Fn>(::dlsym(lib_, name)) : nullptr;
  }

  Status finish() {
    if (!lib_) return fail(error_);
    if (missing_) {
      ::dlclose(lib_);
      lib_ = nullptr;
      return failf("{} {} lacks the function {}", what_, file_, missing_);
    }
    return {};
  }

 private:
  const char* what_;
  const char* file_;
  void* lib_;
  const char* missing_ = nullptr;
  std::string error_;
};

}  // namespace kelpyard::library
