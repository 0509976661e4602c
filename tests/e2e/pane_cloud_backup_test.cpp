// Cloud backup from a signed-in sidecar, in a private tmux server against a
// fake backend: a finished quiz is backed up either by S (the opt-in, written
// to the configuration) or at once when backup is already on; the backend
// receives the activity row with the account's token and no quiz text.
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "account/session.h"
#include "account/sync_queue.h"
#include "base/files.h"
#include "base/process.h"
#include "base/json.h"
#include "support/account_fixture.h"
#include "support/cli_harness.h"
#include "support/fake_backend.h"
#include "support/fake_server.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kActivityPath = "/rest/v1/kelpyard_activity_results";
// The system calls on the queue file by which a result's row is appended.
constexpr const char* kQueueAppendCalls[] = {"newfstatat", "openat", "write", "close"};

TEST(PaneCloudBackup, FinishedQuizIsBackedUp) {
  struct Case {
    const char* name;
    bool backup_on;  // KELPYARD_SUPABASE_MODE=sync; otherwise S opts in
  };
  for (const Case& k : std::vector<Case>{{"S opts in", false}, {"backup already on", true}}) {
    SCOPED_TRACE(k.name);
    FakeBackend backend;
    backend.reply("POST", kActivityPath, {201, ""});
    backend.reply("POST", "/rest/v1/kelpyard_telemetry_events", {201, ""});

    Sandbox sb;
    sb.env["KELPYARD_SUPABASE_URL"] = backend.url();
    sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
    if (k.backup_on) sb.env["KELPYARD_SUPABASE_MODE"] = "sync";
    ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-session.json",
                                            auth::session_document(AccountSandbox::session_for(backend.url()))));
    ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-profile.json",
                                            auth::profile_document(AccountSandbox::profile_for(backend.url()))));

    PrivateTmux tmux(sb, "", "main",
                     "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120",
                     120, 24);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
    tmux.send_text("main", "a");
    if (!k.backup_on) {
      ASSERT_TRUE(tmux.wait_for_text("main", "S cloud backup")) << tmux.capture("main");
      tmux.send_text("main", "s");
    }
    // The result screen shows the backup as on; the upload is seen at the backend.
    ASSERT_TRUE(tmux.wait_for_text("main", "Cloud backup on")) << tmux.capture("main");
    ASSERT_TRUE(wait_until([&] { return !backend.requests_to(kActivityPath).empty(); })) << tmux.capture("main");
    ASSERT_TRUE(wait_until([&] { return !fs::exists(sb.data_dir / "supabase-queue.jsonl"); }));

    auto sent = backend.requests_to(kActivityPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "on_conflict=result_id");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer access-token-1");
    EXPECT_EQ(sent[0].header("apikey"), kTestPublishableKey);
    auto row = json::parse(sent[0].body);
    ASSERT_TRUE(row && row->is_object()) << sent[0].body;
    EXPECT_EQ((*row)["activity"], "quiz");
    EXPECT_EQ((*row)["user_id"], "user-1");
    EXPECT_EQ(row->size(), 35u);
    const auto& columns = supabase::kind_columns(supabase::QueueKind::activity);
    for (const auto& [key, value] : row->items())
      EXPECT_NE(std::find(columns.begin(), columns.end(), key), columns.end()) << key;
    // The stored result carries the question; the row never does.
    const std::string stats = read_file(sb.data_dir / "stats.jsonl");
    auto stored = json::parse(stats.substr(0, stats.find('\n')));
    ASSERT_TRUE(stored);
    EXPECT_EQ(sent[0].body.find((*stored)["prompt_text"].get<std::string>()), std::string::npos);
    if (!k.backup_on) {
      EXPECT_NE(read_file(sb.data_dir / "config.toml").find("supabase_mode = \"sync\""), std::string::npos);
    }

    tmux.send_keys("main", {"C-c"});
    ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
  }
}

