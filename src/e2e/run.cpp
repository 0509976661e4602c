#include "e2e/run.h"

#include "e2e/modes.h"

namespace kelpyard::e2e {

Status run(const cli::E2eArgs&) { return fail("`kelpyard e2e` is not built in this version"); }

Status assert_proof_output_outside_checkout(const fs::path&) { return fail("not built yet"); }

}  // namespace kelpyard::e2e
