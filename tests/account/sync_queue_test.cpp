// The durable sync queue against a fake backend: what each row sends, what
// stays after a refusal, the file's rules (dedupe, cap, reader skips, modes),
// the settings resolution, the broken lock, and two processes enqueueing at
// once through the lock across processes.
#include "account/sync_queue.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/unicode.h"
#include "support/account_fixture.h"
#include "support/fake_backend.h"
#include "support/fake_server.h"
#include "support/wait.h"

namespace kelpyard::supabase {
namespace {

namespace fs = std::filesystem;
using testing::AccountSandbox;
using testing::FakeBackend;
using testing::ScopedEnv;

constexpr const char* kActivityPath = "/rest/v1/kelpyard_activity_results";
constexpr const char* kTelemetryPath = "/rest/v1/kelpyard_telemetry_events";

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

SupabaseSettings settings_for(const std::string& url, std::string key = "service-key-1") {
  SupabaseSettings s;
  s.base_url = url;
  s.api_key = std::move(key);
  s.activity_table = "kelpyard_activity_results";
  s.telemetry_table = "kelpyard_telemetry_events";
  return s;
}

json::Value activity_row(const std::string& id) {
  json::Value row = json::Value::object();
  row["result_id"] = id;
  row["activity"] = "quiz";
  row["score"] = 1;
  return row;
}

QueuedSupabaseRow queued(const std::string& id) {
  json::Value row = activity_row(id);
  return {1, QueueKind::activity, dedupe_key(QueueKind::activity, row).value(), row};
}

class SyncQueueTest : public ::testing::Test {
 protected:
  AccountSandbox sb;
  FakeBackend backend;
  fs::path queue() const { return sb.dir.path / "supabase-queue.jsonl"; }
  std::vector<std::string> queued_ids() const {
    std::vector<std::string> ids;
    auto rows = read_queue(queue());
    EXPECT_TRUE(rows.has_value());
    if (rows)
      for (auto& r : *rows) ids.push_back(r.row.value("result_id", std::string()));
    return ids;
  }
  std::vector<std::string> sent_ids() const {
    std::vector<std::string> ids;
    for (auto& r : backend.requests_to(kActivityPath)) ids.push_back(json::parse(r.body)->value("result_id", ""));
    return ids;
  }
};

TEST_F(SyncQueueTest, RowIsSentExactlyAndTheQueueFileGoes) {
  backend.reply("POST", kActivityPath, {201, ""});
  json::Value row = activity_row("00000000-0000-4000-8000-000000000001");
  row["wpm"] = 52.5;
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, row));
  auto sent = backend.requests_to(kActivityPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query, "on_conflict=result_id");
  EXPECT_EQ(sent[0].body,
            R"({"activity":"quiz","result_id":"00000000-0000-4000-8000-000000000001","score":1,"wpm":52.5})");
  EXPECT_EQ(sent[0].header("user-agent"), "kelpyard");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("apikey"), "service-key-1");
  EXPECT_EQ(sent[0].header("prefer"), "return=minimal,resolution=ignore-duplicates");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_FALSE(fs::exists(queue()));
  EXPECT_EQ(mode_of(sb.dir.path), 0700u);
}

TEST_F(SyncQueueTest, TelemetryRowGoesToItsTableWithItsConflictColumn) {
  backend.reply("POST", kTelemetryPath, {201, ""});
  json::Value row = json::Value::object();
  row["event_id"] = "e-1";
  row["event_name"] = "pane_started";
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::telemetry, row));
  auto sent = backend.requests_to(kTelemetryPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "on_conflict=event_id");
  EXPECT_EQ(sent[0].body, R"({"event_id":"e-1","event_name":"pane_started"})");
}

TEST_F(SyncQueueTest, BearerHeaderCases) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  for (const Case& k : std::vector<Case>{
           {"signed out, plain key", "  sb_key  ", std::nullopt, std::nullopt},
           {"signed out, token-shaped key", " eyJa.b.c ", std::nullopt, "Bearer eyJa.b.c"},
           {"signed out, three dots", "eyJa.b.c.d", std::nullopt, std::nullopt},
           {"signed out, two dots without the prefix", "abc.d.e", std::nullopt, std::nullopt},
           {"signed in", "sb_publishable", std::string("access-1"), "Bearer access-1"},
       }) {
    SCOPED_TRACE(k.name);
    FakeBackend one;
    one.reply("POST", kActivityPath, {201, ""});
    SupabaseSettings s = settings_for(one.url(), k.key);
    s.access_token = k.token;
    ASSERT_TRUE(enqueue_and_drain(s, QueueKind::activity, activity_row(k.name)));
    auto sent = one.requests_to(kActivityPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("apikey"), unicode::trim(k.key));
    EXPECT_EQ(sent[0].header("authorization"), k.authorization);
  }
}