// Results finished while an earlier one's upload hangs on the network reach
// the durable queue at once: quitting the sidecar then loses none of them.
// A user signed in to the backend at `url`, with backup on.
void sign_in_with_backup(Sandbox& sb, const std::string& url) {
  sb.env["KELPYARD_SUPABASE_URL"] = url;
  sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
  sb.env["KELPYARD_SUPABASE_MODE"] = "sync";
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-session.json",
                                          auth::session_document(AccountSandbox::session_for(url))));
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-profile.json",
                                          auth::profile_document(AccountSandbox::profile_for(url))));
}

// Signed in to the backend on `port` with backup on and telemetry kept
// locally (so telemetry rows travel too), a private server whose quiz sidecar
// leaves its pane up, at its first question.
void start_signed_in_quiz(Sandbox& sb, int port, std::optional<PrivateTmux>& tmux) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_backup(sb, "http://localhost:" + std::to_string(port)));
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "config.toml", "telemetry_mode = \"local\"\n"));
  tmux.emplace(sb, "", "main", "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120", 120, 24);
  ASSERT_TRUE(tmux->started()) << tmux->start_error();
  ASSERT_TRUE(tmux->wait_for_text("main", "A-D answer")) << tmux->capture("main");
}

// Starts a backend that holds each activity row, counted in `held`, until
// `release`, then answers `status`; every other request is taken.
void hold_activity_rows(FakeServer& backend, std::atomic<bool>& release, std::atomic<int>& held, int status) {
  backend.server().Post(kActivityPath, [&release, &held, status](const httplib::Request&, httplib::Response& res) {
    ++held;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.status = status;
  });
  backend.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  backend.start();
}

// A quiz sidecar in a private server, its process id known, whose first
// question is answered, so a result's row goes to the backend; its pane stays
// once it ends. 0 when it did not come up.
pid_t answer_in_quiz_sidecar(const Sandbox& sb, std::optional<PrivateTmux>& tmux) {
  const fs::path pid_file = sb.root / "pane.pid";
  tmux.emplace(sb, "", "main",
               "sh -c \"echo \\$$ > '" + pid_file.string() + "'; exec '" + kelpyard_bin().string() +
                   "' pane --activity quiz\"; exec sleep 120",
               120, 24);
  if (!tmux->started() || !tmux->wait_for_text("main", "A-D answer")) {
    ADD_FAILURE() << tmux->start_error() << tmux->capture("main");
    return 0;
  }
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  tmux->send_text("main", "a");
  return pid;
}

