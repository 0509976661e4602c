/*
 * Produces the packaging command's output as one finished string, then prints it. run() picks
 * between a completion script built from the command-line definition and fixed install
 * instructions with the build's addresses filled in.
 */
#include "setup/package.h"

#include <cstdio>

#include <fmt/core.h>

#include "build_settings.h"
#include "base/out.h"
#include "cli/complete.h"

namespace kelpyard::package {

std::string install_text(std::string_view installer_base, std::string_view codex_installer) {
  // Formatted once because the binary and the WSL sections both show it. The base must come
  // without a trailing slash, since "/install.sh" is appended here; codex_installer is used whole,
  // as the full address of a script.
  const std::string install = fmt::format("  curl -fsSL {}/install.sh | sh", installer_base);
  std::string out;
  // Ends every entry with a newline, so an empty entry makes a blank line and the last line is
  // terminated too.
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  line("KelpYard packaging");
  line("");
  line("Binary install:");
  line(install);
  line("  kelpyard");
  line("  kelpyard doctor --product");
  line("");
  line("WSL setup:");
  line("  sudo apt update");
  line("  sudo apt install -y tmux bubblewrap build-essential curl ca-certificates pkg-config");
  line(fmt::format("  curl -fsSL {} | sh", codex_installer));
  line(install);
  line("");
  line("Run:");
  line("  kelpyard");
  line("  kelpyard doctor --product");
  line("  kelpyard init codex --dry-run");
  line("  kelpyard init codex");
  line("  kelpyard codex");
  line("  # Or, for Claude Code:");
  line("  kelpyard doctor --product --agent claude");
  line("  kelpyard init claude --dry-run");
  line("  kelpyard init claude");
  line("  kelpyard claude");
  line("  kelpyard decks validate");
  line("");
  line("Completions:");
  line("  kelpyard package --completions bash > kelpyard.bash");
  line("  kelpyard package --completions zsh > _kelpyard");
  line("  kelpyard package --completions fish > kelpyard.fish");
  line("  kelpyard package --completions powershell > kelpyard.ps1");
  return out;
}

Status run(cli::PackageArgs args) {
  std::string text;
  // An absent option selects the install text; a chosen shell replaces it entirely.
  if (args.completions)
    text = cli::completion_script(*args.completions, cli::Cli::definition(), cli::kProgramName);
  else
    text = install_text(build::kInstallerBaseUrl, build::kCodexInstallerUrl);
  // A script written onto a full disk is no success: the dispatch asks.
  out::print_raw(text);
  return {};
}

}  // namespace kelpyard::package