TEST_F(SyncQueueTest, ForbiddenHeaderBytesSendNothingAndKeepTheRow) {
  struct Case {
    std::string key;
    std::optional<std::string> token;
    const char* message;
  };
  for (const Case& k : std::vector<Case>{{"key\x01z", std::nullopt, "Supabase API key contains invalid header bytes"},
                                         {"key", std::string("tok\nen"), "Supabase bearer token contains invalid header bytes"}}) {
    SCOPED_TRACE(k.message);
    SupabaseSettings s = settings_for(backend.url(), k.key);
    s.access_token = k.token;
    auto r = enqueue_and_drain(s, QueueKind::activity, activity_row("row-1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.message);
    EXPECT_EQ(queued_ids(), std::vector<std::string>{"row-1"});
  }
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(SyncQueueTest, ConflictCountsAsAccepted) {
  backend.reply("POST", kActivityPath, {409, R"({"message":"duplicate"})"});
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("a")));
  EXPECT_FALSE(fs::exists(queue()));
}

TEST_F(SyncQueueTest, ServerErrorOnTheFirstRowKeepsEveryRow) {
  ASSERT_TRUE(write_queue(queue(), {queued("a"), queued("b")}));
  backend.reply("POST", kActivityPath, {500, "boom"});
  auto r = enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("c"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Supabase sync failed with HTTP 500 Internal Server Error");
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sent_ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(mode_of(queue()), 0600u);
  EXPECT_EQ(mode_of(sb.dir.path), 0700u);
}

TEST_F(SyncQueueTest, RefusalInTheMiddleStopsTheDrain) {
  ASSERT_TRUE(write_queue(queue(), {queued("a"), queued("b")}));
  backend.reply_sequence("POST", kActivityPath, {{201, ""}, {400, "bad"}, {201, ""}});
  auto r = enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("c"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Supabase sync failed with HTTP 400 Bad Request");
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a", "b"}));  // c never sent
  // The next call sends the waiting rows first, in order.
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("d")));
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a", "b", "b", "c", "d"}));
  EXPECT_FALSE(fs::exists(queue()));
}

TEST_F(SyncQueueTest, UnreachableBackendKeepsTheRow) {
  auto r = enqueue_and_drain(settings_for("http://localhost:1"), QueueKind::activity, activity_row("a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to post Supabase row");
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"a"});
}

TEST_F(SyncQueueTest, OversizedRowIsRefusedAndTheFileStaysByteForByte) {
  ASSERT_TRUE(write_queue(queue(), {queued("a")}));
  const std::string before = testing::read_file(queue());
  json::Value big = activity_row("big");
  big["activity"] = std::string(kQueueMaxLineBytes, 'x');
  auto r = enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sanitized Supabase queue row exceeds the local safety limit");
  EXPECT_EQ(testing::read_file(queue()), before);
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(SyncQueueTest, SameRowIsQueuedOnceAndStillDrains) {
  json::Value row = json::Value::object();  // no result_id: keyed by its digest
  row["activity"] = "typing";
  row["result_id"] = nullptr;
  const std::string key = dedupe_key(QueueKind::activity, row).value();
  EXPECT_EQ(key, "activity:" + crypto::sha256_hex(R"({"activity":"typing","result_id":null})").value());
  backend.reply("POST", kActivityPath, {500, ""});
  ASSERT_FALSE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, row));
  ASSERT_FALSE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, row));
  auto rows = read_queue(queue());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].dedupe_key, key);
  EXPECT_EQ(backend.requests_to(kActivityPath).size(), 2u);  // the second call drained again
  backend.reply("POST", kActivityPath, {201, ""});
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, row));
  EXPECT_FALSE(fs::exists(queue()));
}

TEST_F(SyncQueueTest, DedupeKeys) {
  struct Case {
    const char* name;
    json::Value row;
    QueueKind kind;
    std::string expected;  // empty: the digest form
  };
  json::Value empty_id = json::Value::object();
  empty_id["result_id"] = "";
  json::Value number_id = json::Value::object();
  number_id["result_id"] = 7;
  json::Value event = json::Value::object();
  event["event_id"] = "ev-9";
  for (const Case& k : std::vector<Case>{{"id", activity_row("r-1"), QueueKind::activity, "activity:r-1"},
                                         {"event id", event, QueueKind::telemetry, "telemetry:ev-9"},
                                         {"empty id", empty_id, QueueKind::activity, ""},
                                         {"id not text", number_id, QueueKind::activity, ""},
                                         {"missing id", json::Value::object(), QueueKind::activity, ""}}) {
    SCOPED_TRACE(k.name);
    const std::string expected =
        k.expected.empty() ? "activity:" + crypto::sha256_hex(json::dump_compact(k.row)).value() : k.expected;
    EXPECT_EQ(dedupe_key(k.kind, k.row).value(), expected);
  }
}

TEST_F(SyncQueueTest, TheOldestRowGivesWayAt512) {
  std::vector<QueuedSupabaseRow> rows;
  for (int i = 0; i < 512; ++i) rows.push_back(queued("r" + std::to_string(i)));
  ASSERT_TRUE(write_queue(queue(), rows));
  backend.reply("POST", kActivityPath, {500, ""});
  ASSERT_FALSE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("new")));
  auto ids = queued_ids();
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), "r1");
  EXPECT_EQ(ids.back(), "new");
  // Queueing appended and the refused send rewrote nothing: the oldest row
  // stays in the file, unread, until the file is compacted (below).
  std::string text = testing::read_file(queue());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 513);
}

TEST_F(SyncQueueTest, ReaderSkipsWhatDoesNotReadAsARow) {
  const std::string good = queue_line(queued("good"));
  const std::string lines[] = {
      good,
      "{\"schema_version\":1,\"kind\":\"activity\",\"dedupe_key\":\"activity:long\",\"row\":{\"activity\":\"" +
          std::string(kQueueMaxLineBytes, 'x') + "\"}}",
      R"({"schema_version":2,"kind":"activity","dedupe_key":"activity:v2","row":{}})",
      R"({"schema_version":1,"kind":"activity","dedupe_key":"activity:extra","row":{},"extra":1})",
      R"({"schema_version":1,"kind":"activity","dedupe_key":"activity:foreign","row":{"prompt_text":"secret"}})",
      R"({"schema_version":1,"kind":"activity","dedupe_key":"","row":{}})",
      R"({"schema_version":1,"kind":"other","dedupe_key":"other:1","row":{}})",
      R"({"schema_version":1,"kind":"activity","dedupe_key":"activity:twice","dedupe_key":"x","row":{}})",
      R"({"schema_version":1,"kind":"activity","dedupe_key":"activity:array","row":[]})",
      "not json",
      R"(  {"schema_version":1,"kind":"telemetry","dedupe_key":"telemetry:e","row":{}}  )" "\r",
  };
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  ASSERT_TRUE(files::write_private_atomic(queue(), text));
  auto rows = read_queue(queue());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].dedupe_key, "activity:good");
  EXPECT_EQ((*rows)[1].dedupe_key, "telemetry:e");
  // Gone from the file at the next rewrite.
  backend.reply("POST", kActivityPath, {500, ""});
  ASSERT_FALSE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("next")));
  EXPECT_EQ(testing::read_file(queue()),
            good + "\n" + R"({"schema_version":1,"kind":"telemetry","dedupe_key":"telemetry:e","row":{}})" "\n" +
                queue_line(queued("next")) + "\n");
}

