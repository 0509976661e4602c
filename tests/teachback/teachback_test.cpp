/*
 * Exercises the teachback code from JSON text to question pack: text is read into a batch, the
 * batch is validated against a repository on disk, evidence files are checked and hashed, and
 * accepted capsules are stored and compiled. Tests start from a valid capsule whose evidence is
 * the one file a fresh `Repo` holds, then spoil or vary what they are about. Store tests use
 * `Store`, which points KELPYARD_DATA_DIR at a scratch directory for its scope. Many refusals are
 * compared as exact text, often with the whole chain of causes joined, so rewording an error means
 * changing it here as well.
 */
#include "teachback/teachback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "drills/question_pack.h"
#include "support/bounded_child.h"
#include "support/scratch.h"

namespace kelpyard::teachback {
namespace {

using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// check on the next line sees the whole content. Writing to an existing path replaces what was
// there, which the staleness and ignore-rule tests depend on.
void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Joins the messages from the outermost to the root cause, for example "capsule 2 is invalid |
// concept must not be empty", so one comparison covers both the wording and the nesting.
std::string chain(const Error& e) {
  std::string s;
  for (const auto& m : e.chain()) s += (s.empty() ? "" : " | ") + m;
  return s;
}

// Returns a Result, unlike the read_file in scratch.h, so an unreadable file is an error here and
// not an empty string.
Result<std::string> files_read(const fs::path& p) { return files::read_file(p); }

// Holds the store's lock as another writer would; close the descriptor to let go.
int hold_lock(const fs::path& lock) {
  fs::create_directories(lock.parent_path());
  // Close-on-exec matters because a flock lasts until every copy of the descriptor is closed: a
  // program started meanwhile would otherwise keep the lock after the test let go.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB turns a lock that is already taken into -1 at once instead of a hang. A flock belongs
  // to the open file description, so this one conflicts with a second open of the same file even
  // inside the same process, which lets a test play the other writer.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

mode_t mode_of(const fs::path& p) {
  // Zeroed, so that a failed stat does not leave the mode to be read from uninitialised memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps the nine permission bits and drops the file type, so the result compares directly with
  // 0600 or 0700.
  return st.st_mode & 0777;
}

// Valid as it stands against a Repo: the default location exists there, and the claim differs from
// the confusion. Varying the concept is enough to get another capsule, except by case: "Queue" and
// "queue" share an id.
TeachingCapsule capsule(std::string concept_, std::vector<CapsuleEvidence> ev = {{"src/lib.ts", std::nullopt}}) {
  return TeachingCapsule{std::move(concept_), "Writes go through the queue", "Writes hit the disk directly",
                         "Keeps the file consistent", std::move(ev)};
}

// Members are initialised in declaration order: the directory is made first, `root` is resolved
// from it, and then the constructor body writes into `root`.
struct Repo {
  TempDir dir{"teachback-repo"};
  fs::path root = fs::canonical(dir.path);
  // The exact text matters: one test compares its SHA-256, and another writes the same bytes back
  // to make a stale capsule fresh again.
  Repo() { write(root / "src/lib.ts", "export const x = 1;\n"); }
};

// ---- reading

TEST(TeachbackInput, ReadsObjectsAndArrayForms) {
  // In the array form the position stands for the field: the version, then the capsules, each with
  // concept, claim, confusion, reason and evidence in that order. The forms can be mixed, as in
  // the second location, which is an object inside arrays.
  auto b = batch_from_text(R"([1, [["  Queue ", "c", "d", "w", [["src/a.ts"], {"path": "b", "symbol": null}]]]])");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->schema_version, 1);
  ASSERT_EQ(b->capsules.size(), 1u);
  EXPECT_EQ(b->capsules[0].concept_, "  Queue ");  // reading never trims
  // An array with a path alone and an object with a null symbol both end as no symbol.
  EXPECT_EQ(b->capsules[0].evidence[0], (CapsuleEvidence{"src/a.ts", std::nullopt}));
  EXPECT_EQ(b->capsules[0].evidence[1].symbol, std::nullopt);
  auto empty_symbol = batch_from_text(
      R"({"schema_version":1,"capsules":[{"concept":"a","claim":"b","common_confusion":"c","why_it_matters":"d","evidence":[{"path":"p","symbol":""}]}]})");
  ASSERT_TRUE(empty_symbol);
  // Reading keeps an empty symbol apart from a missing one. Refusing a blank symbol is left to
  // validation.
  EXPECT_EQ(empty_symbol->capsules[0].evidence[0].symbol, std::optional<std::string>(""));
  // A request may leave out the version, in either form, and gets 1. A batch may not, as the next
  // test shows.
  EXPECT_EQ(request_from_text("{}")->schema_version, 1);
  EXPECT_EQ(request_from_text("[]")->schema_version, 1);
  // Reading hands on a version it can represent; get_teaching_request is what refuses 2.
  EXPECT_EQ(request_from_text(R"({"schema_version":2})")->schema_version, 2);
  // No capsules is a readable batch. The rule of one to three belongs to validate_batch.
  EXPECT_TRUE(batch_from_text(R"({"schema_version":1,"capsules":[]})"));
}

// The version is refused as a string, as 1.0, as -1 and as 65536, one past the largest unsigned
// 16-bit value. Unknown fields, repeated fields and text after the end of the document are errors
// too, so a misspelt field is reported instead of silently dropped. A capsule that brings its own
// id falls under the same rule: ids are derived with capsule_id.
TEST(TeachbackInput, RefusesBadShapes) {
  const char* cases[] = {
      R"({"capsules":[]})",
      R"({"schema_version":1})",
      R"({"schema_version":"1","capsules":[]})",
      R"({"schema_version":1.0,"capsules":[]})",
      R"({"schema_version":-1,"capsules":[]})",
      R"({"schema_version":65536,"capsules":[]})",
      R"({"schema_version":1,"capsules":[],"extra":1})",
      R"({"schema_version":1,"schema_version":1,"capsules":[]})",
      R"({"schema_version":1,"capsules":"no"})",
      R"({"schema_version":1,"capsules":[{"id":"x","concept":"a","claim":"b","common_confusion":"c","why_it_matters":"d","evidence":[]}]})",
      R"({"schema_version":1,"capsules":[{"concept":1,"claim":"b","common_confusion":"c","why_it_matters":"d","evidence":[]}]})",
      R"({"schema_version":1,"capsules":[{"concept":"a","claim":"b","common_confusion":"c","why_it_matters":"d","evidence":[{"path":"p","symbol":3}]}]})",
      R"({"schema_version":1,"capsules":[5]})",
      R"([1, [], 3])",
      R"({"schema_version":1,"capsules":[]} {})",
      R"({"schema_version":1,"capsules":[]} x)",
  };
  for (const char* text : cases) EXPECT_FALSE(batch_from_text(text)) << text;
  EXPECT_EQ(batch_from_text(R"({"capsules":[]})").error().message(), "missing field `schema_version`");
  // "{}" is a good request, so what is refused here is the unknown name, not the missing version.
  EXPECT_FALSE(request_from_text(R"({"version":1})"));
}

// ---- validation

TEST(TeachbackValidation, EachRuleHasItsMessage) {
  Repo repo;
  // The public half of a key pair may be cited, although its name begins like that of a private
  // key. The passing capsule further down uses this file.
  write(repo.root / "keys/id_rsa.pub", "pub\n");
  // 4 + 146 makes a path of 150 characters, picked for the locator limit of 160. The locator joins
  // path and symbol with a space, a middle dot and a space, so a symbol of 7 gives 150 + 3 + 7 =
  // 160 and passes, while one of 8 gives 161 and is refused.
  std::string p150 = "src/" + std::string(146, 'p');
  write(repo.root / p150, "long\n");
  struct Case {
    const char* name;
    TeachingCapsule c;
    std::string expected;  // the capsule's own error chain
  };
  // Starts from a valid capsule and lets `f` spoil it, so the expected error can only come from
  // that change.
  auto with = [](auto f) {
    TeachingCapsule c = capsule("Queue");
    f(c);
    return c;
  };
  // Lengths sit one past the limit: 41 for a concept of 40, 97 for a confusion of 96. Claim and
  // confusion are compared after trimming and without regard to case. Locations are compared after
  // normalising, so "src//lib.ts" with " f " repeats "src/lib.ts" with "f". The refused names,
  // such as "Build/out.txt" and "BUILD", do not exist on disk: they are judged by the path alone,
  // and in whatever case they are written.
  std::vector<Case> cases = {
      {"blank concept", with([](auto& c) { c.concept_ = "   "; }), "concept must not be empty"},
      {"long concept", with([](auto& c) { c.concept_ = std::string(41, 'x'); }), "concept is too long (41 > 40)"},
      {"claim newline", with([](auto& c) { c.claim = "a\nb"; }), "claim must not contain control characters"},
      {"c1 control", with([](auto& c) { c.why_it_matters = "a\u0085b"; }),
       "why_it_matters must not contain control characters"},
      {"long confusion", with([](auto& c) { c.common_confusion = std::string(97, 'y'); }),
       "common_confusion is too long (97 > 96)"},
      {"same claim", with([](auto& c) { c.common_confusion = "  WRITES go through the QUEUE "; }),
       "claim and common_confusion must be different"},
      {"no evidence", with([](auto& c) { c.evidence.clear(); }), "evidence must contain one to five locations"},
      {"six evidence", with([](auto& c) { c.evidence.assign(6, {"src/lib.ts", std::nullopt}); }),
       "evidence must contain one to five locations"},
      {"absolute", with([](auto& c) { c.evidence = {{"/etc/hosts", std::nullopt}}; }),
       "evidence path must be workspace-relative"},
      {"leading dot", with([](auto& c) { c.evidence = {{"./src/lib.ts", std::nullopt}}; }),
       "evidence path must not contain '.', '..', a root, or a prefix"},
      {"dot dot", with([](auto& c) { c.evidence = {{"src/../lib.ts", std::nullopt}}; }),
       "evidence path must not contain '.', '..', a root, or a prefix"},
      {"empty path", with([](auto& c) { c.evidence = {{"  ", std::nullopt}}; }), "evidence path must not be empty"},
      {"build dir", with([](auto& c) { c.evidence = {{"Build/out.txt", std::nullopt}}; }),
       "evidence path is sensitive or generated and cannot be cited"},
      {"env file", with([](auto& c) { c.evidence = {{"web/.env.local", std::nullopt}}; }),
       "evidence path is sensitive or generated and cannot be cited"},
      {"node_modules", with([](auto& c) { c.evidence = {{"pkg/node_modules/x.js", std::nullopt}}; }),
       "evidence path is sensitive or generated and cannot be cited"},
      {"secret", with([](auto& c) { c.evidence = {{"docs/Secret-plan.md", std::nullopt}}; }),
       "evidence path is sensitive or generated and cannot be cited"},
      {"BUILD file", with([](auto& c) { c.evidence = {{"BUILD", std::nullopt}}; }),
       "evidence path is sensitive or generated and cannot be cited"},
      {"pem", with([](auto& c) { c.evidence = {{"tls/server.PEM", std::nullopt}}; }),
       "evidence path is sensitive or generated and cannot be cited"},
      {"empty symbol", with([](auto& c) { c.evidence = {{"src/lib.ts", std::string(" ")}}; }),
       "evidence symbol must not be empty"},
      {"locator 161", with([&](auto& c) { c.evidence = {{p150, std::string(8, 's')}}; }),
       "evidence path and symbol are too long for the quiz locator"},
      {"locator no symbol", with([](auto& c) { c.evidence = {{std::string(200, 'q'), std::nullopt}}; }),
       "evidence path and symbol are too long for the quiz locator"},
      {"duplicate location",
       with([](auto& c) { c.evidence = {{"src/lib.ts", std::string("f")}, {"src//lib.ts", std::string(" f ")}}; }),
       "duplicate evidence location src/lib.ts"},
      {"missing first", with([](auto& c) { c.evidence = {{"src/gone.ts", std::nullopt}, {"/etc/hosts", std::nullopt}}; }),
       "evidence file does not exist: src/gone.ts | No such file or directory (os error 2)"},
  };
  // Some cases break two rules on purpose to fix the order of the checks. Six equal locations give
  // the count error, not the duplicate one. The 200-character path gives the length error although
  // no such file exists. In "missing first" the absent file is reported before the absolute path
  // behind it, so one location is checked on disk before the next is looked at.
  for (auto& tc : cases) {
    // A valid capsule goes first, so "capsule 2" in the error shows that positions count from one
    // and that the faulty capsule is the one named.
    CapsuleBatch b{1, {capsule("First"), tc.c}};
    auto r = validate_batch(repo.root, b);
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(chain(r.error()), "capsule 2 is invalid | " + tc.expected) << tc.name;
  }

  // What passes: exact limits, accented letters, normalised paths, look-alike names.
  TeachingCapsule ok = capsule(std::string(40, 'x'));
  // Forty letters of two bytes each are 80 bytes but 40 characters, so passing shows that the
  // limit counts characters.
  ok.concept_ = "";
  for (int i = 0; i < 40; ++i) ok.concept_ += "é";
  // The first two locations both normalise to src/lib.ts, yet they are no duplicate, because one
  // has a symbol and the other has none. An inner "." and a trailing slash are tidied away,
  // whereas a leading "./" is refused above.
  ok.evidence = {{"src//lib.ts", std::nullopt}, {"src/./lib.ts/", std::string("x")}, {"keys/id_rsa.pub", std::nullopt},
                 {p150, std::string(7, 's')}};
  auto v = validate_batch(repo.root, CapsuleBatch{1, {ok}});
  ASSERT_TRUE(v) << chain(v.error());
  EXPECT_EQ((*v)[0].capsule.evidence[0].path, "src/lib.ts");
  EXPECT_EQ((*v)[0].capsule.evidence[1].path, "src/lib.ts");
  EXPECT_EQ((*v)[0].evidence[0].sha256, crypto::sha256_hex("export const x = 1;\n").value());
  // Ignoring case stops at ASCII: "É" and "é" count as different letters, so this claim and
  // confusion are accepted as distinct.
  TeachingCapsule caseonly = capsule("Queue");
  caseonly.claim = "Évian";
  caseonly.common_confusion = "évian";
  EXPECT_TRUE(validate_batch(repo.root, CapsuleBatch{1, {caseonly}}));
}

// `four` breaks the version rule and the count rule together. The version is reported first, and
// the count shows up once the version is right.
TEST(TeachbackValidation, BatchRulesComeInOrder) {
  Repo repo;
  CapsuleBatch four{2, {capsule("a"), capsule("b"), capsule("c"), capsule("d")}};
  EXPECT_EQ(validate_batch(repo.root, four).error().message(), "unsupported teachback schema_version 2; expected 1");
  four.schema_version = 1;
  EXPECT_EQ(validate_batch(repo.root, four).error().message(), "capsules must contain one to three items");
  EXPECT_EQ(validate_batch(repo.root, CapsuleBatch{1, {}}).error().message(), "capsules must contain one to three items");
  // The batch still has four capsules, so the root is resolved, and checked to be a directory,
  // before the capsules are counted.
  EXPECT_EQ(validate_batch(repo.root / "nope", four).error().message(),
            "failed to resolve repository root " + (repo.root / "nope").string());
  write(repo.root / "file", "x");
  EXPECT_EQ(validate_batch(repo.root / "file", four).error().message(),
            "repository root is not a directory: " + (repo.root / "file").string());
  TeachingCapsule other = capsule("QUEUE");
  other.claim = "Something else";
  // The claims differ, but the concept matches apart from case and the evidence is the same. Those
  // two make up a capsule's identity, so the second is a duplicate.
  auto dup = validate_batch(repo.root, CapsuleBatch{1, {capsule("queue"), other}});
  EXPECT_EQ(chain(dup.error()), "capsule 2 duplicates another concept and evidence set");
  write(repo.root / "src/b.ts", "b\n");
  // The order of the evidence is part of the identity: the same two files the other way round give
  // another id, and both capsules fit in one batch.
  TeachingCapsule a = capsule("Queue", {{"src/lib.ts", std::nullopt}, {"src/b.ts", std::nullopt}});
  TeachingCapsule b = capsule("Queue", {{"src/b.ts", std::nullopt}, {"src/lib.ts", std::nullopt}});
  EXPECT_NE(capsule_id(a).value(), capsule_id(b).value());
  EXPECT_TRUE(validate_batch(repo.root, CapsuleBatch{1, {a, b}}));
  // 7 characters for the "lesson-" prefix and 24 for the rest.
  EXPECT_EQ(capsule_id(capsule("Queue")).value().size(), 7u + 24u);
  EXPECT_EQ(capsule_id(capsule("Queue")).value(), capsule_id(capsule("queue")).value());
}

// ---- evidence on disk

TEST(TeachbackEvidence, FileChecks) {
  Repo repo;
  const auto& root = repo.root;
  // Calls validate_evidence directly, without the normalising that validate_batch does first. That
  // is why "./src/lib.ts" and "/etc/hosts" are refused here with a wording of their own: the
  // function does not rely on its caller to have cleaned the path.
  auto check = [&](std::string path) -> std::string {
    auto r = validate_evidence(root, CapsuleEvidence{std::move(path), std::nullopt});
    return r ? "ok" : chain(r.error());
  };
  // 2 * 1024 * 1024 = 2097152 bytes is the largest file accepted; one byte more is refused.
  write(root / "big/exact", std::string(2097152, 'a'));
  write(root / "big/over", std::string(2097153, 'a'));
  std::string z1(9000, 'a');
  // A NUL byte marks a file as binary when it lies in the first 8192 bytes. Index 8191 is the last
  // one that counts, and index 8192 is already past it.
  z1[8191] = '\0';
  std::string z2(9000, 'a');
  z2[8192] = '\0';
  write(root / "z/at8191", z1);
  write(root / "z/at8192", z2);
  // The content is plain text, so the refusal comes from the extension, compared without regard to
  // case. Names without a usual extension, such as Makefile and .bashrc, pass.
  write(root / "assets/logo.PNG", "not really");
  write(root / "archive.tar.gz", "x");
  write(root / "Makefile", "all:\n");
  write(root / ".bashrc", "x\n");
  write(root / "empty", "");
  fs::create_directories(root / "adir");
  // Both links lead to places inside the repository and are still refused: being a link is enough,
  // whether it is the file itself or a folder on the way to it.
  fs::create_symlink(root / "src/lib.ts", root / "link.ts");
  fs::create_symlink(root / "src", root / "linkdir");
  TempDir outside;
  write(outside.path / "o.txt", "x");
  EXPECT_EQ(check("big/exact"), "ok");
  EXPECT_EQ(check("big/over"), "evidence file exceeds the 2 MiB validation limit");
  EXPECT_EQ(check("z/at8191"), "binary evidence files are not supported");
  EXPECT_EQ(check("z/at8192"), "ok");
  EXPECT_EQ(check("assets/logo.PNG"), "binary evidence files are not supported");
  EXPECT_EQ(check("archive.tar.gz"), "binary evidence files are not supported");
  EXPECT_EQ(check("Makefile"), "ok");
  EXPECT_EQ(check(".bashrc"), "ok");
  EXPECT_EQ(check("adir"), "evidence path must reference a regular file");
  EXPECT_EQ(check("link.ts"), "evidence paths must not traverse symbolic links");
  EXPECT_EQ(check("linkdir/lib.ts"), "evidence paths must not traverse symbolic links");
  EXPECT_EQ(check("./src/lib.ts"), "evidence path contains an unsafe component");
  EXPECT_EQ(check("src/../src/lib.ts"), "evidence path contains an unsafe component");
  EXPECT_EQ(check("/etc/hosts"), "evidence path contains an unsafe component");
  EXPECT_EQ(check("gone.ts"), "evidence file does not exist: gone.ts | No such file or directory (os error 2)");
  // An empty file is good evidence, with the hash of zero bytes, and the symbol comes back as
  // given.
  auto empty = validate_evidence(root, CapsuleEvidence{"empty", std::string("sym")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sha256, crypto::sha256_hex("").value());
  EXPECT_EQ(empty->symbol, std::optional<std::string>("sym"));
}

TEST(TeachbackEvidence, ExclusionFiles) {
  Repo repo;
  const auto& root = repo.root;
  auto check = [&](std::string path) -> std::string {
    auto r = validate_evidence(root, CapsuleEvidence{std::move(path), std::nullopt});
    return r ? "ok" : chain(r.error());
  };
  // The files are all there before any rule is written, so a refusal below comes from the rules
  // and not from a missing file.
  for (auto p : {"generated/keep.ts", "generated/drop.ts", "logs/a.log", "deep/x/a.log", "notes/private.md",
                 "docs/a/b/c.md", "docs/c.md", "src/skip.ts", "anchored/top.txt", "sub/anchored/top.txt", "cls/f1.txt",
                 "cls/fx.txt"})
    write(root / p, "text\n");
  write(root / ".gitignore",
        "# comment\n\ngenerated/\n*.log\n/anchored/top.txt\ndocs/**/c.md\ncls/f[0-9].txt\nsrc/skip.ts\n");
  // The root file excludes the whole folder, yet this deeper negation brings keep.ts back. Git
  // itself does not look inside an excluded folder, so do not take its behaviour as the model
  // here.
  write(root / "generated/.gitignore", "!keep.ts\n");
  write(root / ".kelpyardignore", "notes/\n");
  write(root / "src/.gitignore", "!skip.ts\n");
  EXPECT_EQ(check("generated/keep.ts"), "ok");
  EXPECT_EQ(check("generated/drop.ts"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("logs/a.log"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("deep/x/a.log"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("notes/private.md"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("docs/a/b/c.md"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("docs/c.md"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("anchored/top.txt"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("sub/anchored/top.txt"), "ok");
  EXPECT_EQ(check("cls/f1.txt"), "evidence path is excluded by repository ignore rules");
  EXPECT_EQ(check("cls/fx.txt"), "ok");
  EXPECT_EQ(check("src/skip.ts"), "ok");  // a deeper negation re-includes
  EXPECT_EQ(check("src/lib.ts"), "ok");
  // .kelpyardignore cannot be undone by a .gitignore.
  write(root / "notes/.gitignore", "!private.md\n");
  EXPECT_EQ(check("notes/private.md"), "evidence path is excluded by repository ignore rules");
  // A broken rule fails every file below its directory.
  write(root / "src/.gitignore", "[unclosed\n");
  // The first 39 characters are the fixed wording; the cause that follows is not compared.
  // src/lib.ts itself matches no rule, so one unreadable rule above it is enough to refuse it.
  EXPECT_EQ(check("src/lib.ts").substr(0, 39), "failed to parse repository ignore rules");
  // logs/ lies outside src/, so the broken file there does not change this answer.
  EXPECT_EQ(check("logs/a.log"), "evidence path is excluded by repository ignore rules");
}

// An exclusion file that is a link is refused, never followed: its target may
// be any file on the machine, whose lines would otherwise be read and, when
// they do not parse, shown in the error.
TEST(TeachbackEvidence, LinkedExclusionFilesAreNotFollowed) {
  Repo repo;
  const auto& root = repo.root;
  TempDir outside;
  // The bracket is left open so that the line would not parse as a rule: if the link were
  // followed, this text could surface in the error.
  write(outside.path / "private.txt", "token=[s3cr3t\n");
  write(root / "shared.ignore", "lib.ts\n");
  struct Case {
    fs::path link, target;
  };
  // The middle case links to a file inside the repository whose rule would exclude src/lib.ts.
  // Expecting the symbolic link error, and not the excluded one, shows that the rule was not
  // applied.
  for (const Case& c : {Case{"src/.gitignore", outside.path / "private.txt"}, Case{".gitignore", "shared.ignore"},
                        Case{".kelpyardignore", outside.path / "private.txt"}}) {
    fs::create_symlink(c.target, root / c.link);
    auto r = validate_evidence(root, CapsuleEvidence{"src/lib.ts", std::nullopt});
    ASSERT_FALSE(r) << c.link;
    // The whole chain is compared, so nothing of the target's text can slip into the message
    // unnoticed.
    EXPECT_EQ(chain(r.error()),
              fmt::format("failed to parse repository ignore rules | {}: ignore file is a symbolic link",
                          (root / c.link).string()));
    // With the link gone the next case starts from a clean repository, and the check after the
    // loop shows that the links alone caused the refusals.
    fs::remove(root / c.link);
  }
  EXPECT_TRUE(validate_evidence(root, CapsuleEvidence{"src/lib.ts", std::nullopt}));
}

// The glob rules one by one, and globs full of stars that a backtracking
// matcher never finishes: they must answer like any other.
TEST(TeachbackEvidence, GlobSteps) {
  const fs::path gitignore = "repo/.gitignore";  // only named in errors
  const std::string long_name = std::string(64, 'a') + ".txt";
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "d/";
  // Against 64 letters "a" with no "b" to end on, a matcher that tries each way of placing the 24
  // pairs faces about 2.5e17 of them before it can say no.
  std::string stars;  // "*a*a*...*b": 24 stars
  for (int i = 0; i < 24; ++i) stars += "*a";
  std::string dirs;  // "**/**/.../x": 24 "**" segments
  for (int i = 0; i < 24; ++i) dirs += "**/";
  struct Case {
    std::string glob, path;
    IgnoreMatch want;
  };
  // A pattern without a slash, like "*.ts", matches at any depth. The last matching rule decides,
  // so "!lib.ts" after "*.ts" gives Reincluded. That is a separate answer from NoMatch, because a
  // negation has to be able to override a rule from a folder higher up. The accented letter in
  // "caf?.ts" is two bytes and still one "?".
  const std::vector<Case> cases = {
      {"*.ts", "src/lib.ts", IgnoreMatch::Ignored},
      {"src/*.ts", "src/lib.ts", IgnoreMatch::Ignored},
      {"src/*.ts", "src/a/lib.ts", IgnoreMatch::NoMatch},  // "*" stops at "/"
      {"s*c/lib.ts", "src/lib.ts", IgnoreMatch::Ignored},
      {"**/lib.ts", "lib.ts", IgnoreMatch::Ignored},
      {"a/**/b.ts", "a/b.ts", IgnoreMatch::Ignored},
      {"a/**/b.ts", "a/x/y/b.ts", IgnoreMatch::Ignored},
      {"a/**", "a/x/y/b.ts", IgnoreMatch::Ignored},
      {"a**b.ts", "axyb.ts", IgnoreMatch::Ignored},
      {"a**b.ts", "a/b.ts", IgnoreMatch::NoMatch},  // not a whole segment: one star
      {"l?b.ts", "lib.ts", IgnoreMatch::Ignored},
      {"caf?.ts", "caf\xC3\xA9.ts", IgnoreMatch::Ignored},  // "?" is one character
      {"[!x]ib.ts", "lib.ts", IgnoreMatch::Ignored},
      {"\\*.ts", "*.ts", IgnoreMatch::Ignored},
      {"\\*.ts", "a.ts", IgnoreMatch::NoMatch},
      {"*.ts\n!lib.ts", "lib.ts", IgnoreMatch::Reincluded},
      {stars + "b", long_name, IgnoreMatch::NoMatch},
      {stars + "*", long_name, IgnoreMatch::Ignored},
      {dirs + "x", deep + "y", IgnoreMatch::NoMatch},
      {dirs + "x", deep + "x", IgnoreMatch::Ignored},
  };
  for (const auto& c : cases) {
    auto r = ignore_text_matches(c.glob + "\n", gitignore, c.path);
    // A glob that fails to parse is an error and not a NoMatch, so it stops the test here with its
    // cause.
    ASSERT_TRUE(r) << c.glob << " | " << chain(r.error());
    EXPECT_EQ(*r, c.want) << c.glob << " against " << c.path;
  }
}

// ---- store, compiler, submit and status

// A directory on the evidence path swapped for a link to the outside while
// the checks run never leads the read out of the repository: every hash that
// comes back is the one of the file inside.
TEST(TeachbackEvidence, LinkSwappedInDuringTheCheckIsNeverFollowed) {
  Repo repo;
  const auto& root = repo.root;
  write(root / "src/d/a.ts", "inside\n");
  TempDir outside;
  write(outside.path / "a.ts", "outside\n");
  fs::create_symlink(outside.path, root / "src/link");
  const std::string inside_hash = crypto::sha256_hex("inside\n").value();
  // Written by this thread and read by the swapper, hence atomic.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path d = root / "src/d", l = root / "src/link", held = root / "src/held";
    // One turn moves the real folder aside, puts the link in its place, takes the link away and
    // moves the folder back. Between the second and third rename src/d/a.ts leads to the outside
    // file. `stop` is looked at between turns, so the thread ends with the tree as it began.
    while (!stop) {
      std::rename(d.c_str(), held.c_str());
      std::rename(l.c_str(), d.c_str());
      std::rename(d.c_str(), l.c_str());
      std::rename(held.c_str(), d.c_str());
    }
  });
  int outside_reads = 0;
  // Whether a check falls into the short moment when the link is in place is a matter of timing,
  // so it is repeated many times.
  for (int i = 0; i < 20000; ++i) {
    auto r = validate_evidence(root, CapsuleEvidence{"src/d/a.ts", std::nullopt});
    // An error is a fair answer here, since the path may be missing or a link at that moment. What
    // counts is a success whose hash is not that of the inside file.
    if (r && r->sha256 != inside_hash) ++outside_reads;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside_reads, 0);
}

// The order of the members matters: `env` and `codebases` are built from `data`, and destruction
// runs backwards, so the variable is put back before the directory it names is removed.
struct Store {
  Repo repo;
  TempDir data{"teachback-data"};
  ScopedEnv env{"KELPYARD_DATA_DIR", data.path.string()};
  fs::path codebases = data.path / "codebases";
};

// FIFOs under the names the store and the evidence checks read are never
// waited on: an ignore file that is not a regular file is no ignore file, and
// a store document that is not one is no document.
TEST(TeachbackStore, FifosUnderReadNamesNeverBlock) {
  Store s;
  // A real submission comes first, so that the registry knows the repository and there is a
  // capsules.json to replace.
  ASSERT_TRUE(submit_teaching_capsules(s.repo.root, CapsuleBatch{1, {capsule("Queue")}}));
  const auto registry = *read_registry(s.codebases / "registry.json");
  // The registry maps a key to the name of the repository's folder. Just one repository was
  // submitted, so the first entry is the right one.
  const fs::path store_dir = s.codebases / registry.entries.begin()->second;
  for (const fs::path& p : {s.repo.root / ".gitignore", s.repo.root / "src/.gitignore", s.repo.root / ".kelpyardignore",
                            store_dir / "capsules.json"}) {
    // The ignore files do not exist yet, and removing a missing file is not an error, so the same
    // two steps serve for all four paths.
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  }
  // Opening a FIFO to read blocks until a writer appears, and none will. The calls therefore run
  // through outcome_in_child, and what comes back is text to compare.
  std::string got = kelpyard::testing::outcome_in_child([&] {
    std::string out;
    auto ev = validate_evidence(s.repo.root, CapsuleEvidence{"src/lib.ts", std::nullopt});
    out += ev ? "evidence ok\n" : chain(ev.error()) + "\n";
    auto st = teachback_status(s.repo.root);
    out += st ? fmt::format("status stored {}\n", st->stored) : chain(st.error()) + "\n";
    auto fresh = fresh_questions(s.repo.root);
    out += fresh ? fmt::format("fresh {}\n", fresh->size()) : chain(fresh.error()) + "\n";
    return out;
  });
  // One capsule was submitted, yet the status counts 0: a document that is a FIFO is treated as
  // absent, not as an error.
  EXPECT_EQ(got, "evidence ok\nstatus stored 0\nfresh 0\n");
}

TEST(TeachbackStore, FirstSubmissionLaysOutThePrivateStore) {
  Store s;
  auto out = submit_teaching_capsules(s.repo.root, CapsuleBatch{1, {capsule("Queue")}});
  ASSERT_TRUE(out) << chain(out.error());
  EXPECT_EQ(out->accepted, 1u);
  EXPECT_EQ(out->unchanged, 0u);
  EXPECT_EQ(out->stored, 1u);
  EXPECT_EQ(out->fresh_questions, 1u);
  EXPECT_EQ(out->repository_id.size(), 32u);
  fs::path dir = s.codebases / out->repository_id;
  // The store has one folder per repository, named by its id, with capsules.json and the pack
  // compiled from it. The salt, the registry and the lock file sit a level above.
  EXPECT_EQ(out->pack_path, (dir / "question-pack.json").string());
  EXPECT_EQ(mode_of(s.codebases), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(s.codebases / ".registry-salt"), 0600u);
  EXPECT_EQ(fs::file_size(s.codebases / ".registry-salt"), 16u);
  EXPECT_EQ(mode_of(s.codebases / "registry.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "capsules.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "question-pack.json"), 0600u);
  // The lock file and temporary files are gone once a submission is done, so whatever is left in
  // the store is meant to stay.
  EXPECT_FALSE(fs::exists(s.codebases / ".write-lock"));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
  // The written pack is a valid question pack of the codebase kind.
  auto pack = question_pack::QuestionPack::load(dir / "question-pack.json");
  ASSERT_TRUE(pack) << chain(pack.error());
  EXPECT_EQ(pack->id, "codebase." + out->repository_id);
  EXPECT_EQ(pack->origin, question_pack::PackOrigin::Codebase);
  EXPECT_EQ(pack->privacy, question_pack::PackPrivacy::LocalOnly);
  ASSERT_EQ(pack->questions.size(), 1u);
  const auto& q = pack->questions[0];
  EXPECT_EQ(q.prompt, "Which statement matches Queue?");
  EXPECT_EQ(q.evidence[0].locator, "src/lib.ts");
  // Either choice may be the right one, so it is found by its id and not by its position.
  const auto& right = q.choices[q.correct_choice_id == "a" ? 0 : 1];
  EXPECT_EQ(right.text, "Writes go through the queue");
  // The store reads back as written.
  auto store = read_store(dir / "capsules.json");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->pack_version, 1u);
  EXPECT_EQ(store->capsules[0].revision, 1u);
  EXPECT_EQ(store->capsules[0].evidence[0].symbol, std::nullopt);
  // The same repository through a symlink is the same repository.
  TempDir links;
  // The path goes through a link and then "src/..", and still gives the same repository id: the id
  // follows the resolved directory, not the spelling. The repeated capsule counts as unchanged, so
  // no second store appears.
  fs::create_symlink(s.repo.root, links.path / "alias");
  auto again = submit_teaching_capsules(links.path / "alias" / "src" / "..", CapsuleBatch{1, {capsule("Queue")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->repository_id, out->repository_id);
  EXPECT_EQ(again->accepted, 0u);
  EXPECT_EQ(again->unchanged, 1u);
}

TEST(TeachbackStore, RevisionsPackVersionsAndFreshness) {
  Store s;
  const auto& root = s.repo.root;
  ASSERT_TRUE(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}));
  // The concept and evidence stay the same, so the id does too, and the new claim becomes revision
  // 2 of the stored capsule. The pack version rises with it from 1 to 2.
  TeachingCapsule changed = capsule("Queue");
  changed.claim = "A new claim";
  auto out = submit_teaching_capsules(root, CapsuleBatch{1, {changed}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->accepted, 1u);
  fs::path dir = s.codebases / out->repository_id;
  auto store = read_store(dir / "capsules.json");
  EXPECT_EQ(store->pack_version, 2u);
  EXPECT_EQ(store->capsules[0].revision, 2u);
  auto questions = fresh_questions(root);
  ASSERT_TRUE(questions);
  ASSERT_EQ(questions->size(), 1u);
  EXPECT_EQ((*questions)[0].id, "codebase." + out->repository_id + "/" + store->capsules[0].id);
  EXPECT_EQ((*questions)[0].source_label, "Your codebase");
  // Editing the cited file makes the capsule stale; restoring it brings it back with the same order.
  write(root / "src/lib.ts", "changed\n");
  // The cited file no longer has the stored hash, so its question is held back. The capsule itself
  // stays in the store: stored 1, of which 0 fresh and 1 stale.
  EXPECT_TRUE(fresh_questions(root)->empty());
  auto st = teachback_status(root);
  EXPECT_EQ(st->stored, 1u);
  EXPECT_EQ(st->fresh, 0u);
  EXPECT_EQ(st->stale, 1u);
  write(root / "src/lib.ts", "export const x = 1;\n");
  auto back = fresh_questions(root);
  ASSERT_EQ(back->size(), 1u);
  // Whole questions are compared, including the order of the choices, so that order has to be
  // worked out from stored data and not drawn anew on each call.
  EXPECT_EQ((*back)[0], (*questions)[0]);
  // Capsules submitted in descending id order are stored in ascending order.
  TeachingCapsule c1 = capsule("Alpha"), c2 = capsule("Beta");
  // Which id is the smaller cannot be told from the concepts, so the two are swapped when needed.
  // They then go in descending, and ascending order in the store has to be the store's own doing.
  if (capsule_id(c1).value() < capsule_id(c2).value()) std::swap(c1, c2);
  ASSERT_TRUE(submit_teaching_capsules(root, CapsuleBatch{1, {c1, c2}}));
  store = read_store(dir / "capsules.json");
  ASSERT_EQ(store->capsules.size(), 3u);
  EXPECT_LT(store->capsules[0].id, store->capsules[1].id);
  EXPECT_LT(store->capsules[1].id, store->capsules[2].id);
  // Two capsules were added in one submission and the version went from 2 to 3: it counts
  // submissions that change something, not capsules.
  EXPECT_EQ(store->pack_version, 3u);
  // The argument is the previous version, so 0 gives a pack of version 1. Compiling the same
  // capsules twice must give the same JSON.
  auto p1 = compile_pack(store->repository_id, 0, store->capsules);
  auto p2 = compile_pack(store->repository_id, 0, store->capsules);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->version, 1u);
  EXPECT_EQ(p1->to_json(), p2->to_json());
  StoredCapsule with_symbol = store->capsules[0];
  // compile_question is given no repository root and takes the hash as it stands, so 64 letters
  // will do. With a symbol the locator becomes path, middle dot and symbol; without one it is the
  // path alone, as in the first submission's test.
  with_symbol.evidence = {{"src/lib.ts", "run", std::string(64, 'a')}};
  EXPECT_EQ(compile_question(with_symbol).value().evidence[0].locator, "src/lib.ts \u00b7 run");
  EXPECT_EQ(compile_question(with_symbol).value().evidence[0].note, "Agent-explained \u00b7 evidence hash current");
  // The correct answer is not always the first choice.
  bool seen_a = false, seen_b = false;
  // The revision is the one thing that changes in this loop, so it must be among what decides the
  // position of the right answer. Over revisions 1 to 39 both positions have to turn up.
  for (uint32_t rev = 1; rev < 40; ++rev) {
    with_symbol.revision = rev;
    (compile_question(with_symbol).value().correct_choice_id == "a" ? seen_a : seen_b) = true;
  }
  EXPECT_TRUE(seen_a && seen_b);
}

TEST(TeachbackStore, RefusalsLeaveTheStoreAsItWas) {
  Store s;
  const auto& root = s.repo.root;
  // Never submitted: status reports nothing and creates nothing.
  auto st = teachback_status(root);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->configured);
  EXPECT_FALSE(st->repository_id);
  EXPECT_TRUE(fresh_questions(root)->empty());
  // Reading the status or the questions must not create the data folder; that is left to the first
  // submission.
  EXPECT_FALSE(fs::exists(s.codebases));
  auto first = submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}});
  ASSERT_TRUE(first);
  fs::path store_path = s.codebases / first->repository_id / "capsules.json";
  const fs::path lock = s.codebases / ".write-lock";
  // A lock file left by a writer that was killed holds nothing: taken over.
  write(lock, "999999\n");
  EXPECT_TRUE(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}));
  EXPECT_FALSE(fs::exists(lock));
  // A held lock makes a writer give up after about a second, naming the file.
  int holder = hold_lock(lock);
  ASSERT_GE(holder, 0);
  // The descriptor in `holder` keeps the flock throughout, so the writer runs out of attempts. The
  // message is checked with the lock's path, which tells the user what to look at.
  EXPECT_EQ(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}).error().message(),
            "local teachback store is busy; retry shortly (lock file " + lock.string() +
                " is held by another writer)");
  ::close(holder);
  // A lock released meanwhile lets the writer proceed.
  holder = hold_lock(lock);
  ASSERT_GE(holder, 0);
  // 50 milliseconds is well inside the second or so for which the writer keeps trying, so this
  // submission waits and then succeeds.
  std::thread releaser([&] {
    // Held for a while (no event to await: the writer only polls), then released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(holder);
  });
  EXPECT_TRUE(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}));
  releaser.join();
  EXPECT_FALSE(fs::exists(lock));
  // A full store refuses a new capsule but takes repeats.
  CapsuleStore full = *read_store(store_path);
  // Copies of the one real capsule fill the store up to its capacity. "z" and 23 digits make ids
  // as long as real ones, 24 characters after the prefix, and the counter keeps them different.
  for (int i = 0; full.capsules.size() < kStoreCapacity; ++i) {
    StoredCapsule c = full.capsules[0];
    c.id = fmt::format("lesson-z{:023}", i);
    full.capsules.push_back(c);
  }
  ASSERT_TRUE(write_json_private(store_path, json::dump_pretty(to_ordered(full)) + "\n"));
  std::string before = *files_read(store_path);
  EXPECT_EQ(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("New one")}}).error().message(),
            "repository teachback store is full (250 capsules)");
  // The refusal must leave the file byte for byte as it was.
  EXPECT_EQ(*files_read(store_path), before);
  // This capsule's id is already stored, so it needs no new place and is accepted at full
  // capacity.
  EXPECT_TRUE(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}));
  // Edited metadata stops writers but not the status report.
  full.repository_id = "0000";
  // The repository id in the document no longer agrees with the folder it lies in. A writer stops
  // at that, while the status still counts the 250 capsules.
  ASSERT_TRUE(write_json_private(store_path, json::dump_pretty(to_ordered(full)) + "\n"));
  EXPECT_EQ(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}).error().message(),
            "local teachback store metadata is invalid");
  EXPECT_EQ(teachback_status(root)->stored, kStoreCapacity);
  // A registry of another version is refused by readers and writers.
  write(s.codebases / "registry.json", R"({"schema_version":2,"entries":{}})");
  EXPECT_EQ(teachback_status(root).error().message(), "unsupported local teachback registry version");
  EXPECT_EQ(submit_teaching_capsules(root, CapsuleBatch{1, {capsule("Queue")}}).error().message(),
            "unsupported local teachback registry version");
  // The refused submissions, too, must have given up the lock and removed its file.
  EXPECT_FALSE(fs::exists(s.codebases / ".write-lock"));
}

