// A sidecar test's private data directory and hook event file, with the
// environment switches that change what the pane builds cleared around it.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace kelpyard::pane::fixtures {

class PaneDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("KELPYARD_DATA_DIR", dir.string());
    env_.set("KELPYARD_EVENT_FILE", (dir / "events.tsv").string());
    for (const char* v : kCleared) env_.unset(v);
  }
  static constexpr const char* kCleared[] = {"KELPYARD_CHESS_CHILD",      "KELPYARD_E2E_ITEM_INDEX",
                                              "KELPYARD_SMOKE_TYPING_DEMO", "KELPYARD_SMOKE_COMBINED",
                                              "KELPYARD_SMOKE_TYPED",       "KELPYARD_SMOKE_ELAPSED_MS",
                                              "KELPYARD_AGENT_NAME"};

 private:
  kelpyard::testing::TempDir scratch_{"ky-pane"};
  // Puts each variable back as it was, whatever the test body set it to.
  kelpyard::testing::ScopedEnv env_;

 protected:
  std::filesystem::path dir = scratch_.path;
};

}  // namespace kelpyard::pane::fixtures
