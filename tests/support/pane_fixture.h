// A sidecar test's private data directory and hook event file, with the
// environment switches that change what the pane builds cleared around it.
#pragma once

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace kelpyard::pane::fixtures {

class PaneDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ky-pane-XXXXXX";
    dir = std::filesystem::path(mkdtemp(tmpl));
    setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
    setenv("KELPYARD_EVENT_FILE", (dir / "events.tsv").c_str(), 1);
    for (const char* v : kCleared) unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kCleared) unsetenv(v);
    unsetenv("KELPYARD_EVENT_FILE");
    unsetenv("KELPYARD_DATA_DIR");
    std::filesystem::remove_all(dir);
  }
  static constexpr const char* kCleared[] = {"KELPYARD_CHESS_CHILD",      "KELPYARD_E2E_ITEM_INDEX",
                                              "KELPYARD_SMOKE_TYPING_DEMO", "KELPYARD_SMOKE_COMBINED",
                                              "KELPYARD_SMOKE_TYPED",       "KELPYARD_SMOKE_ELAPSED_MS",
                                              "KELPYARD_AGENT_NAME"};

  std::filesystem::path dir;
};

}  // namespace kelpyard::pane::fixtures