// The store's documents are written like every private file: whole or not at
// all, 0600, and no temporary file left behind whatever happens.
TEST(TeachbackStore, PrivateWritesAreAtomic) {
  TempDir d;
  fs::path dir = d.path / "codebases" / "repo";
  fs::path target = dir / "capsules.json";
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  };
  // Missing, then present with a looser mode: both end as the new private file.
  for (mode_t before : {mode_t{0}, mode_t{0644}}) {
    // 0 stands for no file yet. The first round creates the target, and the second loosens that
    // file to 0644 and overwrites it, so the final 0600 cannot be left over from before.
    if (before) ::chmod(target.c_str(), before);
    // The mode is printed in decimal, 0 and then 420, so the two rounds write different texts and
    // the second read proves the replacement.
    std::string text = fmt::format("{{\"v\": {}}}\n", before);
    ASSERT_TRUE(write_json_private(target, text));
    EXPECT_EQ(*files_read(target), text);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // The target is the one name in the folder, so the temporary file has been renamed or removed.
    EXPECT_EQ(entries(), std::vector<std::string>{"capsules.json"});
  }
  // A directory in the way: the store's wording, and the temporary file goes.
  fs::remove(target);
  // A file cannot be renamed over a directory, which gives a failure at the very last step, when
  // the temporary file already exists and has to be cleaned up.
  fs::create_directories(target / "inner");
  auto r = write_json_private(target, "{}\n");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().chain().size(), 2u) << chain(r.error());
  EXPECT_EQ(r.error().message(), "failed to persist local file " + target.string());
  // The system's own error stays at the root of the chain, under the store's wording.
  EXPECT_EQ(r.error().root(), files::os_error(EISDIR));
  EXPECT_EQ(entries(), std::vector<std::string>{"capsules.json"});
}

