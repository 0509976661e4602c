// Whether an executable is a development build rather than an installed copy.
// Hooks, first-run setup, self-update and the doctor's install check all apply
// this rule. The doctor's install check also flags any "/target/", "/debug/"
// or "/release/" folder and the temporary directory
// (doctor::is_dev_executable_path), so a copy there that hooks accept still
// fails that check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelpyard::dev_build {

// Why `exe` counts as a development build, as a clause that fits after "it is"
// ("inside the kelpyard build folder /src/ky/build"), or nothing for a copy that
// may be installed. The rules, first match wins:
// - a folder at or above the executable holds a CMakeCache.txt of this project
//   (any build folder name, any build type);
// - a folder above the executable is this project's source checkout (its
//   CMakeLists.txt declares the kelpyard project);
// - the path holds "/target/debug/" or "/target/release/" (compared lower-case,
//   with '\\' read as '/').
// Folder names alone such as "release" or "debug", or the temporary directory,
// do not count: people install into /opt/release/bin, and a package may be
// unpacked and tried from /tmp.
std::optional<std::string> reason(const std::filesystem::path& exe);

// The command that installs this build, for messages that refuse one.
inline constexpr const char* kInstallHint = "`make install` in the source checkout";

}  // namespace kelpyard::dev_build
