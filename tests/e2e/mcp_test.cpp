// `kelpyard mcp serve`, fed JSON-RPC lines on standard input as an agent would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/cli_harness.h"
#include "support/spawn_attrs.h"
#include "base/version.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Starts the built binary as an MCP server and pins its JSON-RPC replies, many of them byte for
// byte, along with its exit status and error output. Tests that know all their input beforehand
// pass it whole through the fixture's exchange and compare the reply lines. Tests that depend on
// timing use LiveServer instead: they check started(), mix send and reply as they like, close one
// of the pipes, then take the wait status from ended(). Both ways run inside the fixture's
// sandbox, which GoogleTest builds anew for each test, so a test that expects stored capsules has
// to submit them itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Its id is 0, so in a batch that opens with it and numbers its calls from 1, a reply's index
// equals its id.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t"}}})";

// params is spliced in as raw JSON text, neither quoted nor escaped, which lets a test send a bare
// string where an object belongs. The caller adds the line feed.
std::string call(int id, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}";
}


// A server run as an agent runs it: its standard streams are pipes this test
// holds, so it can write a message in pieces, read each reply before sending
// the next request, and close either pipe when it chooses. The server starts
// with SIGPIPE at its default action, as a child of any agent may.
class LiveServer {
 public:
  // A failed pipe or spawn leaves pid_ at -1 rather than throwing, so check started() before
  // anything else. The counter gives each server its own error file, which matters when several
  // share one sandbox.
  LiveServer(const Sandbox& sb, const fs::path& root) : err_path_(sb.root / ("stderr-" + std::to_string(++count_))) {
    int in[2], out[2];
    // Close-on-exec keeps this test's pipe ends out of this server and of any spawned later. An
    // inherited copy of the write end would hold the pipe open, and close_input would then not
    // bring the server to the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_s = {kelpyard_bin().string(), "mcp", "serve", "--root", root.string()};
    std::vector<char*> argv;
    // These pointers reach into argv_s, which must stay alive and unchanged until the spawn.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    auto overrides = sb.overrides();
    auto removals = sb.removals();
    // The sandbox's values replace inherited ones. Leaving the old entry in place would put one
    // name in the environment twice, and which of the two a program sees is not certain.
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      // "A=b" gives the name "A"; an entry with no equals sign counts as a name in full.
      std::string name = entry.substr(0, entry.find('='));
      if (overrides.count(name) || std::find(removals.begin(), removals.end(), name) != removals.end()) continue;
      env_s.push_back(entry);
    }
    for (const auto& [name, value] : overrides) env_s.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Taken only once env_s is complete, because a later push_back could move the strings and
    // leave these pointers dangling.
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Errors go to a file, not a pipe: nobody has to drain it, so the server cannot block on it,
    // and err() can read it at any time, even after the server has ended.
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // An ignored SIGPIPE is passed on through exec, so without these attributes the server would
    // start with whatever setting this test process has.
    const DefaultSigpipeAttrs attrs;
    // posix_spawn returns its error instead of setting errno, and pid_ is not to be relied on
    // after a failure. Resetting it to -1 keeps the destructor from signalling some other process.
    if (posix_spawn(&pid_, argv[0], &actions, &attrs.attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's two ends closed above, this process holds only its own. The server's exit
    // can then be seen as end of file on out_, and closing out_ leaves the server's output without
    // a reader.
    in_ = in[1];
    out_ = out[0];
  }
  // A server whose status was not collected is killed and reaped, so a failed assertion leaves no
  // process behind. Once status_ is set the pid has been released and may belong to another
  // process, hence the check.
  ~LiveServer() {
    close_input();
    close_output();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  bool started() const { return pid_ > 0; }
  int input_fd() const { return in_; }
  // A pipe may take only part of the bytes, so the rest is offered again until none is left. While
  // the pipe is full this blocks, unless the descriptor was made non-blocking, in which case it
  // returns false with part of the message possibly sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // The next reply line without its line feed; nullopt when the output ended
  // or no whole line came before the deadline (which only stops a hang).
  std::optional<std::string> reply() {
    // The deadline is fixed once per call, so a server that trickles bytes without a line feed
    // cannot extend it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      // One read may bring several replies. The surplus stays in pending_ and is handed out by
      // later calls before the pipe is touched again.
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // This also keeps a negative timeout from poll, which would take it as a wait without end.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // Call reply only while the output is open: poll skips a negative descriptor, so after
      // close_output this would just wait out the deadline.
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char buf[8192];
      // When the server closes its end, poll wakes up even with no data, and the read then returns
      // 0. Bytes of an unfinished line stay in pending_, where output_ended notices them.
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // True once the server's output is at its end, with nothing left unread.
  bool output_ended() { return !reply() && pending_.empty(); }
  // The server sees the end of its input once it has read what is still in the pipe. Setting -1
  // makes a second call do nothing, which the destructor relies on.
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Unread replies are dropped, and a server write that is blocked or comes later fails with a
  // broken pipe.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // Reaps the server the first time it is found ended and keeps the status. The early return is
  // needed because waitpid fails for a child already reaped, and that failure would read here as
  // still running.
  bool running() {
    if (status_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return true;
    status_ = st;
    return false;
  }
  // The raw wait status once the server has ended.
  std::optional<int> ended() {
    // Polls without blocking, so a server that hangs gives nullopt after the limit and not a stuck
    // test.
    if (!wait_until([&] { return !running(); }, std::chrono::seconds(60))) return std::nullopt;
    return status_;
  }
  std::string err() const { return read_file(err_path_); }

 private:
  static inline int count_ = 0;
  fs::path err_path_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  // Set exactly when the child has been reaped; from then on pid_ must not be waited for or
  // signalled.
  std::optional<int> status_;
};

// The signal case comes first because WEXITSTATUS means something only for a normal exit. A raw
// status of 9 reads as "killed by signal 9", one of 256 as "exit status 1".
std::string describe_status(const std::optional<int>& st) {
  if (!st) return "still running";
  if (WIFSIGNALED(*st)) return "killed by signal " + std::to_string(WTERMSIG(*st));
  return "exit status " + std::to_string(WEXITSTATUS(*st));
}

class McpCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical because the start-up test compares error text with paths built from it, and a
    // temporary directory may be reached through a symbolic link.
    repo = fs::canonical(sb.root) / "repo";
    write_file(repo / "src/lib.ts", "export function push() {}\n");
  }
  // Sends the lines and returns the reply lines, which are also checked to be
  // compact JSON as the server must write them.
  std::vector<std::string> exchange(const std::string& input) {
    // For input that can be given whole and ends with a normal exit: a nonzero status or any error
    // output fails the test. These are EXPECT checks because ASSERT cannot be used in a function
    // that returns a value.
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
  // The order carries the test. Id 2 comes before any handshake, ids 3 and 4 are refused and leave
  // the server uninitialized, "five" succeeds, and so id 6 is one too many. Ping is answered both
  // before and after.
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
  // The padding alone is 262144 bytes, so the envelope takes the line over the limit. The reply
  // carries a null id although the message had one, and the next line must still be answered.
  input += std::string(R"({"jsonrpc":"2.0","id":10,"method":"ping","params":")") + std::string(262144, 'x') + "\"}\n";
  std::string exact = R"({"jsonrpc":"2.0","id":11,"method":"ping","params":")";
  // Fills up to the limit exactly, keeping 2 bytes for the closing quote and brace: 51 bytes of
  // prefix + 262091 of padding + 2 = 262144. The line feed is added afterwards and does not count
  // towards the limit.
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
  // Replies are compared as text, so key order and spacing matter too. The 17 messages give 16
  // replies: only the valid notification is silent, while the empty line gets a parse error.
  EXPECT_EQ(out, expected);
}

// Ids are any JSON number: one wider than 64 bits, either sign, comes back
// digit for digit, as it does on the error replies that carry an id.
TEST_F(McpCli, WideIntegerIdsComeBackAsSent) {
  // The last id is 2 to the power 64, one more than an unsigned 64-bit integer holds. The replies
  // are compared as text because parsing them here could round such numbers and hide a lost digit.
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
  // The first capsule gives its evidence as an array instead of an object, and the second names a
  // file that does not exist. The expected error names capsule 2, so positions count from one and
  // the array form is not what is refused.
  const std::string bad_second =
      R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"a","common_confusion":"b","why_it_matters":"c","evidence":[["src/lib.ts"]]},{"concept":"Two","claim":"a","common_confusion":"b","why_it_matters":"c","evidence":[{"path":"nope.ts"}]}]})";
  // Entry i has id i, so out[i] and r[i] below are the reply to it. The status call has to follow
  // the submission, since it is expected to count the stored capsule.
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
  // Fatal on purpose: the indexing below needs a reply for each request.
  ASSERT_EQ(out.size(), in.size());
  std::vector<json> r;
  for (const auto& l : out) r.push_back(json::parse(l));

  const auto& tools = r[1]["result"]["tools"];
  ASSERT_EQ(tools.size(), 4u);
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    // Only the submitting tool is expected to say that it writes.
    EXPECT_EQ(t["annotations"]["readOnlyHint"], t["name"] != "submit_teaching_capsules");
    EXPECT_EQ(t["annotations"]["idempotentHint"], true);
    EXPECT_EQ(t["annotations"]["destructiveHint"], false);
    EXPECT_EQ(t["annotations"]["openWorldHint"], false);
    EXPECT_EQ(t["outputSchema"], json({{"type", "object"}}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_teaching_request", "validate_teaching_capsules",
                                             "submit_teaching_capsules", "get_teachback_status"}));
  // Checked on the raw line because parsing would lose the key order.
  EXPECT_THAT(out[1], HasSubstr(R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":)"));
  const auto& schema = tools[2]["inputSchema"];
  EXPECT_EQ(schema["required"], json({"schema_version", "capsules"}));
  EXPECT_EQ(schema["$defs"]["capsule"]["required"],
            json({"concept", "claim", "why_it_matters", "common_confusion", "evidence"}));
  // nlohmann turns a braced list into an object when each item is a pair starting with a string,
  // and into an array otherwise. The outer list is thus an object, while {"string", "null"} stays
  // an array.
  EXPECT_EQ(schema["$defs"]["evidence"]["properties"]["symbol"],
            json({{"type", {"string", "null"}}, {"maxLength", 160}}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["schema_version"],
            json({{"type", "integer"}, {"const", 1}, {"default", 1}}));

  // A tool's result comes twice, as structured content and as JSON text in the first content item;
  // the two must agree. Returns the structured form for further checks.
  auto tool_ok = [](const json& reply) {
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    EXPECT_EQ(json::parse(reply["result"]["content"][0]["text"].get<std::string>()), reply["result"]["structuredContent"]);
    return reply["result"]["structuredContent"];
  };
  // A failure inside a tool is a normal JSON-RPC result flagged isError, unlike the protocol
  // errors compared as whole lines below. A tool reply of the wrong kind therefore fails here.
  auto tool_err = [](const json& reply) {
    EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
    EXPECT_EQ(reply["result"]["structuredContent"]["ok"], false);
    EXPECT_EQ(reply["result"]["structuredContent"]["error"]["code"], "teachback_error");
    return reply["result"]["structuredContent"]["error"]["message"].get<std::string>();
  };
  EXPECT_EQ(tool_ok(r[2])["limits"]["max_capsules"], 3);
  EXPECT_THAT(out[2], HasSubstr(R"("limits":{"claim_chars":96,"common_confusion_chars":96,"concept_chars":40,"max_capsules":3,"max_evidence_per_capsule":5,"why_it_matters_chars":160})"));
  // A null is not the same as leaving the arguments out: ids 2 and 12 show that absent or empty
  // arguments are accepted.
  EXPECT_EQ(out[3], R"({"error":{"code":-32602,"message":"tool arguments must be an object"},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(tool_err(r[4]), "get_teachback_status does not accept arguments");
  EXPECT_EQ(out[5], R"({"error":{"code":-32602,"message":"Unknown tool"},"id":5,"jsonrpc":"2.0"})");
  // Both the tool name and the arguments are wrong here; the complaint about the arguments wins,
  // so their type is checked before the name is looked up.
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
  // The version is a well-formed argument with an unsupported value, so the tool itself reports it
  // and no protocol error is raised.
  EXPECT_EQ(tool_err(r[13]), "unsupported teachback schema_version 2; expected 1");
  EXPECT_TRUE(fs::exists(fs::path(submitted["pack_path"].get<std::string>())));
}

TEST_F(McpCli, StartUpFailures) {
  // The relative root is resolved against the working directory, sb.root, and the message must
  // show the resulting absolute path. Standard output stays empty, since a peer would read it as
  // protocol messages.
  auto missing = run_kelpyard(sb, {"mcp", "serve", "--root", "nope"}, "", sb.root);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("Error: failed to resolve MCP repository root " + (fs::canonical(sb.root) / "nope").string()));
  // This path exists, so resolving it succeeds and the separate directory check has to refuse it.
  auto file = run_kelpyard(sb, {"mcp", "serve", "--root", (repo / "src/lib.ts").string()}, "", sb.root);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "Error: MCP repository root is not a directory: " + (repo / "src/lib.ts").string() + "\n");
}

