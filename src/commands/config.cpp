// `kelpyard config`: the persistent preferences file.
#include "cli/build.h"
#include "cli/entry.h"
#include "core/config.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Declares the four preference commands and maps each to its own record type inside
// cli::ConfigArgs, which run passes to the config module. Three of them carry no data, so their
// empty record alone tells config::run what to do, while set brings a key and a value.
cli::CommandDef node() {
  return Cmd("config", "Manage persistent KelpYard preferences")
      .subs(cmd_list(Cmd("show", "Print the current merged config as TOML"),
                     Cmd("path", "Print the config file path"),
                     Cmd("set", "Set one config key")
                         .args(arg_list(positional("key", cli::ValueKind::Text,
                                                   "Config key, for example layout, snooze_minutes, or "
                                                   "lichess_token_env")
                                            .required(),
                                        positional("value", cli::ValueKind::Text, "Config value").required())),
                     Cmd("reset", "Reset config to defaults")),
            true);
}

Result<cli::ConfigArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  if (name == "show") return cli::ConfigArgs{cli::ConfigShow{}};
  if (name == "path") return cli::ConfigArgs{cli::ConfigPath{}};
  if (name == "set") {
    // Positionals fill in the order node declares them, key before value. Both stay text: config
    // set snooze_minutes 10 gives the key snooze_minutes and the string 10, so turning it into a
    // number is left to the config module.
    cli::ConfigSet v;
    v.key = KY_TRY(s->req<std::string>("key"));
    v.value = KY_TRY(s->req<std::string>("value"));
    return cli::ConfigArgs{v};
  }
  if (name == "reset") return cli::ConfigArgs{cli::ConfigReset{}};
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::ConfigArgs& args) { return config::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

// The specialization is chosen by record type, which is how dispatch gets from a ConfigArgs to the
// run function above.
template <>
const Entry<ConfigArgs>& entry<ConfigArgs>() {
  static constexpr Entry<ConfigArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
