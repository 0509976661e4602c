// The update module against a local release server: versions and their order,
// the bounded downloads, the check, the checksum and signature rules, the cache
// and its freshness, the staged install pieces with their rollback, the
// companion panes and the two background threads.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/version.h"
#include "maintenance/update.h"
#include "support/release_server.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::update {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestReleaseKey;

std::string message_of(const Status& s) { return s ? std::string("ok") : s.error().message(); }
template <typename T>
std::string message_of(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

ReleaseVersion v(std::string_view text) { return *parse_version(text, "test"); }

TEST(UpdateVersion, ParsesAndRefuses) {
  struct Case {
    const char* text;
    const char* display;  // nullptr: invalid
  };
  for (const Case& c : std::vector<Case>{
           {"1.2.3", "1.2.3"},     {"v1.2.3\n", "1.2.3"},      {"vv1.2.3\n", "1.2.3"},
           {" 0.0.0 ", "0.0.0"},   {"1.2.3-0a", "1.2.3-0a"},   {"1.2.3-rc-1", "1.2.3-rc-1"},
           {"1.4.0-rc.2", "1.4.0-rc.2"},
           {"V1.2.3", nullptr},    {"1.2", nullptr},           {"1.2.3.4", nullptr},
           {"1..3", nullptr},      {"01.2.3", nullptr},        {"1.2.3-", nullptr},
           {"1.2.3-rc..1", nullptr}, {"1.2.3-rc.01", nullptr}, {"1.2.3+build.5", nullptr},
           {"1.2.3-beta_1", nullptr}, {"", nullptr},           {"1.2.x", nullptr},
       }) {
    auto r = parse_version(c.text, "published VERSION");
    if (c.display) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      EXPECT_EQ(r->display(), c.display);
    } else {
      ASSERT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(message_of(parse_version("1.2\n", "published VERSION")), "published VERSION `1.2` is not valid semver");
  auto overflow = parse_version("99999999999999999999.0.0", "installed version");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "installed version `99999999999999999999.0.0` is not valid semver");
  EXPECT_FALSE(overflow.error().causes().empty());
}

TEST(UpdateVersion, Ordering) {
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  EXPECT_GT(v("0.2.10"), v("0.2.9"));
  EXPECT_GT(v("1.0.0"), v("1.0.0-rc.9"));
  EXPECT_LT(v("1.0.0-2"), v("1.0.0-10"));
  EXPECT_LT(v("1.0.0-2"), v("1.0.0-a"));
  EXPECT_LT(v("1.0.0-rc"), v("1.0.0-rc.1"));
  EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
  EXPECT_FALSE(v("1.2.3") < v("1.2.3"));
}

TEST(UpdateSwitch, OneRuleForTheEnvironmentVariable) {
  for (const char* off : {"0", "false", "False", " OFF ", "off", "no", " No "})
    EXPECT_TRUE(update_check_switched_off(off)) << off;
  for (const char* on : {"1", "", "yes", "disabled", "on"}) EXPECT_FALSE(update_check_switched_off(on)) << on;
  EXPECT_FALSE(update_check_switched_off(nullptr));
}

class UpdateServer : public ::testing::Test {
 protected:
  TestReleaseKey key;
  ReleaseServer server{std::string(release_asset_name())};
  TempDir data{"kelpyard-update"};
  ScopedEnv env{"KELPYARD_DATA_DIR", data.path.string()};
  ReleaseSettings settings() const { return ReleaseSettings{server.base_url(), key.public_hex(), "https://x/install.sh"}; }
};

TEST_F(UpdateServer, CheckComparesWithTheInstalledVersion) {
  server.publish("v9.0.0", testing::good_archive("9.0.0"), key);
  auto check = check_for_update(settings());
  ASSERT_TRUE(check) << check.error().to_string();
  EXPECT_TRUE(check->update_available);
  EXPECT_EQ(json::dump_compact(check->json()),
            "{\"asset\":\"" + std::string(release_asset_name()) + "\",\"current_version\":\"" + kVersion +
                "\",\"latest_version\":\"9.0.0\",\"release_base_url\":\"" +
                server.base_url().substr(0, server.base_url().size() - 1) + "\",\"update_available\":true}");
  auto notice = update_notice_from_check(*check);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->latest_version, "9.0.0");

  // Equal or older: no update, never a downgrade.
  for (const char* published : {kVersion, "0.0.1"}) {
    server.set_file("VERSION", published);
    auto same = check_for_update(settings());
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->update_available) << published;
    EXPECT_FALSE(update_notice_from_check(*same));
  }
  server.set_file("VERSION", "1.2\n");
  EXPECT_EQ(message_of(check_for_update(settings())), "published VERSION `1.2` is not valid semver");
}

