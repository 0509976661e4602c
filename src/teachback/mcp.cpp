/*
 * Reads newline-delimited JSON-RPC messages from a descriptor, answers them one at a time and in
 * order, and writes one compact JSON line per reply. run resolves the repository root and hands
 * over to serve, which cuts the byte stream into lines; Server checks the envelope and routes the
 * method, and call_tool runs the teach-back operation. The session's one piece of protocol state
 * is the initialized flag, which must be set by a successful initialize before tools can be listed
 * or called. Malformed requests become JSON-RPC errors, whereas a tool that fails still gives a
 * JSON-RPC success whose result is marked as an error.
 */
#include "teachback/mcp.h"

#include <csignal>
#include <cerrno>
#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "base/version.h"

namespace kelpyard::mcp {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr const char* kInstructions =
    "Create evidence-backed codebase teaching capsules locally. Source code and capsules never leave this machine "
    "through KelpYard.";
// A version listed here is echoed back by initialize; any other gets kFallbackProtocol.
constexpr std::string_view kProtocols[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

Error os(int err) { return Error(files::os_error(err)); }

// Refuses extra properties, as the readers of tool arguments do. Callers add "required" and
// "$defs" to the returned object where they need them.
Value object_schema(Value properties) {
  Value s = Value::object();
  s["type"] = "object";
  s["additionalProperties"] = false;
  s["properties"] = std::move(properties);
  return s;
}

// The minimum of 1 rules out the empty string; JSON Schema counts both bounds in characters, not
// bytes.
Value text_prop(uint64_t max) { return Value{{"type", "string"}, {"minLength", 1}, {"maxLength", max}}; }

// Only the read-only hint differs between tools. The idempotent hint fits submit too: the same
// batch sent again over unchanged files is counted as unchanged and leaves the pack version alone.
Value tool(std::string_view name, std::string_view title, std::string_view description, Value input,
           bool read_only) {
  Value t = Value::object();
  t["name"] = name;
  t["title"] = title;
  t["description"] = description;
  t["inputSchema"] = std::move(input);
  t["outputSchema"] = Value{{"type", "object"}};
  t["annotations"] = Value{{"readOnlyHint", read_only},
                           {"destructiveHint", false},
                           {"idempotentHint", true},
                           {"openWorldHint", false}};
  return t;
}

Value tool_failure(const Error& e) {
  return Value{{"ok", false}, {"error", Value{{"code", "teachback_error"}, {"message", e.message()}}}};
}

// Building the JSON may throw, and an exception here would end the server loop; it becomes an
// ordinary error instead.
template <typename Report>
Result<Value> to_json(const Report& report) {
  try {
    return Value(teachback::to_ordered(report));
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("failed to serialize tool result"));
  }
}

// Both a failed operation and a report that can't be serialized answer with success and isError
// set, so the agent sees the message as tool output it can act on.
template <typename Report>
Value report_or_failure(const std::optional<Value>& id, Result<Report> r) {
  if (!r) return success(id, tool_result(tool_failure(r.error()), true));
  auto v = to_json(*r);
  if (!v) return success(id, tool_result(tool_failure(v.error()), true));
  return success(id, tool_result(std::move(*v), false));
}

// Buffers a reply and its newline so that they usually leave in one write. The descriptor is
// borrowed: it is not closed here.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  Status write_message(const Value& msg) {
    std::string text = json::dump_compact(msg);
    KY_TRY_VOID(put(text, "failed to write MCP response"));
    KY_TRY_VOID(put("\n", "failed to delimit MCP response"));
    return flush();
  }

 private:
  Status put(std::string_view data, const char* what) {
    // Makes room by sending what is already held; the new data is then buffered even if it exceeds
    // 8192 bytes alone. A 9000-byte reply is appended to the empty buffer, the newline's put sends
    // those 9000 bytes, and the final flush sends the newline.
    if (buf_.size() + data.size() > 8192) {
      auto f = flush_raw();
      if (!f) return fail(std::move(f.error()).context(what));
    }
    buf_.append(data);
    return {};
  }
  Status flush() {
    auto f = flush_raw();
    if (!f) return fail(std::move(f.error()).context("failed to flush MCP response"));
    return {};
  }
  Status flush_raw() {
    std::string_view rest = buf_;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        // Interrupted before a byte was written, so the same remainder is tried again.
        if (errno == EINTR) continue;
        int err = errno;
        // The unsent rest is dropped, so a later write can't begin with the tail of a broken
        // message. errno is saved first because later calls may change it.
        buf_.clear();
        return fail(os(err));
      }
      // A write may take only part of the data, as pipes often do; go on from the first unsent
      // byte.
      rest.remove_prefix(static_cast<size_t>(n));
    }
    buf_.clear();
    return {};
  }
  int fd_;
  std::string buf_;
};

