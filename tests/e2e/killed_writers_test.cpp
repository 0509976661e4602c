// Writers killed at every system call they make: each real command is run
// under strace, which sends it SIGKILL on the Nth call of one system call, for
// every N the run reaches. Whatever the kill left, the files stay whole and one
// clean run afterwards leaves no temporary file or staging copy anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// The calls a writer's leftovers can depend on: making and opening, writing
// and syncing, putting in place, locking, listing and removing.
const std::vector<std::string> kSyscalls = {"mkdir", "openat", "write", "fsync", "rename", "link",
                                            "unlink", "rmdir", "flock", "close", "getdents64", "fchmodat"};

bool strace_usable(const Sandbox& sb) {
  return run_in_sandbox(sb, {"strace", "-f", "-qq", "-o", "/dev/null", "true"}).status == 0;
}

// Names a killed writer could leave: temporary files beside their targets,
// staging copies, and anything at all in the temporary-files directory.
std::vector<fs::path> leftovers(const Sandbox& sb, const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const fs::path& root : {sb.home, sb.data_dir, sb.claude_dir, sb.codex_home, tmp}) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (root == tmp || name.starts_with(".tmp") || name.ends_with(".tmp") || name.starts_with(".staging") ||
          name.starts_with("kelpyard-poker-") || name.find(".tmp-") != std::string::npos)
        found.push_back(it->path());
    }
  }
  return found;
}

struct Writer {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_text;
  // Checks the files are whole; called after every kill and at the end.
  std::function<void(const Sandbox&, const std::string& where)> whole;
};

const std::string kBatch =
    R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"Writes go through the queue",)"
    R"("common_confusion":"Writes hit the disk","why_it_matters":"Consistency","evidence":[{"path":"lib.ts"}]}]})";
const std::string kTable =
    R"({"name":"Friday Night 1/2","game":"texas_holdem","stakes":"1/2 live","max_players":6,)"
    R"("effective_stack_bb":100,"default_open_size_bb":3,"players":[{"name":"Bob"},{"name":"Alice"}]})";

// A temporary folder of the sandbox's own, so temporary files left by a
// killed run are found where the leftover check looks.
fs::path use_private_tmpdir(Sandbox& sb) {
  const fs::path tmp = sb.root / "tmp";
  fs::create_directories(tmp);
  sb.env["TMPDIR"] = tmp.string();
  return tmp;
}

void json_file_whole_if_present(const fs::path& file, const std::string& where) {
  if (!fs::exists(file)) return;
  EXPECT_TRUE(json::parse(read_file(file)).has_value()) << file << " is damaged " << where;
}

std::vector<Writer> writers() {
  return {
      {"poker import", {"poker", "import", "friday.json", "--force"}, "",
       [](const Sandbox& sb, const std::string& where) {
         json_file_whole_if_present(sb.data_dir / "poker/tables/friday_night_1_2.json", where);
         const auto v = run_kelpyard(sb, {"poker", "validate"});
         EXPECT_EQ(v.status, 0) << where << v.out << v.err;
       }},
      {"teachback submit", {"teachback", "submit"}, kBatch,
       [](const Sandbox& sb, const std::string& where) {
         json_file_whole_if_present(sb.data_dir / "codebases/registry.json", where);
         const auto st = run_kelpyard(sb, {"teachback", "status"});
         EXPECT_EQ(st.status, 0) << where << st.err;
       }},
      {"hooks into the agent's settings", {"init", "claude", "--allow-dev-path"}, "",
       [](const Sandbox& sb, const std::string& where) {
         json_file_whole_if_present(sb.claude_dir / "settings.json", where);
       }},
      {"config set", {"config", "set", "layout", "large"}, "",
       [](const Sandbox& sb, const std::string& where) {
         const auto show = run_kelpyard(sb, {"config", "show"});
         EXPECT_EQ(show.status, 0) << where << show.err;
       }},
  };
}

TEST(KilledWriters, NoLeftoversAfterTheNextCleanRun) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    Sandbox sb;
    const fs::path tmp = use_private_tmpdir(sb);
    if (!strace_usable(sb)) GTEST_SKIP() << "strace is missing or may not trace here";
    write_file(sb.home / "friday.json", kTable);
    write_file(sb.home / "lib.ts", "export function push() {}\n");
    const std::optional<std::string> in = w.stdin_text.empty() ? std::nullopt : std::optional(w.stdin_text);
    // One clean run first, so later kills land on replacements too.
    ASSERT_EQ(run_kelpyard(sb, w.args, in).status, 0);

    int kills = 0;
    int kills_leaving_something = 0;  // kills after which more was left than before
    size_t left = 0;
    for (const std::string& call : kSyscalls) {
      for (int n = 1;; ++n) {
        std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                         "inject=" + call + ":signal=KILL:when=" + std::to_string(n),
                                         kelpyard_bin().string()};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        const auto r = run_in_sandbox(sb, argv, in);
        if (r.status != -1) {
          ASSERT_EQ(r.status, 0) << call << " #" << n << r.err;
          break;
        }
        ++kills;
        const std::string where = "after a kill at " + call + " #" + std::to_string(n);
        const size_t now_left = leftovers(sb, tmp).size();
        if (now_left > left) ++kills_leaving_something;
        left = now_left;
        w.whole(sb, where);
      }
    }
    EXPECT_GT(kills, 0);
    const auto clean = run_kelpyard(sb, w.args, in);
    ASSERT_EQ(clean.status, 0) << clean.err;
    w.whole(sb, "after the clean run");
    EXPECT_THAT(leftovers(sb, tmp), ::testing::IsEmpty())
        << kills << " kill points, " << kills_leaving_something << " left something until the clean run";
    std::printf("%s: %d kill points, %d left something until the clean run\n", w.name.c_str(), kills,
                kills_leaving_something);
  }
}

