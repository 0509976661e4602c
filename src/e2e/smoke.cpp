#include "e2e/smoke.h"

namespace kelpyard::e2e {

Status run_smoke(const fs::path&, const fs::path&, std::string_view, const std::vector<std::string>&) {
  return fail("smoke renders are not built yet");
}
Status run_smoke_renders(const fs::path&, const fs::path&) { return fail("smoke renders are not built yet"); }
Status run_tmux_capture(const fs::path&, const fs::path&, const fs::path&) { return fail("not built yet"); }
Status run_codex_geometry_capture(const fs::path&, const fs::path&) { return fail("not built yet"); }
void persist_tmux_failure(const std::optional<fs::path>&, std::string_view, std::string_view, const Status&) {}

}  // namespace kelpyard::e2e
