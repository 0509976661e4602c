// The pane's table catalog as the poker table picker lists it.
#pragma once

#include <vector>

#include "pane/app/app.h"
#include "pane/view/screen_poker_picker.h"

namespace kelpyard::pane {

// The listed tables as the picker screen draws them.
std::vector<PokerPickerEntry> poker_picker_entries(const PaneApp& app);

}  // namespace kelpyard::pane