// Rows are appended, so the newest are at the end: the reader looks at the
// last 1024 lines.
TEST_F(SyncQueueTest, ReaderLooksAtTheLast1024LinesAndKeepsTheNewest512) {
  std::string text;
  for (int i = 0; i < 1100; ++i) text += queue_line(queued("r" + std::to_string(i))) + "\n";
  ASSERT_TRUE(files::write_private_atomic(queue(), text));
  auto rows = read_queue(queue());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 512u);
  EXPECT_EQ(rows->front().dedupe_key, "activity:r588");
  EXPECT_EQ(rows->back().dedupe_key, "activity:r1099");
}

// A drain judges each line without building its row, builds only the rows
// it sends and writes the others back as they were read: it must take
// exactly the lines the reader takes, in the same order, each sent as the
// reader reads it. Lines near each rule of the
// reader: order, spacing and escapes that change nothing, every shape and
// syntax fault, repeated keys at any depth, the depth limit, a key repeated
// after a line that is no row.
TEST_F(SyncQueueTest, ADrainTakesExactlyTheLinesTheReaderTakes) {
  auto nested = [](int arrays) { return std::string(arrays, '[') + "0" + std::string(arrays, ']'); };
  auto activity = [](const std::string& id, const std::string& row) {
    return R"({"schema_version":1,"kind":"activity","dedupe_key":"activity:)" + id + R"(","row":)" + row + "}";
  };
  auto telemetry = [](const std::string& id, const std::string& properties) {
    return R"({"schema_version":1,"kind":"telemetry","dedupe_key":"telemetry:)" + id +
           R"(","row":{"event_id":")" + id + R"(","properties":)" + properties + "}}";
  };
  struct Case {
    std::string line;
    bool row;
  };
  const std::vector<Case> cases = {
      {queue_line(queued("plain")), true},
      {telemetry("e-nested", R"({"a":{"b":[1,2,{"c":null}],"d":"x"},"e":true})"), true},
      {R"( { "row" : {"result_id":"moved"} , "dedupe_key" : "activity:moved", "kind":"activity", "schema_version" : 1 } )",
       true},
      {R"({"schema_version":1,"kin\u0064":"activit\u0079","dedupe_key":"activity:escaped","row":{"result\u005fid":"escaped"}})",
       true},
      {activity("numbers", R"({"result_id":"numbers","score":123456789012345678901234567890,"wpm":1.5e3,"errors":-2})"),
       true},
      {telemetry("e-deepest", nested(126)), true},
      {activity("crlf", R"({"result_id":"crlf"})") + "\r", true},
      {telemetry("e-too-deep", nested(127)), false},
      {R"({"schema_version":1.0,"kind":"activity","dedupe_key":"activity:v10","row":{"result_id":"v10"}})", false},
      {R"({"schema_version":-0,"kind":"activity","dedupe_key":"activity:v-0","row":{"result_id":"v-0"}})", false},
      {R"({"schema_version":"1","kind":"activity","dedupe_key":"activity:vs","row":{"result_id":"vs"}})", false},
      {R"({"schema_version":1,"kind":"activity","dedupe_key":"activity:k2","row":{"result_id":"k2"},"kind":"activity"})",
       false},
      {R"({"schema_version":1,"kind":"activit\u0079s","dedupe_key":"activity:kinds","row":{"result_id":"kinds"}})",
       false},
      {R"({"schema_version":1,"kind":"activity","dedupe_key":"","row":{"result_id":"nokey"}})", false},
      {activity("dup-column", R"({"result_id":"dup-column","result_id":"again"})"), false},
      {activity("dup-inner", R"({"result_id":"dup-inner","typing_char_stats":{"correct":1,"correct":2}})"), false},
      {activity("other-kind", R"({"result_id":"other-kind","event_name":"x"})"), false},
      {activity("huge-float", R"({"result_id":"huge-float","wpm":1e999})"), false},
      {activity("leading-zero", R"({"result_id":"leading-zero","score":01})"), false},
      {activity("bad-escape", R"({"result_id":"bad-escape","activity":"\x"})"), false},
      {activity("surrogate", R"({"result_id":"surrogate","activity":"\ud800"})"), false},
      {activity("trailing", R"({"result_id":"trailing"})") + " x", false},
      {activity("comma", R"({"result_id":"comma",})"), false},
      {activity("cut", R"({"result_id":"cut")"), false},
      {"[1]", false},
      {"", false},
      // A key first on a line that is no row, then on a row: the row counts.
      {activity("again", R"({"result_id":"again","score":01})"), false},
      {activity("again", R"({"result_id":"again"})"), true},
      {activity("again", R"({"result_id":"again","score":2})"), false},  // the same row queued twice
  };
  std::string text;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    text += c.line + "\n";
    if (c.row) expected.push_back(c.line);
  }
  ASSERT_TRUE(files::write_private_atomic(queue(), text));
  auto rows = read_queue(queue());
  ASSERT_TRUE(rows);
  std::vector<std::string> read_bodies;
  for (const auto& r : *rows) read_bodies.push_back(json::dump_compact(r.row));
  ASSERT_EQ(read_bodies.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k]);
    auto line = expected[k];
    if (line.ends_with('\r')) line.pop_back();
    EXPECT_EQ(read_bodies[k], json::dump_compact((*json::parse(line))["row"]));
  }
  // A drain that sends nothing cleans the file up: the rows stay as they
  // were read, without the blanks around them.
  backend.reply("POST", kActivityPath, {500, ""});
  ASSERT_FALSE(drain(settings_for(backend.url())));
  std::string kept;
  for (const std::string& line : expected) {
    const std::size_t begin = line.find_first_not_of(" \r"), end = line.find_last_not_of(" \r");
    kept += line.substr(begin, end + 1 - begin) + "\n";
  }
  EXPECT_EQ(testing::read_file(queue()), kept);
  backend.reply("POST", kActivityPath, {201, ""});
  backend.reply("POST", kTelemetryPath, {201, ""});
  ASSERT_TRUE(drain(settings_for(backend.url())));
  std::vector<std::string> sent_bodies;
  for (const auto& r : backend.requests()) sent_bodies.push_back(r.body);
  ASSERT_EQ(sent_bodies.size(), read_bodies.size() + 1);
  sent_bodies.erase(sent_bodies.begin());  // the refused one
  EXPECT_EQ(sent_bodies, read_bodies);
  EXPECT_FALSE(fs::exists(queue()));
}

