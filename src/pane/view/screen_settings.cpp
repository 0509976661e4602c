/*
 * Draws the settings screen from a section index, a highlighted row and a callback that supplies
 * each value. Settings are known by number throughout: the section tables list those numbers, and
 * the same number finds the explanation, the value and whether the row is a control. Small panes
 * get a single column whose rows scroll with the highlight. Large ones get the whole section at
 * once, and a second pass then puts the list of sections to the left of the finished lines.
 */
#include "pane/view/screen_settings.h"

#include <algorithm>

#include <fmt/core.h>

#include "pane/view/chrome.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {

using tui::Color;

namespace {

// Indexed by setting number, not by the order on screen, so a new text must go in at its setting's
// position. The two adjacent literals near the end join into one entry; a comma between them would
// shift the entries after it.
constexpr std::array<std::string_view, kSettingsCount> kExplanations = {
    "In agent-aware mode, stay collapsed until the open delay passes.",
    "Agent-aware delay before expanding after work starts.",
    "Approval requests always collapse and focus the agent.",
    "Agent-aware grace period after the agent becomes idle.",
    "Show the result, return to the agent, or recommend again.",
    "How long the result remains before the chosen action.",
    "Paused typing and quiz work resumes without losing input.",
    "Duration used by F6 and the tmux snooze control.",
    "Bias the local recommender toward your current goal.",
    "Local wait history sets the next recommendation target.",
    "The source selected for this running session.",
    "The official or local question pack loaded at launch.",
    "Difficulty comes from the pack; no filter is applied.",
    "Recent activities are avoided when another fits.",
    "Match terminal inherits its surface; other themes use fixed palettes.",
    "Resizes now and becomes the next session's layout.",
    "Rows implied by the saved layout preset.",
    "Result, XP, streak, and pack position stay visible.",
    "Used by a bare kelpyard launch next time.",
    "The agent attached to this pane cannot change mid-session.",
    "Passive lifecycle hooks; no prompt or output capture.",
    "Passive lifecycle hooks; no prompt or output capture.",
    "Agents submit evidence pointers; source code and questions stay local.",
    "Works from either tmux pane.",
    "Session reuse is chosen when launching KelpYard.",
    "Drill results are written to your device only.",
    "Optional Supabase backup is enabled from a result screen.",
    "GitHub sign-in is only needed for optional cloud backup.",
    "Allowlisted events stay local unless optional cloud sync is enabled.",
    "Agent hooks capture lifecycle names and timestamps only. Drill prompts and answers are stored locally when "
    "Local progress is on.",
    "Use kelpyard stats --json or stats reset --backup.",
    "Checks releases and verifies SHA-256 before install.",
    "Verified stable releases only.",
};

// Each list holds setting numbers in display order, with the controls before the status rows. The
// wide layout relies on this, since it prints its STATUS heading once, before the first row that
// is not a control. Together the five lists name each setting from 0 to 32 once.
constexpr std::size_t kFlowRows[] = {0, 1, 3, 4, 5, 7, 2, 6};
constexpr std::size_t kPracticeRows[] = {8, 9, 10, 11, 12, 13};
constexpr std::size_t kAppearanceRows[] = {14, 15, 16, 17};
constexpr std::size_t kAgentRows[] = {18, 19, 20, 21, 22, 23, 24};
constexpr std::size_t kPrivacyRows[] = {28, 25, 26, 27, 29, 30, 31, 32};

const tui::Style kPanel = tui::bg(kPanelRole);

// With no callback set, rows are drawn with an empty value.
std::string value_of(const SettingsScreenInputs& in, std::size_t setting) {
  return in.value ? in.value(setting) : std::string();
}

std::vector<Line> compact_lines(const SettingsScreenInputs& in, const SettingsSection& sec, std::size_t s,
                                std::size_t height, std::size_t width) {
  const std::size_t rows = sec.rows.size();
  // A highlight past the end falls on the last row. The subtraction needs a section with at least
  // one row, so an empty section must not be added to the table.
  const std::size_t hl = std::min(in.highlight, rows - 1);
  std::vector<Line> lines;
  std::string name = fmt::format("{}  ", sec.name);
  std::string count = fmt::format("{}/{}", s + 1, kSettingsSectionCount);
  Line header(std::vector<Span>{Span(name, kPanel.with_fg(Color::light_green).bold()),
                                Span(count, kPanel.with_fg(kMutedColor))});
  const std::string sep = "  ·  ";
  // Measured in columns, not bytes: the separator fills five columns, but its dot takes more than
  // one byte. When the description does not fit beside the name, it gets its own line below.
  const bool fits = width >= terminal_text_width(name) + terminal_text_width(count) + terminal_text_width(sep) +
                                 terminal_text_width(sec.description);
  if (fits) {
    header.spans.emplace_back(sep, kPanel);
    header.spans.emplace_back(std::string(sec.description), kPanel.with_fg(Color::gray));
  }
  lines.push_back(std::move(header));
  if (!fits && height >= 2)
    lines.emplace_back(truncate_to_width(sec.description, width), kPanel.with_fg(Color::gray));
  if (height > 8)
    lines.emplace_back(cut_at_word(setting_explanation(sec.rows[hl]), width), kPanel.with_fg(Color::gray));
  // Above four rows, one is set aside for the notice, so the list must not fill it.
  const std::size_t used = lines.size() + (height > 4 ? 1 : 0);
  const std::size_t visible = std::max<std::size_t>(height > used ? height - used : 0, 1);
  const std::size_t max_first = rows > visible ? rows - visible : 0;
  // The window follows the highlight and needs no stored scroll. With height 10 and the
  // description in the header, the header, explanation and notice take 3 rows and leave 7. In a
  // section of eight, highlight 7 gives a first row of 7 + 1 - 7 = 1, while highlights 0 to 6
  // start at 0.
  const std::size_t want = hl + 1 > visible ? hl + 1 - visible : 0;
  const std::size_t first = std::min(want, max_first);
  for (std::size_t i = first; i < rows && i < first + visible; ++i)
    lines.push_back(settings_value_line(sec.rows[i], value_of(in, sec.rows[i]), i == hl, width));
  if (height > 4 && lines.size() < height)
    lines.emplace_back(truncate_to_width(in.notice, width), kPanel.with_fg(settings_notice_color(in.notice)));
  // At least one value row was added above, even when the header had used up the height, so the
  // excess is cut here.
  if (lines.size() > height) lines.resize(height);
  return lines;
}

// Needs a width above 27 for its unguarded subtractions; the caller comes here only from 96. It
// has no scrolling, because the longest sections fit: eight rows, two heading lines and STATUS
// make 11 lines, or 19 with explanations, which are added only from height 20.
std::vector<Line> wide_lines(const SettingsScreenInputs& in, const SettingsSection& sec, std::size_t height,
                             std::size_t width) {
  const std::size_t hl = std::min(in.highlight, sec.rows.size() - 1);
  std::vector<Line> lines;
  // The body is what the section column (settings_wide_lines) leaves.
  const std::size_t body = width > 25 ? width - 25 : 0;
  // The name and the five-column separator come off the description's space: at width 100 the body
  // is 75, and "Flow" leaves 75 - 9 = 66 columns.
  const std::size_t named = terminal_text_width(sec.name) + 5;
  lines.emplace_back(std::vector<Span>{
      Span(std::string(sec.name), kPanel.with_fg(Color::light_green).bold()),
      Span("  ·  ", kPanel),
      Span(cut_at_word(sec.description, body > named ? body - named : 0), kPanel.with_fg(Color::gray)),
  });
  lines.emplace_back("CONTROLS", kPanel.with_fg(Color::gray));
  bool status_shown = false;
  for (std::size_t i = 0; i < sec.rows.size(); ++i) {
    const std::size_t setting = sec.rows[i];
    if (!setting_is_control(setting) && !status_shown) {
      lines.emplace_back("STATUS", kPanel.with_fg(Color::gray));
      status_shown = true;
    }
    // The section column fills 24 columns, 22 for the name and 2 for the rule, so 25 leaves one
    // spare. The explanation below gives up two more for its indent.
    lines.push_back(settings_value_line(setting, value_of(in, setting), i == hl, width - 25));
    if (height > 19)
      lines.emplace_back(std::vector<Span>{
          Span("  ", kPanel),
          Span(cut_at_word(setting_explanation(setting), width - 27), kPanel.with_fg(Color::gray)),
      });
  }
  if (lines.size() < height) {
    lines.emplace_back("");
    lines.emplace_back(cut_at_word(in.notice, width - 25), kPanel.with_fg(settings_notice_color(in.notice)));
  }
  if (lines.size() > height) lines.resize(height);
  return lines;
}

}  // namespace

