// `kelpyard hooks`: the Codex instructions, or install/uninstall for the user.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks {

namespace fs = std::filesystem;

// `kelpyard hooks`: Codex instructions, or install/uninstall for the user.
struct InstructionsOptions {
  enum class Sub { none, install, uninstall };
  bool json = false;
  Sub sub = Sub::none;
  bool user = false;
  bool dry_run = false;
  bool allow_dev_path = false;
};
Status print_instructions(const InstructionsOptions& opts, std::FILE* out = stdout);
// The hand-laid JSON snippet of `hooks --json`.
std::string instructions_json(std::string_view exe);

}  // namespace kelpyard::hooks