TEST(TeachbackStore, DocumentsReadLeniently) {
  TempDir d;
  // An unknown field is accepted in the registry, unlike in a submitted batch, but a missing one
  // is not, as the next document shows.
  write(d.path / "r.json", R"({"schema_version":1,"entries":{"k":"v"},"extra":true})");
  EXPECT_EQ(read_registry(d.path / "r.json")->entries.at("k"), "v");
  write(d.path / "bad.json", R"({"schema_version":1})");
  EXPECT_EQ(read_registry(d.path / "bad.json").error().message(), "failed to parse " + (d.path / "bad.json").string());
  // This document has no pack_version, so it is refused and no default is filled in.
  write(d.path / "s.json", R"({"schema_version":1,"repository_id":"r","capsules":[]})");
  EXPECT_FALSE(read_store(d.path / "s.json"));
  EXPECT_EQ(read_store(d.path / "missing.json").error().message(), "failed to read " + (d.path / "missing.json").string());
  // Past the read bound a document is refused unread, whatever it holds.
  write(d.path / "huge.json", "");
  // Extending the file by its size avoids writing the data: it ends one byte past the cap, which
  // is enough for the refusal.
  fs::resize_file(d.path / "huge.json", files::kDefaultReadCap + 1);
  auto huge = read_store(d.path / "huge.json");
  ASSERT_FALSE(huge);
  EXPECT_EQ(chain(huge.error()), "failed to read " + (d.path / "huge.json").string() + " | " +
                                     fmt::format("file is larger than {} bytes", files::kDefaultReadCap));
}