TEST(PaneCloudBackup, ResultsFinishedDuringASlowUploadSurviveAQuit) {
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  FakeServer backend;
  // A backend that does not answer in time: the upload stays in flight.
  hold_activity_rows(backend, release, held, 503);
  ReleaseOnExit release_at_end{release};
  const std::string url = "http://localhost:" + std::to_string(backend.port());

  Sandbox sb;
  ASSERT_NO_FATAL_FAILURE(sign_in_with_backup(sb, url));
  PrivateTmux tmux(sb, "", "main",
                   "'" + kelpyard_bin().string() + "' pane --activity quiz 2>&1; echo \"exit=$?\"; exec sleep 120", 120,
                   24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  const fs::path stats = sb.data_dir / "stats.jsonl";
  auto results = [&] {
    if (!fs::exists(stats)) return size_t{0};
    const std::string text = read_file(stats);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
    tmux.send_text("main", "a");
    ASSERT_TRUE(wait_until([&] { return results() == n; })) << tmux.capture("main");
    ASSERT_TRUE(wait_until([&] { return held.load() >= 1; }));  // the first upload hangs from here on
    // Rows without an id are told apart by their content, and a retried
    // question answered alike differs only in its second: the next result
    // starts in a later one.
    const std::time_t saved_by = std::time(nullptr);
    ASSERT_TRUE(wait_until([&] { return std::time(nullptr) > saved_by; }));
    if (n < 3) tmux.send_text("main", "r");
  }
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=")) << tmux.capture("main");

  // Each saved result waits in the queue as its own row.
  auto queued = supabase::read_queue(sb.data_dir / "supabase-queue.jsonl");
  ASSERT_TRUE(queued);
  std::multiset<std::int64_t> queued_times, saved_times;
  size_t activity_rows = 0;
  for (const auto& r : *queued) {
    if (r.kind != supabase::QueueKind::activity) continue;  // telemetry waits behind them
    ++activity_rows;
    EXPECT_EQ(r.row.at("activity"), "quiz");
    queued_times.insert(r.row.at("ts_unix").get<std::int64_t>());
  }
  const std::string text = read_file(stats);
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    auto record = json::parse(std::string_view(text).substr(start, nl - start));
    ASSERT_TRUE(record);
    saved_times.insert((*record)["ts_unix"].get<std::int64_t>());
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  EXPECT_EQ(activity_rows, 3u);
  EXPECT_EQ(queued_times, saved_times);
}

// A sidecar killed in the middle of sending the queue, once the backend
// stored its second row: the next start sends what is left, and the backend
// holds each row once. Rows the backend took may still wait in the file (they
// leave it a batch at a time), but every row goes out with its id, also one
// queued before rows had one, and the backend keeps the first copy of an id.
TEST(PaneCloudBackup, ASidecarKilledMidFlushStoresEachRowOnce) {
  TableBackend tables;
  Sandbox sb;
  ASSERT_NO_FATAL_FAILURE(sign_in_with_backup(sb, tables.url()));
  // Three earlier typing results wait, queued with a null id.
  const fs::path queue = sb.data_dir / "supabase-queue.jsonl";
  std::vector<supabase::QueuedSupabaseRow> waiting;
  for (std::int64_t ts : {1001, 1002, 1003}) {
    supabase::QueuedSupabaseRow r;
    r.row = json::Value{{"activity", "typing"}, {"result_id", nullptr}, {"ts_unix", ts}};
    r.dedupe_key = *supabase::dedupe_key(supabase::QueueKind::activity, r.row);
    waiting.push_back(std::move(r));
  }
  ASSERT_TRUE(supabase::write_queue(queue, waiting));

  // The sidecar's pid, from the file its shell writes before it becomes the
  // sidecar: known before any row can be sent (the start sends the waiting
  // rows at once), and never 0, which would signal this test's own group.
  const fs::path pid_file = sb.root / "pane.pid";
  auto sidecar = [&]() -> pid_t {
    std::error_code ec;
    if (!fs::exists(pid_file, ec)) return 0;
    const std::string text = read_file(pid_file);
    return text.empty() || text.back() != '\n' ? 0 : static_cast<pid_t>(std::stol(text));
  };
  std::atomic<bool> killed{false};
  tables.after_store = [&](const std::string& table, int n) {
    if (table != "kelpyard_activity_results" || n != 2) return;
    const pid_t pid = sidecar();
    if (pid <= 0 || killed.exchange(true)) return;
    ::kill(pid, SIGKILL);
    while (::kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::optional<PrivateTmux> tmux;
  tmux.emplace(sb, "", "main",
               "sh -c \"echo \\$$ > '" + pid_file.string() + "'; exec '" + kelpyard_bin().string() +
                   "' pane --activity quiz\"; exec sleep 120",
               120, 24);
  ASSERT_TRUE(tmux->started()) << tmux->start_error();
  // The start's own send of the waiting rows may meet the kill before the
  // quiz is answered; otherwise the answer's send does.
  ASSERT_TRUE(wait_until([&] { return killed.load() || tmux->capture("main").find("A-D answer") != std::string::npos; }))
      << tmux->capture("main");
  if (!killed.load()) tmux->send_text("main", "a");
  ASSERT_TRUE(wait_until([&] {
    const pid_t pid = sidecar();
    return killed.load() && pid > 0 && ::kill(pid, 0) != 0;
  })) << tmux->capture("main");

  // The next start sends what waits.
  const std::string again = "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120";
  ASSERT_TRUE(tmux->tmux({"respawn-pane", "-k", "-t", "main", again}).status == 0);
  ASSERT_TRUE(tmux->wait_for_text("main", "A-D answer")) << tmux->capture("main");
  tmux->send_text("main", "a");
  auto typing_times = [&] {
    std::multiset<std::int64_t> out;
    for (const auto& row : tables.rows("kelpyard_activity_results"))
      if (row.at("activity") == "typing") out.insert(row.at("ts_unix").get<std::int64_t>());
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return typing_times().size() >= 3 && !fs::exists(queue); })) << tmux->capture("main");
  EXPECT_EQ(typing_times(), (std::multiset<std::int64_t>{1001, 1002, 1003}));
  std::set<std::string> ids;
  for (const auto& row : tables.rows("kelpyard_activity_results")) {
    ASSERT_TRUE(row.at("result_id").is_string()) << json::dump_compact(row);
    EXPECT_TRUE(ids.insert(row.at("result_id").get<std::string>()).second) << json::dump_compact(row);
  }
}

// A sidecar killed right after it saved a result, at each step of putting
// the result's row into the queue (strace kills it at the named system call
// on the queue file): the result is in stats.jsonl, and the next start finds
// it after the backup's mark, queues it and sends it; the backend stores it
// once. Telemetry is off, so nothing else touches the queue.
TEST(PaneCloudBackup, AResultSavedJustBeforeAKillIsBackedUpByTheNextStart) {
  if (!process::command_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* call : kQueueAppendCalls) {
    SCOPED_TRACE(call);
    TableBackend tables;
    Sandbox sb;
    ASSERT_NO_FATAL_FAILURE(sign_in_with_backup(sb, tables.url()));
    ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "config.toml", "telemetry_mode = \"off\"\n"));
    const fs::path queue = sb.data_dir / "supabase-queue.jsonl";
    const std::string sidecar = "'" + kelpyard_bin().string() + "' pane --activity quiz";
    PrivateTmux tmux(sb, "", "main",
                     "strace -f -o /dev/null -P '" + queue.string() + "' -e trace=" + call + " -e inject=" + call +
                         ":signal=KILL:when=1 " + sidecar + "; r=$?; stty sane; printf '\\nended=%s\\n' $r; exec sleep 120",
                     120, 24);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
    // The backup's mark is set at the start, before any result.
    ASSERT_TRUE(wait_until([&] { return fs::exists(sb.data_dir / "supabase-queue.mark"); }));
    tmux.send_text("main", "a");
    ASSERT_TRUE(tmux.wait_for_text("main", "ended=")) << tmux.capture("main");
    const std::string saved = read_file(sb.data_dir / "stats.jsonl");
    ASSERT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1) << saved;
    const std::int64_t saved_at = (*json::parse(saved))["ts_unix"].get<std::int64_t>();

    ASSERT_TRUE(tmux.tmux({"respawn-pane", "-k", "-t", "main", sidecar + "; exec sleep 120"}).status == 0);
    auto quiz_rows = [&] {
      std::vector<std::int64_t> out;
      for (const auto& row : tables.rows("kelpyard_activity_results"))
        if (row.at("activity") == "quiz") out.push_back(row.at("ts_unix").get<std::int64_t>());
      return out;
    };
    ASSERT_TRUE(wait_until([&] { return !quiz_rows().empty() && !fs::exists(queue); })) << tmux.capture("main");
    EXPECT_EQ(quiz_rows(), std::vector<std::int64_t>{saved_at});
  }
}

