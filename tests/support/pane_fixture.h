// A sidecar test's private data directory and hook event file, with the
// environment switches that change what the pane builds cleared around it,
// and a start environment that reads nothing from the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "pane/app/app.h"
#include "support/scratch.h"

namespace kelpyard::pane::fixtures {

// What a test's pane reads at start, fixed: no switch on, no chess window, no
// configured tmux keys, whatever the shell running the suite exports.
inline PaneStartEnv fixed_start(std::optional<std::uint64_t> item_index = std::nullopt) {
  PaneStartEnv start;
  start.item_index = item_index;
  return start;
}

class PaneDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scoped_env.set("KELPYARD_DATA_DIR", dir.string());
    scoped_env.set("KELPYARD_EVENT_FILE", (dir / "events.tsv").string());
    for (const char* v : kCleared) scoped_env.unset(v);
  }
  static constexpr const char* kCleared[] = {"KELPYARD_CHESS_CHILD",      "KELPYARD_E2E_ITEM_INDEX",
                                              "KELPYARD_SMOKE_TYPING_DEMO", "KELPYARD_SMOKE_COMBINED",
                                              "KELPYARD_SMOKE_TYPED",       "KELPYARD_SMOKE_ELAPSED_MS",
                                              "KELPYARD_AGENT_NAME"};

 private:
  kelpyard::testing::TempDir scratch_{"ky-pane"};

 protected:
  // Puts each variable back as it was, whatever the test body set through it.
  kelpyard::testing::ScopedEnv scoped_env;
  std::filesystem::path dir = scratch_.path;
};

}  // namespace kelpyard::pane::fixtures
