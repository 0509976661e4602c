/*
 * Returns the executable's path, fixed at compile time by the `KELPYARD_BIN` macro.
 */
#include "cli/cli_harness.h"

namespace kelpyard::testing {
std::filesystem::path kelpyard_bin() { return KELPYARD_BIN; }
}  // namespace kelpyard::testing
