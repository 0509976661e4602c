// `kelpyard teachback`, run as an agent or a user would, in a private data
// directory against a small repository.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kBatch =
    R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"Writes go through the queue",)"
    R"("common_confusion":"Writes hit the disk","why_it_matters":"Consistency","evidence":[{"path":"src/lib.ts","symbol":"push"}]}]})";

class TeachbackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = fs::canonical(sb.root) / "repo";
    write_file(repo / "src/lib.ts", "export function push() {}\n");
  }
  RunResult run(const std::vector<std::string>& args, const std::optional<std::string>& in = std::nullopt) {
    return run_kelpyard(sb, args, in, repo);
  }
  Sandbox sb;
  fs::path repo;
};

TEST_F(TeachbackCli, RequestValidateSubmitStatus) {
  auto req = run({"teachback", "request"});
  ASSERT_EQ(req.status, 0) << req.err;
  EXPECT_EQ(req.out.substr(0, 60), "{\n  \"schema_version\": 1,\n  \"confidence\": \"agent_explained\",\n");
  EXPECT_EQ(req.out.back(), '\n');
  EXPECT_EQ(run({"teachback", "request", "--root", "src"}).out, req.out);

  auto val = run({"teachback", "validate"}, kBatch);
  ASSERT_EQ(val.status, 0) << val.err;
  EXPECT_EQ(val.out,
            "{\n  \"schema_version\": 1,\n  \"ok\": true,\n  \"accepted\": 1,\n  \"confidence\": \"agent_explained\",\n"
            "  \"privacy\": {\n    \"storage\": \"local_only\",\n    \"network_used\": false,\n"
            "    \"source_text_retained\": false,\n    \"cloud_sync_allowed\": false\n  }\n}\n");
  EXPECT_FALSE(fs::exists(sb.data_dir / "codebases"));

  auto st0 = run({"teachback", "status"});
  EXPECT_THAT(st0.out, HasSubstr("\"configured\": false,\n  \"stored\": 0,"));

  write_file(sb.root / "batch.json", kBatch);
  auto sub = run({"teach", "submit", "--input", (sb.root / "batch.json").string()});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_THAT(sub.out, HasSubstr("\"accepted\": 1,\n  \"unchanged\": 0,\n  \"stored\": 1,\n  \"fresh_questions\": 1,"));
  auto st = run({"teachback", "status", "--root", "."});
  EXPECT_THAT(st.out, HasSubstr("\"configured\": true,\n  \"repository_id\": \""));
  EXPECT_THAT(st.out, HasSubstr("\"stored\": 1,\n  \"fresh\": 1,\n  \"stale\": 0,"));
  write_file(repo / "src/lib.ts", "changed\n");
  EXPECT_THAT(run({"teachback", "status"}).out, HasSubstr("\"stored\": 1,\n  \"fresh\": 0,\n  \"stale\": 1,"));
}

