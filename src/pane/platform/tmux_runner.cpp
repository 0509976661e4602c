/*
 * Puts "tmux" ahead of the caller's arguments and runs the vector; when the process cannot be run,
 * the reply keeps its defaults, so `started` stays false.
 */
#include "pane/platform/tmux_runner.h"

#include "base/process.h"

namespace kelpyard::pane {

TmuxRunner system_tmux_runner() {
  return [](const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back("tmux");
    argv.insert(argv.end(), args.begin(), args.end());
    TmuxReply reply;
    auto out = process::run(process::make_command(std::move(argv)));
    if (!out) return reply;
    reply.started = true;
    reply.status = out->status;
    reply.out = std::move(out->out);
    return reply;
  };
}

}  // namespace kelpyard::pane