// A peer may hand a message over in pieces (down to single bytes, cutting a
// UTF-8 character and a CR LF in two) or several messages at once. Each reply
// must come as soon as its line is complete, without more input: a peer waits
// for it before it sends anything else. Input that ends inside a message still
// gets that message answered, and the server then ends cleanly.
TEST_F(McpCli, PeerSplitsAndBunchesItsMessages) {
  LiveServer server(sb, repo);
  ASSERT_TRUE(server.started());
  const std::string init = kInit + "\r\n";
  // Only the last of these one-byte writes completes the line, and the input stays open
  // afterwards, so the reply cannot depend on end of input.
  for (char c : init) ASSERT_TRUE(server.send(std::string(1, c)));
  auto first = server.reply();
  ASSERT_TRUE(first) << server.err();
  EXPECT_THAT(*first, HasSubstr(R"("id":0,"jsonrpc":"2.0","result":{"capabilities")"));

  // The two bytes of the accented letter sit in an ordinary literal of their own, because a raw
  // string would keep the backslashes as text.
  const std::string accented = R"({"jsonrpc":"2.0","id":"caf)" "\xc3\xa9" R"(","method":"ping"})" "\n";
  const size_t cut = accented.find('\xc3') + 1;  // between the two bytes of the é
  ASSERT_TRUE(server.send(accented.substr(0, cut)));
  ASSERT_TRUE(server.send(accented.substr(cut)));
  EXPECT_EQ(server.reply(), R"({"id":"caf)" "\xc3\xa9" R"(","jsonrpc":"2.0","result":{}})");

  const std::string last = call(3, R"({"name":"get_teachback_status"})");
  // One write carries three whole messages and the first 20 bytes of a fourth. Two replies are due
  // at once, as the notification gets none, and the fragment has to be kept until its remainder
  // arrives.
  ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                          R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n" +
                          last.substr(0, 20)));
  EXPECT_EQ(server.reply(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  auto listed = server.reply();
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(*listed)["result"]["tools"].size(), 4u);
  ASSERT_TRUE(server.send(last.substr(20) + "\n"));
  auto status = server.reply();
  ASSERT_TRUE(status);
  // Nothing has been submitted in this sandbox, so the store is not set up yet.
  EXPECT_EQ(json::parse(*status)["result"]["structuredContent"]["configured"], false) << *status;

  // Cut inside a key and with no line feed, so only the end of input can complete this message.
  ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":4,"meth)"));
  server.close_input();
  EXPECT_EQ(server.reply(), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_TRUE(server.output_ended());
  auto st = server.ended();
  EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << describe_status(st) << "\n" << server.err();
  EXPECT_EQ(server.err(), "");
}

