// Placeholder until the interactive flows land.
#include "e2e/modes.h"

namespace kelpyard::e2e {

Status run_tmux_input_flows(const fs::path&, const fs::path&, const fs::path&) {
  return fail("the interactive E2E flows are not built in this version");
}

}  // namespace kelpyard::e2e
