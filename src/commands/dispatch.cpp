// The dispatch of `main`: the parsed record to its command's entry function,
// and the error report printed when that function fails.
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "account/sync.h"
#include "base/files.h"
#include "base/json.h"
#include "base/out.h"
#include "base/strings.h"
#include "cli/entry.h"
#include "commands/commands.h"
#include "core/telemetry.h"
#include "maintenance/update.h"

namespace kelpyard::commands {

namespace {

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

std::string report_text(const Error& error) {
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

// Whether the parsed command asked for `--json`, at its own level or at the
// nested subcommand chosen (`auth whoami --json`).
template <class T>
bool wants_json(const T& args) {
  if constexpr (requires { args.json; })
    if (args.json) return true;
  if constexpr (requires { args.command.index(); })
    return std::visit([](const auto& sub) { return wants_json(sub); }, args.command);
  else if constexpr (requires { args.command->index(); })
    return args.command && std::visit([](const auto& sub) { return wants_json(sub); }, *args.command);
  return false;
}

// A `--json` command that fails before its report prints one document in its
// place, so a caller parsing standard output always gets exactly one. The
// keys are the same for every failure: "message" and "causes" (outermost
// first, possibly empty). Standard error still gets the usual report.
void print_json_error(const Error& error) {
  json::Value causes = json::Value::array();
  for (const auto& cause : error.causes()) causes.push_back(cause);
  json::Value doc = json::Value::object();
  doc["error"] = json::Value{{"causes", std::move(causes)}, {"message", error.message()}};
  out::print_raw(json::dump_compact(doc) + "\n");
}

}  // namespace

// Errors name paths, deck kinds, fields and config lines taken from files:
// the report goes through the terminal filter as a whole.
std::string error_report(const Error& error) { return strings::terminal_safe(report_text(error)); }

Status dispatch(const cli::Cli& cli) {
  // Recorded telemetry goes on to the cloud backup when that is configured.
  telemetry::set_event_sink(&supabase::sync_telemetry_event_async);
  // An install killed before it was confirmed or rolled back is finished by
  // whichever run comes next, the failing binary's own included. `update`
  // runs the whole recovery itself; the agents' hook stays as short as it is.
  if (!cli.command || (!std::holds_alternative<cli::UpdateArgs>(*cli.command) &&
                       !std::holds_alternative<cli::HookEventArgs>(*cli.command))) {
    if (auto recovered = update::recover_interrupted_update_if_pending(); recovered) {
      for (const std::string& line : *recovered) out::print_text_err(line + "\n");
    } else {
      out::print_text_err(fmt::format("warning: {}\n", recovered.error().message()));
    }
  }
  Status done = !cli.command ? cli::entry<cli::FirstRunArgs>().run(cli::FirstRunArgs{})
                             : std::visit(
                                   [](const auto& args) -> Status {
                                     Status done = cli::entry<std::decay_t<decltype(args)>>().run(args);
                                     if (!done && wants_json(args) && !out::stdout_used())
                                       print_json_error(done.error());
                                     return done;
                                   },
                                   *cli.command);
  // A full disk or a closed pipe under the report fails the command, so a
  // script never takes a report it did not get for a success.
  if (done) {
    if (const int err = out::finish_stdout(); err != 0)
      return fail(Error(files::os_error(err)).context("failed to write to standard output"));
  }
  return done;
}

}  // namespace kelpyard::commands
