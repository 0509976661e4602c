// `kelpyard mcp serve`, fed JSON-RPC lines on standard input as an agent would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/cli_harness.h"
#include "base/version.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t"}}})";

std::string call(int id, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}";
}

class McpCli : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = fs::canonical(sb.root) / "repo";
    write_file(repo / "src/lib.ts", "export function push() {}\n");
  }
  // Sends the lines and returns the reply lines, which are also checked to be
  // compact JSON as the server must write them.
  std::vector<std::string> exchange(const std::string& input) {
    auto r = run_kelpyard(sb, {"mcp", "serve", "--root", repo.string()}, input, sb.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return lines_of(r.out);
  }
  Sandbox sb;
  fs::path repo;
};

TEST_F(McpCli, EnvelopeAndHandshake) {
  std::string input;
  for (const char* l : {
           R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
           R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
           R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})",
           R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":1,"capabilities":{},"clientInfo":{}}})",
           R"({"jsonrpc":"2.0","id":"five","method":"initialize","params":{"protocolVersion":"1.0","capabilities":{},"clientInfo":{}}})",
           R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{}}})",
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
           R"({"jsonrpc":"1.0","method":"x"})",
           R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
           R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
           R"([{"jsonrpc":"2.0","id":7,"method":"ping"}])",
           "",
           R"({"jsonrpc":"2.0","id":8,"method":"Ping"})",
           R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
           "\r",
       })
    input += std::string(l) + "\n";
  input += std::string(R"({"jsonrpc":"2.0","id":10,"method":"ping","params":")") + std::string(262144, 'x') + "\"}\n";
  std::string exact = R"({"jsonrpc":"2.0","id":11,"method":"ping","params":")";
  exact += std::string(262144 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 262144u);
  input += exact + "\n";
  input += R"({"jsonrpc":"2.0","id":12,"method":"ping"})";  // no final line feed
  auto out = exchange(input);
  std::vector<std::string> expected = {
      R"({"id":1,"jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32002,"message":"Server is not initialized"},"id":2,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"initialize requires capabilities and clientInfo objects"},"id":3,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"initialize requires protocolVersion"},"id":4,"jsonrpc":"2.0"})",
      R"({"id":"five","jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Create evidence-backed codebase teaching capsules locally. Source code and capsules never leave this machine through KelpYard.","protocolVersion":"2025-11-25","serverInfo":{"name":"kelpyard","version":")" +
          std::string(kelpyard::kVersion) + R"("}}})",
      R"({"error":{"code":-32600,"message":"Server is already initialized"},"id":6,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})",
      R"({"id":null,"jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":8,"jsonrpc":"2.0"})",
      R"({"id":9,"jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32600,"message":"MCP message exceeds 256 KiB"},"id":null,"jsonrpc":"2.0"})",
      R"({"id":11,"jsonrpc":"2.0","result":{}})",
      R"({"id":12,"jsonrpc":"2.0","result":{}})",
  };
  EXPECT_EQ(out, expected);
}

// Ids are any JSON number: one wider than 64 bits, either sign, comes back
// digit for digit, as it does on the error replies that carry an id.
TEST_F(McpCli, WideIntegerIdsComeBackAsSent) {
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})") +
                            "\n" + R"({"jsonrpc":"2.0","id":-98765432109876543210,"method":"nope"})" + "\n" +
                            R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"tools/list"})" + "\n";
  EXPECT_THAT(exchange(input),
              ::testing::ElementsAre(
                  R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})",
                  R"({"error":{"code":-32601,"message":"Method not found"},"id":-98765432109876543210,"jsonrpc":"2.0"})",
                  R"({"error":{"code":-32002,"message":"Server is not initialized"},"id":18446744073709551616,"jsonrpc":"2.0"})"));
}

