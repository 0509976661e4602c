// `kelpyard update` and the sidecar's update action as real processes against
// a local release server. The executable under test is kelpyard-release-test
// (the product's sources with the release server and key taken from the
// environment), copied into the sandbox so it can replace itself.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/version.h"
#include "maintenance/update.h"
#include "support/cli_harness.h"
#include "support/release_server.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

const std::string kAsset(update::release_asset_name());

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Staging goes to a private temporary directory of the sandbox, apart
    // from where the executable lives.
    tmp = sb.root / "tmp";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
    sb.env["TMPDIR"] = tmp.string();
    sb.env["KELPYARD_TEST_RELEASE_BASE_URL"] = server->base_url();
    sb.env["KELPYARD_TEST_RELEASE_PUBLIC_KEY"] = key.public_hex();
    exe = install_copy(sb.bin / "kelpyard");
  }

  fs::path install_copy(const fs::path& where) {
    fs::create_directories(where.parent_path());
    fs::copy_file(KELPYARD_RELEASE_TEST_BIN, where, fs::copy_options::overwrite_existing);
    fs::permissions(where, fs::perms(0755), fs::perm_options::replace);
    original = read_file(where);
    return where;
  }

  RunResult update(const std::vector<std::string>& args, const fs::path& which = {}) {
    std::vector<std::string> argv = {(which.empty() ? exe : which).string(), "update"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_in_sandbox(sb, argv);
  }

  // The whole JSON report: the same keys in every state, sorted.
  std::string check_json(const std::string& latest, bool available, const std::string& action, bool dry_run = false,
                         bool updated = false) const {
    std::string base = server->base_url();
    base.pop_back();
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return "{\"action\":\"" + action + "\",\"asset\":\"" + kAsset + "\",\"companion_restarted\":false," +
           "\"current_version\":\"" + kVersion + "\",\"dry_run\":" + flag(dry_run) + ",\"latest_version\":\"" +
           latest + "\",\"release_base_url\":\"" + base + "\",\"update_available\":" + flag(available) +
           ",\"updated\":" + flag(updated) + "}";
  }

  // Nothing but the executable beside it, and no staging left behind.
  void expect_clean(const fs::path& at) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{at.filename().string()});
    EXPECT_TRUE(fs::is_empty(tmp)) << "staging left in " << tmp;
  }

  Sandbox sb;
  TestReleaseKey key;
  std::unique_ptr<ReleaseServer> server = std::make_unique<ReleaseServer>(kAsset);
  fs::path tmp;
  fs::path exe;
  std::string original;
};

TEST_F(UpdateE2E, CheckAndDryRunSayWhatWouldHappen) {
  server->publish("0.3.0", good_archive("0.3.0"), key);
  const std::string available = "KelpYard 0.3.0 is available (installed " + std::string(kVersion) +
                                ").\nRun `kelpyard update` to install it.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"--check"}, available},
           {{"--check", "--dry-run"}, available},
           {{"--check", "--json"}, check_json("0.3.0", true, "check") + "\n"},
           {{"--dry-run"}, "Would update KelpYard " + std::string(kVersion) + " -> 0.3.0 using " + kAsset + "\n"},
           {{"--dry-run", "--json"},
            check_json("0.3.0", true, "would_update", true) + "\n"}}) {
    RunResult r = update(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.front();
    EXPECT_EQ(r.err, "");
  }
  // The same version is up to date and never reinstalled.
  server->publish(kVersion, good_archive(kVersion), key);
  for (const Case& c : std::vector<Case>{
           {{}, "KelpYard " + std::string(kVersion) + " is up to date.\n"},
           {{"--dry-run"}, "KelpYard " + std::string(kVersion) + " is up to date.\n"},
           {{"--dry-run", "--json"}, check_json(kVersion, false, "up_to_date", true) + "\n"},
           {{"--json"}, check_json(kVersion, false, "up_to_date") + "\n"}}) {
    RunResult r = update(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  server->set_file("VERSION", "1.2\n");
  RunResult bad = update({"--check", "--json"});
  EXPECT_EQ(bad.status, 1);
  // Still one JSON document on standard output: the error.
  EXPECT_EQ(bad.out, "{\"error\":{\"causes\":[],\"message\":\"published VERSION `1.2` is not valid semver\"}}\n");
  EXPECT_EQ(bad.err, "Error: published VERSION `1.2` is not valid semver\n");
  EXPECT_EQ(read_file(exe), original);
  expect_clean(exe);
}

// The HTTP library is taken at run time: one that will not load is named as
// the update client, and nothing is changed.
TEST_F(UpdateE2E, AnHttpLibraryThatWillNotLoadIsNamedAsTheUpdateClient) {
#ifndef __linux__
  GTEST_SKIP() << "the planted library stands in for the Linux library name only";
#endif
  server->publish("0.3.0", good_archive("0.3.0"), key);
  const fs::path libs = sb.root / "broken-libs";
  fs::create_directories(libs);
  write_file(libs / "libcurl.so.4", "");
  sb.env["LD_LIBRARY_PATH"] = libs.string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check"}, std::vector<std::string>{}}) {
    RunResult r = update(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find("libcurl")),
              "Error: failed to create the update client\n\nCaused by:\n    the HTTP library ");
  }
  EXPECT_EQ(read_file(exe), original);
  expect_clean(exe);
}