TEST_F(SyncQueueTest, ReadErrors) {
  ASSERT_TRUE(files::write_private_atomic(queue(), "\xff\xfe\n"));
  auto r = read_queue(queue());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read Supabase queue " + queue().string());
  EXPECT_TRUE(read_queue(sb.dir.path / "absent.jsonl")->empty());
  auto w = write_queue("queue.jsonl", {});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "Supabase queue path has no parent directory");
  // A name so long that the temporary file beside it cannot be named.
  auto unnamed = write_queue(sb.dir.path / std::string(250, 'q'), {queued("a")});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message(), "failed to create private Supabase queue temporary file");
  EXPECT_NE(unnamed.error().root().find("too long"), std::string::npos) << unnamed.error().root();
}

TEST_F(SyncQueueTest, DirectoryModeIsLeftAloneWhenSticky) {
  const fs::path shared = sb.dir.path / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  ASSERT_TRUE(write_queue(shared / "supabase-queue.jsonl", {queued("a")}));
  EXPECT_EQ(mode_of(shared), 01777u);
  EXPECT_EQ(mode_of(shared / "supabase-queue.jsonl"), 0600u);
  const fs::path own = sb.dir.path / "own";
  fs::create_directory(own);
  ::chmod(own.c_str(), 0755);
  ASSERT_TRUE(write_queue(own / "supabase-queue.jsonl", {}));
  EXPECT_EQ(mode_of(own), 0700u);
}

TEST(SyncQueueLock, AnEscapedFailureBreaksTheLock) {
  QueueLock lock;
  EXPECT_TRUE(lock.run([]() -> Status { return {}; }));
  auto broken = lock.run([]() -> Status { throw std::runtime_error("unexpected"); });
  ASSERT_FALSE(broken);
  int ran = 0;
  auto after = lock.run([&]() -> Status {
    ++ran;
    return {};
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "Supabase queue lock is poisoned");
  EXPECT_EQ(ran, 0);
}

// ---------------------------------------------------------------- settings

TEST(SyncSettings, TableNames) {
  struct Case {
    std::string value;
    std::optional<std::string> expected;
  };
  for (const Case& k : std::vector<Case>{{"  kelpyard_rows \t", "kelpyard_rows"},
                                         {"_private9", "_private9"},
                                         {std::string(63, 'a'), std::string(63, 'a')},
                                         {std::string(64, 'a'), std::nullopt},
                                         {"Rows", std::nullopt},
                                         {"9rows", std::nullopt},
                                         {"kelpyard-rows", std::nullopt},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt}}) {
    SCOPED_TRACE(k.value);
    auto r = validated_table_name(k.value, "supabase_activity_table");
    if (k.expected) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *k.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "supabase_activity_table must be a lowercase PostgreSQL table name");
    }
  }
}

