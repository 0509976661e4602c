/*
 * Turns the pane's state enumerators into fixed names by using the numeric value as an index into
 * a constant table.
 */
#include "pane/app/state.h"

#include <array>

namespace kelpyard::pane {

namespace {
// Entry i names the enumerator with value i, so adding or moving a PaneScreen value needs the same
// change here: help is 5 and reads kScreens[5]. The lookups check no bounds.
constexpr std::array<std::string_view, 8> kScreens = {"auth",          "activity", "menu", "arcade",
                                                      "poker_profiles", "help",    "lichess_exit", "settings"};
constexpr std::array<std::string_view, 5> kFlows = {"waiting_for_codex", "recommended", "in_progress", "result",
                                                    "returning_to_codex"};
constexpr std::array<std::string_view, 3> kContexts = {"agent_wait", "optional_practice", "standalone"};
constexpr std::array<std::string_view, 5> kWaits = {"active", "approval_needed", "idle", "hidden", "snoozed"};
}  // namespace

std::string_view to_string(PaneScreen v) { return kScreens[static_cast<size_t>(v)]; }
std::string_view to_string(ProductFlow v) { return kFlows[static_cast<size_t>(v)]; }
std::string_view to_string(DrillContext v) { return kContexts[static_cast<size_t>(v)]; }
std::string_view to_string(WaitState v) { return kWaits[static_cast<size_t>(v)]; }

}  // namespace kelpyard::pane
