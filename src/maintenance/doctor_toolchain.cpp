// The development run's checks of what building this project needs: make (the
// front door), CMake, Ninja and a C++23 compiler. tmux and the agent are
// checked by the catalogue for both modes.
#include <fmt/core.h>

#include <charconv>

#include "base/process.h"
#include "maintenance/doctor.h"

namespace kelpyard::doctor {

namespace {

constexpr std::string_view kInstallDeps = "Run `scripts/install-deps` in the source checkout (Debian/Ubuntu).";

// A program that std::expected alone proves C++23 enough for this code.
constexpr std::string_view kCxx23Probe =
    "#include <expected>\nint main() { std::expected<int, int> e = 0; return *e; }\n";

std::optional<std::pair<int, int>> leading_version(std::string_view text) {
  size_t at = text.find_first_of("0123456789");
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at);
  int major = 0, minor = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (ec != std::errc() || p == text.data() + text.size() || *p != '.') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, text.data() + text.size(), minor);
  if (ec2 != std::errc()) return std::nullopt;
  return std::pair(major, minor);
}

}  // namespace

Check cmake_check_from(const std::optional<std::string>& version_output) {
  if (!version_output) {
    return command_check_result("cmake", false, "configures the build",
                                {"Install CMake 3.25 or newer (Debian/Ubuntu: sudo apt install -y cmake).",
                                 std::string(kInstallDeps)});
  }
  auto version = leading_version(*version_output);
  if (!version || *version < std::pair(3, 25)) {
    std::string seen = version ? fmt::format("{}.{}", version->first, version->second) : "of unknown version";
    Check c = Check::make("cmake", false, fmt::format("cmake {} is older than the required 3.25", seen));
    c.code = "KLPYD_CMAKE_UNSUPPORTED";
    c.evidence = json::Value{{"command", "cmake"}, {"found", true}, {"minimum", "3.25"}};
    return std::move(c).with_remediation("Install CMake 3.25 or newer.").with_docs("cmake");
  }
  return command_check_result("cmake", true, fmt::format("{}.{}, configures the build", version->first, version->second),
                              {});
}

Check compiler_check_from(std::string_view compiler, bool found, bool builds_cxx23) {
  const std::string shown(compiler);
  Check c = Check::make("compiler", found && builds_cxx23,
                        !found          ? fmt::format("{} not found (a C++23 compiler builds KelpYard)", shown)
                        : builds_cxx23 ? fmt::format("{} builds C++23", shown)
                                       : fmt::format("{} does not build C++23 (std::expected)", shown));
  c.evidence = json::Value{{"command", shown}, {"cxx23", found && builds_cxx23}, {"found", found}};
  if (!found) c.code = "KLPYD_COMPILER_MISSING";
  if (found && !builds_cxx23) c.code = "KLPYD_COMPILER_UNSUPPORTED";
  if (!c.ok()) {
    c.remediation.push_back("Install g++ 12 or newer (Debian/Ubuntu: sudo apt install -y build-essential), or set CXX "
                            "to a C++23 compiler.");
    c.remediation.push_back(std::string(kInstallDeps));
  }
  return c;
}

std::vector<Check> toolchain_checks() {
  std::vector<Check> checks;
  checks.push_back(command_check("make", "runs `make run` and `make test`",
                                 {"Install make (Debian/Ubuntu: sudo apt install -y make).", std::string(kInstallDeps)}));

  std::optional<std::string> cmake_version;
  if (command_exists("cmake")) {
    auto cmd = process::make_command({"cmake", "--version"});
    cmd.timeout = std::chrono::seconds(30);
    auto r = process::run(cmd);
    cmake_version = r && r->success() ? r->out : std::string();
  }
  checks.push_back(cmake_check_from(cmake_version));

  checks.push_back(command_check("ninja", "runs the build",
                                 {"Install Ninja (Debian/Ubuntu: sudo apt install -y ninja-build).",
                                  std::string(kInstallDeps)}));

  // The compiler CMake would pick: $CXX, else c++.
  std::string compiler = process::env("CXX").value_or("");
  if (compiler.empty()) compiler = "c++";
  // Looked up directly, never through a shell: CXX is the user's text.
  const bool found = compiler.find('/') != std::string::npos ? process::is_executable_file(compiler)
                                                             : process::command_on_path(compiler).has_value();
  bool builds = false;
  if (found) {
    auto cmd = process::make_command({compiler, "-std=c++23", "-x", "c++", "-fsyntax-only", "-"});
    cmd.stdin_text = std::string(kCxx23Probe);
    cmd.timeout = std::chrono::seconds(60);
    auto r = process::run(cmd);
    builds = r && r->success();
  }
  checks.push_back(compiler_check_from(compiler, found, builds));
  return checks;
}

}  // namespace kelpyard::doctor