// A section's position here is its index everywhere else: in the inputs, in the compact "2/5"
// counter and in the wide column.
const std::array<SettingsSection, kSettingsSectionCount>& settings_sections() {
  static const std::array<SettingsSection, kSettingsSectionCount> sections = {{
      {"Flow", "Agent-aware visibility and completion behavior.", kFlowRows},
      {"Practice", "Recommendation goal and sources loaded for this session.", kPracticeRows},
      {"Appearance", "Theme and saved pane layout.", kAppearanceRows},
      {"Agents", "Default launcher, active integration, and hook health.", kAgentRows},
      {"Privacy & updates", "Local storage, optional sync, diagnostics, and updates.", kPrivacyRows},
  }};
  return sections;
}

// A number missing from this list is treated as status, which also decides the heading it is drawn
// under.
bool setting_is_control(std::size_t setting) {
  switch (setting) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 14: case 15: case 18: case 28: return true;
    default: return false;
  }
}

std::string_view setting_explanation(std::size_t setting) {
  return setting < kSettingsCount ? kExplanations[setting] : std::string_view();
}

// The colour depends on the notice's wording, so rewording a notice can change it. The prefix is
// tested first: a text that starts with "Saved locally" is green even if it also contains
// "failed".
Color settings_notice_color(std::string_view notice) {
  if (notice.starts_with("Saved locally")) return Color::green;
  if (notice.find("failed") != std::string_view::npos) return Color::red;
  return Color::gray;
}