TEST_F(UpdateServer, DownloadsAreBounded) {
  UpdateClient client = *update_client();
  EXPECT_EQ(client.user_agent, std::string("kelpyard/") + kVersion);
  server.set_file("big", std::string(65537, 'x'));
  EXPECT_EQ(message_of(get_text(client, server.url("big"))),
            "update response from " + server.url("big") + " exceeds the safe size limit");
  server.set_file("fits", std::string(65536, 'x'));
  EXPECT_TRUE(get_text(client, server.url("fits")));
  // A declared length above the limit is refused from the header alone.
  server.server().Get("/declared", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1u << 20, "text/plain", [](size_t offset, size_t length, httplib::DataSink& sink) {
      std::string chunk(std::min<size_t>(length, 65536), 'y');
      sink.write(chunk.data(), chunk.size());
      (void)offset;
      return true;
    });
  });
  std::string declared = server.base_url() + "declared";
  EXPECT_EQ(message_of(get_bytes(client, declared, 1000)),
            "update response from " + declared + " exceeds the safe size limit");
  server.set_status("gone", 404);
  EXPECT_EQ(message_of(get_bytes(client, server.url("gone"), 10)),
            "update server returned HTTP 404 Not Found for " + server.url("gone"));
  server.set_file("latin1", "caf\xe9");
  EXPECT_EQ(message_of(get_text(client, server.url("latin1"))), server.url("latin1") + " was not valid UTF-8");
  // Nothing listens: the request cannot be sent.
  auto refused = get_bytes(client, "http://127.0.0.1:1/latest/VERSION", 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed to fetch http://127.0.0.1:1/latest/VERSION");
  EXPECT_FALSE(refused.error().causes().empty());
}

TEST_F(UpdateServer, RedirectsStayOnHttps) {
  for (const auto& [url, allowed] : std::vector<std::pair<const char*, bool>>{
           {"https://example.com/x", true},     {"HTTPS://example.com/x", true},
           {"http://127.0.0.1:8080/x", true},   {"http://localhost/x", true},
           {"http://[::1]:9/x", true},          {"http://example.com/x", false},
           {"http://127.0.0.1.example.com/", false}, {"http://user@example.com/", false},
           {"ftp://127.0.0.1/x", false},        {"file:///etc/passwd", false},
           {"http://localhost:1@192.0.2.2:8/x", false}, {"http://127.0.0.1@192.0.2.2/", false},
           {"http://localhost%2f@192.0.2.2/", false},   {"http://127.0.0.1:80x/", false}})
    EXPECT_EQ(redirect_allowed(url), allowed) << url;
  server.set_file("target", "0.9.0");
  std::string target = server.url("target");
  server.server().Get("/hop", [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  server.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.invalid/latest/VERSION");
  });
  UpdateClient client = *update_client();
  auto hop = get_text(client, server.base_url() + "hop");
  ASSERT_TRUE(hop) << hop.error().to_string();
  EXPECT_EQ(*hop, "0.9.0");
  auto away = get_text(client, server.base_url() + "away");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message(), "failed to fetch " + server.base_url() + "away");
}

TEST(UpdateVerify, ChecksumRule) {
  const std::string archive = "archive bytes";
  const std::string asset = "kelpyard-linux-x64.tar.gz";
  const std::string digest = crypto::sha256_hex(archive).value();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {digest, "ok"},
           {upper + " *" + asset + "\n", "ok"},
           {digest + "  dist/" + asset + " extra", "ok"},
           {"  \n", "checksum file for " + asset + " is empty"},
           {digest.substr(1), "checksum file for " + asset + " is malformed"},
           {digest + " other.tar.gz", "checksum file names `other.tar.gz`, expected `" + asset + "`"},
           {digest + " **dir/", "checksum file names `dir/`, expected `" + asset + "`"},
           {crypto::sha256_hex("other").value() + " " + asset, "checksum verification failed for " + asset}})
    EXPECT_EQ(message_of(verify_checksum(archive, text, asset)), want) << text;
}