// Another process holds the store's lock, then is killed as an agent kills
// its MCP child: while it lives a submit is refused with the lock file named,
// and once it is gone the file it left behind no longer stops anyone.
TEST_F(TeachbackCli, LockOfAKilledWriterIsTakenOver) {
  write_file(sb.root / "batch.json", kBatch);
  const std::vector<std::string> submit{"teachback", "submit", "--input", (sb.root / "batch.json").string()};
  ASSERT_EQ(run(submit).status, 0);
  const fs::path lock = sb.data_dir / "codebases" / ".write-lock";
  ASSERT_FALSE(fs::exists(lock));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(fd, "4242\n", 5) != 5 || ::write(ready[1], "k", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the lock holder did not start";
  ::close(ready[0]);

  auto busy = run(submit);
  EXPECT_EQ(busy.status, 1);
  EXPECT_THAT(busy.err, HasSubstr("local teachback store is busy; retry shortly (lock file " + lock.string() +
                                  " is held by another writer)"));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(fs::exists(lock));  // left behind, as a killed writer leaves it
  auto after = run(submit);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(TeachbackCli, ErrorsGoToStandardErrorWithTheirCauses) {
  const std::string bad_second =
      R"({"schema_version":1,"capsules":[{"concept":"One","claim":"x","common_confusion":"y","why_it_matters":"z",)"
      R"("evidence":[{"path":"src/lib.ts"}]},{"concept":"Two","claim":"x","common_confusion":"y","why_it_matters":"z",)"
      R"("evidence":[{"path":"../etc/passwd"}]}]})";
  auto r = run({"teachback", "submit"}, bad_second);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: capsule 2 is invalid"));
  EXPECT_THAT(r.err, HasSubstr("evidence path must not contain '.', '..', a root, or a prefix"));
  EXPECT_FALSE(fs::exists(sb.data_dir / "codebases"));

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> in;
    std::string err;
  };
  write_file(sb.root / "big.json", std::string(262145, ' '));
  fs::create_directories(sb.root / "adir");
  std::vector<Case> cases = {
      {{"teachback", "validate"}, std::string(262145, ' '), "Error: teaching capsule input exceeds 256 KiB\n"},
      {{"teachback", "validate", "--input", (sb.root / "big.json").string()}, std::nullopt,
       "Error: teaching capsule input exceeds 256 KiB\n"},
      {{"teachback", "validate", "--input", (sb.root / "adir").string()}, std::nullopt,
       "Error: failed to read teaching capsule input " + (sb.root / "adir").string()},
      {{"teachback", "validate", "--input", (sb.root / "none.json").string()}, std::nullopt,
       "Error: failed to inspect teaching capsule input " + (sb.root / "none.json").string()},
      {{"teachback", "validate", "--root", "nope"}, "garbage",
       "Error: failed to resolve teachback repository root " + (repo / "nope").string()},
      {{"teachback", "request", "--root", "src/lib.ts"}, std::nullopt,
       "Error: teachback repository root is not a directory: " + (repo / "src/lib.ts").string() + "\n"},
      {{"teachback", "validate"}, kBatch + " {}", "Error: invalid teaching capsule JSON\n\nCaused by:"},
      {{"teachback", "validate"}, R"({"schema_version":2,"capsules":[]})",
       "Error: unsupported teachback schema_version 2; expected 1\n"},
  };
  for (const auto& c : cases) {
    auto res = run(c.args, c.in);
    EXPECT_EQ(res.status, 1) << c.err;
    EXPECT_EQ(res.out, "") << c.err;
    EXPECT_EQ(res.err.substr(0, c.err.size()), c.err);
  }
  // Exactly the limit is read and parsed (here: as JSON with trailing spaces).
  std::string padded = kBatch + std::string(262144 - kBatch.size(), ' ');
  EXPECT_EQ(run({"teachback", "validate"}, padded).status, 0);
}

// An exclusion file linked to a file outside the repository: the command
// fails, and no line of that file reaches the terminal.
TEST_F(TeachbackCli, LinkedExclusionFileIsNeitherReadNorShown) {
  write_file(sb.root / "outside/private.txt", "token=[s3cr3t\n");
  fs::create_symlink(sb.root / "outside/private.txt", repo / ".gitignore");
  auto r = run({"teachback", "submit"}, kBatch);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("ignore file is a symbolic link"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("s3cr3t")));
  EXPECT_FALSE(fs::exists(sb.data_dir / "codebases"));
}

// The sidecar, started in the repository, asks its codebase question while
// the cited file passes the checks; once the repository's exclusion file is a
// link to a file outside, it asks none and starts with its own deck.
TEST_F(TeachbackCli, TheSidecarDropsQuestionsBehindALinkedExclusionFile) {
  ASSERT_EQ(run({"teachback", "submit"}, kBatch).status, 0);
  const std::string sidecar = "cd '" + repo.string() + "' && '" + kelpyard_bin().string() +
                              "' pane --activity quiz --no-stats 2>&1; echo \"exit=$?\"; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", sidecar, 120, 24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Which statement matches Queue?")) << tmux.capture("main");
  write_file(sb.root / "outside/rules", "*.log\n");
  fs::create_symlink(sb.root / "outside/rules", repo / ".gitignore");
  // A second sidecar in a session of its own on the same server: a server
  // started again on the socket of one still exiting would be refused.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "again", "-x", "120", "-y", "24", sidecar}).status, 0);
  ASSERT_TRUE(tmux.wait_for_text("again", " answer")) << tmux.capture("again");
  EXPECT_EQ(tmux.capture("again").find("Your codebase"), std::string::npos) << tmux.capture("again");
}

}  // namespace
}  // namespace kelpyard::testing
