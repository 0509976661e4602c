// Joins the key dispatch and the mouse handling to the running loop: the
// operations they call are bound to the loop's wait-state functions and the
// pane's own flow operations.
#pragma once

#include "pane/update/account_jobs.h"
#include "pane/update/loop.h"
#include "pane/update/mouse.h"
#include "pane/update/overlays.h"

namespace kelpyard::pane {

// `env` must outlive the loop run it is handed to (the hooks refer to it).
InputOps loop_input_ops(LoopEnv& env);
MouseOps loop_mouse_ops();


}  // namespace kelpyard::pane