// A sidecar told to end by a signal (its pane or window closed, a kill)
// while a result's row is on the network: as on q, it waits for the
// backend's answer and takes the row out of the queue before it dies, so the
// next start does not store it a second time.
TEST(PaneCloudBackup, ARowOnTheNetworkIsSeenThroughBeforeASignalEndsTheSidecar) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    FakeServer backend;
    hold_activity_rows(backend, release, held, 201);
    ReleaseOnExit release_at_end{release};

    Sandbox sb;
    ASSERT_NO_FATAL_FAILURE(sign_in_with_backup(sb, "http://localhost:" + std::to_string(backend.port())));
    std::optional<PrivateTmux> tmux;
    const pid_t pid = answer_in_quiz_sidecar(sb, tmux);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return held.load() >= 1; })) << tmux->capture("main");
    ASSERT_EQ(::kill(pid, sig), 0);
    release = true;
    ASSERT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }));

    size_t quiz_rows = 0;
    if (auto rows = supabase::read_queue(sb.data_dir / "supabase-queue.jsonl"))
      for (const auto& r : *rows) quiz_rows += r.kind == supabase::QueueKind::activity && r.row.at("activity") == "quiz";
    EXPECT_EQ(quiz_rows, 0u);
    EXPECT_EQ(held.load(), 1);
  }
}