TEST(SyncSettings, Resolution) {
  struct Case {
    const char* name;
    config::SupabaseMode mode;
    std::string url;
    std::optional<std::string> key;  // the KELPYARD_SUPABASE_KEY value
    std::string table = "kelpyard_activity_results";
    std::string expected;  // "none", "error: ...", or the base URL
  };
  for (const Case& k : std::vector<Case>{
           {"mode off", config::SupabaseMode::Off, "https://x.example", "k", "kelpyard_activity_results", "none"},
           {"blank url", config::SupabaseMode::Sync, "   ", "k", "kelpyard_activity_results", "none"},
           {"only slashes", config::SupabaseMode::Sync, "///", "k", "kelpyard_activity_results", "none"},
           {"trailing slashes", config::SupabaseMode::Sync, " https://x.example/// ", "k", "kelpyard_activity_results",
            "https://x.example"},
           {"localhost with port", config::SupabaseMode::Sync, "http://localhost:8080", "k",
            "kelpyard_activity_results", "http://localhost:8080"},
           {"plain http elsewhere", config::SupabaseMode::Sync, "http://example.com", "k", "kelpyard_activity_results",
            "error: supabase_url must start with https:// or http://localhost"},
           {"capital scheme", config::SupabaseMode::Sync, "HTTPS://x.example", "k", "kelpyard_activity_results",
            "error: supabase_url must start with https:// or http://localhost"},
           {"no key", config::SupabaseMode::Sync, "https://x.example", std::nullopt, "Bad", "none"},
           {"blank key", config::SupabaseMode::Sync, "https://x.example", "  ", "Bad", "none"},
           {"bad table with a key", config::SupabaseMode::Sync, "https://x.example", "k", "Bad",
            "error: supabase_activity_table must be a lowercase PostgreSQL table name"},
       }) {
    SCOPED_TRACE(k.name);
    AccountSandbox sb;
    ScopedEnv env("KELPYARD_SUPABASE_KEY", k.key);
    config::KelpyardConfig c;
    c.supabase_mode = k.mode;
    c.supabase_url = k.url;
    c.supabase_activity_table = k.table;
    auto r = SupabaseSettings::from_config(c);
    if (k.expected.starts_with("error: ")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), k.expected.substr(7));
    } else if (k.expected == "none") {
      ASSERT_TRUE(r);
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->base_url, k.expected);
      EXPECT_EQ((*r)->api_key, *k.key);
      EXPECT_EQ((*r)->access_token, std::nullopt);
      EXPECT_EQ((*r)->user_id, std::nullopt);
      EXPECT_EQ((*r)->telemetry_table, "kelpyard_telemetry_events");
    }
  }
}

TEST(SyncSettings, SignedInUsesThePublishableKeyAndTheSession) {
  AccountSandbox sb;
  const std::string url = "http://localhost:9";
  ASSERT_TRUE(auth::save_session(AccountSandbox::session_for(url)));
  auto r = SupabaseSettings::from_config(AccountSandbox::config_for(url + "/"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->api_key, testing::kTestPublishableKey);
  EXPECT_EQ((*r)->access_token, "access-token-1");
  EXPECT_EQ((*r)->user_id, "user-1");
}

// ---------------------------------------------------------------- two processes

// Run only as a child of the test below: enqueues its rows once the start
// file appears, against a backend that refuses them, so every row stays.
TEST(SyncQueueChild, EnqueueRows) {
  const char* prefix = std::getenv("KELPYARD_TEST_QUEUE_CHILD");
  if (!prefix) GTEST_SKIP() << "runs only as a child process";
  const fs::path start = std::getenv("KELPYARD_TEST_QUEUE_START");
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(start); }));
  const SupabaseSettings s = settings_for(std::getenv("KELPYARD_TEST_QUEUE_URL"));
  for (int i = 0; i < 40; ++i) {
    auto r = enqueue_and_drain(s, QueueKind::activity, activity_row(std::string(prefix) + std::to_string(i)));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().message(), "Supabase sync failed with HTTP 503 Service Unavailable");
  }
}

TEST_F(SyncQueueTest, TwoProcessesEnqueueingAtOnceLoseNothing) {
  backend.reply("POST", kActivityPath, {503, ""});
  const fs::path start = sb.dir.path / "start";
  std::vector<std::thread> children;
  std::vector<process::Output> outputs(2);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<size_t>(n));
  for (int c = 0; c < 2; ++c) {
    children.emplace_back([&, c] {
      process::Command cmd = process::make_command({exe, "--gtest_filter=SyncQueueChild.EnqueueRows"});
      cmd.env["KELPYARD_TEST_QUEUE_CHILD"] = c == 0 ? "a" : "b";
      cmd.env["KELPYARD_TEST_QUEUE_START"] = start.string();
      cmd.env["KELPYARD_TEST_QUEUE_URL"] = backend.url();
      cmd.env["KELPYARD_DATA_DIR"] = sb.dir.path.string();
      auto out = process::run(cmd);
      if (out) outputs[c] = *out;
    });
  }
  ASSERT_TRUE(files::write_private_atomic(start, "go"));
  for (auto& t : children) t.join();
  for (const auto& out : outputs) ASSERT_TRUE(out.success()) << out.out << out.err;
  auto ids = queued_ids();
  EXPECT_EQ(ids.size(), 80u);
  for (const char* prefix : {"a", "b"}) {
    std::vector<std::string> mine;
    for (const auto& id : ids)
      if (id.starts_with(prefix)) mine.push_back(id);
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(prefix + std::to_string(i));
    EXPECT_EQ(mine, expected) << prefix;  // every row, each process's in its order
  }
}


// Run only as a child of the test below: drains the row that waits, against
// a backend that holds its reply until the parent says so.
TEST(SyncQueueChild, DrainOnce) {
  const char* url = std::getenv("KELPYARD_TEST_QUEUE_DRAIN_URL");
  if (!url) GTEST_SKIP() << "runs only as a child process";
  if (const char* pid_file = std::getenv("KELPYARD_TEST_QUEUE_PID_FILE")) {
    ASSERT_TRUE(files::write_private_atomic(pid_file, std::to_string(::getpid())));
  }
  ASSERT_TRUE(drain(settings_for(url)));
}

