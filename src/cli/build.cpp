/*
 * Assembles argument definitions by chaining: the constructor fills the fields that follow from
 * the id and kind, then setters adjust single fields. Setters run on an expiring object and return
 * it as an rvalue, so a chain moves one definition along without copying it. The finished
 * definition ends up in the command table that the parser reads.
 */
#include "cli/build.h"

#include <fmt/format.h>

namespace kelpyard::cli::build {

namespace {

std::string upper(std::string_view id) {
  std::string s(id);
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string long_of(std::string_view id) {
  std::string s = "--";
  for (char c : id) s += c == '_' ? '-' : c;
  return s;
}

}  // namespace

Arg::Arg(std::string_view id, ValueKind kind, std::string_view help, bool positional) {
  d.id = id;
  d.kind = kind;
  d.help = help;
  d.positional = positional;
  if (!positional) d.long_name = long_of(id);
  if (kind != ValueKind::Flag) d.value_name = upper(id);
  if (kind == ValueKind::Path) d.completes_files = true;
}

Arg&& Arg::def(std::string text) && {
  d.default_text = std::move(text);
  return std::move(*this);
}

Arg&& Arg::def_num(uint64_t n) && { return std::move(*this).def(fmt::format("{}", n)); }

Arg&& Arg::required() && {
  d.required = true;
  return std::move(*this);
}

Arg&& Arg::hidden() && {
  d.hidden = true;
  return std::move(*this);
}

Arg&& Arg::long_help(std::string_view text) && {
  d.long_help = text;
  return std::move(*this);
}

Arg&& Arg::conflicts(std::string_view id) && {
  // The id must belong to an argument of the same command, since Parser::finish looks it up there
  // and uses the result directly.
  d.conflicts.push_back(id);
  return std::move(*this);
}

Arg&& Arg::requires_(std::string_view id) && {
  d.requires_.push_back(id);
  return std::move(*this);
}

Arg&& Arg::value_name(std::string name) && {
  d.value_name = std::move(name);
  return std::move(*this);
}

Arg&& Arg::files() && {
  d.completes_files = true;
  return std::move(*this);
}

}  // namespace kelpyard::cli::build
