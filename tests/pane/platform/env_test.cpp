/*
 * Checks how environment text becomes pane settings, and the exact strings that the state enums
 * turn into. The name helper takes its value as an argument, while the flag helper looks its
 * variable up, so only that test changes the environment.
 */
#include "pane/platform/env.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "pane/app/state.h"
#include "support/scratch.h"

namespace kelpyard::pane {
namespace {

TEST(PaneEnv, AgentDisplayName) {
  EXPECT_EQ(agent_display_name_from(nullptr), "Codex");
  EXPECT_EQ(agent_display_name_from(""), "Codex");
  EXPECT_EQ(agent_display_name_from(" \t "), "Codex");
  // Neither byte can occur in UTF-8, so undecodable text gets the default just as blank text does.
  EXPECT_EQ(agent_display_name_from("\xff\xfe"), "Codex");
  EXPECT_EQ(agent_display_name_from(" Claude Code "), " Claude Code ");  // used untrimmed
}

TEST(PaneEnv, EnvBoolAcceptsExactlyFourSpellings) {
  const char* name = "KELPYARD_TEST_ENV_BOOL";
  kelpyard::testing::ScopedEnv env(name, std::nullopt);
  EXPECT_FALSE(env_bool(name));
  for (const char* v : {"1", "on", "yes", "true"}) {
    env.set(name, v);
    EXPECT_TRUE(env_bool(name)) << v;
  }
  // Matching is case-sensitive and untrimmed: " 1" is false although "1" is true.
  for (const char* v : {"", "0", "TRUE", "On", " 1", "y"}) {
    env.set(name, v);
    EXPECT_FALSE(env_bool(name)) << v;
  }
}

TEST(PaneState, TelemetryNames) {
  EXPECT_EQ(to_string(ProductFlow::waiting_for_codex), "waiting_for_codex");
  EXPECT_EQ(to_string(ProductFlow::returning_to_codex), "returning_to_codex");
  EXPECT_EQ(to_string(DrillContext::optional_practice), "optional_practice");
  EXPECT_EQ(to_string(PaneScreen::poker_profiles), "poker_profiles");
  EXPECT_EQ(to_string(PaneScreen::settings), "settings");
  EXPECT_EQ(to_string(WaitState::approval_needed), "approval_needed");
}

}  // namespace
}  // namespace kelpyard::pane
