// One function per subcommand; `main` calls exactly one of them. Each lives in
// its own file here and calls into the module that owns the command.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::commands {

// Runs the parsed command line: first-run setup when no subcommand is given.
Status dispatch(const cli::Cli& cli);

// The text `main` prints for a failed command: "Error: " and the message, then
// the "Caused by:" section when the error has causes. Ends with a newline.
std::string error_report(const Error& error);

Status first_run();  // also a bare `kelpyard`
Status pane(const cli::PaneArgs& args);
Status codex(const cli::CodexArgs& args);
Status claude(const cli::ClaudeArgs& args);
Status init(const cli::InitArgs& args);
Status stats(const cli::StatsArgs& args);
Status status(const cli::StatusArgs& args);
Status decks(const cli::DecksArgs& args);
Status teachback(const cli::TeachbackArgs& args);
Status mcp(const cli::McpArgs& args);
Status chess(const cli::ChessArgs& args);
Status poker(const cli::PokerArgs& args);
Status lichess(const cli::LichessArgs& args);
Status doctor(const cli::DoctorArgs& args);
Status update(const cli::UpdateArgs& args);
Status uninstall(const cli::UninstallArgs& args);
Status auth(const cli::AuthArgs& args);
Status support_bundle(const cli::SupportBundleArgs& args);
Status config(const cli::ConfigArgs& args);
Status hooks(const cli::HooksArgs& args);
Status hook_event(const cli::HookEventArgs& args);
Status package(const cli::PackageArgs& args);
Status e2e(const cli::E2eArgs& args);
Status tmux_visibility(const cli::TmuxVisibilityArgs& args);

}  // namespace kelpyard::commands