// A process killed anywhere in a flush (as a row arrives at the backend, or
// once the backend stored it and before the answer comes back), then a drain
// to the end: each row is stored once. Rows left in the file after the
// backend took them are sent again, and the backend's conflict rule drops
// the copies, since every row is sent with an id, also one queued before
// rows had one (the typing rows here, whose id is null in the file).
TEST_F(SyncQueueTest, AKillAnywhereInAFlushStoresEachRowOnce) {
  constexpr int kRows = 3;
  char self[4096];
  const ssize_t self_len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(self_len, 0);
  int duplicates = 0, points = 0;
  for (int at = 1; at <= kRows; ++at)
    for (bool stored : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "killed at row " << at << (stored ? " once stored" : " as it arrived"));
      std::error_code ec;
      fs::remove(queue(), ec);
      std::vector<QueuedSupabaseRow> rows;
      for (int k = 0; k < kRows; ++k) {
        json::Value typing = json::Value::object();
        typing["activity"] = "typing";
        typing["result_id"] = nullptr;
        typing["ts_unix"] = 1000 + k;
        rows.push_back({1, QueueKind::activity, dedupe_key(QueueKind::activity, typing).value(), typing});
      }
      ASSERT_TRUE(write_queue(queue(), rows));
      testing::TableBackend tables;
      const fs::path pid_file = sb.dir.path / "drain.pid";
      fs::remove(pid_file, ec);
      auto kill_child = [&](const std::string& table, int n) {
        if (table != "kelpyard_activity_results" || n != at) return false;
        const pid_t pid = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
        ::kill(pid, SIGKILL);
        return true;
      };
      if (stored) tables.after_store = [&](const std::string& table, int n) { (void)kill_child(table, n); };
      else tables.before_store = [&](const std::string& table, int n) { return !kill_child(table, n); };
      auto drain_child = [&](bool with_pid) {
        process::Command cmd = process::make_command(
            {std::string(self, static_cast<size_t>(self_len)), "--gtest_filter=SyncQueueChild.DrainOnce"});
        cmd.env["KELPYARD_TEST_QUEUE_DRAIN_URL"] = tables.url();
        cmd.env["KELPYARD_DATA_DIR"] = sb.dir.path.string();
        if (with_pid) cmd.env["KELPYARD_TEST_QUEUE_PID_FILE"] = pid_file.string();
        return process::run(cmd);
      };
      auto killed = drain_child(true);
      ASSERT_TRUE(killed);
      EXPECT_EQ(killed->signal, SIGKILL) << killed->out << killed->err;
      tables.before_store = nullptr;
      tables.after_store = nullptr;
      auto finished = drain_child(false);
      ASSERT_TRUE(finished);
      EXPECT_TRUE(finished->success()) << finished->out << finished->err;
      EXPECT_FALSE(fs::exists(queue()));
      std::multiset<std::int64_t> times;
      for (const auto& row : tables.rows("kelpyard_activity_results")) times.insert(row.at("ts_unix").get<std::int64_t>());
      EXPECT_EQ(times, (std::multiset<std::int64_t>{1000, 1001, 1002}));
      ++points;
      duplicates += static_cast<int>(times.size()) - kRows;
    }
  EXPECT_EQ(duplicates, 0) << "rows stored twice over " << points << " kill points";
}

// Sending holds no lock: while another process waits on the network for its
// row, this one queues its own at once, and the sender then removes only
// what it sent.
TEST_F(SyncQueueTest, AnotherProcessQueuesWhileARowIsOnTheNetwork) {
  ASSERT_TRUE(write_queue(queue(), {queued("sent-by-child")}));
  testing::FakeServer slow;
  std::atomic<bool> reached{false}, release{false};
  slow.server().Post(kActivityPath, [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.status = 201;
  });
  slow.start();
  testing::ReleaseOnExit release_at_end{release};
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  process::Command cmd = process::make_command({std::string(self, static_cast<size_t>(n)), "--gtest_filter=SyncQueueChild.DrainOnce"});
  cmd.env["KELPYARD_TEST_QUEUE_DRAIN_URL"] = "http://localhost:" + std::to_string(slow.port());
  cmd.env["KELPYARD_DATA_DIR"] = sb.dir.path.string();
  auto child = std::async(std::launch::async, [&] { return process::run(cmd); });
  ASSERT_TRUE(testing::wait_until([&] { return reached.load(); }));
  // The child's row is on the network now; queueing here must not wait for it.
  ASSERT_TRUE(enqueue(QueueKind::activity, activity_row("queued-meanwhile")));
  release = true;
  auto out = child.get();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success()) << out->out << out->err;  // its reply came while it still waited
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"queued-meanwhile"});
}

// Run only as a child of the test below: a drain's row, or the refresh of
// the session that comes before a drain, is on the network when the process
// ends, as a short-lived command's would be.
TEST(SyncQueueChild, ExitWhileAnExchangeIsOnTheNetwork) {
  const char* url = std::getenv("KELPYARD_TEST_QUEUE_EXIT_URL");
  if (!url) GTEST_SKIP() << "runs only as a child process";
  const fs::path dir = std::getenv("KELPYARD_DATA_DIR");
  if (std::string_view(std::getenv("KELPYARD_TEST_QUEUE_EXIT_WHAT")) == "refresh")
    std::thread([config = AccountSandbox::config_for(url)] { (void)SupabaseSettings::from_config(config); }).detach();
  else
    std::thread([settings = settings_for(url)] { (void)drain(settings); }).detach();
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(dir / "on-the-network"); }));
  ASSERT_TRUE(files::write_private_atomic(dir / "exiting", "1"));
  stop_sending();
}

