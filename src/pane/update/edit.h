// The update step's way to change the sidecar's state. PaneApp keeps its
// fields private and lets everyone read them (PaneApp::state()); app/ and
// view/ cannot include this header (each layer includes only those below it),
// so only the update step, and the command and tests above it, can write.
#pragma once

#include "pane/app/app.h"

namespace kelpyard::pane {

struct PaneStateAccess {
  static PaneState& of(PaneApp& app) { return app; }
};

// The state of `app`, to change.
inline PaneState& edit(PaneApp& app) { return PaneStateAccess::of(app); }

}  // namespace kelpyard::pane
