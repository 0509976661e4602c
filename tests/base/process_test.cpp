#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "support/wait.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kelpyard::process;
using namespace std::chrono_literals;

namespace {

using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;
using kelpyard::testing::wait_until;

void write_file(const fs::path& p, const std::string& text, fs::perms perms) {
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

Command sh(std::string script) { return make_command({"sh", "-c", std::move(script)}); }

}  // namespace

TEST(ProcessRun, CapturesStdoutAndStderrApartOrMerged) {
  auto r = run(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_FALSE(r->success());

  Command merged = sh("printf a; printf b >&2; printf c");
  merged.merge_stderr = true;
  auto m = run(merged);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->out, "abc");
  EXPECT_EQ(m->err, "");
  EXPECT_TRUE(m->success());
}

TEST(ProcessRun, ArgumentsAreNotShellText) {
  // Each argv element arrives whole: no word splitting, globbing or expansion.
  std::string tricky = "a b; $(echo x) * 'q' \"d\"";
  auto r = run(make_command({"printf", "%s|", tricky, ""}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, tricky + "||");
}

TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Well past a pipe buffer on each stream, written interleaved.
  auto r = run(sh("i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789; "
                  "echo 9876543210987654321098765432109876543210 >&2; i=$((i+1)); done"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 3000u * 41);
  EXPECT_EQ(r->err.size(), 3000u * 41);
}

TEST(ProcessRun, StdinTextIsDelivered) {
  std::string big(1 << 20, 'x');  // larger than the pipe buffer, echoed back while writing
  Command c = make_command({"cat"});
  c.stdin_text = big;
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, big);

  Command wc = make_command({"wc", "-c"});
  wc.stdin_text = "hello";
  auto w = run(wc);
  ASSERT_TRUE(w);
  EXPECT_EQ(std::stoi(w->out), 5);
}

TEST(ProcessRun, StdinIsDevNullByDefault) {
  auto r = run(make_command({"cat"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->status, 0);
}

TEST(ProcessRun, ChildThatIgnoresStdinDoesNotKillUs) {
  // The child exits without reading; our write meets a closed pipe, which must
  // be an error we tolerate, not a SIGPIPE that ends the test process.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  Command c = sh("exec 0<&-; echo done");
  c.stdin_text = std::string(4 << 20, 'y');
  auto r = run(c);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_EQ(r->status, 0);
}

TEST(ProcessRun, ChildGetsDefaultSigpipeEvenWhenWeIgnoreIt) {
  ignore_sigpipe();
  // `yes | head` only ends because yes dies of SIGPIPE.
  auto r = run(sh("yes | head -n 2; echo ok"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "y\ny\nok\n");
}

TEST(ProcessRun, WorkingDirectory) {
  TempDir d;
  Command c = make_command({"pwd"});
  c.cwd = d.path;
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(fs::canonical(r->out.substr(0, r->out.size() - 1)), fs::canonical(d.path));

  Command missing = make_command({"pwd"});
  missing.cwd = d.path / "nope";
  auto m = run(missing);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("failed to run pwd"), std::string::npos);
}

TEST(ProcessRun, EnvironmentOverridesAndUnsets) {
  ScopedEnv ours;
  ours.set("KY_PROCESS_TEST_KEEP", "kept");
  ours.set("KY_PROCESS_TEST_DROP", "dropped");
  ours.set("KY_PROCESS_TEST_REPLACE", "old");
  Command c = sh("echo \"$KY_PROCESS_TEST_KEEP|${KY_PROCESS_TEST_DROP-unset}|$KY_PROCESS_TEST_REPLACE|$KY_NEW\"");
  c.env = {{"KY_PROCESS_TEST_REPLACE", "new"}, {"KY_NEW", "v=w"}};
  c.unset = {"KY_PROCESS_TEST_DROP"};
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "kept|unset|new|v=w\n");
  // Our own environment is untouched.
  EXPECT_EQ(env("KY_PROCESS_TEST_REPLACE"), "old");
  EXPECT_EQ(env("KY_PROCESS_TEST_DROP"), "dropped");
  EXPECT_EQ(env("KY_PROCESS_TEST_UNSET_NEVER_SET"), std::nullopt);
}

TEST(ProcessRun, OverriddenPathIsUsedToFindTheProgram) {
  TempDir d;
  write_file(d.path / "ky-fake-tool", "#!/bin/sh\necho fake \"$@\"\n", fs::perms::owner_all);
  Command c = make_command({"ky-fake-tool", "arg"});
  c.env["PATH"] = d.path.string() + ":/usr/bin:/bin";
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->out, "fake arg\n");
}

TEST(ProcessRun, MissingProgramIsAnErrorNamingIt) {
  auto r = run(make_command({"ky-no-such-program-anywhere"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("failed to run ky-no-such-program-anywhere: ", 0), 0u);
  EXPECT_FALSE(run(Command{}));
}

TEST(ProcessRun, TimeoutKillsAndReaps) {
  // Output written before the kill is kept. When the child first runs is the
  // scheduler's choice: a run killed before its child printed anything says
  // nothing about that, so it is tried again with a longer limit.
  kelpyard::Result<Output> r;
  for (auto limit = 200ms;; limit *= 2) {
    Command c = sh("printf started; exec sleep 30");
    c.timeout = limit;
    r = run(c);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->timed_out);
    if (!r->out.empty() || limit > 60s) break;
  }
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status, -1);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->out, "started");
  // Reaped: no child of ours is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessRun, TimeoutReturnsEvenWhenAGrandchildHoldsThePipes) {
  Command c = sh("sleep 30 & sleep 30");
  c.timeout = 200ms;
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
}