TEST(TeachbackReports, RequestAndRecordOrder) {
  // The path does not exist and the request still succeeds: the answer is made of fixed
  // instructions and limits.
  auto r = get_teaching_request("/nonexistent", TeachingRequestInput{});
  ASSERT_TRUE(r);
  // The comparison is on text, so the order of the fields is part of what is fixed. The limits
  // repeat those that validation enforces: 3 capsules, 5 locations, 40 characters for a concept
  // and 96 for a confusion. Change them together.
  EXPECT_EQ(json::dump_compact(to_ordered(*r)),
            R"({"schema_version":1,"confidence":"agent_explained","instructions":["Submit durable behavior, boundaries, failure paths, or test invariants.","Submit concepts and relative evidence locations, never source text or final quiz JSON.","Skip mechanical work and submit no more than three capsules."],"limits":{"max_capsules":3,"max_evidence_per_capsule":5,"concept_chars":40,"claim_chars":96,"common_confusion_chars":96,"why_it_matters_chars":160},"privacy":{"storage":"local_only","network_used":false,"source_text_retained":false,"cloud_sync_allowed":false}})");
  EXPECT_EQ(get_teaching_request("/", TeachingRequestInput{2}).error().message(),
            "unsupported teachback schema_version 2; expected 1");
  // Without a registered repository the field is left out altogether, not written as null.
  StatusOutput unregistered;
  EXPECT_EQ(json::dump_compact(to_ordered(unregistered)).find("repository_id"), std::string::npos);
}

}  // namespace
}  // namespace kelpyard::teachback
