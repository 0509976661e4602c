#include "pane/view/screen_auth.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/view/chrome.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Modifier;

namespace {

AuthFooterState footer_state(AuthGateKind kind) {
  switch (kind) {
    case AuthGateKind::signed_out: return AuthFooterState::signed_out;
    case AuthGateKind::signed_in_without_username: return AuthFooterState::needs_username;
    default: return AuthFooterState::other;
  }
}

}  // namespace

std::vector<Line> auth_screen_lines(const AuthScreenInputs& in, std::size_t height, std::size_t width) {
  // Each line is centred once, on the whole pane, and cut only at its width.
  std::vector<Line> lines;
  auto add = [&](std::string_view text, Color color = Color::gray, Modifier mods = Modifier::none) {
    Line line;
    line.spans.emplace_back(truncate_to_width(text, width), tui::fg(color).add(mods));
    lines.push_back(std::move(line));
  };
  // A reason from a server or a failed step may be longer than the pane is
  // wide: it wraps at words rather than losing its end.
  auto add_wrapped = [&](std::string_view text, Color color) {
    if (terminal_text_width(text) <= width) return add(text, color);
    for (const std::string& piece : wrap_words_complete(text, std::max<std::size_t>(width, 1))) add(piece, color);
  };
  const std::string key_line =
      fmt::format("kelpyard config set supabase_publishable_key {}", kPublishableKeyPlaceholder);
  const std::string export_line = fmt::format("or export {}={}", in.gate.key_env_var, kPublishableKeyPlaceholder);

  add("KelpYard", Color::light_green, Modifier::bold);
  add("Sign in to continue", Color::white);
  add("");
  switch (in.gate.kind) {
    case AuthGateKind::cloud_disabled:
    case AuthGateKind::signed_in:
      add("Profile ready", Color::green, Modifier::bold);
      add("Press Enter to continue");
      break;
    case AuthGateKind::publishable_key_missing:
      if (!strings::is_blank(in.project_url)) {
        add("Publishable key missing", Color::light_yellow, Modifier::bold);
        add("Online mode is on, but this shell has no Supabase public key.");
        add(key_line);
        add(export_line, Color::dark_gray);
        add("Then restart KelpYard or press Enter to refresh.");
      } else {
        add("Cloud setup missing", Color::light_yellow, Modifier::bold);
        add("Set your Supabase project URL and publishable key first.");
        add(fmt::format("kelpyard config set supabase_url {}", kExampleProjectUrl));
        add(key_line);
        add(export_line, Color::dark_gray);
      }
      break;
    case AuthGateKind::signed_out:
      if (in.job_waiting) {
        add("Waiting for GitHub", Color::light_yellow, Modifier::bold);
        add("Finish sign-in in the browser");
        add("This pane will continue automatically");
      } else {
        add("Back up progress to the cloud", Color::light_yellow, Modifier::bold);
        add("Press Enter to continue with GitHub", Color::white);
        add("Your browser opens securely; this pane finishes sign-in");
      }
      break;
    case AuthGateKind::signed_in_without_username:
      add(fmt::format("Signed in as {}", in.gate.email ? *in.gate.email : in.gate.user_id));
      add("Pick your KelpYard username", Color::light_yellow, Modifier::bold);
      add(fmt::format("username > {}_", in.username), Color::white);
      add("3-24 letters, numbers, or underscore");
      break;
    case AuthGateKind::error:
      add("Auth check failed", Color::red, Modifier::bold);
      add_wrapped(in.gate.message, Color::gray);
      add("Run kelpyard auth logout --local-only, then login again");
      break;
  }
  if (!strings::is_blank(in.notice)) {
    add("");
    add_wrapped(in.notice, Color::yellow);
  }
  add("");
  add(auth_status_footer(footer_state(in.gate.kind), in.job_waiting));
  return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
}

AuthScreenInputs auth_screen_inputs(const PaneApp& app) {
  AuthScreenInputs in;
  const auth::AuthGateState& gate = app.state().account.gate;
  in.gate.kind = gate.kind;
  in.gate.key_env_var = gate.kind == AuthGateKind::publishable_key_missing ? gate.key_env
                                                                           : app.config().supabase_publishable_key_env;
  if (gate.session) {
    in.gate.email = gate.session->user.email;
    in.gate.user_id = gate.session->user.id;
  }
  in.gate.message = gate.message;
  in.job_waiting = app.state().account.github_auth_rx.has_value() || app.state().account.username_save_rx.has_value();
  in.username = app.state().account.username_input;
  in.notice = app.state().account.notice;
  in.project_url = app.config().supabase_url;
  return in;
}

}  // namespace kelpyard::pane