// A server on 127.0.0.1 that answers every request with the same bytes, as
// they are, then closes: HTTP as no well-behaved server library would send it.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("could not listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // shut down
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        for (size_t at = 0; at < reply_.size();) {
          ssize_t n = ::send(c, reply_.data() + at, reply_.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        ::close(c);
      }
    });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A release server that breaks HTTP itself: each answer is refused with its
// fault named (or, for an interim answer before the real one, understood),
// and the installed executable stays as it was.
TEST_F(UpdateE2E, RepliesThatBreakHttpAreNamed) {
  struct Case {
    std::string name;
    std::string reply;
    std::string said;  // in standard error, or standard output for a success
  };
  const std::string v = "9.9.9\n";
  for (const Case& c : std::vector<Case>{
           {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n" + v,
            "KelpYard 9.9.9 is available"},
           {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + v, "failed to read "},
           {"two gigabytes announced", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + v,
            "exceeds the safe size limit"},
           {"header line too long",
            "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(200 * 1024, 'p') + "\r\nContent-Length: 6\r\n\r\n" + v,
            "exceeds the safe size limit"},
           {"a page instead of the version",
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<html></html>",
            "`<html></html>` is not valid semver"},
           {"redirect without a target", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
            "update server returned HTTP 302 Found"},
           {"redirect to a local file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n",
            "refusing a redirect away from https"},
           {"no status line", v, "failed to fetch "}}) {
    CannedServer canned(c.reply);
    sb.env["KELPYARD_TEST_RELEASE_BASE_URL"] = canned.base_url();
    RunResult r = update({"--check"});
    if (c.name == "interim answer first") {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(r.err.find("memory"), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(read_file(exe), original) << c.name;
  }
}

TEST_F(UpdateE2E, AGoodReleaseReplacesTheExecutableAndTheNewOneRuns) {
  server->publish("0.3.0", good_archive("0.3.0"), key);
  std::ofstream(sb.data_dir / "update-check.json") << "{}\n";
  RunResult r = update({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated KelpYard to 0.3.0.\nRestart any running KelpYard panes to use the new version.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(trimmed(run_in_sandbox(sb, {exe.string(), "--version"}).out), "kelpyard 0.3.0");
  EXPECT_EQ(read_file(exe), release_script("0.3.0"));
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(sb.data_dir / "update-check.json"));
  expect_clean(exe);

  // The JSON form of an install outside tmux.
  install_copy(exe);
  RunResult json = update({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, check_json("0.3.0", true, "updated", false, true) + "\n");
  EXPECT_EQ(read_file(exe), release_script("0.3.0"));
}

TEST_F(UpdateE2E, ABrokenReleaseLeavesTheInstalledExecutableAsItWas) {
  TestReleaseKey stranger;
  const std::string good = good_archive("0.3.0");
  const std::string tampered = good_archive("0.3.0") + std::string(1, '\0');
  struct Case {
    std::string name;
    std::function<void(ReleaseServer&)> spoil;
    std::string error;  // the first line of standard error
  };
  const std::string url = "http://127.0.0.1:{port}/latest/" + kAsset;
  for (const Case& c : std::vector<Case>{
           {"tampered archive", [&](ReleaseServer& s) { s.set_file(kAsset, tampered); },
            "checksum verification failed for " + kAsset},
           {"wrong checksum",
            [&](ReleaseServer& s) {
              s.set_file(kAsset + ".sha256", crypto::sha256_hex("other").value() + "  " + kAsset);
            },
            "checksum verification failed for " + kAsset},
           {"bad signature",
            [&](ReleaseServer& s) {
              s.set_file(kAsset, tampered);
              s.set_file(kAsset + ".sha256", crypto::sha256_hex(tampered).value() + "  " + kAsset);
            },
            "release signature verification failed for " + kAsset},
           {"signed by another key",
            [&](ReleaseServer& s) { s.set_file(kAsset + ".sig", crypto::hex_encode(stranger.sign(good)) + " " + kAsset); },
            "release signature verification failed for " + kAsset},
           {"truncated download", [&](ReleaseServer& s) { s.truncate(kAsset); }, "failed to read " + url},
           {"server error", [&](ReleaseServer& s) { s.set_status(kAsset, 500); },
            "update server returned HTTP 500 Internal Server Error for " + url},
           {"missing signature", [&](ReleaseServer& s) { s.set_status(kAsset + ".sig", 404); },
            "update server returned HTTP 404 Not Found for " + url + ".sig"},
           {"unexpected member",
            [&](ReleaseServer& s) {
              std::string extra = make_tar_gz({{"kelpyard", {release_script("0.3.0"), 0755}},
                                               {"LICENSE", {"MIT\n", 0644}},
                                               {"README", {"hi\n", 0644}}});
              s.publish("0.3.0", extra, key);
            },
            "the update archive contained an unexpected entry: README"},
           {"staged version differs",
            [&](ReleaseServer& s) { s.publish("0.3.0", good_archive("0.3.1"), key); },
            "staged binary is version 0.3.1, expected 0.3.0"}}) {
    server = std::make_unique<ReleaseServer>(kAsset);
    sb.env["KELPYARD_TEST_RELEASE_BASE_URL"] = server->base_url();
    server->publish("0.3.0", good, key);
    c.spoil(*server);
    std::string want = c.error;
    if (auto p = want.find("{port}"); p != std::string::npos)
      want.replace(p, 6, server->base_url().substr(17, server->base_url().size() - 18));
    RunResult r = update({});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with("Error: " + want + "\n")) << c.name << ": " << r.err;
    EXPECT_EQ(read_file(exe), original) << c.name;
    expect_clean(exe);
  }
}

// A release checked beside the installed file and failing there is never put
// in place; one that passes there and fails under the installed name (it
// answers by where it lives) is put back by a rename. Either way the
// previous executable stays with its bits and nothing is left beside it.
TEST_F(UpdateE2E, AReleaseThatFailsItsCheckNeverStaysInstalled) {
  struct Case {
    const char* name;
    std::string script;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"fails beside the installed file",
            "#!/bin/sh\ncase \"$0\" in */extracted/kelpyard) echo 'kelpyard 0.3.0';; *) echo 'kelpyard 0.0.9';; esac\n",
            "Error: the update failed validation; the installed version was kept\n\nCaused by:\n    staged binary is "
            "version 0.0.9, expected 0.3.0\n"},
           {"fails under the installed name",
            "#!/bin/sh\ncase \"$0\" in */bin/kelpyard) echo 'kelpyard 0.0.9';; *) echo 'kelpyard 0.3.0';; esac\n",
            "Error: the update failed validation; the previous version was restored\n\nCaused by:\n    staged binary "
            "is version 0.0.9, expected 0.3.0\n"}}) {
    SCOPED_TRACE(c.name);
    exe = install_copy(sb.bin / "kelpyard");
    server->publish("0.3.0", make_tar_gz({{"kelpyard", {c.script, 0755}}, {"LICENSE", {"MIT\n", 0644}}}), key);
    fs::permissions(exe, fs::perms(0750), fs::perm_options::replace);
    RunResult r = update({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(exe), original);
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
    EXPECT_EQ(trimmed(run_in_sandbox(sb, {exe.string(), "--version"}).out), "kelpyard " + std::string(kVersion));
    expect_clean(exe);
  }
}

// An update killed at any of its steps (strace injects the SIGKILL at the
// Nth call of a system call) leaves nothing for good: the next run of the
// executable, when the killed update had not replaced it yet (whatever the
// command), or otherwise the same recovery run for that path, removes the
// rollback copy when the installed file is confirmed, and puts the previous
// binary back when it is not (a release that passes its check only where it
// is staged); the next `update` sweeps the staging.
TEST_F(UpdateE2E, AKilledUpdateIsFinishedByTheNextRun) {
  const std::vector<std::vector<std::string>> next_commands = {
      {"stats"}, {"config", "show"}, {"status"}, {"doctor", "--json"}};
  size_t next_command = 0;
  const std::string failing =
      "#!/bin/sh\ncase \"$0\" in */extracted/kelpyard) echo 'kelpyard 0.3.0';; *) echo 'kelpyard 0.0.9';; esac\n";
  struct Point {
    const char* calls;
    int when;
  };
  const std::vector<Point> points = {{"wait4", 2}, {"wait4", 3}, {"wait4", 4}, {"wait4", 5},
                                     {"rename,renameat,renameat2", 1}, {"rename,renameat,renameat2", 2},
                                     {"rename,renameat,renameat2", 3}, {"rename,renameat,renameat2", 4},
                                     {"unlink,unlinkat", 1}, {"unlink,unlinkat", 2}, {"unlink,unlinkat", 3}};
  for (bool good : {true, false}) {
    server->publish("0.3.0",
                    good ? good_archive("0.3.0")
                         : make_tar_gz({{"kelpyard", {failing, 0755}}, {"LICENSE", {"MIT\n", 0644}}}),
                    key);
    for (const Point& p : points) {
      SCOPED_TRACE(std::string(good ? "good release, " : "failing release, ") + p.calls + " #" + std::to_string(p.when));
      exe = install_copy(sb.bin / "kelpyard");
      const std::string inject = std::string("inject=") + p.calls + ":signal=SIGKILL:when=" + std::to_string(p.when);
      RunResult killed = run_in_sandbox(sb, {"strace", "-o", "/dev/null", "-e", inject, exe.string(), "update"});
      if (killed.status == 0) continue;  // the update ended before that call: nothing to finish
      if (read_file(exe) == original) {
        std::vector<std::string> argv = next_commands[next_command++ % next_commands.size()];
        argv.insert(argv.begin(), exe.string());
        RunResult next = run_in_sandbox(sb, argv);
        EXPECT_FALSE(fs::exists(exe.parent_path() / update::kRollbackName)) << argv[1] << ": " << next.err;
        EXPECT_FALSE(fs::exists(exe.parent_path() / update::kPendingName)) << argv[1] << ": " << next.err;
        RunResult swept = update({"--check"});
        EXPECT_EQ(swept.status, 0) << swept.err;
      } else {
        ScopedEnv tmpdir("TMPDIR", tmp.string());
        auto recovered = update::recover_interrupted_update(exe);
        ASSERT_TRUE(recovered) << recovered.error().to_string();
      }
      expect_clean(exe);
      const std::string version = trimmed(run_in_sandbox(sb, {exe.string(), "--version"}).out);
      if (good) EXPECT_TRUE(version == "kelpyard " + std::string(kVersion) || version == "kelpyard 0.3.0") << version;
      else EXPECT_EQ(read_file(exe), original);
    }
  }
}

// An update killed at any system call of its own thread (strace sends SIGKILL
// at the Nth call of each call the update makes) never leaves at the
// installed path a file that does not run and report a version that passed
// its check: the previous one, or a release that passed it. The failing
// release runs where it is extracted and fails everywhere else, as a build
// missing a library beside it would. Every call is a kill point, except that
// of a call made more than 12 times (the reads of the copies, the memory
// maps, the closes) 12 spread over the run are.
class UpdateKillSweep : public UpdateE2E {
 protected:
  void sweep(bool good);
};

TEST_F(UpdateKillSweep, KilledAtAnyCallWithAPassingReleaseTheInstalledExecutableStillRuns) { sweep(true); }
TEST_F(UpdateKillSweep, KilledAtAnyCallWithAFailingReleaseTheInstalledExecutableStillRuns) { sweep(false); }

void UpdateKillSweep::sweep(bool good) {
  if (run_in_sandbox(sb, {"strace", "-qq", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace is missing or may not trace here";
  // Hundreds of traced runs of an instrumented executable outlast the
  // sanitizer pass's time limit; AKilledUpdateIsFinishedByTheNextRun runs
  // the same install under it, killed at its renames, unlinks and waits.
  if (kAddressSanitizer) GTEST_SKIP() << "too many traced runs for a sanitizer build";
  // The executable without its debug sections, when strip is there: the same
  // program, copied many times over faster.
  const fs::path stripped = sb.root / "kelpyard-stripped";
  const bool small = run_in_sandbox(sb, {"strip", "-o", stripped.string(), KELPYARD_RELEASE_TEST_BIN}).status == 0;
  auto install = [&] {
    exe = sb.bin / "kelpyard";
    fs::copy_file(small ? stripped : fs::path(KELPYARD_RELEASE_TEST_BIN), exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms(0755), fs::perm_options::replace);
  };
  const std::string failing =
      "#!/bin/sh\ncase \"$0\" in */extracted/kelpyard) echo 'kelpyard 0.3.0';; *) echo broken >&2; exit 1;; esac\n";
  {
    server->publish("0.3.0",
                    good ? good_archive("0.3.0")
                         : make_tar_gz({{"kelpyard", {failing, 0755}}, {"LICENSE", {"MIT\n", 0644}}}),
                    key);
    // The calls one whole run makes, by name, and how often.
    install();
    const fs::path trace = sb.root / "trace.txt";
    RunResult whole = run_in_sandbox(sb, {"strace", "-qq", "-o", trace.string(), exe.string(), "update"});
    ASSERT_EQ(whole.status, good ? 0 : 1) << whole.err;
    std::vector<std::pair<std::string, int>> calls;
    {
      std::ifstream in(trace);
      for (std::string line; std::getline(in, line);) {
        const size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0 ||
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren)
          continue;
        const std::string name = line.substr(0, paren);
        auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.first == name; });
        if (it == calls.end()) calls.emplace_back(name, 1);
        else ++it->second;
      }
    }
    ASSERT_FALSE(calls.empty());
    int kills = 0;
    std::vector<std::string> broken;  // the kill points after which the installed file failed
    for (const auto& [call, made] : calls) {
      constexpr int kSpread = 12;
      for (int i = 1;; ++i) {
        const int n = made <= kSpread ? i : 1 + static_cast<int>((static_cast<long>(i - 1) * (made - 1)) / (kSpread - 1));
        if (made > kSpread && i > kSpread) break;
        install();
        const std::string inject = "inject=" + call + ":signal=KILL:when=" + std::to_string(n);
        RunResult killed = run_in_sandbox(sb, {"strace", "-qq", "-o", "/dev/null", "-e", inject, exe.string(), "update"});
        if (killed.status != -1) {
          if (made <= kSpread) break;  // the run made fewer such calls: it ended by itself
          continue;
        }
        ++kills;
        RunResult version = run_in_sandbox(sb, {exe.string(), "--version"});
        const std::string said = trimmed(version.out);
        const bool runs = version.status == 0 && (said == "kelpyard " + std::string(kVersion) ||
                                                  (good && said == "kelpyard 0.3.0"));
        if (!runs) broken.push_back(call + " #" + std::to_string(n));
      }
    }
    std::printf("%s release: %d kill points, %zu left an installed file that does not run its version\n",
                good ? "passing" : "failing", kills, broken.size());
    EXPECT_GT(kills, 0);
    EXPECT_THAT(broken, ::testing::IsEmpty());
  }
}

// Killed between the replacement and its check, an install leaves the new
// file in place beside the rollback copy and the version it expected. The
// next run of whatever command, by the installed file itself, finishes the
// work: the copy goes when the installed file names that version (or when
// none was recorded), the previous binary comes back when it does not; an
// install under way (its folder flocked) is left alone.
TEST_F(UpdateE2E, TheNextRunOfAnyCommandFinishesAnInterruptedInstall) {
  // Two runnable builds told apart by their bytes (the loader ignores what
  // follows the image).
  const std::string real = read_file(KELPYARD_RELEASE_TEST_BIN);
  const std::string previous = real + "\nprevious build\n";
  const std::string installed = real + "\ninstalled build\n";
  const fs::path dir = exe.parent_path();
  struct Case {
    const char* name;
    std::optional<std::string> pending;
    std::vector<std::string> command;
    bool rolled_back;
  };
  for (const Case& c : {Case{"failing its check", "0.3.0", {"stats"}, true},
                        Case{"confirmed", std::string(kVersion), {"config", "show"}, false},
                        Case{"nothing recorded", std::nullopt, {"doctor", "--json"}, false},
                        Case{"failing its check, status line", "0.3.0", {"status"}, true}}) {
    SCOPED_TRACE(c.name);
    write_file(exe, installed);
    fs::permissions(exe, fs::perms(0750), fs::perm_options::replace);
    write_file(dir / update::kRollbackName, previous);
    fs::permissions(dir / update::kRollbackName, fs::perms(0750), fs::perm_options::replace);
    if (c.pending) write_file(dir / update::kPendingName, *c.pending + "\n");
    std::vector<std::string> argv = c.command;
    argv.insert(argv.begin(), exe.string());

    {
      // While an install holds the folder, a run touches nothing of it.
      files::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(held.valid());
      ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
      run_in_sandbox(sb, argv, "");
      EXPECT_EQ(read_file(exe), installed);
      EXPECT_TRUE(fs::exists(dir / update::kRollbackName));
    }

    RunResult r = run_in_sandbox(sb, argv, "");
    if (c.rolled_back) {
      EXPECT_NE(r.err.find("rolled back an interrupted update: restored the previous KelpYard binary at " +
                           exe.string() + "\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(read_file(exe), previous);
    } else {
      EXPECT_NE(r.err.find("removed the rollback copy " + (dir / update::kRollbackName).string() +
                           " of an interrupted update\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(read_file(exe), installed);
    }
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
    expect_clean(exe);
    // The next run finds nothing to do and says nothing of it.
    RunResult again = run_in_sandbox(sb, {exe.string(), "config", "show"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
  }
}

// A process started from the file an install has since renamed over (its
// image is no longer the installed file) leaves the recovery to a run of
// the installed file: it neither writes beside it nor spends the copy.
TEST_F(UpdateE2E, ARunOfAReplacedImageLeavesTheRecoveryAlone) {
  server->publish(kVersion, good_archive(kVersion), key);
  const fs::path dir = exe.parent_path();
  const fs::path installed = sb.root / "installed-image";
  fs::copy_file(exe, installed);
  write_file(dir / update::kRollbackName, original + "\nprevious build\n");
  write_file(dir / update::kPendingName, "0.3.0\n");
  for (const char* command : {"stats", "update --check"}) {
    SCOPED_TRACE(command);
    // The image is held open, the installed file replaced, then the held
    // image runs.
    const std::string script =
        std::string("exec 3< \"$1\"; rm \"$1\"; cp -p \"$2\" \"$1\"; exec /proc/self/fd/3 ") + command;
    RunResult r = run_in_sandbox(sb, {"sh", "-c", script, "sh", exe.string(), installed.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(update::kRollbackName), std::string(update::kPendingName),
                                               "kelpyard"}));
    EXPECT_EQ(read_file(exe), original);
  }
}

// The next `update`, and the recovery every other command starts with, sweep
// what killed updaters left: staging folders in the temporary directory and
// half-written copies beside the executable. Only those: a live updater's
// (flocked) and another program's files of a like name stay.
TEST_F(UpdateE2E, TheSweepTakesOnlyWhatNoLiveUpdaterHolds) {
  server->publish(kVersion, good_archive(kVersion), key);
  const fs::path dir = exe.parent_path();
  auto staging = [&](const std::string& name, bool archive) {
    const fs::path at = tmp / name;
    fs::create_directories(at / "extracted");
    write_file(at / "extracted" / "kelpyard", "partial");
    if (archive) write_file(at / kAsset, "partial");
    fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
    return at;
  };
  auto hold = [](const fs::path& p) {
    files::Fd held(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(held.valid()) << p;
    EXPECT_EQ(::flock(held.get(), LOCK_EX), 0) << p;
    return held;
  };
  for (const std::vector<std::string>& command : {std::vector<std::string>{"update"}, {"stats"}, {"config", "show"}}) {
    SCOPED_TRACE(command.front());
    const fs::path dead = staging(".tmpDeAd01", true);
    const fs::path dead_before_download = staging(".tmpDeAd02", false);
    const fs::path live = staging(".tmpL1ve03", true);
    const fs::path foreign = tmp / ".tmpF0re1g";
    fs::create_directories(foreign / "extracted");
    write_file(foreign / "notes.txt", "someone else's");
    fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path dead_copy = dir / ".tmp-kelpyard-0123456789abcdef";
    const fs::path dead_rollback = dir / ".tmp-.kelpyard.previous-00000000000000ff";
    const fs::path live_copy = dir / ".tmp-kelpyard-fedcba9876543210";
    const fs::path not_a_copy = dir / ".tmp-kelpyard-notes";
    for (const fs::path& p : {dead_copy, dead_rollback, live_copy, not_a_copy}) write_file(p, "partial");

    files::Fd held = hold(live);
    files::Fd held_copy = hold(live_copy);
    std::vector<std::string> argv = command;
    argv.insert(argv.begin(), exe.string());
    RunResult r = run_in_sandbox(sb, argv);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const fs::path& gone : {dead, dead_before_download}) {
      EXPECT_FALSE(fs::exists(gone));
      EXPECT_NE(r.err.find("removed the staging folder " + gone.string() + " of an interrupted update\n"),
                std::string::npos)
          << r.err;
    }
    EXPECT_FALSE(fs::exists(dead_copy));
    EXPECT_FALSE(fs::exists(dead_rollback));
    EXPECT_TRUE(fs::exists(live / "extracted" / "kelpyard"));
    EXPECT_TRUE(fs::exists(foreign / "notes.txt"));
    EXPECT_TRUE(fs::exists(live_copy));
    EXPECT_TRUE(fs::exists(not_a_copy));
    EXPECT_EQ(read_file(exe), original);
    held = files::Fd();
    held_copy = files::Fd();
    for (const fs::path& p : {live, foreign}) fs::remove_all(p);
    for (const fs::path& p : {live_copy, not_a_copy}) fs::remove(p);
  }
}

TEST_F(UpdateE2E, ADevelopmentBuildRefusesToReplaceItself) {
  server->publish("0.3.0", good_archive("0.3.0"), key);
  // Under src/, whatever the folders are called, this project's build cache
  // sits above the executable.
  fs::create_directories(sb.root / "src");
  std::ofstream(sb.root / "src" / "CMakeCache.txt") << "# a build tree\nCMAKE_PROJECT_NAME:STATIC=kelpyard\n";
  struct Case {
    const char* dir;
    std::string rule;
  };
  const std::string ours = "inside the kelpyard build folder " + (sb.root / "src").string();
  for (const Case& c : {Case{"Target\\Debug", "inside a target/debug build folder"},
                        Case{"src/target/release", ours}, Case{"src/cmake-build/Release", ours},
                        Case{"src/out/debug", ours}, Case{"src/build/bin", ours}}) {
    fs::path dev = install_copy(sb.root / c.dir / "kelpyard");
    RunResult r = update({}, dev);
    EXPECT_EQ(r.status, 1) << c.dir;
    // (The sandbox's own copy is first on PATH, so a warning comes first.)
    EXPECT_NE(r.err.find("\nError: refusing to self-update a development build (" + dev.string() + " is " + c.rule +
                         "); install it with `make install` in the source checkout, or reinstall from "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("/install.sh\n")) << r.err;
    EXPECT_EQ(read_file(dev), original) << c.dir;
    expect_clean(dev);
  }
}

// Folder names alone are no build tree: an install under /opt/release/bin, or
// in a "debug" folder of another project's cache, updates like any other.
TEST_F(UpdateE2E, InstallsInFoldersNamedLikeBuildsStillUpdate) {
  fs::create_directories(sb.root / "other");
  std::ofstream(sb.root / "other" / "CMakeCache.txt") << "CMAKE_PROJECT_NAME:STATIC=something-else\n";
  for (const char* dir : {"opt/release/bin", "other/debug"}) {
    server->publish("0.3.0", good_archive("0.3.0"), key);
    fs::path installed = install_copy(sb.root / dir / "kelpyard");
    RunResult r = update({}, installed);
    EXPECT_EQ(r.status, 0) << dir << ": " << r.err;
    EXPECT_EQ(read_file(installed), release_script("0.3.0")) << dir;
  }
}

TEST_F(UpdateE2E, WarnsWhenAnotherKelpyardWinsOnPath) {
  server->publish(kVersion, good_archive(kVersion), key);
  fs::path first = sb.root / "first";
  fs::create_directories(first);
  std::ofstream(first / "kelpyard") << "#!/bin/sh\n";
  fs::permissions(first / "kelpyard", fs::perms(0755), fs::perm_options::replace);
  sb.env["PATH"] = first.string() + ":" + sb.overrides().at("PATH");
  RunResult r = update({"--check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: another kelpyard wins on PATH: " + (first / "kelpyard").string() +
                       "; this update targets " + exe.string() +
                       "\n  open a new shell or fix PATH before relying on `kelpyard --version`\n");
  // A link to the running executable first on PATH is the same program.
  fs::remove(first / "kelpyard");
  fs::create_symlink(exe, first / "kelpyard");
  EXPECT_EQ(update({"--check"}).err, "");
}

// ---------------------------------------------------------------- in tmux

class UpdateInTmux : public UpdateE2E {
 protected:
  void SetUp() override {
    UpdateE2E::SetUp();
    sb.env["KELPYARD_EVENT_FILE"] = (sb.root / "events.tsv").string();
  }
  std::string fmt(PrivateTmux& tmux, const std::string& target, const std::string& format) {
    return trimmed(tmux.tmux({"display-message", "-p", "-t", target, format}).out);
  }
  // The pane's text with its history: a one-row pane scrolls a line away at once.
  bool wait_for_history(PrivateTmux& tmux, const std::string& pane, const std::string& text) {
    return wait_until([&] {
      return tmux.tmux({"capture-pane", "-p", "-S", "-", "-t", pane}).out.find(text) != std::string::npos;
    });
  }
  std::string split_sidecar(PrivateTmux& tmux, const std::string& agent) {
    RunResult split = tmux.tmux({"split-window", "-v", "-l", "10", "-t", agent, "-P", "-F", "#{pane_id}",
                                 "exec '" + exe.string() + "' pane --wait-aware --activity quiz"});
    EXPECT_EQ(split.status, 0) << split.err;
    return trimmed(split.out);
  }
};

TEST_F(UpdateInTmux, TheCommandRestartsTheWindowsSidecar) {
  server->publish("0.3.0", good_archive("0.3.0"), key);
  sb.env["KELPYARD_UPDATE_CHECK"] = "off";
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  std::string agent = fmt(tmux, "main", "#{pane_id}");
  std::string sidecar = split_sidecar(tmux, agent);
  ASSERT_TRUE(wait_until([&] { return fmt(tmux, sidecar, "#{pane_current_command}") == "kelpyard"; }));
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "KelpYard")) << tmux.capture(sidecar);

  sb.env["TMUX_PANE"] = agent;
  RunResult r = update({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated KelpYard to 0.3.0.\nRestarted the KelpYard sidecar in this tmux window.\n");
  // The sidecar's pane now runs the installed release.
  EXPECT_TRUE(wait_for_history(tmux, sidecar, "kelpyard 0.3.0 running pane --wait-aware")) << tmux.capture(sidecar);
  EXPECT_EQ(fmt(tmux, agent, "#{pane_current_command}"), "sleep");
}

TEST_F(UpdateInTmux, OnlyTheWindowsOwnSidecarIsRestarted) {
  server->publish("0.3.0", good_archive("0.3.0"), key);
  sb.env["KELPYARD_UPDATE_CHECK"] = "off";
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  std::string agent = fmt(tmux, "main", "#{pane_id}");
  sb.env["TMUX_PANE"] = agent;
  auto running_kelpyard = [&](const std::string& pane) {
    return wait_until([&] { return fmt(tmux, pane, "#{pane_current_command}") == "kelpyard"; });
  };

  // The window records its sidecar; a second sidecar started by hand stays as it is.
  std::string own = split_sidecar(tmux, agent);
  std::string other = split_sidecar(tmux, agent);
  ASSERT_TRUE(running_kelpyard(own) && running_kelpyard(other));
  tmux.tmux({"set-window-option", "-t", agent, "@kelpyard-pane-id", own});
  std::string other_pid = fmt(tmux, other, "#{pane_pid}");
  RunResult r = update({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated KelpYard to 0.3.0.\nRestarted the KelpYard sidecar in this tmux window.\n");
  EXPECT_TRUE(wait_for_history(tmux, own, "kelpyard 0.3.0 running pane")) << tmux.capture(own);
  EXPECT_EQ(fmt(tmux, other, "#{pane_pid}"), other_pid);

  // Without a record, two sidecars are one too many: neither is touched.
  tmux.tmux({"set-window-option", "-u", "-t", agent, "@kelpyard-pane-id"});
  tmux.tmux({"kill-pane", "-t", own});
  install_copy(exe);
  std::string second = split_sidecar(tmux, agent);
  ASSERT_TRUE(running_kelpyard(second));
  std::string second_pid = fmt(tmux, second, "#{pane_pid}");
  r = update({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"companion_restarted\":false"), std::string::npos) << r.out;
  EXPECT_EQ(fmt(tmux, other, "#{pane_pid}"), other_pid);
  EXPECT_EQ(fmt(tmux, second, "#{pane_pid}"), second_pid);
}

TEST_F(UpdateInTmux, TheSidecarOffersTheUpdateAndUInstallsIt) {
  server->publish("0.3.0", good_archive("0.3.0"), key);
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  std::string agent = fmt(tmux, "main", "#{pane_id}");
  std::string sidecar = split_sidecar(tmux, agent);
  // No hook event yet: the agent counts as idle and the pane keeps one row,
  // where the background check's notice shows.
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "Update available · KelpYard 0.3.0 | [Update now] | U"))
      << tmux.capture(sidecar);
  EXPECT_EQ(fmt(tmux, sidecar, "#{pane_height}"), "1");
  // The check refreshed the cache for the next sidecar.
  EXPECT_TRUE(wait_until([&] { return fs::exists(sb.data_dir / "update-check.json"); }));

  tmux.send_keys(sidecar, {"u"});
  EXPECT_TRUE(wait_for_history(tmux, sidecar, "kelpyard 0.3.0 running pane --wait-aware")) << tmux.capture(sidecar);
  EXPECT_EQ(read_file(exe), release_script("0.3.0"));
  EXPECT_FALSE(fs::exists(sb.data_dir / "update-check.json"));
}

TEST_F(UpdateInTmux, TheCachedNoticeShowsWithTheCheckSwitchedOff) {
  // Nothing is published: only the cache can name the release.
  sb.env["KELPYARD_UPDATE_CHECK"] = " Off ";
  std::ofstream(sb.data_dir / "update-check.json")
      << "{\"checked_at_unix\":" << std::time(nullptr) << ",\"latest_version\":\"v9.0.0\"}\n";
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  std::string agent = fmt(tmux, "main", "#{pane_id}");
  std::string sidecar = split_sidecar(tmux, agent);
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "Update available · KelpYard 9.0.0")) << tmux.capture(sidecar);
  // The action runs its own check, which fails here; the offer stays for a retry.
  tmux.send_keys(sidecar, {"U"});
  EXPECT_TRUE(tmux.wait_for_text(sidecar, "Update failed · KelpYard 9.0.0 | [Retry update] | U"))
      << tmux.capture(sidecar);
  EXPECT_EQ(read_file(exe), original);
}

// Quitting the sidecar while its background check waits on the release
// server ends it at once, and cleanly: the check's thread is left to the
// process's end, and the TLS library's state that thread holds is not freed
// under it by an exit handler (which a sanitizer build reports as a race, a
// leak or a double free, and which could crash the quit).
TEST_F(UpdateInTmux, QuittingWhileTheCheckIsHeldEndsTheSidecarCleanly) {
  std::atomic<bool> release{false};
  std::atomic<int> asked{0};
  FakeServer held;
  held.server().Get("/latest/VERSION", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("0.3.0\n", "text/plain");
  });
  held.start();
  ReleaseOnExit release_at_end{release};
  sb.env["KELPYARD_TEST_RELEASE_BASE_URL"] = held.base_url() + "/";
  PrivateTmux tmux(sb, "", "main", "'" + exe.string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120",
                   120, 24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] { return asked.load() >= 1; })) << tmux.capture("main");
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
  EXPECT_FALSE(fs::exists(sb.data_dir / "update-check.json"));
}

// The shipped build names no release server (a placeholder address): its
// sidecar never checks, so the HTTP library and its TLS stack stay unloaded.
TEST(UpdateWithoutAServer, TheSidecarNeverLoadsTheHttpLibrary) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", "exec '" + kelpyard_bin().string() + "' pane --activity quiz", 100, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");  // a whole drill, with its result recorded
  ASSERT_TRUE(wait_until([&] { return fs::exists(sb.data_dir / "stats.jsonl"); })) << tmux.capture("main");
  const std::string pid = trimmed(tmux.tmux({"display-message", "-p", "-t", "main", "#{pane_pid}"}).out);
  ASSERT_FALSE(pid.empty());
  const std::string maps = read_file(fs::path("/proc") / pid / "maps");
  ASSERT_NE(maps.find("kelpyard"), std::string::npos);
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_FALSE(fs::exists(sb.data_dir / "update-check.json"));
}

}  // namespace
}  // namespace kelpyard::testing
