#include "maintenance/support_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch.h"
#include "core/telemetry.h"

using namespace kelpyard;
using namespace kelpyard::support;
using kelpyard::testing::TempDir;

namespace {

TEST(SupportRedaction, TextPasses) {
  const std::vector<std::string> homes = {"/Users/ana", "   "};
  const std::vector<std::string> users = {"ana", "b"};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/Users/ana/.codex/hooks.json", "<redacted-home-path>/.codex/hooks.json"},
      {"see /Users/bob/x for more", "see <redacted-home-path> for more"},
      {"/home/carol/k, then", "<redacted-home-path>, then"},
      {"C:\\Users\\bob\\file.txt", "<redacted-home-path>"},
      {"open C:\\Users\\bob\\a b", "open <redacted-home-path> b"},
      {"banana split", "b<redacted-username>na split"},  // two-letter names and longer match inside words
      {"b is one letter", "b is one letter"},
      {"header Bearer abc.def-ghi", "header Bearer <redacted-secret>"},
      {"bearer  two", "bearer  two"},
      {"password='hunter2'", "password='<redacted-secret>'"},
      {"token value here", "token value here"},
      {"\"api_key\": \"k-123\"", "\"api_key\": \"<redacted-secret>\""},
      {"x ghp_0123456789abcdef y", "x <redacted-secret> y"},
      {"GITHUB_PAT_11AAbb,next", "<redacted-secret>,next"},
      {"key sk-proj-abc;sk-ant-xyz sb_secret_q", "key <redacted-secret>;<redacted-secret> <redacted-secret>"},
      {"a\rb\x01" "c\td\ne\xC2\x85" "f", "abc\td\nef"},
      {"access_token=abc&x", "access_token=<redacted-secret>"},
      {"mail jo.doe+kelp@mail.example.org, ok", "mail <redacted-username>, ok"},
      {"not@mail, v1@2.3 and a@b.c stay", "not@mail, v1@2.3 and a@b.c stay"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text_with_context(c.in, homes, users), c.out) << c.in;
}

TEST(SupportRedaction, JsonValuesOnly) {
  json::Value v = {{"token", "Bearer xyz"}, {"list", {"/home/z/q", 3, true, nullptr}}, {"nested", {{"ok", 1}}}};
  redact_json_value_with_context(v, {}, {});
  EXPECT_EQ(v["token"], "Bearer <redacted-secret>");
  EXPECT_EQ(v["list"], json::Value({"<redacted-home-path>", 3, true, nullptr}));
  EXPECT_EQ(v["nested"]["ok"], 1);
}

TEST(SupportBundle, InstallPathKinds) {
  EXPECT_EQ(install_path_kind(std::nullopt), "unknown");
  EXPECT_EQ(install_path_kind("/src/k/target/release/kelpyard"), "dev_build");
  EXPECT_EQ(install_path_kind("C:\\x\\Debug\\kelpyard"), "dev_build");
  EXPECT_EQ(install_path_kind("/home/a/.local/bin/kelpyard"), "user_local_bin");
  EXPECT_EQ(install_path_kind("/usr/local/bin/kelpyard"), "usr_local_bin");
  EXPECT_EQ(install_path_kind("/opt/kelpyard"), "other");
}

std::string event_line(std::string name, json::Value props, uint16_t schema = 1) {
  telemetry::TelemetryEvent e;
  e.schema_version = schema;
  e.event_id = "3f0c8d1e-7a4b-4c2d-9e6f-1a2b3c4d5e6f";
  e.install_id = "4f0c8d1e-7a4b-4c2d-9e6f-1a2b3c4d5e6f";
  e.session_id = "5f0c8d1e-7a4b-4c2d-9e6f-1a2b3c4d5e6f";
  e.ts_unix = 1700000000;
  e.app_version = "0.2.4";
  e.os = "macos";
  e.arch = "x86_64";
  e.event_name = std::move(name);
  e.properties = std::move(props);
  return telemetry::to_line(e);
}

TEST(SupportDiagnostics, SnapshotOfTelemetryTail) {
  TempDir dir;
  std::string path = (dir.path / "telemetry.jsonl").string();
  auto missing = diagnostic_snapshot_of(path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->event_count, 0u);

  std::ofstream(path) << event_line("chess_window_crashed", {{"mode", "puzzle"}, {"reason", "child_exit"}}) << "\n"
                      << "not json\n"
                      << event_line("pane_started", json::Value::object()) << "\n"
                      << event_line("poker_profile_resolved", {{"error_code", "poker_profile_missing"}}, 2) << "\n"
                      << event_line("poker_profile_resolved",
                                    {{"profile_source", "builtin"}, {"error_code", "poker_profile_invalid"}})
                      << "\n"
                      << event_line("chess_window_opened", {{"mode", "bot"}});
  auto snap = diagnostic_snapshot_of(path);
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_EQ(snap->event_count, 3u);
  EXPECT_EQ(snap->event_counts, (std::map<std::string, uint32_t>{{"chess_window_crashed", 1},
                                                                  {"chess_window_opened", 1},
                                                                  {"poker_profile_resolved", 1}}));
  EXPECT_EQ(snap->latest_chess_error_code, "chess_child_exit");
  EXPECT_EQ(snap->latest_poker_error_code, "poker_profile_invalid");
  EXPECT_FALSE(snap->tail_truncated);

  // A log longer than the window: the cut first line is dropped.
  std::string line = event_line("chess_window_opened", {{"mode", "bot"}});
  {
    std::ofstream out(path, std::ios::trunc);
    while (out.tellp() < 600 * 1024) out << line << "\n";
  }
  auto big = diagnostic_snapshot_of(path);
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->tail_truncated);
  EXPECT_EQ(big->event_count, 524288 / (line.size() + 1));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto dir_in_place = diagnostic_snapshot_of(path);
  ASSERT_FALSE(dir_in_place);
  EXPECT_EQ(dir_in_place.error().message(), "failed to read telemetry diagnostics " + path);
}

}  // namespace