TEST(UpdateVerify, SignatureRule) {
  TestReleaseKey key, other;
  const std::string archive = "archive bytes";
  const std::string asset = "kelpyard-linux-x64.tar.gz";
  const std::string sig = crypto::hex_encode(key.sign(archive));
  auto pub = release_public_key(key.public_hex());
  ASSERT_TRUE(pub);
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {sig + "  " + asset + "\n", "ok"},
           {sig + " **" + asset, "ok"},
           {"\n", "signature file for " + asset + " is empty"},
           {sig, "signature file for " + asset + " does not name its archive"},
           {sig + " " + asset + " third", "signature file names `" + asset + "`, expected `" + asset + "`"},
           {sig + " dist/" + asset, "signature file names `dist/" + asset + "`, expected `" + asset + "`"},
           {"zz " + std::string("x.tar.gz"), "signature file names `x.tar.gz`, expected `" + asset + "`"},
           {sig.substr(2) + " " + asset, "release signature is malformed"},
           {crypto::hex_encode(other.sign(archive)) + " " + asset,
            "release signature verification failed for " + asset},
           {crypto::hex_encode(key.sign("tampered")) + " " + asset,
            "release signature verification failed for " + asset}})
    EXPECT_EQ(message_of(verify_release_signature(archive, text, asset, *pub)), want) << text;
  for (const char* bad : {"", "00", "zz00000000000000000000000000000000000000000000000000000000000000"})
    EXPECT_EQ(message_of(release_public_key(bad)), "embedded release public key is malformed") << bad;
}

TEST(UpdateCache, Freshness) {
  const std::int64_t now = 1'700'000'000;
  auto cache = [](std::int64_t at, const std::string& latest) {
    return "{\"checked_at_unix\":" + std::to_string(at) + ",\"latest_version\":\"" + latest + "\"}";
  };
  struct Case {
    std::string text;
    std::optional<std::string> latest;
  };
  for (const Case& c : std::vector<Case>{
           {cache(now - 604800, "9.0.0"), "9.0.0"},
           {cache(now - 604801, "9.0.0"), std::nullopt},
           {cache(now + 1000, "9.0.0"), "9.0.0"},
           {cache(now, "v9.0.0"), "9.0.0"},
           {cache(now, "0.2.4"), std::nullopt},
           {cache(now, "0.1.0"), std::nullopt},
           {cache(now, "nonsense"), std::nullopt},
           {cache(-5, "9.0.0"), std::nullopt},
           {"{\"checked_at_unix\":1700000000}", std::nullopt},
           {"{\"checked_at_unix\":1700000000,\"latest_version\":9}", std::nullopt},
           {"{\"checked_at_unix\":1.5,\"latest_version\":\"9.0.0\"}", std::nullopt},
           {"not json", std::nullopt}}) {
    auto notice = cached_update_notice_from_text(c.text, now, "0.2.4");
    ASSERT_EQ(notice.has_value(), c.latest.has_value()) << c.text;
    if (notice) {
      EXPECT_EQ(notice->latest_version, *c.latest);
      EXPECT_EQ(notice->current_version, "0.2.4");
    }
  }
}

