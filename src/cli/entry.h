// What one command file (src/commands/<name>.cpp) provides, in the shape of
// tmux's cmd-*.c entries: its node in the command tree, the matcher that turns
// the parsed values of its level into its record, and its entry function. The
// tree, the parser and the dispatcher walk the `Commands` list and ask each
// record's entry, so none of them keeps a list of commands of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/table.h"

namespace kelpyard::cli {

// The values of one command level after the parser checked them, by argument
// index, and the level of its nested command when one was given. Matchers read
// them by argument id; a read fails only when the id is not in the node.
struct Matches {
  const CommandDef* def = nullptr;
  std::vector<std::optional<std::string>> values;
  std::vector<bool> given;
  std::unique_ptr<Matches> sub;

  std::string_view name() const { return def->name; }

  // The raw value of `id` (defaults filled in); null when the node has no such id.
  const std::optional<std::string>* raw(std::string_view id) const;

  Result<bool> flag(std::string_view id) const;

  template <typename T>
  Result<T> req(std::string_view id) const {
    auto r = raw(id);
    if (r == nullptr || !r->has_value()) return fail(missing_argument(id));
    return convert<T>(id, **r);
  }

  template <typename T>
  Result<std::optional<T>> opt(std::string_view id) const {
    auto r = raw(id);
    if (r == nullptr) return fail(missing_argument(id));
    if (!r->has_value()) return std::optional<T>();
    return std::optional<T>(KY_TRY(convert<T>(id, **r)));
  }

  // The nested level of a group, which must be there.
  Result<const Matches*> nested() const;

 private:
  static Error missing_argument(std::string_view id);

  template <typename T>
  static Result<T> convert(std::string_view id, const std::string& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      return v;
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      return std::filesystem::path(v);
    } else if constexpr (std::is_integral_v<T>) {
      // Digits only: a sign, blanks, a fraction, an exponent or a value past
      // the type's range (no wrap, no clamp) are refused.
      auto n = strings::parse_unsigned<uint64_t>(v);
      if (!n || *n > uint64_t{std::numeric_limits<T>::max()}) return failf("invalid value '{}' for '{}'", v, id);
      return static_cast<T>(*n);
    } else {
      auto e = from_name<T>(v);
      if (!e) return failf("invalid value '{}' for '{}'", v, id);
      return *e;
    }
  }
};

// A nested level whose name the matcher does not know.
Error unknown_subcommand(std::string_view name);

template <typename Args>
struct Entry {
  CommandDef (*node)();                      // name, aliases, arguments, help, nested commands
  Result<Args> (*match)(const Matches& m);   // the command's own level into its record
  Status (*run)(const Args& args);           // what `main` calls
};

}  // namespace kelpyard::cli