// Writers that make a file once under a name they never replace (a migrated
// profile, a stats backup), each killed at
// every step of its first run on fresh files: the next run leaves no
// temporary file anywhere, and what the kill left is whole or absent.
struct OneShot {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> next;  // the next run, which must succeed...
  bool may_refuse;                // ...or refuse (status 1) a file already whole in place
  // Checks the files are whole, after the kill and after the next run.
  std::function<void(const Sandbox&, const std::string& where, bool after_next)> whole;
};

const std::string kStatsLines = [] {
  std::string out;
  for (int i = 0; i < 5; ++i)
    out += R"({"ts_unix":170000000)" + std::to_string(i) + R"(,"activity":"quiz","prompt_id":"q)" + std::to_string(i) +
           R"(","prompt_text":"q","answer_text":"a","duration_ms":4000,"errors":0,"attempts":1,"score":1,)"
           R"("completed":true,"success":true})" "\n";
  return out;
}();

std::vector<OneShot> one_shot_writers() {
  return {
      {"migrated profile",
       {"poker", "migrate", "friday.json", "--out", "out"},
       {"poker", "migrate", "friday.json", "--out", "out"},
       true,
       [](const Sandbox& sb, const std::string& where, bool) {
         json_file_whole_if_present(sb.home / "out/friday_night_1_2.json", where);
       }},
      {"stats backup", {"stats", "reset", "--backup"}, {"stats", "reset", "--backup"}, false,
       [](const Sandbox& sb, const std::string& where, bool after_next) {
         // Every record stays in the results file or a whole backup; a backup
         // holds all of them, or none when the next run found them reset.
         bool kept = fs::exists(sb.data_dir / "stats.jsonl") && read_file(sb.data_dir / "stats.jsonl") == kStatsLines;
         std::error_code ec;
         for (const auto& e : fs::directory_iterator(sb.data_dir / "backups", ec)) {
           const std::string name = e.path().filename().string();
           if (!name.starts_with("stats-")) continue;
           const std::string backup = read_file(e.path());
           if (backup == kStatsLines) kept = true;
           else EXPECT_TRUE(after_next && backup.empty()) << name << " holds \"" << backup << "\" " << where;
         }
         EXPECT_TRUE(kept) << where;
       }},
  };
}

TEST(KilledWriters, OneShotWritersLeaveNothingBehindAfterTheNextRun) {
  for (const OneShot& w : one_shot_writers()) {
    SCOPED_TRACE(w.name);
    for (const std::string call : {"write", "fsync", "link", "renameat2", "unlink"}) {
      for (int n = 1;; ++n) {
        const std::string where = "after a kill at " + call + " #" + std::to_string(n);
        SCOPED_TRACE(where);
        Sandbox sb;
        const fs::path tmp = use_private_tmpdir(sb);
        if (!strace_usable(sb)) GTEST_SKIP() << "strace is missing or may not trace here";
        write_file(sb.home / "friday.json", kTable);
        write_file(sb.data_dir / "stats.jsonl", kStatsLines);
        std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                         "inject=" + call + ":signal=KILL:when=" + std::to_string(n),
                                         kelpyard_bin().string()};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        const auto r = run_in_sandbox(sb, argv);
        if (r.status != -1) {
          ASSERT_EQ(r.status, 0) << r.err;
          break;
        }
        w.whole(sb, where, false);
        const auto next = run_kelpyard(sb, w.next);
        ASSERT_TRUE(next.status == 0 || (w.may_refuse && next.status == 1)) << next.status << next.out << next.err;
        w.whole(sb, where + ", then the next run", true);
        EXPECT_THAT(leftovers(sb, tmp), ::testing::IsEmpty());
        for (const auto& e : fs::recursive_directory_iterator(sb.data_dir))
          if (e.is_regular_file() && e.path().extension() == ".json")
            json_file_whole_if_present(e.path(), where);
      }
    }
  }
}

}  // namespace
}  // namespace kelpyard::testing
