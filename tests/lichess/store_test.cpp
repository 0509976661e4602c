/*
 * Exercises the store that keeps one JSON file per scope in a root directory: saving, loading and
 * removing, and the messages given when these fail. Tests save through the store where a valid
 * file is wanted, and write files by hand to reach states that saving would refuse. Each test
 * works in temporary directories of its own, and several check the directory as well as the
 * returned value, since a failed operation must leave no trace.
 */
#include "lichess/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch.h"

using namespace kelpyard::lichess_state;
using kelpyard::testing::read_file;
using kelpyard::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the permission bits and masks out the file type. A path that can't be examined gives 0,
// which matches none of the modes expected below.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Always a valid record. Tests that need an invalid one change a field afterwards, because
// create() itself refuses a level outside 1 to 8.
LichessGameRecord record(std::string scope_id = "proj-1") {
  LichessScope s;
  s.scope_id = std::move(scope_id);
  return *LichessGameRecord::create(s, 8, LichessRequestedColor::Random, 1000);
}

// Writes straight to disk without the store's checks, which is how the tests plant malformed
// files.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(LichessStore, MissingScopeLoadsAbsentAndRemovesFalse) {
  TempDir dir;
  LichessStateStore store{dir.path / "lichess-games"};
  // Absence is a normal answer: the load succeeds and holds an empty optional. Removing works the
  // same way, with false for nothing to remove.
  auto loaded = store.load("proj-1");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, std::nullopt);
  auto removed = store.remove("proj-1");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_FALSE(fs::exists(store.root));  // nothing was created
}

TEST(LichessStore, SaveIsPrivateAtomicAndLoadsBack) {
  TempDir dir;
  // Neither directory level exists yet, so saving has to create both.
  LichessStateStore store{dir.path / "data" / "lichess-games"};
  LichessGameRecord r = record();
  ASSERT_TRUE(store.save(r));
  fs::path file = store.root / "proj-1.json";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(store.root), 0700u);
  EXPECT_EQ(names_in(store.root), std::vector<std::string>{"proj-1.json"});  // no temporary file left
  // The file holds the encoder's text unchanged, with nothing added at the end.
  EXPECT_EQ(read_file(file), *encode_record(r));
  // The arrow reaches through the result to the optional inside it, and value() throws if that is
  // empty, so a missing record fails the test.
  EXPECT_EQ(store.load("proj-1")->value(), r);

  // A second save replaces the file; a root that existed with wider bits is tightened.
  ASSERT_EQ(::chmod(store.root.c_str(), 0755), 0);
  r.game_id = "AbCd1234";
  r.remote_status = "started";
  r.moves = {"e2e4"};
  ASSERT_TRUE(store.save(r));
  EXPECT_EQ(mode_of(store.root), 0700u);
  EXPECT_EQ(store.load("proj-1")->value(), r);

  auto removed = store.remove("proj-1");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(file));
}

TEST(LichessStore, InvalidRecordIsNotWritten) {
  TempDir dir;
  LichessStateStore store{dir.path / "lichess-games"};
  ASSERT_TRUE(store.save(record()));
  // Keeps the bytes of the good file, to show that a refused save leaves the earlier record as it
  // was.
  const std::string before = read_file(store.root / "proj-1.json");
  LichessGameRecord bad = record();
  bad.level = 9;
  auto saved = store.save(bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "persisted Lichess level is invalid");
  EXPECT_EQ(read_file(store.root / "proj-1.json"), before);

  TempDir other;
  LichessStateStore fresh{other.path / "never"};
  // The record is validated before the file system is touched, so the root isn't created either.
  EXPECT_FALSE(fresh.save(bad));
  EXPECT_FALSE(fs::exists(fresh.root));
}

TEST(LichessStore, ScopeIdsAreCheckedBeforeTheFileSystem) {
  TempDir dir;
  LichessStateStore store{dir.path};
  write(dir.path / "x.json", "{}");
  // A scope id becomes part of a file name, so "../x" must be refused before a path is built from
  // it. Loading and removing apply the same check.
  for (std::string bad : {std::string(129, 'a'), std::string(), std::string("../x"), std::string("a b")}) {
    auto l = store.load(bad);
    ASSERT_FALSE(l) << bad;
    EXPECT_EQ(l.error().message(), "persisted Lichess scope identifier is invalid");
    auto r = store.remove(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "persisted Lichess scope identifier is invalid");
  }
  EXPECT_TRUE(fs::exists(dir.path / "x.json"));
}

TEST(LichessStore, FileUnderAnotherScopesName) {
  TempDir dir;
  LichessStateStore store{dir.path};
  // The content is valid but belongs to proj-1. Loading compares the scope inside the file with
  // the one asked for, so a copied or renamed file isn't taken for another scope's game.
  write(dir.path / "other.json", *encode_record(record("proj-1")));
  auto l = store.load("other");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "persisted Lichess state scope does not match its key");
}

TEST(LichessStore, FailuresCarryNoPathOrCause) {
  TempDir dir;
  LichessStateStore store{dir.path};
  // Unreadable: a directory where the file should be.
  fs::create_directories(dir.path / "proj-1.json");
  auto l = store.load("proj-1");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "could not read persisted Lichess state; details redacted");
  // The system's own error isn't attached, as it could reveal what the message says is redacted.
  EXPECT_TRUE(l.error().causes().empty());
  // Not replaceable: the rename meets a non-empty directory; the temporary file goes.
  write(dir.path / "proj-1.json" / "keep", "x");
  auto s = store.save(record());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "could not atomically replace Lichess state; details redacted");
  // Only the blocking directory remains, so the temporary file was cleaned up after the failed
  // rename.
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"proj-1.json"});
  auto r = store.remove("proj-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not remove persisted Lichess state; details redacted");
  // A root that is a file.
  write(dir.path / "plain", "x");
  // The parent is an ordinary file, so the root can't be created beneath it.
  LichessStateStore blocked{dir.path / "plain" / "games"};
  auto b = blocked.save(record());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "could not create private Lichess state directory");
  EXPECT_EQ(atomic_private_write("relative-name", "x").error().message(),
            "Lichess state destination has no parent directory");
}

TEST(LichessStore, MalformedAndInvalidFiles) {
  TempDir dir;
  LichessStateStore store{dir.path};
  // Everything except the version is missing too, yet the version is what gets reported, because
  // it is checked first.
  write(dir.path / "proj-1.json", "{\"version\": 2}");
  EXPECT_EQ(store.load("proj-1").error().message(), "persisted Lichess state uses an unsupported schema version");
  write(dir.path / "proj-1.json", "not json");
  EXPECT_EQ(store.load("proj-1").error().message(), "persisted Lichess state is malformed");
  LichessGameRecord r = record();
  r.level = 0;  // well-formed, but breaks an invariant
  // Encoding doesn't validate, which is what lets the test produce this file. Loading does, and
  // gives the same message that saving would.
  write(dir.path / "proj-1.json", *encode_record(r));
  EXPECT_EQ(store.load("proj-1").error().message(), "persisted Lichess level is invalid");
}