// A sidecar killed while a result's upload is in flight: the result is
// recorded whole and waits in the queue, and the next sidecar start sends it.
TEST(PaneCloudBackup, AResultInFlightWhenTheSidecarIsKilledIsSentByTheNextStart) {
  std::atomic<bool> release{false};
  std::atomic<bool> answering{false};
  std::atomic<int> held{0};
  std::atomic<int> taken{0};
  FakeServer backend;
  backend.server().Post(kActivityPath, [&](const httplib::Request& req, httplib::Response& res) {
    if (!answering.load()) {
      ++held;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.status = 503;
      return;
    }
    if (req.body.find("\"quiz\"") != std::string::npos) ++taken;
    res.status = 201;
  });
  backend.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  backend.start();
  ReleaseOnExit release_at_end{release};

  Sandbox sb;
  ASSERT_NO_FATAL_FAILURE(sign_in_with_backup(sb, "http://localhost:" + std::to_string(backend.port())));
  const fs::path pid_file = sb.root / "pane.pid";
  const std::string sidecar = "'" + kelpyard_bin().string() + "' pane --activity quiz";
  PrivateTmux tmux(sb, "", "main",
                   "sh -c \"echo \\$$ > '" + pid_file.string() + "'; exec " + sidecar + "\"; exec sleep 120", 120, 24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  const fs::path stats = sb.data_dir / "stats.jsonl";
  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return held.load() >= 1; })) << tmux.capture("main");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }));

  // One whole result, and its row waiting.
  const std::string recorded = read_file(stats);
  ASSERT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1) << recorded;
  ASSERT_TRUE(json::parse(recorded).has_value()) << recorded;
  const fs::path queue = sb.data_dir / "supabase-queue.jsonl";
  auto quiz_rows = [&] {
    size_t n = 0;
    if (auto rows = supabase::read_queue(queue))
      for (const auto& r : *rows) n += r.kind == supabase::QueueKind::activity && r.row.at("activity") == "quiz";
    return n;
  };
  EXPECT_EQ(quiz_rows(), 1u);

  answering = true;
  release = true;
  ASSERT_TRUE(tmux.tmux({"respawn-pane", "-k", "-t", "main", sidecar + "; exec sleep 120"}).status == 0);
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] { return taken.load() >= 1 && quiz_rows() == 0; })) << tmux.capture("main");
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(read_file(stats), recorded);
}