// The state of one session; serve makes a single instance for its whole run.
struct Server {
  fs::path root;
  bool initialized = false;

  // The reply to one line, or none for a notification.
  std::optional<Value> handle(std::string_view line) {
    json::ParseOptions opts;
    // A message with a repeated key is let through here, not answered with a parse error.
    opts.reject_duplicate_keys = false;
    auto parsed = json::parse(line, opts);
    if (!parsed) return protocol_error(std::nullopt, -32700, "Parse error");
    Value& msg = *parsed;
    if (!msg.is_object()) return protocol_error(std::nullopt, -32600, "Invalid Request");
    // The id is settled before the other checks, so the errors from here on can carry it back to
    // the caller. An explicit null still fills the optional, which makes the message a request and
    // not a notification.
    std::optional<Value> id;
    if (auto it = msg.find("id"); it != msg.end()) {
      // Integers wider than 64 bits are still numbers: they are kept as their
      // digits and go back exactly as they came.
      if (!(it->is_null() || it->is_number() || json::is_big_integer(*it) || it->is_string()))
        return protocol_error(std::nullopt, -32600, "Invalid Request");
      id = *it;
    }
    auto jr = msg.find("jsonrpc");
    if (jr == msg.end() || !jr->is_string() || jr->get<std::string>() != "2.0")
      return protocol_error(id, -32600, "Invalid Request");
    auto m = msg.find("method");
    if (m == msg.end() || !m->is_string()) return protocol_error(id, -32600, "Invalid Request");
    // This comes after the envelope checks, so a message without an id but with a bad "jsonrpc" or
    // "method" still gets an error, under a null id.
    if (!id) return std::nullopt;  // notifications have no effect and no reply
    std::string method = m->get<std::string>();
    std::optional<Value> params;
    if (auto p = msg.find("params"); p != msg.end()) params = *p;
    // Answered before initialization too, unlike the two tool methods.
    if (method == "ping") return success(id, Value::object());
    if (method == "initialize") return initialize(id, params);
    if (method == "tools/list") {
      if (!initialized) return protocol_error(id, -32002, "Server is not initialized");
      return success(id, Value{{"tools", tool_definitions()}});
    }
    if (method == "tools/call") {
      if (!initialized) return protocol_error(id, -32002, "Server is not initialized");
      return call_tool(root, id, params);
    }
    return protocol_error(id, -32601, "Method not found");
  }

  // Every check comes before the flag is set, so a refused attempt changes nothing and the client
  // may try again. After one success, further calls are refused.
  Value initialize(const std::optional<Value>& id, const std::optional<Value>& params) {
    if (initialized) return protocol_error(id, -32600, "Server is already initialized");
    if (!params || !params->is_object()) return protocol_error(id, -32602, "initialize params must be an object");
    auto pv = params->find("protocolVersion");
    if (pv == params->end() || !pv->is_string()) return protocol_error(id, -32602, "initialize requires protocolVersion");
    auto caps = params->find("capabilities");
    auto info = params->find("clientInfo");
    if (caps == params->end() || !caps->is_object() || info == params->end() || !info->is_object())
      return protocol_error(id, -32602, "initialize requires capabilities and clientInfo objects");
    // Negotiation starts from the fallback: a request for "2025-03-26" gets that back, while an
    // unlisted "2024-01-01" gets "2025-11-25". An unlisted version is therefore not an error; the
    // client decides whether to go on.
    std::string version = kFallbackProtocol;
    for (auto v : kProtocols)
      if (pv->get<std::string>() == v) version = std::string(v);
    Value result = Value::object();
    result["capabilities"] = Value{{"tools", Value{{"listChanged", false}}}};
    result["instructions"] = kInstructions;
    result["protocolVersion"] = version;
    result["serverInfo"] = Value{{"name", "kelpyard"}, {"version", kVersion}};
    initialized = true;
    return success(id, std::move(result));
  }
};

}  // namespace

