// A poker drill through the sidecar's flow on a real PaneApp: answered,
// recorded with its decision details, retried in place as the same lineage,
// and rendered. No terminal, no tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/update/flow.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "stats/store.h"
#include "support/pane_fixture.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;

// Fixture for driving a poker PaneApp without a terminal. build starts the app with its telemetry
// sent to events, a fixture member that outlives the app local to each test. stored reads the
// results back from stats.jsonl, so assertions see what reached the disk rather than what the app
// holds in memory.
class PokerPaneFlowTest : public fixtures::PaneDataDirTest {
 protected:
  PaneApp build(std::optional<cli::PokerModeArg> mode) {
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Poker;
    args.poker_mode = mode;
    backend::BackendServices b = backend::BackendServices::with_config({});
    b.telemetry_sink = &events;
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start(0));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    return std::move(*app);
  }

  std::vector<activity::ActivityResult> stored() const {
    // A parse failure marks the test failed and gives an empty vector, so the size assertions that
    // follow stop the test before records are indexed.
    auto records = stats::parse_records(kelpyard::testing::read_file(dir / "stats.jsonl"), stats::kAllLines);
    EXPECT_TRUE(records);
    return records ? *records : std::vector<activity::ActivityResult>{};
  }

  std::vector<backend::RecordedEvent> events;
};

TEST_F(PokerPaneFlowTest, AnsweredRecordedAndRetriedInPlace) {
  PaneApp app = build(cli::PokerModeArg::PotOdds);
  auto* p = app.state().session.poker();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(app.state().poker_options.table_id, "default_1_3_live");
  EXPECT_EQ(p->drill().mode, poker::PokerMode::pot_odds);
  EXPECT_EQ(app.state().status, app.state().session.active_status());

  // The shortcut is found by matching each option's answer with the expected one, so the test does
  // not depend on which cards or option order were dealt. '?' comes back only when no option
  // matches.
  const char right = [&] {
    for (const auto& o : p->drill().question.options) {
      if (o.answer == p->drill().question.expected_answer) return o.shortcut;
    }
    return '?';
  }();
  // Answering and recording are separate steps: the key finishes the drill, and only record_result
  // writes the line to the stats file.
  ASSERT_EQ(edit(app).session.handle_key(tui::KeyEvent::character(static_cast<char32_t>(right)), 60),
            SessionKeyOutcome::finished);
  app.record_result();
  EXPECT_TRUE(app.state().session.poker()->result_recorded);
  EXPECT_EQ(app.state().flow, ProductFlow::result);
  auto records = stored();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.activity, activity::ActivityKind::Poker);
  EXPECT_EQ(r.prompt_id, p->drill().id);
  EXPECT_TRUE(r.success);
  ASSERT_TRUE(r.poker_decision);
  EXPECT_EQ(r.poker_decision->quality_band, "correct");
  EXPECT_EQ(r.poker_decision->mode, "pot_odds");
  // Copied as a string because r refers into records, which is reassigned after the retry.
  const std::string lineage = r.poker_decision->retry_lineage->lineage_id;

  // Recording again adds nothing.
  app.record_result();
  EXPECT_EQ(stored().size(), 1u);

  // Retry: the same drill, the same lineage, a new attempt that records again.
  const std::string drill_id = app.state().session.poker()->drill().id;
  // The retry keeps the drill id but starts with answered and result_recorded false, so the same
  // shortcut is right again and record_result can append a second line.
  app.retry_current_activity();
  ASSERT_NE(app.state().session.poker(), nullptr);
  EXPECT_EQ(app.state().session.poker()->drill().id, drill_id);
  EXPECT_FALSE(app.state().session.poker()->answered());
  EXPECT_FALSE(app.state().session.poker()->result_recorded);
  EXPECT_EQ(app.state().flow, ProductFlow::in_progress);
  ASSERT_EQ(edit(app).session.handle_key(tui::KeyEvent::character(static_cast<char32_t>(right)), 60),
            SessionKeyOutcome::finished);
  app.record_result();
  records = stored();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].poker_decision->retry_lineage->lineage_id, lineage);
  // Index 1 marks the first retry within the lineage. The answer was already shown by the first
  // attempt, so even this correct result does not count for the streak.
  EXPECT_EQ(records[1].poker_decision->retry_lineage->retry_index, 1u);
  EXPECT_TRUE(records[1].poker_decision->retry_lineage->revealed_before_attempt);
  EXPECT_FALSE(records[1].counts_for_streak());
}

TEST_F(PokerPaneFlowTest, RendersTheDrillAtEverySize) {
  PaneApp app = build(std::nullopt);
  ASSERT_NE(app.state().session.poker(), nullptr);
  // Sizes are width by height, down to 60x8, where space is tightest. The first option's label
  // must still be visible; a failed render becomes an empty string and so fails the search.
  for (auto [w, h] : std::vector<std::pair<uint16_t, uint16_t>>{{160, 50}, {120, 12}, {80, 30}, {60, 8}}) {
    const std::string text = app.render_text(w, h).value_or("");
    EXPECT_NE(text.find(app.state().session.poker()->drill().question.options[0].label), std::string::npos)
        << w << "x" << h << "\n" << text;
  }
}

}  // namespace
}  // namespace kelpyard::pane
