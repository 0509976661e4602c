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
// Sets env.hooks.handle_key and env.hooks.handle_mouse, the chess target
// choice and the chess window's supervision.
void install_input_hooks(LoopEnv& env);
// Puts the answers of the sign-in and username jobs first in the loop's
// job collection (what was collected before still runs after them).
void install_account_hooks(LoopEnv& env, AccountJobs jobs = {});


}  // namespace kelpyard::pane