TEST_F(UpdateServer, CacheRoundTrip) {
  EXPECT_FALSE(cached_update_notice());
  server.publish("9.0.0", testing::good_archive("9.0.0"), key);
  auto check = check_for_update(settings());
  ASSERT_TRUE(check);
  ASSERT_TRUE(write_update_cache(*check));
  std::string text = testing::read_file(data.path / "update-check.json");
  ASSERT_TRUE(text.ends_with("}\n")) << text;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["schema_version"], 1);
  EXPECT_EQ((*parsed)["update_available"], true);
  EXPECT_EQ(text.find("\"checked_at_unix\""), 1u);  // keys sorted
  struct stat st {};
  ASSERT_EQ(::stat((data.path / "update-check.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto notice = cached_update_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->latest_version, "9.0.0");
  remove_update_cache();
  EXPECT_FALSE(fs::exists(data.path / "update-check.json"));
  EXPECT_FALSE(cached_update_notice());
}

// ---------------------------------------------------------------- staging

class UpdateStaging : public ::testing::Test {
 protected:
  TempDir root{"kelpyard-staging"};
  TempDir tmp{"kelpyard-tmp"};
  ScopedEnv env{"TMPDIR", tmp.path.string()};
  // A staging directory left behind in the temporary directory.
  bool staging_left() const {
    for (const auto& e : fs::directory_iterator(tmp.path))
      if (e.path().filename().string().starts_with(".tmp")) return true;
    return false;
  }
};

TEST_F(UpdateStaging, ExtractsOnlyTheExecutableFromTheExpectedMembers) {
  const std::string asset = "kelpyard-linux-x64.tar.gz";
  for (bool dot : {false, true}) {
    std::string archive = testing::make_tar_gz(
        {{"kelpyard", {testing::release_script("0.3.0"), 0755}}, {"LICENSE", {"MIT\n", 0644}}}, dot);
    fs::path dir;
    {
      auto staged = extract_archive(archive, asset);
      ASSERT_TRUE(staged) << staged.error().to_string();
      dir = staged->staging_dir();
      EXPECT_EQ(staged->path(), dir / "extracted" / "kelpyard");
      EXPECT_EQ(dir.parent_path(), tmp.path);
      EXPECT_TRUE(dir.filename().string().starts_with(".tmp"));
      EXPECT_EQ(dir.filename().string().size(), 10u);
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      ASSERT_EQ(::stat((dir / asset).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(fs::is_regular_file(staged->path()));
      EXPECT_FALSE(fs::exists(dir / "extracted" / "LICENSE"));
      EXPECT_TRUE(verify_binary_version(staged->path(), v("0.3.0")));
    }
    EXPECT_FALSE(fs::exists(dir));  // dropped with the record
  }
  struct Case {
    std::map<std::string, std::pair<std::string, unsigned>> members;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{{"kelpyard", {"x", 0755}}}, "the update archive must contain exactly one kelpyard and LICENSE"},
           {{{"kelpyard", {"x", 0755}}, {"LICENSE", {"x", 0644}}, {"README", {"x", 0644}}},
            "the update archive contained an unexpected entry: README"}}) {
    EXPECT_EQ(message_of(extract_archive(testing::make_tar_gz(c.members), asset)), c.want);
    EXPECT_FALSE(staging_left());
  }
  // Listings tar makes from odd inputs: a bare "./" entry and a doubled member.
  TempDir src("kelpyard-src");
  fs::create_directories(src.path / "in");
  std::ofstream(src.path / "in" / "kelpyard") << "x";
  std::ofstream(src.path / "in" / "LICENSE") << "x";
  auto tar = [&](std::vector<std::string> names) {
    std::vector<std::string> argv = {"tar", "-czf", (src.path / "a.tgz").string(), "-C", (src.path / "in").string()};
    argv.insert(argv.end(), names.begin(), names.end());
    EXPECT_EQ(process::run(process::make_command(argv))->status, 0);
    return testing::read_file(src.path / "a.tgz");
  };
  EXPECT_EQ(message_of(extract_archive(tar({"."}), asset)), "the update archive contained an unexpected entry: ");
  EXPECT_EQ(message_of(extract_archive(tar({"kelpyard", "kelpyard", "LICENSE"}), asset)),
            "the update archive must contain exactly one kelpyard and LICENSE");
  // A link named kelpyard is no executable.
  fs::remove(src.path / "in" / "kelpyard");
  fs::create_symlink("/bin/sh", src.path / "in" / "kelpyard");
  EXPECT_EQ(message_of(extract_archive(tar({"kelpyard", "LICENSE"}), asset)),
            "the update archive did not contain a kelpyard binary");
  EXPECT_FALSE(staging_left());
}

fs::path write_exec(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0755)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms, fs::perm_options::replace);
  return p;
}

TEST_F(UpdateStaging, StagedVersionIsChecked) {
  fs::path p = root.path / "k";
  write_exec(p, testing::release_script("0.3.0-rc.1"));
  EXPECT_EQ(message_of(verify_binary_version(p, v("0.3.0"))), "staged binary is version 0.3.0-rc.1, expected 0.3.0");
  write_exec(p, "#!/bin/sh\necho 'other 0.3.0'\n");
  EXPECT_EQ(message_of(verify_binary_version(p, v("0.3.0"))), "the staged binary returned an unexpected version string");
  write_exec(p, "#!/bin/sh\nexit 3\n");
  EXPECT_EQ(message_of(verify_binary_version(p, v("0.3.0"))), "the staged KelpYard binary did not run successfully");
  write_exec(p, "#!/bin/sh\necho 'kelpyard 1.x'\n");
  EXPECT_EQ(message_of(verify_binary_version(p, v("0.3.0"))), "staged version `1.x` is not valid semver");
}