// A peer that stops reading leaves the server blocked on a reply; once the
// peer closes its end, or had closed it before the first reply, the server
// ends with an error that says so, never by the signal a closed pipe raises.
TEST_F(McpCli, ServerEndsWhenThePeerStopsListening) {
  {
    SCOPED_TRACE("closed before the first reply");
    LiveServer server(sb, repo);
    ASSERT_TRUE(server.started());
    // Closed before the request is sent, so the very first reply meets a pipe without a reader.
    // The input stays open, which rules out end of input as the reason for the exit.
    server.close_output();
    ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"));
    auto st = server.ended();
    EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << describe_status(st);
    // The pattern has to match the whole error text; it leaves open which verb names the failed
    // step.
    EXPECT_THAT(server.err(), ::testing::MatchesRegex("Error: failed to [a-z]+ MCP response\n\nCaused by:\n    Broken pipe.*\n"));
  }
  {
    SCOPED_TRACE("stopped reading, then closed");
    LiveServer server(sb, repo);
    ASSERT_TRUE(server.started());
    // Requests go in until the server's input is full: by then its output is
    // full too and it waits on a reply that nobody reads.
    ASSERT_EQ(::fcntl(server.input_fd(), F_SETFL, O_NONBLOCK), 0);
    // At 253 bytes a line is below PIPE_BUF, so the pipe takes it whole or not at all. That is why
    // the loop may insist on full writes, and no request is left cut in two.
    const std::string ping = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")") +
                             std::string(200, 'x') + "\"}\n";
    size_t sent = 0;
    while (true) {
      ssize_t n = ::write(server.input_fd(), ping.data(), ping.size());
      if (n < 0 && errno == EAGAIN) break;
      ASSERT_EQ(n, static_cast<ssize_t>(ping.size())) << std::strerror(errno);
      ++sent;
      // Bounds the loop in case the server keeps taking requests without ever being held up by its
      // unread replies.
      ASSERT_LT(sent, 1000000u) << "the server's input never filled";
    }
    // Shows that the server was still waiting, so the exit checked next is brought on by closing
    // the output.
    EXPECT_TRUE(server.running()) << server.err();
    server.close_output();
    auto st = server.ended();
    EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << describe_status(st);
    EXPECT_THAT(server.err(), HasSubstr("Broken pipe"));
  }
}