TEST_F(McpCli, ToolsListAndCalls) {
  const std::string batch =
      R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"Writes go through the queue","common_confusion":"Writes hit the disk","why_it_matters":"Consistency","evidence":[{"path":"src/lib.ts"}]}]})";
  const std::string bad_second =
      R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"a","common_confusion":"b","why_it_matters":"c","evidence":[["src/lib.ts"]]},{"concept":"Two","claim":"a","common_confusion":"b","why_it_matters":"c","evidence":[{"path":"nope.ts"}]}]})";
  std::vector<std::string> in = {
      kInit,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
      call(2, R"({"name":"get_teaching_request"})"),
      call(3, R"({"name":"get_teachback_status","arguments":null})"),
      call(4, R"({"name":"get_teachback_status","arguments":{"x":1}})"),
      call(5, R"({"name":"nope","arguments":{}})"),
      call(6, R"({"name":"nope","arguments":5})"),
      call(7, R"({"arguments":{}})"),
      call(8, R"("x")"),
      call(9, R"({"name":"validate_teaching_capsules","arguments":{"schema_version":1,"capsules":"x"}})"),
      call(10, R"({"name":"validate_teaching_capsules","arguments":)" + bad_second + "}"),
      call(11, R"({"name":"submit_teaching_capsules","arguments":)" + batch + "}"),
      call(12, R"({"name":"get_teachback_status","arguments":{}})"),
      call(13, R"({"name":"get_teaching_request","arguments":{"schema_version":2}})"),
  };
  std::string input;
  for (const auto& l : in) input += l + "\n";
  auto out = exchange(input);
  ASSERT_EQ(out.size(), in.size());
  std::vector<json> r;
  for (const auto& l : out) r.push_back(json::parse(l));

  const auto& tools = r[1]["result"]["tools"];
  ASSERT_EQ(tools.size(), 4u);
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["annotations"]["readOnlyHint"], t["name"] != "submit_teaching_capsules");
    EXPECT_EQ(t["annotations"]["idempotentHint"], true);
    EXPECT_EQ(t["annotations"]["destructiveHint"], false);
    EXPECT_EQ(t["annotations"]["openWorldHint"], false);
    EXPECT_EQ(t["outputSchema"], json({{"type", "object"}}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_teaching_request", "validate_teaching_capsules",
                                             "submit_teaching_capsules", "get_teachback_status"}));
  EXPECT_THAT(out[1], HasSubstr(R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":)"));
  const auto& schema = tools[2]["inputSchema"];
  EXPECT_EQ(schema["required"], json({"schema_version", "capsules"}));
  EXPECT_EQ(schema["$defs"]["capsule"]["required"],
            json({"concept", "claim", "why_it_matters", "common_confusion", "evidence"}));
  EXPECT_EQ(schema["$defs"]["evidence"]["properties"]["symbol"],
            json({{"type", {"string", "null"}}, {"maxLength", 160}}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["schema_version"],
            json({{"type", "integer"}, {"const", 1}, {"default", 1}}));

  auto tool_ok = [](const json& reply) {
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    EXPECT_EQ(json::parse(reply["result"]["content"][0]["text"].get<std::string>()), reply["result"]["structuredContent"]);
    return reply["result"]["structuredContent"];
  };
  auto tool_err = [](const json& reply) {
    EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
    EXPECT_EQ(reply["result"]["structuredContent"]["ok"], false);
    EXPECT_EQ(reply["result"]["structuredContent"]["error"]["code"], "teachback_error");
    return reply["result"]["structuredContent"]["error"]["message"].get<std::string>();
  };
  EXPECT_EQ(tool_ok(r[2])["limits"]["max_capsules"], 3);
  EXPECT_THAT(out[2], HasSubstr(R"("limits":{"claim_chars":96,"common_confusion_chars":96,"concept_chars":40,"max_capsules":3,"max_evidence_per_capsule":5,"why_it_matters_chars":160})"));
  EXPECT_EQ(out[3], R"({"error":{"code":-32602,"message":"tool arguments must be an object"},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(tool_err(r[4]), "get_teachback_status does not accept arguments");
  EXPECT_EQ(out[5], R"({"error":{"code":-32602,"message":"Unknown tool"},"id":5,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[6], R"({"error":{"code":-32602,"message":"tool arguments must be an object"},"id":6,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[7], R"({"error":{"code":-32602,"message":"tools/call requires a tool name"},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[8], R"({"error":{"code":-32602,"message":"tools/call params must be an object"},"id":8,"jsonrpc":"2.0"})");
  EXPECT_EQ(tool_err(r[9]), "invalid tool arguments");
  EXPECT_EQ(tool_err(r[10]), "capsule 2 is invalid");
  auto submitted = tool_ok(r[11]);
  EXPECT_EQ(submitted["accepted"], 1);
  EXPECT_EQ(submitted["fresh_questions"], 1);
  auto status = tool_ok(r[12]);
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["repository_id"], submitted["repository_id"]);
  EXPECT_EQ(status["fresh"], 1);
  EXPECT_EQ(tool_err(r[13]), "unsupported teachback schema_version 2; expected 1");
  EXPECT_TRUE(fs::exists(fs::path(submitted["pack_path"].get<std::string>())));
}

TEST_F(McpCli, StartUpFailures) {
  auto missing = run_kelpyard(sb, {"mcp", "serve", "--root", "nope"}, "", sb.root);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("Error: failed to resolve MCP repository root " + (fs::canonical(sb.root) / "nope").string()));
  auto file = run_kelpyard(sb, {"mcp", "serve", "--root", (repo / "src/lib.ts").string()}, "", sb.root);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "Error: MCP repository root is not a directory: " + (repo / "src/lib.ts").string() + "\n");
}

}  // namespace
}  // namespace kelpyard::testing
