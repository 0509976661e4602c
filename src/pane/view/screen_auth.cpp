/*
 * Draws the sign-in gate as a centred block of text that shrinks to fit low panes. One function
 * copies what the screen needs out of the app's account state and configuration; the other turns
 * those inputs into rows without touching the app. Rows are first collected with a rank for the
 * current gate state, then the notice and footer are added. If the block is too tall, a wrapped
 * notice is reduced to one line before rows are dropped by rank, and centring comes last.
 */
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
  // A line's rank says how late it gives way when the pane is too low for
  // all: spacers first, then the titles and the explanations; the step to
  // take and the notice (why the last step failed) stay at every height.
  struct Row {
    Line line;
    int rank;  // 0: always kept; a higher rank gives way first
  };
  std::vector<Row> rows;
  // Text is cut to the pane width here, so every row fits before centring.
  auto add = [&](std::string_view text, Color color = Color::gray, Modifier mods = Modifier::none, int rank = 2) {
    Line line;
    line.spans.emplace_back(truncate_to_width(text, width), tui::fg(color).add(mods));
    // An empty text is a spacer and always gets rank 5, whatever rank was passed, which makes
    // spacers the first rows to go.
    rows.push_back({std::move(line), text.empty() ? 5 : rank});
  };
  // A reason from a server or a failed step may be longer than the pane is
  // wide: it wraps at words rather than losing its end, unless the pane is
  // too low, where it keeps one line that ends in "…".
  auto add_wrapped = [&](std::string_view text, Color color, int rank) {
    // Text that fits stays a single row. Otherwise each wrapped piece becomes a row with the same
    // rank, and the wrap width is kept at 1 or more for a pane of width 0.
    if (terminal_text_width(text) <= width) return add(text, color, Modifier::none, rank);
    for (const std::string& piece : wrap_words_complete(text, std::max<std::size_t>(width, 1)))
      add(piece, color, Modifier::none, rank);
  };
  const std::string key_line =
      fmt::format("kelpyard config set supabase_publishable_key {}", kPublishableKeyPlaceholder);
  const std::string export_line = fmt::format("or export {}={}", in.gate.key_env_var, kPublishableKeyPlaceholder);

  add("KelpYard", Color::light_green, Modifier::bold, 3);
  add("Sign in to continue", Color::white, Modifier::none, 4);
  add("");
  // Each state gives its main instruction rank 0, so the user can still see what to do on a very
  // low pane. Headings get rank 1 and most explanations the default rank 2.
  switch (in.gate.kind) {
    case AuthGateKind::cloud_disabled:
    case AuthGateKind::signed_in:
      add("Profile ready", Color::green, Modifier::bold, 1);
      add("Press Enter to continue", Color::gray, Modifier::none, 0);
      break;
    case AuthGateKind::publishable_key_missing:
      // The same gate state covers two setups: with a project URL only the key is asked for, while
      // a blank URL means both settings have to be made.
      if (!strings::is_blank(in.project_url)) {
        add("Publishable key missing", Color::light_yellow, Modifier::bold, 1);
        add("Online mode is on, but this shell has no Supabase public key.");
        add(key_line, Color::gray, Modifier::none, 0);
        add(export_line, Color::dark_gray);
        add("Then restart KelpYard or press Enter to refresh.");
      } else {
        add("Cloud setup missing", Color::light_yellow, Modifier::bold, 1);
        add("Set your Supabase project URL and publishable key first.");
        add(fmt::format("kelpyard config set supabase_url {}", kExampleProjectUrl), Color::gray, Modifier::none, 0);
        add(key_line, Color::gray, Modifier::none, 0);
        add(export_line, Color::dark_gray);
      }
      break;
    case AuthGateKind::signed_out:
      if (in.job_waiting) {
        add("Waiting for GitHub", Color::light_yellow, Modifier::bold, 1);
        add("Finish sign-in in the browser", Color::gray, Modifier::none, 0);
        add("This pane will continue automatically");
      } else {
        add("Back up progress to the cloud", Color::light_yellow, Modifier::bold, 1);
        add("Press Enter to continue with GitHub", Color::white, Modifier::none, 0);
        add("Your browser opens securely; this pane finishes sign-in");
      }
      break;
    case AuthGateKind::signed_in_without_username:
      // Falls back to the user id when the session has no email.
      add(fmt::format("Signed in as {}", in.gate.email ? *in.gate.email : in.gate.user_id));
      add("Pick your KelpYard username", Color::light_yellow, Modifier::bold, 1);
      add(fmt::format("username > {}_", in.username), Color::white, Modifier::none, 0);
      add("3-24 letters, numbers, or underscore");
      break;
    case AuthGateKind::error:
      add("Auth check failed", Color::red, Modifier::bold, 1);
      add_wrapped(in.gate.message, Color::gray, 0);
      add("Run kelpyard auth logout --local-only, then login again", Color::gray, Modifier::none, 0);
      break;
  }
  // Index of the first notice row, one past the spacer added just below: with six rows so far, the
  // spacer lands at 6 and the notice at 7. Meaningful only when there is a notice.
  const std::size_t notice_at = rows.size() + 1;
  if (!strings::is_blank(in.notice)) {
    add("");
    add_wrapped(in.notice, Color::yellow, 0);
  }
  add("");
  add(auth_status_footer(footer_state(in.gate.kind), in.job_waiting), Color::gray, Modifier::none, 1);
  if (rows.size() > height && !strings::is_blank(in.notice) && terminal_text_width(in.notice) > width) {
    // Too low for the wrapped notice: one line, its cut marked.
    std::size_t end = notice_at;
    while (end < rows.size() && rows[end].rank == 0) ++end;
    // The scan ends at the spacer before the footer, whose rank is 5, so the footer is not erased
    // along with the notice.
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(notice_at), rows.begin() + static_cast<std::ptrdiff_t>(end));
    Line line;
    // One column is held back for the ellipsis; at width 0 there is no room even for that, so the
    // line is empty.
    line.spans.emplace_back(width == 0 ? std::string() : truncate_to_width(in.notice, width - 1) + "\u2026",
                            tui::fg(Color::yellow));
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(notice_at), Row{std::move(line), 0});
  }
  // Drops rows from rank 5 down to 1, bottom row first within a rank, and stops as soon as the
  // block fits. The signed-out screen with no job or notice has eight rows: height 6 removes both
  // spacers, and height 4 also removes "Sign in to continue" and then the title. Rank 0 rows are
  // never removed, so the block can still be taller than a very low pane. Walking backwards keeps
  // the remaining indices valid after an erase.
  for (int rank = 5; rank > 0 && rows.size() > height; --rank)
    for (std::size_t i = rows.size(); i-- > 0 && rows.size() > height;)
      if (rows[i].rank == rank) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
  std::vector<Line> lines;
  lines.reserve(rows.size());
  for (Row& r : rows) lines.push_back(std::move(r.line));
  return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
}

AuthScreenInputs auth_screen_inputs(const PaneApp& app) {
  AuthScreenInputs in;
  const auth::AuthGateState& gate = app.state().account.gate;
  in.gate.kind = gate.kind;
  // When the key is missing, the gate names the variable it looked for; in other states the
  // configured name is used.
  in.gate.key_env_var = gate.kind == AuthGateKind::publishable_key_missing ? gate.key_env
                                                                           : app.config().supabase_publishable_key_env;
  // Without a session both email and user id keep their defaults.
  if (gate.session) {
    in.gate.email = gate.session->user.email;
    in.gate.user_id = gate.session->user.id;
  }
  in.gate.message = gate.message;
  // Either a running GitHub sign-in or a username save counts as waiting, and the footer is given
  // the same flag.
  in.job_waiting = app.state().account.github_auth_rx.has_value() || app.state().account.username_save_rx.has_value();
  in.username = app.state().account.username_input;
  in.notice = app.state().account.notice;
  in.project_url = app.config().supabase_url;
  return in;
}

}  // namespace kelpyard::pane
