#include "commands/commands.h"
#include "hooks.h"

namespace kelpyard::commands {

Status hooks(const cli::HooksArgs& args) {
  hooks::InstructionsOptions opts;
  opts.json = args.json;
  if (args.command) {
    if (const auto* install = std::get_if<cli::HooksInstall>(&*args.command)) {
      opts.sub = hooks::InstructionsOptions::Sub::install;
      opts.user = install->user;
      opts.dry_run = install->dry_run;
      opts.allow_dev_path = install->allow_dev_path;
    } else if (const auto* uninstall = std::get_if<cli::HooksUninstall>(&*args.command)) {
      opts.sub = hooks::InstructionsOptions::Sub::uninstall;
      opts.user = uninstall->user;
      opts.dry_run = uninstall->dry_run;
    }
  }
  return hooks::print_instructions(opts);
}

}  // namespace kelpyard::commands