// Agents in two terminals each run a server for the same repository, and a
// third works on another one, all on one data directory. Their submissions
// overlap in time; each capsule is stored once, the one they both send is
// accepted by exactly one of them, and nothing of the lock or of a half write
// is left behind.
TEST_F(McpCli, ServersOnOneDataDirectoryShareTheStore) {
  const fs::path other = fs::canonical(sb.root) / "other";
  write_file(other / "src/main.ts", "export const main = 1;\n");
  auto submit = [](int id, const std::string& name, const std::string& path) {
    // The additional pair of braces round the capsule, and round its evidence, makes each an array
    // of one object.
    json args = {{"schema_version", 1},
                 {"capsules",
                  {{{"concept", name},
                    {"claim", "Writes go through the queue"},
                    {"common_confusion", "Writes hit the disk"},
                    {"why_it_matters", "Consistency"},
                    {"evidence", {{{"path", path}}}}}}}};
    return call(id, json({{"name", "submit_teaching_capsules"}, {"arguments", args}}).dump()) + "\n";
  };
  constexpr int kEach = 3;
  struct Agent {
    std::string name;
    fs::path root;
    std::string evidence;
  };
  // Agents a and b use the same root and evidence, so their "Shared" capsules are identical; c
  // sends the same claim for another repository.
  const std::vector<Agent> agents = {{"a", repo, "src/lib.ts"}, {"b", repo, "src/lib.ts"}, {"c", other, "src/main.ts"}};
  std::vector<std::unique_ptr<LiveServer>> servers;
  for (const auto& a : agents) {
    servers.push_back(std::make_unique<LiveServer>(sb, a.root));
    ASSERT_TRUE(servers.back()->started());
  }
  // Everything is written before any reply is read, so the servers run side by side.
  for (size_t i = 0; i < agents.size(); ++i) {
    std::string input = kInit + "\n";
    for (int k = 1; k <= kEach; ++k) input += submit(k, "Own " + agents[i].name + std::to_string(k), agents[i].evidence);
    input += submit(kEach + 1, "Shared", agents[i].evidence);
    ASSERT_TRUE(servers[i]->send(input));
    // With the input closed, each server can end by itself after its last reply, which the exit
    // check below needs.
    servers[i]->close_input();
  }
  uint64_t shared_accepted = 0, shared_unchanged = 0;
  std::map<std::string, std::set<fs::path>> repository_ids;  // id -> the roots it was given for
  for (size_t i = 0; i < agents.size(); ++i) {
    SCOPED_TRACE(agents[i].name);
    // This is the reply to the handshake; the submissions follow with ids 1 to 4.
    ASSERT_TRUE(servers[i]->reply());
    for (int k = 1; k <= kEach + 1; ++k) {
      auto line = servers[i]->reply();
      ASSERT_TRUE(line) << servers[i]->err();
      json r = json::parse(*line);
      // Replies have to come in the order of the requests, even while other servers compete for
      // the store.
      ASSERT_EQ(r["id"], k);
      ASSERT_EQ(r["result"]["isError"], false) << *line;
      const auto& out = r["result"]["structuredContent"];
      if (k <= kEach) {
        EXPECT_EQ(out["accepted"], 1);
      } else if (agents[i].root == repo) {
        // Which of the two servers wins is left open, so only the sums are checked later: one
        // accepted and one unchanged. Agent c is left out, because its copy is new to its own
        // repository.
        shared_accepted += out["accepted"].get<uint64_t>();
        shared_unchanged += out["unchanged"].get<uint64_t>();
      }
      repository_ids[out["repository_id"].get<std::string>()].insert(agents[i].root);
    }
    EXPECT_TRUE(servers[i]->output_ended());
    auto st = servers[i]->ended();
    EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << describe_status(st);
  }
  EXPECT_EQ(shared_accepted, 1u);
  EXPECT_EQ(shared_unchanged, 1u);
  ASSERT_EQ(repository_ids.size(), 2u);

  const fs::path codebases = sb.data_dir / "codebases";
  json registry = json::parse(read_file(codebases / "registry.json"));
  EXPECT_EQ(registry["entries"].size(), 2u);
  for (const auto& [id, roots] : repository_ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(roots.size(), 1u) << "one repository id for two repositories";
    // Two agents with 3 capsules each plus the shared one make 7 for the first repository; the
    // other holds 3 + 1 = 4.
    const size_t expected = *roots.begin() == repo ? 2 * kEach + 1 : kEach + 1;
    json store = json::parse(read_file(codebases / id / "capsules.json"));
    std::set<std::string> ids;
    for (const auto& c : store["capsules"]) ids.insert(c["id"].get<std::string>());
    // The count finds lost or surplus capsules, and the set of ids below shows that none of them
    // repeats.
    EXPECT_EQ(store["capsules"].size(), expected);
    EXPECT_EQ(ids.size(), expected) << "a capsule stored twice";
    // Every accepting submission raised the pack version once from 1.
    EXPECT_EQ(store["pack_version"], expected);
  }
  // Runs after all the servers have ended, so a lock or temporary file found here was left behind
  // and is not in use.
  for (const auto& e : fs::recursive_directory_iterator(codebases)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name == ".write-lock" || name.starts_with(".tmp")) << e.path();
  }
}

}  // namespace
}  // namespace kelpyard::testing