// A missing id is sent as null, since a JSON-RPC response has to carry the member.
Value success(const std::optional<Value>& id, Value result) {
  Value v = Value::object();
  v["jsonrpc"] = "2.0";
  v["id"] = id ? *id : Value(nullptr);
  v["result"] = std::move(result);
  return v;
}

// For faults in the request itself. Failures inside a tool go through tool_failure and success
// instead.
Value protocol_error(const std::optional<Value>& id, int64_t code, std::string_view message) {
  Value v = Value::object();
  v["jsonrpc"] = "2.0";
  v["id"] = id ? *id : Value(nullptr);
  v["error"] = Value{{"code", code}, {"message", message}};
  return v;
}

// Describes to the agent what batch_from_json reads, so a field added to one has to be added to
// the other. The bounds come from the teachback constants and follow them when they change.
Value capsule_batch_schema() {
  Value evidence = object_schema(Value{
      {"path", text_prop(teachback::kPathChars)},
      {"symbol", Value{{"type", Value::array({"string", "null"})}, {"maxLength", teachback::kSymbolChars}}}});
  // The symbol may be missing or null; only the path is needed.
  evidence["required"] = Value::array({"path"});
  Value capsule = object_schema(Value{
      {"concept", text_prop(teachback::kConceptChars)},
      {"claim", text_prop(teachback::kClaimChars)},
      {"why_it_matters", text_prop(teachback::kWhyChars)},
      {"common_confusion", text_prop(teachback::kConfusionChars)},
      {"evidence", Value{{"type", "array"},
                         {"minItems", 1},
                         {"maxItems", teachback::kMaxEvidence},
                         {"items", Value{{"$ref", "#/$defs/evidence"}}}}}});
  capsule["required"] = Value::array({"concept", "claim", "why_it_matters", "common_confusion", "evidence"});
  Value top = object_schema(Value{
      {"schema_version", Value{{"type", "integer"}, {"const", 1}}},
      {"capsules", Value{{"type", "array"},
                         {"minItems", 1},
                         {"maxItems", teachback::kMaxCapsules},
                         {"items", Value{{"$ref", "#/$defs/capsule"}}}}}});
  top["required"] = Value::array({"schema_version", "capsules"});
  // The "#/$defs/..." references resolve from the root of the schema, so the definitions have to
  // sit on the top object and not on the nested ones that use them.
  top["$defs"] = Value{{"capsule", std::move(capsule)}, {"evidence", std::move(evidence)}};
  return top;
}

// The names must match the comparisons in call_tool; a tool listed under another name would be
// answered with "Unknown tool".
std::vector<Value> tool_definitions() {
  Value request_schema =
      object_schema(Value{{"schema_version", Value{{"type", "integer"}, {"const", 1}, {"default", 1}}}});
  Value status_schema = object_schema(Value::object());
  return {
      tool("get_teaching_request", "Get a KelpYard teaching request",
           "Get local instructions and the schema for up to three evidence-backed teaching capsules.",
           std::move(request_schema), true),
      tool("validate_teaching_capsules", "Validate teaching capsules",
           "Validate capsule structure and local evidence paths without saving.", capsule_batch_schema(), true),
      tool("submit_teaching_capsules", "Submit teaching capsules locally",
           "Validate and save evidence-backed codebase teaching capsules in KelpYard's local-only store.",
           capsule_batch_schema(), false),
      tool("get_teachback_status", "Get local teachback status",
           "Show the number and freshness of locally stored codebase teaching capsules.", std::move(status_schema),
           true),
  };
}

// Gives the same JSON twice, as text for clients that read only content and as a structured value.
// The text has to be made first because the value is moved away at the end.
Value tool_result(Value structured, bool is_error) {
  Value item = Value{{"type", "text"}, {"text", json::dump_compact(structured)}};
  Value r = Value::object();
  r["content"] = Value::array({std::move(item)});
  r["isError"] = is_error;
  r["structuredContent"] = std::move(structured);
  return r;
}

// The added context tells the agent that its arguments were at fault, not the operation.
Result<teachback::TeachingRequestInput> parse_request_input(Value arguments) {
  auto r = teachback::request_from_json(arguments);
  if (!r) return fail(std::move(r.error()).context("invalid tool arguments"));
  return r;
}

Result<teachback::CapsuleBatch> parse_batch_input(Value arguments) {
  auto r = teachback::batch_from_json(arguments);
  if (!r) return fail(std::move(r.error()).context("invalid tool arguments"));
  return r;
}

