// The sign-in card shown while the pane's screen is the sign-in gate: the
// state of the optional cloud backup, what to do next, any notice and the
// key hints, centred in the pane.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/app/app.h"
#include "tui/style.h"

namespace kelpyard::pane {

// The sign-in gate as the card draws it, with what each state carries.
struct AuthGateView {
  AuthGateKind kind = AuthGateKind::signed_out;
  std::string key_env_var;           // publishable_key_missing
  std::optional<std::string> email;  // signed_in_without_username
  std::string user_id;               // signed_in_without_username
  std::string message;               // error
};

struct AuthScreenInputs {
  AuthGateView gate;
  bool job_waiting = false;  // a browser sign-in or a username save is in flight
  std::string_view username;
  std::string_view notice;
  std::string_view project_url;  // the configured backend project URL
};

inline constexpr std::string_view kPublishableKeyPlaceholder = "sb_publishable_...";
inline constexpr std::string_view kExampleProjectUrl = "https://your-project.supabase.co";

std::vector<tui::Line> auth_screen_lines(const AuthScreenInputs& in, std::size_t height, std::size_t width);

// The card's inputs as the pane holds them: its gate, the typed name and the
// notice, the configured project, and whether a sign-in or username job is
// still awaited. The views refer to the pane's strings.
AuthScreenInputs auth_screen_inputs(const PaneApp& app);

}  // namespace kelpyard::pane