TEST(ProcessRun, FinishingBeforeTheTimeoutIsNotATimeout) {
  Command c = sh("echo quick");
  c.timeout = 30s;
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success());
}

TEST(ProcessRun, KilledBySignalReportsTheSignal) {
  auto r = run(sh("kill -TERM $$"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, -1);
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_FALSE(r->timed_out);
}

TEST(ProcessRunInherit, ReturnsExitStatusAndFeedsStdin) {
  TempDir d;
  fs::path out = d.path / "out";
  Command c = sh("cat > \"$0\"; exit 7");
  c.argv.push_back(out.string());
  c.stdin_text = "piped";
  auto r = run_inherit(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(read_file(out), "piped");

  // A child that never reads its input does not block us.
  Command deaf = sh("exit 4");
  deaf.stdin_text = std::string(4 << 20, 'q');
  auto deaf_status = run_inherit(deaf);
  ASSERT_TRUE(deaf_status);
  EXPECT_EQ(*deaf_status, 4);

  Command slow = sh("exec sleep 30");
  slow.timeout = 200ms;
  auto t = run_inherit(slow);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().message().find("timed out"), std::string::npos);
}

// A child on our terminal that job control stops (a tmux client suspended
// with its key) stops us too, so the shell above us gets the terminal back;
// the shell's fg continues the whole job and the wait goes on to the child's
// end. Where the stop cannot take us (we ignore it), the child is continued
// at once rather than left stopped for good.
TEST(ProcessRunInherit, AChildsJobControlStopIsTheWholeJobs) {
  for (bool stop_ignored_here : {false, true}) {
    SCOPED_TRACE(stop_ignored_here);
    pid_t job = fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
      setpgid(0, 0);  // a job of its own, as a job-control shell runs it
      if (stop_ignored_here) signal(SIGTSTP, SIG_IGN);
      alarm(60);  // a wait that never ends fails instead of hanging
      auto r = run_inherit(sh("kill -TSTP $$; exit 5"));
      _exit(r ? *r : 99);
    }
    setpgid(job, job);
    int status = 0;
    if (!stop_ignored_here) {
      ASSERT_EQ(waitpid(job, &status, WUNTRACED), job);
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
      EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
      ASSERT_EQ(kill(-job, SIGCONT), 0);  // fg
    }
    ASSERT_EQ(waitpid(job, &status, 0), job);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 5);
  }
}

TEST(ProcessSpawnDetached, RunsInItsOwnSessionWithoutZombies) {
  TempDir d;
  fs::path marker = d.path / "marker";
  // The child writes its session id and ours differs; the file appears when done.
  Command c = sh("ps -o sid= -p $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"");
  c.argv.push_back(marker.string());
  ASSERT_TRUE(spawn_detached(c));
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }));
  long sid = std::stol(read_file(marker));
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));

  EXPECT_FALSE(spawn_detached(make_command({"ky-no-such-program-anywhere"})));
}

