/*
 * Turns the app's poker table catalog into the rows the table picker draws, one entry per table in
 * catalog order, translating each profile status.
 */
#include "pane/view/poker_picker_entries.h"

namespace kelpyard::pane {
namespace {

namespace pp = poker_profiles;

PokerPickerStatus picker_status(pp::ProfileStatus s) {
  switch (s) {
    case pp::ProfileStatus::ready: return PokerPickerStatus::ready;
    case pp::ProfileStatus::legacy: return PokerPickerStatus::legacy;
    case pp::ProfileStatus::invalid: break;
  }
  // Reached for invalid and for a value outside the listed enumerators, so an unknown status is
  // shown as invalid.
  return PokerPickerStatus::invalid;
}

}  // namespace

std::vector<PokerPickerEntry> poker_picker_entries(const PaneApp& app) {
  std::vector<PokerPickerEntry> entries;
  entries.reserve(app.state().poker_tables.size());
  for (const auto& t : app.state().poker_tables) {
    PokerPickerEntry e;
    e.label = t.label;
    if (t.id) e.id = t.id->str();
    e.status = picker_status(t.status);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace kelpyard::pane
