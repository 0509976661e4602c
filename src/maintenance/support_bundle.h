// `kelpyard support-bundle`: one local JSON report for a support request. It is
// built from an allowlist of fields; every text that comes from the doctor run
// passes redaction (home paths, user names, tokens and keys become markers).
// Nothing is uploaded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "cli/cli.h"

namespace kelpyard::support {

inline constexpr std::string_view kHomePathMarker = "<redacted-home-path>";
inline constexpr std::string_view kUsernameMarker = "<redacted-username>";
inline constexpr std::string_view kSecretMarker = "<redacted-secret>";

// `kelpyard support-bundle`.
Status run(const cli::SupportBundleArgs& args);
Result<json::Value> build_bundle(cli::AgentArg agent);
const std::vector<std::string>& excluded_items();

void redact_json_value_with_context(json::Value& value, const std::vector<std::string>& home_paths,
                                    const std::vector<std::string>& user_names);
std::string redact_text_with_context(std::string_view text, const std::vector<std::string>& home_paths,
                                     const std::vector<std::string>& user_names);
// Replaces every path that starts at `marker` (matched ignoring ASCII case) up
// to the next delimiter with the home-path marker.
std::string redact_path_kind(std::string_view text, std::string_view marker);

// The summary of the diagnostic events in the local telemetry log.
struct DiagnosticSnapshot {
  std::optional<std::string> latest_chess_error_code;
  std::optional<std::string> latest_poker_error_code;
  std::map<std::string, uint32_t> event_counts;
  uint32_t event_count = 0;
  bool tail_truncated = false;
};
// Reads the tail (512 KiB) of "telemetry.jsonl" in the data directory.
Result<DiagnosticSnapshot> diagnostic_snapshot();
// The same over a log's path (a missing file gives the empty snapshot).
Result<DiagnosticSnapshot> diagnostic_snapshot_of(const std::string& path);

// "dev_build", "user_local_bin", "usr_local_bin", "other" or "unknown".
std::string install_path_kind(const std::optional<std::string>& exe_path);

}  // namespace kelpyard::support
