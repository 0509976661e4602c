#include <fmt/core.h>

#include "base/process.h"
#include "e2e/modes.h"
#include "e2e/process.h"

namespace kelpyard::e2e {

// The proof's candidate identity includes a clean checkout, so the pack must
// never be written inside it.
Status assert_proof_output_outside_checkout(const fs::path& output_dir) {
  std::string top = KY_TRY(command_stdout(process::make_command({"git", "rev-parse", "--show-toplevel"})));
  std::error_code ec;
  fs::path root = fs::canonical(top, ec);
  if (ec) return fail(Error(ec.message()).context("failed to canonicalize Git worktree for commercial proof"));
  fs::path out = fs::canonical(output_dir, ec);
  if (ec)
    return fail(Error(ec.message()).context(fmt::format("failed to canonicalize proof output {}", path_text(output_dir))));
  auto r = root.begin();
  auto o = out.begin();
  for (; r != root.end(); ++r, ++o)
    if (o == out.end() || *r != *o) return {};
  return fail("commercial proof output must be outside the source checkout so candidate identity stays clean");
}

}  // namespace kelpyard::e2e