// Three kinds of outcome leave here: a protocol error for a malformed call or unknown tool, a
// marked tool result for bad arguments or a failed operation, and a plain result.
Value call_tool(const fs::path& root, const std::optional<Value>& id, const std::optional<Value>& params) {
  if (!params || !params->is_object()) return protocol_error(id, -32602, "tools/call params must be an object");
  auto name_it = params->find("name");
  if (name_it == params->end() || !name_it->is_string())
    return protocol_error(id, -32602, "tools/call requires a tool name");
  // Left-out arguments count as an empty object, which suits the tools without required fields; an
  // explicit null is refused below.
  Value arguments = Value::object();
  if (auto a = params->find("arguments"); a != params->end()) {
    if (!a->is_object()) return protocol_error(id, -32602, "tool arguments must be an object");
    arguments = *a;
  }
  std::string name = name_it->get<std::string>();
  if (name == "get_teaching_request") {
    auto input = parse_request_input(std::move(arguments));
    if (!input) return success(id, tool_result(tool_failure(input.error()), true));
    return report_or_failure(id, teachback::get_teaching_request(root, *input));
  }
  if (name == "validate_teaching_capsules" || name == "submit_teaching_capsules") {
    auto batch = parse_batch_input(std::move(arguments));
    if (!batch) return success(id, tool_result(tool_failure(batch.error()), true));
    if (name == "validate_teaching_capsules")
      return report_or_failure(id, teachback::validate_teaching_capsules(root, std::move(*batch)));
    return report_or_failure(id, teachback::submit_teaching_capsules(root, std::move(*batch)));
  }
  if (name == "get_teachback_status") {
    // This tool has no input struct whose reader would refuse unknown fields, so the empty schema
    // is enforced by hand.
    if (!arguments.empty())
      return success(id, tool_result(tool_failure(Error("get_teachback_status does not accept arguments")), true));
    return report_or_failure(id, teachback::teachback_status(root));
  }
  return protocol_error(id, -32602, "Unknown tool");
}

// Returns normally at end of input, and with an error when reading or writing fails. A bad message
// is answered and the loop goes on.
Status serve(const fs::path& root, int in_fd, int out_fd) {
  Server server{root};
  Writer out(out_fd);
  std::string line;
  // Both flags outlive a single read, because a line may be spread over many chunks: overlong
  // means the current line is being discarded, pending that some of it has arrived and is not yet
  // answered.
  bool overlong = false;
  bool pending = false;
  char buf[8192];
  auto finish_line = [&]() -> Status {
    std::optional<Value> reply;
    // The text of an overlong line is gone, so its id is unknown and the error carries null.
    if (overlong) {
      reply = protocol_error(std::nullopt, -32600, "MCP message exceeds 256 KiB");
    } else {
      // Accepts CRLF line ends.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reply = server.handle(line);
    }
    // Reset before the reply is sent, so the next line starts clean whatever the reply was.
    line.clear();
    overlong = false;
    pending = false;
    if (reply) KY_TRY_VOID(out.write_message(*reply));
    return {};
  };
  while (true) {
    ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os(errno).context("failed to read MCP stdin"));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      // Without a newline the position is npos, and substr then takes the rest of the chunk.
      std::string_view part = chunk.substr(0, nl);
      if (!part.empty()) pending = true;
      if (!overlong) {
        // Checked before appending, so the buffered line stays within the limit. 262144 bytes pass
        // and 262145 don't; the newline isn't counted, but a carriage return before it is.
        if (line.size() + part.size() > kMessageLimit) {
          overlong = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      pending = true;
      KY_TRY_VOID(finish_line());
      chunk.remove_prefix(nl + 1);
    }
  }
  // Input may end without a final newline; what has arrived is still handled as a message.
  if (pending) KY_TRY_VOID(finish_line());
  return {};
}

Status run(const std::optional<fs::path>& root) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(os(ec.value()).context("failed to resolve current directory for MCP"));
  // A relative root is taken from the current directory, while an absolute one replaces it: from
  // /work, "repo" gives /work/repo and "/srv/x" stays /srv/x.
  fs::path joined = root ? cwd / *root : cwd;
  fs::path canonical = fs::canonical(joined, ec);
  if (ec) return fail(os(ec.value()).context(fmt::format("failed to resolve MCP repository root {}", joined.string())));
  if (!fs::is_directory(canonical, ec)) return failf("MCP repository root is not a directory: {}", canonical.string());
  // A closed standard output must end the server with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return serve(canonical, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace kelpyard::mcp
