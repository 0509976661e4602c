// `kelpyard poker`, run as a user would, on a private data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kBuiltinLine = "- default_1_3_live: default_1_3_live (1/3 live, 160bb, 10 players) [ready]\n";
const std::string kLegacyTable =
    R"({"name":"Friday Night 1/2","game":"texas_holdem","stakes":"1/2 live","max_players":6,)"
    R"("effective_stack_bb":100,"default_open_size_bb":3,"players":[{"name":"Bob"},{"name":"Alice","archetype":"maniac"}]})";

class PokerCli : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, std::optional<fs::path> cwd = std::nullopt) {
    std::vector<std::string> full{"poker"};
    full.insert(full.end(), args.begin(), args.end());
    return run_kelpyard(sb, full, std::nullopt, cwd);
  }
  fs::path catalog() const { return sb.data_dir / "poker"; }
  Sandbox sb;
};

TEST_F(PokerCli, BuiltInTableBeforeAndAfterInit) {
  auto list = run({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "Poker tables:\n" + kBuiltinLine);

  auto bare = run({"show", "default_1_3_live"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_THAT(bare.out, StartsWith("{\n  \"name\": \"default_1_3_live\",\n  \"game\": \"texas_holdem\","));
  EXPECT_THAT(bare.out, HasSubstr("\"players\": [\n    {\n      \"name\": \"Nora\",\n      \"archetype\": \"nit\","));
  EXPECT_THAT(bare.out, ::testing::EndsWith("}\n\n"));

  for (int i = 0; i < 2; ++i) {
    auto init = run({"init"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.out, "Initialized poker profiles: " + catalog().string() + "\n");
  }
  struct stat st {};
  ASSERT_EQ(::stat(catalog().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto installed = run({"show", "default_1_3_live"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, read_file(catalog() / "tables/default_1_3_live.json") + "\n");
  EXPECT_THAT(installed.out, HasSubstr("\"source\": \"catalog\",\n        \"id\": \"nora\""));

  auto nora = run({"show", "nora"});
  ASSERT_EQ(nora.status, 0) << nora.err;
  EXPECT_EQ(nora.out, read_file(catalog() / "players/nora.json") + "\n");

  auto validate = run({"validate"});
  EXPECT_EQ(validate.status, 0) << validate.err;
  EXPECT_EQ(validate.out, "Validated 11 poker profile file(s)\n");
  EXPECT_EQ(run({"list"}).out, "Poker tables:\n" + kBuiltinLine);
}

TEST_F(PokerCli, ImportMigrateAndShowFiles) {
  write_file(sb.home / "friday.json", kLegacyTable);
  auto migrated = run({"migrate", "friday.json", "--out", "out"});
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(migrated.out, "Migrated poker profile: out/friday_night_1_2.json\n");
  std::string canonical = read_file(sb.home / "out/friday_night_1_2.json");
  EXPECT_THAT(canonical, StartsWith("{\n  \"kind\": \"table\",\n  \"schema_version\": 1,\n  \"id\": \"friday_night_1_2\","));

  auto twice = run({"migrate", "friday.json", "--out", "out"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err,
            "Error: poker profile out/friday_night_1_2.json already exists; use --force to replace it\n");

  auto imported = run({"import", "friday.json"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  fs::path dest = catalog() / "tables/friday_night_1_2.json";
  EXPECT_EQ(imported.out, "Imported poker profile: " + dest.string() + "\n");
  EXPECT_EQ(read_file(dest), canonical);
  EXPECT_EQ(run({"import", "friday.json"}).status, 1);
  EXPECT_EQ(run({"import", "friday.json", "--force"}).status, 0);

  auto list = run({"list"});
  EXPECT_EQ(list.out, "Poker tables:\n" + kBuiltinLine +
                          "- friday_night_1_2: Friday Night 1/2 (1/2 live, 100bb, 2 players) [ready]\n");
  EXPECT_EQ(run({"show", "friday_night_1_2"}).out, canonical + "\n");
  // A file in the working directory wins over an id of the same text.
  write_file(sb.home / "nora", kLegacyTable);
  EXPECT_EQ(run({"show", "nora"}).out, canonical + "\n");
  EXPECT_EQ(run({"validate", "friday.json"}).out, "Validated 1 poker profile file(s)\n");
}

TEST_F(PokerCli, BrokenFilesAndBadArguments) {
  write_file(catalog() / "tables/broken.json", "{");
  write_file(catalog() / "tables/Bad Name.json", "[]");
  write_file(sb.home / "legacy.json", kLegacyTable);
  write_file(catalog() / "players/tab.json", kLegacyTable);
  auto list = run({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> lines;
  std::stringstream ss(list.out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << list.out;
  EXPECT_EQ(lines[1] + "\n", kBuiltinLine);
  EXPECT_EQ(lines[2], "- unknown: invalid (poker profile " + (catalog() / "tables/Bad Name.json").string() +
                          " must be a JSON object)");
  EXPECT_THAT(lines[3], StartsWith("- broken: invalid (failed to parse poker profile "));

  auto validate = run({"validate"});
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.out, "");
  EXPECT_THAT(validate.err, StartsWith("Error: poker catalog validation found 3 error(s):\n" +
                                       (catalog() / "players/tab.json").string() +
                                       ": table profile is installed in the players directory\n"));

  auto bad_id = run({"show", "Not An Id"});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_EQ(bad_id.err,
            "Error: profile id must be at most 48 ASCII bytes and match [a-z0-9][a-z0-9_-]*\n");
  auto missing = run({"show", "ghost"});
  EXPECT_EQ(missing.err, "Error: poker profile id ghost was not found\n");
  auto nowhere = run({"validate", "nowhere.json"});
  EXPECT_EQ(nowhere.err, "Error: poker profile path nowhere.json does not exist\n");
  // Importing into a catalog that already has problems is refused and changes nothing.
  auto refused = run({"import", "legacy.json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, StartsWith("Error: prospective poker catalog validation failed with 3 error(s): "));
  // The refusal names the catalog's own broken file, not the copy it checked.
  EXPECT_THAT(refused.err, HasSubstr("failed to parse poker profile " + (catalog() / "tables/broken.json").string()));
  EXPECT_THAT(refused.err, ::testing::Not(HasSubstr(".staging-import-")));
  EXPECT_FALSE(fs::exists(catalog() / "tables/friday_night_1_2.json"));
}

// A refused import leaves no folder where there was none: neither the catalog
// nor a data directory it had to make; folders that were there stay.
TEST_F(PokerCli, RefusedImportLeavesNoFolderBehind) {
  // A table whose catalog players are not installed: refused by the check.
  ASSERT_EQ(run({"init"}).status, 0);
  std::string table = read_file(catalog() / "tables/default_1_3_live.json");
  const std::string from = "\"id\": \"default_1_3_live\"";
  ASSERT_NE(table.find(from), std::string::npos);
  table.replace(table.find(from), from.size(), "\"id\": \"lonely\"");
  write_file(sb.home / "lonely.json", table);
  fs::remove_all(sb.data_dir);

  struct Case {
    std::string name;
    fs::path existing;  // made before the import; empty: nothing at all
  };
  for (const Case& c : {Case{"no data directory", {}}, Case{"empty data directory", sb.data_dir},
                        Case{"empty catalog", catalog()}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sb.data_dir);
    if (!c.existing.empty()) fs::create_directories(c.existing);
    auto refused = run({"import", "lonely.json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, StartsWith("Error: prospective poker catalog validation failed with 1 error(s): "));
    if (c.existing.empty()) {
      EXPECT_FALSE(fs::exists(sb.data_dir));
    } else {
      EXPECT_TRUE(fs::is_directory(c.existing));
      EXPECT_TRUE(fs::is_empty(c.existing));
    }
  }
}

TEST_F(PokerCli, MigrateNeedsNoDataDirectory) {
  write_file(sb.home / "p.json", R"({"name":"Nora Lee"})");
  sb.env["KELPYARD_DATA_DIR"] = std::nullopt;
  sb.env["HOME"] = std::nullopt;
  auto migrated = run({"migrate", (sb.home / "p.json").string(), "--out", (sb.root / "o").string()}, sb.home);
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(migrated.out, "Migrated poker profile: " + (sb.root / "o/nora_lee.json").string() + "\n");
  auto list = run({"list"}, sb.home);
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
}

// A FIFO named like a profile in either folder is an invalid entry, read
// without waiting for a writer: the commands and the sidecar go on. (A
// regression blocks, and the harness's run limit then fails the run.)
TEST_F(PokerCli, FifoNamedLikeAProfileIsAnInvalidEntry) {
  fs::create_directories(catalog() / "players");
  fs::create_directories(catalog() / "tables");
  const fs::path player = catalog() / "players/x.json", table = catalog() / "tables/t.json";
  ASSERT_EQ(::mkfifo(player.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);

  auto list = run({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "Poker tables:\n" + kBuiltinLine + "- t: invalid (failed to read poker profile " +
                          table.string() + ": not a regular file)\n");
  auto validate = run({"validate"});
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.err, "Error: poker catalog validation found 2 error(s):\n" + player.string() +
                              ": failed to read poker profile " + player.string() + ": not a regular file\n" +
                              table.string() + ": failed to read poker profile " + table.string() +
                              ": not a regular file\n");
  auto show = run({"show", "x"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.err, "Error: failed to read poker profile " + player.string() + ": not a regular file\n");
  EXPECT_EQ(run({"show", "default_1_3_live"}).status, 0);

  auto pane = run_kelpyard(sb, {"pane", "--smoke", "--activity", "poker"});
  ASSERT_EQ(pane.status, 0) << pane.err;
  EXPECT_THAT(pane.out, StartsWith("KelpYard smoke: activity=poker "));
}

// A shared folder such as /tmp (1777) keeps its mode, sticky bit included,
// when a profile is migrated into it.
TEST_F(PokerCli, MigrateIntoASharedFolderKeepsItsMode) {
  write_file(sb.home / "p.json", R"({"name":"Nora Lee"})");
  const fs::path shared = sb.root / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto migrated = run({"migrate", (sb.home / "p.json").string(), "--out", shared.string()});
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(::stat((shared / "nora_lee.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}


// A table picked long ago (remembered in the configuration) and since removed
// or damaged stops the sidecar from starting; the error says where the id
// came from and how to forget it. An id the user typed keeps the plain error.
TEST_F(PokerCli, RememberedTableThatNoLongerLoadsIsNamedWithItsFix) {
  write_file(sb.home / "friday.json", kLegacyTable);
  const fs::path installed = catalog() / "tables/friday_night_1_2.json";
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string cause;
  };
  const Case cases[] = {
      {"removed", [&] { fs::remove(installed); }, "poker table id friday_night_1_2 was not found in"},
      {"damaged", [&] { write_file(installed, "{\"kind\": \"table\","); }, "is invalid: failed to parse poker profile"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run({"import", "friday.json", "--force"}).status, 0) << c.name;
    ASSERT_EQ(run_kelpyard(sb, {"config", "set", "default_poker_table", "friday_night_1_2"}).status, 0);
    c.spoil();

    const std::string command = "'" + kelpyard_bin().string() + "' pane; echo \"pane exit $?\"; exec sleep 120";
    PrivateTmux tmux(sb, "", "main", command, 250, 20);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "pane exit ")) << tmux.capture("main");
    const std::string screen = tmux.capture("main");
    EXPECT_THAT(screen, HasSubstr("pane exit 1")) << c.name;
    EXPECT_THAT(screen, HasSubstr("Error: the remembered poker table friday_night_1_2 could not be loaded; run "
                                  "`kelpyard config set default_poker_table none` to forget it"))
        << screen;
    EXPECT_THAT(screen, HasSubstr(c.cause)) << screen;
    if (c.name == "damaged") {
      EXPECT_EQ(read_file(installed), "{\"kind\": \"table\",");  // never rewritten
    }
  }

  // Named on the command line, the id is the user's own: the plain error.
  auto typed = run_kelpyard(sb, {"pane", "--smoke", "--poker-table", "no_such_table"});
  EXPECT_EQ(typed.status, 1);
  EXPECT_THAT(typed.err, StartsWith("Error: poker table id no_such_table was not found in "));

  // Forgotten, the sidecar starts again.
  ASSERT_EQ(run_kelpyard(sb, {"config", "set", "default_poker_table", "none"}).status, 0);
  const std::string command = "'" + kelpyard_bin().string() + "' pane --activity poker; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 120, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  EXPECT_TRUE(tmux.wait_for_text("main", "p profiles")) << tmux.capture("main");
}

}  // namespace
}  // namespace kelpyard::testing