TEST_F(UpdateStaging, ReplacesWithARollbackCopyAndRestoresOnFailure) {
  fs::path bin = root.path / "bin";
  fs::create_directories(bin);
  fs::path installed = write_exec(bin / "kelpyard", testing::release_script("0.2.4"), fs::perms(0750));
  const std::string before = testing::read_file(installed);
  fs::path staged = write_exec(root.path / "staged", testing::release_script("0.3.0"));
  // A stale copy from an interrupted install goes first.
  std::ofstream(bin / ".kelpyard.previous") << "stale";

  Status ok = replace_executable_at(installed, staged, v("0.3.0"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(testing::read_file(installed), testing::release_script("0.3.0"));
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0750));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(bin), {}), std::vector<fs::path>{installed});

  // The new file fails its check beside the installed one: it is never put
  // in place. It passes there and fails under the installed name (it answers
  // by where it lives): the previous executable comes back with its bits.
  struct Failing {
    std::string script;
    std::string message;
  };
  for (const Failing& f : {Failing{"#!/bin/sh\ncase \"$0\" in */staged) echo 'kelpyard 0.3.0';; *) echo 'kelpyard 0.0.1';; esac\n",
                                   "the update failed validation; the installed version was kept"},
                           Failing{"#!/bin/sh\ncase \"$0\" in */kelpyard) echo 'kelpyard 0.0.1';; *) echo 'kelpyard 0.3.0';; esac\n",
                                   "the update failed validation; the previous version was restored"}}) {
    SCOPED_TRACE(f.message);
    write_exec(installed, testing::release_script("0.2.4"), fs::perms(0750));
    write_exec(staged, f.script);
    Status failed = replace_executable_at(installed, staged, v("0.3.0"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), f.message);
    EXPECT_EQ(failed.error().causes().front(), "staged binary is version 0.0.1, expected 0.3.0");
    EXPECT_EQ(testing::read_file(installed), before);
    EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0750));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(bin), {}), std::vector<fs::path>{installed});
  }

  // An unwritable directory is said so, and nothing changes.
  fs::permissions(bin, fs::perms(0500), fs::perm_options::replace);
  if (::access(bin.c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_EQ(message_of(replace_executable_at(installed, staged, v("0.3.0"))),
              "the KelpYard install directory is not writable");
    EXPECT_EQ(testing::read_file(installed), before);
  }
  fs::permissions(bin, fs::perms(0700), fs::perm_options::replace);
}

TEST(UpdateCompanions, OnlyTheSidecarOfThisWindow) {
  const std::string s = "|:kelpyard-field:|";
  auto row = [&](const std::string& id, const std::string& cmd, const std::string& recorded, const std::string& start) {
    return id + s + cmd + s + recorded + s + start + "\n";
  };
  struct Case {
    std::string listing;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           // A hand-made split: the start command names the sidecar.
           {row("%1", "zsh", "", "") + row("%2", "kelpyard", "", "'/opt/bin/kelpyard' pane --wait-aware"), {"%2"}},
           {row("%2", "kelpyard", "", "kelpyard pane") + row("%3", "kelpyard", "", "kelpyard pane"), {"%2", "%3"}},
           // The own pane never counts.
           {row("%1", "kelpyard", "", "kelpyard pane"), {}},
           // Another kelpyard command, or a shell in a pane that once ran the sidecar.
           {row("%2", "kelpyard", "", "kelpyard stats --tui"), {}},
           {row("%2", "zsh", "", "kelpyard pane"), {}},
           // The window records its sidecar: that pane alone, while it runs kelpyard.
           {row("%2", "kelpyard", "%3", "kelpyard pane") + row("%3", "kelpyard", "%3", "sh -c 'exec ...'"), {"%3"}},
           {row("%3", "sh", "%3", "sh -c 'sleep 0.2'"), {}},
           // The start command keeps further separators; short lines are skipped.
           {row("%2", "kelpyard", "", "kelpyard pane " + s + " x") + "%4" + s + "kelpyard\n", {"%2"}},
           {" %2 " + s + " kelpyard " + s + s + "kelpyard pane\r\n", {"%2"}}})
    EXPECT_EQ(kelpyard_companion_panes(c.listing, "%1"), c.want) << c.listing;
}

// ---------------------------------------------------------------- threads