// An empty pane gets no lines, and a section index past the end shows the last section. The
// two-column form needs both 96 columns and 16 rows; missing either gives the compact one.
std::vector<Line> settings_screen_lines(const SettingsScreenInputs& in, std::size_t height, std::size_t width) {
  if (height == 0 || width == 0) return {};
  const std::size_t s = std::min(in.section, kSettingsSectionCount - 1);
  const SettingsSection& sec = settings_sections()[s];
  if (width < 96 || height < 16) return compact_lines(in, sec, s, height, width);
  return settings_wide_lines(wide_lines(in, sec, height, width), s);
}

// Adds to the lines it is given and never creates new ones, so a section name appears only if its
// row exists. The shortest section has four rows, which with two headings and STATUS make seven
// lines, just enough to reach the last name.
std::vector<Line> settings_wide_lines(std::vector<Line> lines, std::size_t section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<Span> column;
    if (i == 0) {
      column.emplace_back(pad_to_width("SECTIONS", 22), kPanel.with_fg(Color::gray).bold());
    } else if (i >= 2 && i <= 6) {
      const std::size_t k = i - 2;
      const bool on = k == section;
      if (on)
        column.emplace_back("› ", kPanel.with_fg(Color::light_yellow));
      else
        column.emplace_back("  ", kPanel.with_fg(kMutedColor));
      column.emplace_back(pad_to_width(settings_sections()[k].name, 20),
                          on ? kPanel.with_fg(Color::light_green).bold() : kPanel.with_fg(Color::gray));
    } else {
      column.emplace_back(std::string(22, ' '), kPanel);
    }
    column.emplace_back("│ ", kPanel.with_fg(kMutedColor));
    // The old spans are moved behind the column before the list is replaced, which keeps their
    // styles.
    for (Span& sp : lines[i].spans) column.push_back(std::move(sp));
    lines[i].spans = std::move(column);
  }
  return lines;
}

}  // namespace kelpyard::pane
