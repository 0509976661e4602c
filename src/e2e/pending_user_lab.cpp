// Placeholder until the user lab lands.
#include "e2e/modes.h"

namespace kelpyard::e2e {

Status run_user_lab_flows(const fs::path&, const fs::path&, const fs::path&) {
  return fail("the E2E user lab is not built in this version");
}

}  // namespace kelpyard::e2e
