// The MCP server: JSON-RPC 2.0 over standard input and output, one message per
// line, offering the four teach-back tools for one repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "teachback/teachback.h"

namespace kelpyard::mcp {

inline constexpr size_t kMessageLimit = 262144;
inline constexpr const char* kFallbackProtocol = "2025-11-25";

// Serves until standard input ends.
Status run(const std::optional<std::filesystem::path>& root);

// The server loop over explicit descriptors (the command passes 0 and 1).
Status serve(const std::filesystem::path& canonical_root, int in_fd, int out_fd);

json::Value success(const std::optional<json::Value>& id, json::Value result);
json::Value protocol_error(const std::optional<json::Value>& id, int64_t code, std::string_view message);

std::vector<json::Value> tool_definitions();
json::Value capsule_batch_schema();
json::Value call_tool(const std::filesystem::path& root, const std::optional<json::Value>& id,
                      const std::optional<json::Value>& params);
json::Value tool_result(json::Value structured, bool is_error);

Result<teachback::TeachingRequestInput> parse_request_input(json::Value arguments);
Result<teachback::CapsuleBatch> parse_batch_input(json::Value arguments);

}  // namespace kelpyard::mcp