// A process that ends while the backend takes one of its rows, or refreshes
// its session, sees that through first: the row leaves the queue (no later
// drain stores it again), the new session is saved (its refresh token is the
// one the backend now takes).
TEST_F(SyncQueueTest, AProcessEndingMidExchangeKeepsWhatTheBackendDid) {
  struct Case {
    const char* what;
    const char* path;  // the request held until the child is exiting
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"drain", kActivityPath, ""},
      {"refresh", "/auth/v1/token", testing::session_reply("access-token-2", "refresh-token-2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const char* name : {"on-the-network", "exiting"}) fs::remove(sb.dir.path / name, ec);
    testing::FakeServer slow;
    std::atomic<int> requests{0};
    std::atomic<bool> release{false};
    slow.server().Post(c.path, [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.status = c.reply.empty() ? 201 : 200;
      res.set_content(c.reply, "application/json");
    });
    slow.start();
    testing::ReleaseOnExit release_at_end{release};
    const std::string url = "http://localhost:" + std::to_string(slow.port());
    json::Value typing = json::Value::object();  // no id: a second copy would be stored
    typing["activity"] = "typing";
    typing["result_id"] = nullptr;
    if (std::string_view(c.what) == "drain")
      ASSERT_TRUE(write_queue(queue(), {{1, QueueKind::activity, dedupe_key(QueueKind::activity, typing).value(), typing}}));
    else
      ASSERT_TRUE(auth::save_session(AccountSandbox::session_for(url, 30)));  // about to expire

    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    process::Command cmd = process::make_command(
        {std::string(self, static_cast<size_t>(n)), "--gtest_filter=SyncQueueChild.ExitWhileAnExchangeIsOnTheNetwork"});
    cmd.env["KELPYARD_TEST_QUEUE_EXIT_URL"] = url;
    cmd.env["KELPYARD_TEST_QUEUE_EXIT_WHAT"] = c.what;
    cmd.env["KELPYARD_DATA_DIR"] = sb.dir.path.string();
    auto child = std::async(std::launch::async, [&] { return process::run(cmd); });
    ASSERT_TRUE(testing::wait_until([&] { return requests.load() == 1; }));
    ASSERT_TRUE(files::write_private_atomic(sb.dir.path / "on-the-network", "1"));
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(sb.dir.path / "exiting"); }));
    release = true;
    auto out = child.get();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->success()) << out->out << out->err;
    if (std::string_view(c.what) == "drain") {
      EXPECT_FALSE(fs::exists(queue())) << testing::read_file(queue());
      ASSERT_TRUE(drain(settings_for(url)));
      EXPECT_EQ(requests.load(), 1);
    } else {
      auto saved = auth::load_session();
      ASSERT_TRUE(saved && *saved);
      EXPECT_EQ((*saved)->refresh_token, "refresh-token-2");
    }
  }
}

// True once a thread of this process waits for an flock another holds.
bool this_process_waits_for_a_file_lock() {
  const std::string locks = testing::read_file("/proc/locks");
  const std::string mine = " FLOCK  ADVISORY  WRITE " + std::to_string(::getpid()) + " ";
  for (size_t start = 0; start < locks.size();) {
    size_t nl = locks.find('\n', start);
    if (nl == std::string::npos) nl = locks.size();
    const std::string_view line = std::string_view(locks).substr(start, nl - start);
    if (line.find("-> ") != std::string_view::npos && line.find(mine) != std::string_view::npos) return true;
    start = nl + 1;
  }
  return false;
}

// Two processes draining at once: the second waits for the first instead of
// sending the rows the first has on the network. A result row without an id
// would otherwise be stored twice (the backend cannot tell the copies apart).
TEST_F(SyncQueueTest, TwoProcessesDrainingAtOnceSendEachRowOnce) {
  json::Value typing = json::Value::object();
  typing["activity"] = "typing";
  typing["result_id"] = nullptr;
  typing["ts_unix"] = 1001;
  ASSERT_TRUE(write_queue(queue(), {{1, QueueKind::activity, dedupe_key(QueueKind::activity, typing).value(), typing}}));
  testing::FakeServer slow;
  std::atomic<int> posts{0};
  std::atomic<bool> release{false};
  slow.server().Post(kActivityPath, [&](const httplib::Request&, httplib::Response& res) {
    if (++posts == 1)
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.status = 201;
  });
  slow.start();
  testing::ReleaseOnExit release_at_end{release};
  const std::string url = "http://localhost:" + std::to_string(slow.port());
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  process::Command cmd = process::make_command({std::string(self, static_cast<size_t>(n)), "--gtest_filter=SyncQueueChild.DrainOnce"});
  cmd.env["KELPYARD_TEST_QUEUE_DRAIN_URL"] = url;
  cmd.env["KELPYARD_DATA_DIR"] = sb.dir.path.string();
  auto child = std::async(std::launch::async, [&] { return process::run(cmd); });
  ASSERT_TRUE(testing::wait_until([&] { return posts.load() == 1; }));
  // The child's send is on the network: this process drains too, and either
  // sends the same row or waits for the child.
  auto mine = std::async(std::launch::async, [&] { return drain(settings_for(url)); });
  ASSERT_TRUE(testing::wait_until([&] { return posts.load() > 1 || this_process_waits_for_a_file_lock(); }));
  release = true;
  auto out = child.get();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success()) << out->out << out->err;
  EXPECT_TRUE(mine.get());
  EXPECT_EQ(posts.load(), 1);
  EXPECT_FALSE(fs::exists(queue()));
}

// An accepted insert's reply is not needed: a large one is still a success,
// and the row is not sent again.
TEST_F(SyncQueueTest, AnAcceptedRowWithAHugeReplyIsNotSentAgain) {
  backend.reply("POST", kActivityPath, {201, std::string(17u * 1024 * 1024, 'x')});
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("big-reply")));
  EXPECT_FALSE(fs::exists(queue()));
  ASSERT_TRUE(enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("next")));
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"big-reply", "next"}));
}

