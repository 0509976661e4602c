// `kelpyard doctor`: checks whether the machine is ready to run the sidecar
// beside a coding agent and says what to fix. Every finding is one Check with a
// stable id, a "KLPYD_" code and a documentation link; the JSON form never
// carries the detailed messages (they may hold full paths).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/cli.h"

namespace kelpyard::doctor {

namespace fs = std::filesystem;

// The documentation site (a build setting); the doctor's anchors live under
// "/docs/doctor".
inline constexpr std::string_view kDocsSiteUrl = "https://kelpyard.dev";
std::string docs_base_url();

enum class CheckStatus { ok, fail, blocked };

struct Check {
  std::string name;
  std::string id;
  std::string code;
  CheckStatus status = CheckStatus::ok;
  std::string summary;
  std::string message;  // may hold full paths: shown as "detail", never in JSON
  std::vector<std::string> remediation;
  std::optional<std::string> blocked_by;
  std::string docs_url;
  bool redacted = true;
  json::Value evidence;  // null when unset

  static Check make(std::string_view label, bool ok, std::string message);
  Check with_remediation(std::string text) &&;
  Check with_docs(std::string_view anchor) &&;
  bool ok() const { return status == CheckStatus::ok; }
};

// "tmux version" -> tmux_version; runs of other characters give one "_".
std::string label_to_id(std::string_view label);
// tmux_version -> KLPYD_TMUX_VERSION.
std::string id_to_code(std::string_view id);

struct DoctorSummary {
  std::vector<Check> checks;
  bool ok = true;
  bool product = false;
  size_t passed = 0;
  size_t total = 0;

  static DoctorSummary from(std::vector<Check> checks, bool product);
  size_t failed() const;
  size_t blocked() const;
  // One compact line, keys sorted.
  std::string json() const;
  json::Value json_value() const;
  // The "kelpyard doctor ... --json" text to review before sharing.
  std::string review_command() const;
};

// The checklist text (trailing white space trimmed, one newline added).
std::string text_report(const DoctorSummary& summary, cli::AgentArg agent);

// `kelpyard doctor`.
Status run(const cli::DoctorArgs& args);
Result<std::vector<Check>> collect_checks(const cli::DoctorArgs& args);

// ---------------------------------------------------------------- probes
bool command_exists(std::string_view command);
Check command_check(std::string_view command, std::string_view purpose, std::vector<std::string> remediations);
// The same check from a lookup already made.
Check command_check_result(std::string_view command, bool found, std::string_view purpose,
                           std::vector<std::string> remediations);

// ---------------------------------------------------------------- toolchain
// What building this project from source needs, for a development run: make,
// CMake 3.25 or newer, Ninja and a compiler that builds C++23.
std::vector<Check> toolchain_checks();
// From `cmake --version`'s output (nullopt: cmake was not found) to the check.
Check cmake_check_from(const std::optional<std::string>& version_output);
// From the compiler's name and what the probe found to the check.
Check compiler_check_from(std::string_view compiler, bool found, bool builds_cxx23);
// From a read version (or its error) to the check; tmux_version_check reads it.
Check tmux_version_check_from(const Result<std::pair<uint32_t, uint32_t>>& version);
Check tmux_version_check();

std::string normalized_path(const fs::path& path);
bool is_dev_executable_path(const fs::path& path);
std::string path_privacy_kind(const fs::path& path);
bool parent_writable(const fs::path& path);
json::Value path_evidence(const fs::path& path);
// Path evidence plus "env_source": the variable when present in the environment, else "default".
json::Value path_evidence_with_source(const fs::path& path, const char* variable);

// ---------------------------------------------------------------- setup checks
enum class HooksOutcome { ready, missing, disabled, parse_failed };
// Judges the text of an agent's user settings file.
HooksOutcome hooks_file_outcome(std::string_view text, cli::AgentArg agent);
Check hooks_file_check(cli::AgentArg agent);
// Path evidence of the settings file plus where the agent's directory came from.
json::Value hooks_path_evidence(const fs::path& path, cli::AgentArg agent);

struct TerminalProbe {
  Result<std::pair<uint16_t, uint16_t>> size;  // columns, rows
  bool stdout_is_terminal = false;
};
Check terminal_size_check_from(const TerminalProbe& probe, bool product);
Check terminal_size_check(bool product);

// "config" when the configuration can't be read, else "Lichess AI token".
Check config_or_lichess_check();
Check fake_agent_tmux_check(cli::AgentArg agent);

}  // namespace kelpyard::doctor
