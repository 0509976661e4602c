// Spawn attributes for a child that must meet SIGPIPE as a shell would start
// it: the test process ignores the signal, and ignored signals pass to a child.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace kelpyard::testing {

struct DefaultSigpipeAttrs {
  posix_spawnattr_t attr;
  DefaultSigpipeAttrs() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSigpipeAttrs() { posix_spawnattr_destroy(&attr); }
  DefaultSigpipeAttrs(const DefaultSigpipeAttrs&) = delete;
  DefaultSigpipeAttrs& operator=(const DefaultSigpipeAttrs&) = delete;
};

}  // namespace kelpyard::testing
