// The parts of the activity screen's snapshot, each a pure function of the
// pane and the frame's inputs at a body size (rows, columns). The snapshot
// is its title and the first of: the recommendation card, the typing dock,
// the result card, or the activity body with its additions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/app/app.h"
#include "pane/view/chrome.h"
#include "pane/view/footer.h"
#include "pane/view/frame.h"
#include "pane/view/frame_inputs.h"
#include "pane/view/theme.h"
#include "tui/style.h"

namespace kelpyard::pane {

class PaneApp;

// The border title: the result or recommendation title, else the running
// drill's countdown or the title-mode header, else the activity's name.
std::string activity_title(const PaneApp& app, const FrameInputs& at, std::string_view lifecycle_label,
                           std::size_t height, std::size_t width);

// The compact dock of a running or finished typing sprint; none outside its
// size band, in the full preset, or in another flow.
std::optional<std::vector<tui::Line>> typing_dock(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                                  std::size_t width);

// The result card of a finished typing sprint or quiz; none otherwise.
std::optional<std::vector<tui::Line>> result_card(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                                  std::size_t width);

// Which form the activity body takes at a size.
struct BodyForm {
  bool title_mode = false;  // the header is on the border
  bool big = false;         // the big layout
  bool bare = false;        // no lifecycle rows above the body
  bool timed_out = false;   // the drill has run its limit
};
BodyForm body_form(const PaneApp& app, const FrameInputs& at, std::size_t height, std::size_t width);

// The running activity's lines; a running chess or poker body outside the
// bare forms gets the lifecycle and drill rows above it.
std::vector<tui::Line> activity_body(const PaneApp& app, const FrameInputs& at, std::string_view lifecycle_label,
                                     const BodyForm& form, std::size_t height, std::size_t width);

// What every activity body gets on top: the chess fullscreen offer, the
// reward line, the time-out status, the escape hints of the mode and preset,
// and the big sprint's short hint row.
void add_body_additions(const PaneApp& app, const FrameInputs& at, std::string_view lifecycle_label,
                        const BodyForm& form, std::vector<tui::Line>& body, std::size_t height, std::size_t width);

}  // namespace kelpyard::pane
