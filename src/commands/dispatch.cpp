// The dispatch table of `main`: each subcommand to exactly one function, and
// the error report printed when that function fails.
#include <fmt/format.h>

#include "commands/commands.h"

namespace kelpyard::commands {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Lines of a cause after its first are indented to line up under its text.
void append_cause(std::string& out, std::string_view first_prefix, size_t indent, std::string_view text) {
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (first)
      out += first_prefix;
    else if (!line.empty())
      out.append(indent, ' ');
    out += line;
    out += '\n';
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  auto causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    append_cause(out, "    ", 4, causes[0]);
    return out;
  }
  for (size_t i = 0; i < causes.size(); ++i) append_cause(out, fmt::format("{:>5}: ", i), 7, causes[i]);
  return out;
}

Status dispatch(const cli::Cli& cli) {
  if (!cli.command) return first_run();
  return std::visit(Overloaded{
                        [](const cli::FirstRunArgs&) { return first_run(); },
                        [](const cli::PaneArgs& a) { return pane(a); },
                        [](const cli::CodexArgs& a) { return codex(a); },
                        [](const cli::ClaudeArgs& a) { return claude(a); },
                        [](const cli::InitArgs& a) { return init(a); },
                        [](const cli::StatsArgs& a) { return stats(a); },
                        [](const cli::StatusArgs& a) { return status(a); },
                        [](const cli::DecksArgs& a) { return decks(a); },
                        [](const cli::TeachbackArgs& a) { return teachback(a); },
                        [](const cli::McpArgs& a) { return mcp(a); },
                        [](const cli::ChessArgs& a) { return chess(a); },
                        [](const cli::PokerArgs& a) { return poker(a); },
                        [](const cli::LichessArgs& a) { return lichess(a); },
                        [](const cli::DoctorArgs& a) { return doctor(a); },
                        [](const cli::UpdateArgs& a) { return update(a); },
                        [](const cli::UninstallArgs& a) { return uninstall(a); },
                        [](const cli::AuthArgs& a) { return auth(a); },
                        [](const cli::SupportBundleArgs& a) { return support_bundle(a); },
                        [](const cli::ConfigArgs& a) { return config(a); },
                        [](const cli::HooksArgs& a) { return hooks(a); },
                        [](const cli::HookEventArgs& a) { return hook_event(a); },
                        [](const cli::PackageArgs& a) { return package(a); },
                        [](const cli::E2eArgs& a) { return e2e(a); },
                        [](const cli::TmuxVisibilityArgs& a) { return tmux_visibility(a); },
                    },
                    *cli.command);
}

}  // namespace kelpyard::commands
