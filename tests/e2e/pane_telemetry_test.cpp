// The sidecar's local telemetry log, as the live pane writes it in a private
// tmux server: the poker table it resolved at start and each poker drill it
// completed.
#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

// The properties of every logged event of this name, in log order.
std::vector<json::Value> logged(const Sandbox& sb, const std::string& name) {
  std::vector<json::Value> out;
  std::istringstream in(read_file(sb.data_dir / "telemetry.jsonl"));
  for (std::string line; std::getline(in, line);) {
    auto v = json::parse(line);
    if (v && v->value("event_name", "") == name) out.push_back(v->at("properties"));
  }
  return out;
}

TEST(PaneTelemetry, PokerTableResolvedAndDrillCompleted) {
  Sandbox sb;
  std::string cmd = "'" + kelpyard_bin().string() + "' pane --activity poker --poker-mode pot-odds; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", cmd, 120, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Use keys:")) << tmux.capture("main");

  auto resolved = logged(sb, "poker_profile_resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0]["profile_source"], "builtin");
  EXPECT_EQ(resolved[0]["profile_status"], "ready");
  EXPECT_EQ(resolved[0]["mode"], "pot_odds");

  // Answer the drill with its first offered key.
  std::string screen = tmux.capture("main");
  std::string key = screen.find("F Fold") != std::string::npos ? "f" : "1";
  tmux.send_text("main", key);
  // The drill's general completion event is logged after the poker one.
  ASSERT_TRUE(wait_until([&] { return !logged(sb, "activity_completed").empty(); })) << tmux.capture("main");
  auto done = logged(sb, "poker_activity_completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["activity"], "poker");
  EXPECT_EQ(done[0]["profile_source"], "builtin");
  EXPECT_EQ(done[0]["mode"], "pot_odds");
  EXPECT_EQ(done[0]["completed"], true);
  EXPECT_TRUE(done[0]["completion"].get<std::string>().starts_with("first_try_")) << done[0];
  EXPECT_EQ(logged(sb, "activity_completed").size(), 1u);
}

// A long log is left whole: the sidecar starts (reading only the log's end
// for its wait samples) and its events follow the old lines.
TEST(PaneTelemetry, ALongLogIsLeftWholeAndAppendedTo) {
  Sandbox sb;
  std::string old;
  for (int k = 0; old.size() < (std::size_t{6} << 20); ++k)
    old += "{\"event_name\":\"menu_opened\",\"n\":" + std::to_string(k) + ",\"pad\":\"" + std::string(k % 200, 'p') + "\"}\n";
  write_file(sb.data_dir / "telemetry.jsonl", old);
  std::string cmd = "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", cmd, 120, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  ASSERT_FALSE(logged(sb, "pane_started").empty());

  const std::string now = read_file(sb.data_dir / "telemetry.jsonl");
  ASSERT_GT(now.size(), old.size());
  EXPECT_EQ(now.substr(0, old.size()), old);
  std::istringstream in(now.substr(old.size()));
  for (std::string line; std::getline(in, line);) EXPECT_TRUE(json::parse(line).has_value()) << line;
}

}  // namespace
}  // namespace kelpyard::testing