// A result finished while an earlier one's upload waits is written ahead to
// the queue; a drain that runs before its own sync (a telemetry event's)
// sends it and takes it out. Its sync must then not queue it again: the
// backend would store a second copy of a row without an id.
TEST(PaneCloudBackup, AResultSentBeforeItsOwnSyncIsNotSentAgain) {
  std::atomic<bool> release{false};
  std::mutex mu;
  std::vector<std::string> bodies;
  FakeServer backend;
  backend.server().Post(kActivityPath, [&](const httplib::Request& req, httplib::Response& res) {
    bool first = false;
    {
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
      first = bodies.size() == 1;
    }
    if (first)
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.status = 201;
  });
  backend.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  backend.start();
  ReleaseOnExit release_at_end{release};
  auto sent = [&] {
    std::lock_guard lock(mu);
    return bodies;
  };

  Sandbox sb;
  std::optional<PrivateTmux> pane;
  ASSERT_NO_FATAL_FAILURE(start_signed_in_quiz(sb, backend.port(), pane));
  PrivateTmux& tmux = *pane;
  const fs::path queue = sb.data_dir / "supabase-queue.jsonl";
  auto queued_results = [&] {
    auto rows = supabase::read_queue(queue);
    size_t n = 0;
    if (rows)
      for (const auto& r : *rows) n += r.kind == supabase::QueueKind::activity;
    return n;
  };

  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return sent().size() == 1; })) << tmux.capture("main");  // held from here on
  // The second result differs from the first at least in its second.
  const std::time_t first_by = std::time(nullptr);
  ASSERT_TRUE(wait_until([&] { return std::time(nullptr) > first_by; }));
  tmux.send_text("main", "r");
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return queued_results() == 2; })) << tmux.capture("main");
  release = true;
  // Both syncs answered: nothing waits any more.
  ASSERT_TRUE(tmux.wait_for_text("main", "Cloud backup on")) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(queue); }));

  const auto rows = sent();
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size());
}

// A backup the backend refuses stays pending, and the result card says why.
TEST(PaneCloudBackup, FailedBackupShowsItsReason) {
  FakeBackend backend;
  backend.reply("POST", kActivityPath, {500, "quota exceeded"});
  backend.reply("POST", "/rest/v1/kelpyard_telemetry_events", {201, ""});
  Sandbox sb;
  sb.env["KELPYARD_SUPABASE_URL"] = backend.url();
  sb.env["KELPYARD_SUPABASE_PUBLISHABLE_KEY"] = kTestPublishableKey;
  sb.env["KELPYARD_SUPABASE_MODE"] = "sync";
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-session.json",
                                          auth::session_document(AccountSandbox::session_for(backend.url()))));
  ASSERT_TRUE(files::write_private_atomic(sb.data_dir / "supabase-profile.json",
                                          auth::profile_document(AccountSandbox::profile_for(backend.url()))));
  PrivateTmux tmux(sb, "", "main", "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120", 200, 18);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");
  ASSERT_TRUE(tmux.wait_for_text("main", "Saved locally · cloud backup failed: ")) << tmux.capture("main");
  const std::string screen = tmux.capture("main");
  std::istringstream rows(screen);
  std::string row;
  while (std::getline(rows, row) && row.find("cloud backup failed: ") == std::string::npos) {
  }
  EXPECT_NE(row.find("HTTP 500"), std::string::npos) << row;
  EXPECT_FALSE(backend.requests_to(kActivityPath).empty());
}

// The backend took the row (its status line said so) but the connection
// broke inside the reply: the backup counts as done and the result reaches
// the backend once, not once per later sync.
TEST(PaneCloudBackup, AnAcceptedUploadWhoseReplyBreaksOffIsSentOnce) {
  std::atomic<int> posts{0};
  FakeServer backend;
  backend.server().Post(kActivityPath, [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.status = 201;
    // 100 bytes promised, 5 sent, then the connection closes.
    res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      return offset == 0 && sink.write("{\"par", 5);
    });
  });
  backend.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  backend.start();

  Sandbox sb;
  std::optional<PrivateTmux> pane;
  ASSERT_NO_FATAL_FAILURE(start_signed_in_quiz(sb, backend.port(), pane));
  PrivateTmux& tmux = *pane;
  tmux.send_text("main", "a");
  ASSERT_TRUE(tmux.wait_for_text("main", "Cloud backup on")) << tmux.capture("main");
  const fs::path queue = sb.data_dir / "supabase-queue.jsonl";
  ASSERT_TRUE(wait_until([&] { return !fs::exists(queue); })) << read_file(queue);
  // Later syncs (the next result's) find nothing of the first one to send.
  tmux.send_text("main", "r");
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return posts.load() >= 2; })) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(queue); })) << read_file(queue);
  EXPECT_EQ(posts.load(), 2);
}

}  // namespace
}  // namespace kelpyard::testing