// The child reads what is written to `input` until it is closed, and may
// write freely meanwhile; with its own session it leaves ours, without it
// stays in it. The write end is never inherited by a later child.
TEST(ProcessSpawnFed, ReadsItsPipeUntilClosed) {
  for (bool own_session : {false, true}) {
    SCOPED_TRACE(own_session);
    TempDir d;
    const fs::path got = d.path / "got";
    Command c = sh("ps -o sid= -p $$ > \"$0.sid\"; echo noise; echo noise >&2; cat > \"$0\"");
    c.argv.push_back(got.string());
    auto child = spawn_fed(c, own_session);
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(child->input.valid());
    EXPECT_NE(::fcntl(child->input.get(), F_GETFD) & FD_CLOEXEC, 0);
    const std::string text = "one line\nand another\n";
    ASSERT_EQ(::write(child->input.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    child->input.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(got), text);
    const long sid = std::stol(read_file(d.path / "got.sid"));
    EXPECT_EQ(sid == static_cast<long>(::getsid(0)), !own_session);
  }
  EXPECT_FALSE(spawn_fed(make_command({"ky-no-such-program-anywhere"}), false));
}

TEST(ShellQuote, QuotesForPosixShells) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"a b", "'a b'"},
      {"$(rm -rf x)", "'$(rm -rf x)'"},
      {"''", "''\\'''\\'''"},
      {"tab\tnew\nline", "'tab\tnew\nline'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_quote(c.in), c.want) << c.in;
    // And the shell reads back exactly the original text.
    auto r = run(sh("printf %s " + shell_quote(c.in)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, c.in);
  }
}

TEST(CommandOnPath, FindsRegularFilesWithAnExecBitOnly) {
  TempDir d;
  write_file(d.path / "tool", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_exec);
  write_file(d.path / "plain", "x", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(d.path / "dir");
  fs::create_directory(d.path / "second");
  write_file(d.path / "second" / "plain", "#!/bin/sh\n", fs::perms::owner_all);

  {
    ScopedEnv path("PATH", d.path.string() + ":" + (d.path / "second").string());
    EXPECT_EQ(command_on_path("tool"), d.path / "tool");
    // A non-executable file earlier on PATH is skipped (root would pass access()).
    EXPECT_EQ(command_on_path("plain"), d.path / "second" / "plain");
    EXPECT_EQ(command_on_path("dir"), std::nullopt);
    EXPECT_EQ(command_on_path("missing"), std::nullopt);
    EXPECT_EQ(command_on_path(""), std::nullopt);
  }

  // A name with a slash is checked as a path.
  EXPECT_EQ(command_on_path((d.path / "tool").string()), d.path / "tool");
  EXPECT_EQ(command_on_path((d.path / "plain").string()), std::nullopt);
  EXPECT_TRUE(is_executable_file(d.path / "tool"));
  EXPECT_FALSE(is_executable_file(d.path / "plain"));
  EXPECT_FALSE(is_executable_file(d.path / "dir"));
}

namespace {

// A child started straight from posix_spawnp, which no helper reaps: the test
// decides when it is waited for.
pid_t start_unreaped(std::vector<std::string> argv, bool own_session) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

TEST(ProcessRecord, AnEndedChildsStatusIsReadBeforeItIsReaped) {
  struct Case {
    const char* script;
    bool exited;
    int value;  // exit code or signal
  };
  for (const Case& c : {Case{"exit 7", true, 7}, Case{"exit 0", true, 0}, Case{"kill -TERM $$", false, SIGTERM}}) {
    SCOPED_TRACE(c.script);
    const pid_t pid = start_unreaped({"sh", "-c", c.script}, false);
    ASSERT_GT(pid, 0);
    const std::string id = std::to_string(pid);
    std::optional<int> status;
    EXPECT_TRUE(wait_until([&] {
      auto rec = process_record(id);
      if (rec) status = rec->unreaped_wait_status;
      return status.has_value();
    }));
    int reaped = 0;
    ASSERT_EQ(::waitpid(pid, &reaped, 0), pid);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, reaped);
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(*status));
      EXPECT_EQ(WEXITSTATUS(*status), c.value);
    } else {
      ASSERT_TRUE(WIFSIGNALED(*status));
      EXPECT_EQ(WTERMSIG(*status), c.value);
    }
    // Reaped: the kernel keeps nothing of it.
    EXPECT_FALSE(process_record(id));
  }
}

TEST(ProcessRecord, SessionLeadershipAndARunningProcessHasNoExitStatus) {
  for (bool own_session : {true, false}) {
    SCOPED_TRACE(own_session);
    const pid_t pid = start_unreaped({"sleep", "60"}, own_session);
    ASSERT_GT(pid, 0);
    auto rec = process_record(std::to_string(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->session_leader, own_session);
    EXPECT_FALSE(rec->unreaped_wait_status);
    // A new session has no controlling terminal, so no foreground group.
    if (own_session) {
      EXPECT_FALSE(rec->terminal_group);
    }
  }
}

TEST(ProcessRecord, TextThatIsNoProcessIdHasNoRecord) {
  for (const char* text : {"", "abc", "0", "-1", "+5", " 1", "1 ", "12a", "99999999999999999999"})
    EXPECT_FALSE(process_record(text)) << '"' << text << '"';
}

TEST(ProcessExecutable, ThePathNamesTheRunningImage) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_TRUE(path->is_absolute());
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  auto image = running_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, (FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
}