// A link to nowhere at the queue's place is said and removed, and the row
// is queued in a new file; the next rows queue as usual.
TEST_F(SyncQueueTest, ADanglingLinkAtTheQueueIsReplaced) {
  fs::create_symlink(sb.dir.path / "gone" / "queue.jsonl", queue());
  backend.reply("POST", kActivityPath, {503, ""});
  auto first = enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("one"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "Supabase queue " + queue().string() +
                                         " was a link to a missing file: removed it and queued the row in a new file");
  EXPECT_FALSE(fs::is_symlink(queue()));
  auto second = enqueue_and_drain(settings_for(backend.url()), QueueKind::activity, activity_row("two"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Supabase sync failed with HTTP 503 Service Unavailable");
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"one", "two"}));
}

// What stands at the queue's place and is no file is named, and never
// waited on.
TEST_F(SyncQueueTest, WhatIsNoFileAtTheQueueIsNamed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string enqueue_error;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "failed to write Supabase queue " + queue().string() + ": not a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); },
       "failed to write Supabase queue " + queue().string() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(queue(), ec);
    c.make(queue());
    auto r = enqueue(QueueKind::activity, activity_row("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.enqueue_error);
    auto read = read_queue(queue());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "failed to read Supabase queue " + queue().string());
  }
  std::error_code ec;
  fs::remove_all(queue(), ec);
}

// Queueing appends; old rows leave only by a rewrite once the file has grown
// past its bound, which keeps the newest 512.
TEST_F(SyncQueueTest, AppendsUntilTheFileIsCompactedToTheNewest512) {
  std::vector<QueuedSupabaseRow> rows;
  for (int i = 0; i < 512; ++i) rows.push_back(queued("r" + std::to_string(i)));
  ASSERT_TRUE(write_queue(queue(), rows));
  const std::string before = testing::read_file(queue());
  ASSERT_TRUE(enqueue(QueueKind::activity, activity_row("appended")));
  const std::string after = testing::read_file(queue());
  EXPECT_EQ(after, before + queue_line(queued("appended")) + "\n");  // the old rows untouched
  EXPECT_EQ(queued_ids().front(), "r1");                              // the reader keeps 512
  // Appends until the file shrinks: the compaction.
  int added = 0;
  std::uintmax_t last = fs::file_size(queue());
  for (bool compacted = false; !compacted;) {
    ASSERT_LT(added, 100000);
    json::Value big = activity_row("more" + std::to_string(added++));
    big["activity"] = std::string(8000, 'q');  // fewer appends to reach the bound
    ASSERT_TRUE(enqueue(QueueKind::activity, big));
    const std::uintmax_t now = fs::file_size(queue());
    EXPECT_LE(last, kQueueCompactBytes);
    compacted = now < last;
    last = now;
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(enqueue(QueueKind::activity, activity_row("last" + std::to_string(i))));
  const std::string text = testing::read_file(queue());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 512 + 10);  // the newest 512, then the appends
  auto ids = queued_ids();
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.back(), "last9");
}

// A backend that drip-feeds its refusal forever cannot keep a send open: the
// request's overall limit ends it, and the row waits for the next sync.
TEST_F(SyncQueueTest, ADripFedReplyEndsAtTheOverallLimit) {
  testing::FakeServer drip;
  std::atomic<bool> stop{false};
  drip.server().Post(kActivityPath, [&](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      if (stop.load()) return false;
      sink.write(" ", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server's pace, not the test's wait
      return true;
    });
  });
  drip.start();
  struct Stop {
    std::atomic<bool>& flag;
    ~Stop() { flag = true; }
  } stop_at_end{stop};
  auto r = enqueue_and_drain(settings_for("http://localhost:" + std::to_string(drip.port())), QueueKind::activity,
                             activity_row("dripped"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to post Supabase row");
  EXPECT_NE(r.error().to_string().find("timed out"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"dripped"});
}

// The status line is the backend's answer: a reply that breaks off after it,
// or never ends, leaves an accepted row accepted (not sent again) and a
// refused one waiting.
TEST_F(SyncQueueTest, AReplyThatBreaksOffAfterItsStatusKeepsItsAnswer) {
  struct Case {
    const char* name;
    int status;
    bool endless;  // the body never ends; else the connection closes inside it
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"created, cut", 201, false, true},
      {"created, endless", 201, true, true},
      {"conflict, cut", 409, false, true},
      {"server error, cut", 500, false, false},  // a refusal that never ends: the drip-fed reply above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServer server;
    std::atomic<int> posts{0};
    std::atomic<bool> stop{false};
    server.server().Post(kActivityPath, [&](const httplib::Request&, httplib::Response& res) {
      ++posts;
      res.status = c.status;
      auto part = [&](size_t offset, size_t, httplib::DataSink& sink) {
        if (stop.load()) return false;
        if (offset == 0) return sink.write("{\"par", 5);
        if (!c.endless) return false;  // the connection ends 5 bytes into 100
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server's pace
        return sink.write(" ", 1);
      };
      if (c.endless) res.set_chunked_content_provider("application/json", [part](size_t o, httplib::DataSink& s) { return part(o, 0, s); });
      else res.set_content_provider(100, "application/json", part);
    });
    server.start();
    struct Stop {
      std::atomic<bool>& flag;
      ~Stop() { flag = true; }
    } stop_at_end{stop};
    std::error_code ec;
    fs::remove(queue(), ec);
    const SupabaseSettings s = settings_for("http://localhost:" + std::to_string(server.port()));
    auto r = enqueue_and_drain(s, QueueKind::activity, activity_row("once"));
    EXPECT_EQ(r.has_value(), c.accepted) << (r ? "" : r.error().to_string());
    EXPECT_EQ(fs::exists(queue()), !c.accepted);
    // A later sync sends a refused row again and an accepted one never.
    (void)drain(s);
    EXPECT_EQ(posts.load(), c.accepted ? 1 : 2);
  }
}

}  // namespace
}  // namespace kelpyard::supabase