TEST_F(UpdateServer, BackgroundCheckAnswersOnceAndRefreshesTheCache) {
  server.publish(kVersion, testing::good_archive(kVersion), key);
  // The threads get the settings by value: the last one outlives its
  // receiver, and nothing orders its reads before the fixture is torn down.
  const ReleaseSettings here = settings();
  auto rx = spawn_check([here] { return check_for_update(here); },
                        [](const UpdateCheck& c) { return write_update_cache(c); });
  std::optional<CheckAnswer> answer;
  ASSERT_TRUE(testing::wait_until([&] { return rx.poll(answer) != channel::PollState::Empty; }));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_FALSE(answer->value());  // no newer release
  auto cache = json::parse(testing::read_file(data.path / "update-check.json"));
  ASSERT_TRUE(cache);
  EXPECT_EQ((*cache)["update_available"], false);

  // A failure sends only its own message.
  ReleaseSettings nowhere = settings();
  nowhere.base_url = "http://127.0.0.1:1";
  auto failed = spawn_check([nowhere] { return check_for_update(nowhere); },
                            [](const UpdateCheck&) -> Status { return fail("unused"); });
  answer.reset();
  ASSERT_TRUE(testing::wait_until([&] { return failed.poll(answer) != channel::PollState::Empty; }));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error(), "failed to fetch http://127.0.0.1:1/latest/VERSION");

  // A receiver dropped early disturbs nothing: the thread still writes the cache.
  fs::remove(data.path / "update-check.json");
  { auto dropped = spawn_check([here] { return check_for_update(here); },
                               [](const UpdateCheck& c) { return write_update_cache(c); }); }
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(data.path / "update-check.json"); }));
}

TEST(UpdateThreads, InstallAnswerAndSwitchedOffCheck) {
  auto rx = spawn_install([]() -> Result<UpdateNotice> { return fail(Error("inner").context("outer")); });
  std::optional<InstallAnswer> answer;
  ASSERT_TRUE(testing::wait_until([&] { return rx.poll(answer) != channel::PollState::Empty; }));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error(), "outer");
  for (const char* off : {" OFF ", "False"}) {
    ScopedEnv env("KELPYARD_UPDATE_CHECK", off);
    EXPECT_FALSE(spawn_background_check()) << off;
  }
}

// A build without a release server (the placeholder address) never checks.
TEST(UpdateThreads, NoCheckWithoutAReleaseServer) {
  for (const auto& [url, configured] : std::vector<std::pair<const char*, bool>>{
           {"https://releases.invalid/kelpyard", false}, {"https://RELEASES.INVALID./k", false},
           {"https://invalid/k", false},                  {"", false},
           {"https://releases.example.com/kelpyard", true}, {"http://127.0.0.1:9/x", true},
           {"https://invalid.example.com/k", true}})
    EXPECT_EQ(release_server_configured(ReleaseSettings{url, "", ""}), configured) << url;
  const ReleaseSettings saved = release_settings();
  replace_release_settings(ReleaseSettings{"https://releases.invalid/kelpyard", saved.public_key_hex, saved.installer_url});
  ScopedEnv env("KELPYARD_UPDATE_CHECK", std::nullopt);
  EXPECT_FALSE(spawn_background_check());
  replace_release_settings(saved);
}

TEST(UpdateCommand, PathShadowing) {
  TempDir dir("kelpyard-path");
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  fs::path running = write_exec(dir.path / "b" / "kelpyard", "#!/bin/sh\n");
  EXPECT_FALSE(shadowing_executable(running, (dir.path / "b").string() + ":" + (dir.path / "a").string()));
  // A link that resolves to the running executable is the same file.
  fs::create_symlink(running, dir.path / "a" / "kelpyard");
  EXPECT_FALSE(shadowing_executable(running, (dir.path / "a").string()));
  fs::remove(dir.path / "a" / "kelpyard");
  fs::path other = write_exec(dir.path / "a" / "kelpyard", "#!/bin/sh\n");
  EXPECT_EQ(shadowing_executable(running, "/nonexistent:" + (dir.path / "a").string() + ":" + (dir.path / "b").string()),
            other);
  // A directory named kelpyard is no hit.
  fs::remove(other);
  fs::create_directories(dir.path / "a" / "kelpyard");
  EXPECT_FALSE(shadowing_executable(running, (dir.path / "a").string() + ":" + (dir.path / "b").string()));
}

}  // namespace
}  // namespace kelpyard::update
