// A local release server for the update tests: a cpp-httplib server on
// 127.0.0.1 serving "/latest/VERSION", the archive, its .sha256 and .sig, signed
// with an Ed25519 key made by OpenSSL for the test. Each file can be replaced or
// answered with an error status to play a broken release.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/crypto.h"
#include "base/process.h"
#include "support/fake_server.h"
#include "support/scratch.h"

namespace kelpyard::testing {

// A fresh Ed25519 key pair.
class TestReleaseKey {
 public:
  TestReleaseKey() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key_) throw std::runtime_error("could not make an Ed25519 key");
  }
  ~TestReleaseKey() { EVP_PKEY_free(key_); }
  TestReleaseKey(const TestReleaseKey&) = delete;
  TestReleaseKey& operator=(const TestReleaseKey&) = delete;

  std::string public_hex() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_, raw, &len) != 1 || len != 32)
      throw std::runtime_error("could not read the public key");
    return crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(raw), len));
  }

  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
              EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("could not sign");
    return std::string(reinterpret_cast<const char*>(sig), len);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// A gzip-compressed tar archive of the given members (name -> content, file
// mode), made with the system's tar. Names are written as given.
inline std::string make_tar_gz(const std::map<std::string, std::pair<std::string, unsigned>>& members,
                               bool dot_slash = false) {
  TempDir dir("kelpyard-archive");
  std::vector<std::string> argv = {"tar", "-czf", (dir.path / "out.tar.gz").string(), "-C",
                                   (dir.path / "in").string()};
  std::filesystem::create_directories(dir.path / "in");
  for (const auto& [name, file] : members) {
    std::filesystem::path p = dir.path / "in" / name;
    {
      std::ofstream f(p, std::ios::binary);
      f << file.first;
    }
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(file.second),
                                 std::filesystem::perm_options::replace);
    argv.push_back(dot_slash ? "./" + name : name);
  }
  auto out = process::run(process::make_command(argv));
  if (!out || out->status != 0) throw std::runtime_error("tar failed");
  return read_file(dir.path / "out.tar.gz");
}

// The stand-in for the next release: answers --version with `version` and
// otherwise says it runs, then waits.
inline std::string release_script(const std::string& version) {
  return "#!/bin/sh\n"
         "if [ \"$1\" = \"--version\" ]; then echo \"kelpyard " + version + "\"; exit 0; fi\n"
         "echo \"kelpyard " + version + " running $*\"\n"
         "exec sleep 600\n";
}

inline std::string good_archive(const std::string& version) {
  return make_tar_gz({{"kelpyard", {release_script(version), 0755}}, {"LICENSE", {"MIT\n", 0644}}});
}

class ReleaseServer {
 public:
  // `asset` is the archive's name as the program asks for it.
  explicit ReleaseServer(std::string asset) : asset_(std::move(asset)) {
    server_.server().Get(R"(/latest/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      const std::string name = req.matches[1];
      if (auto s = status_.find(name); s != status_.end()) {
        res.status = s->second;
        res.set_content("no", "text/plain");
        return;
      }
      auto f = files_.find(name);
      if (f == files_.end()) {
        res.status = 404;
        return;
      }
      if (name == truncated_) {
        // Declares the whole length, sends half, then hangs up.
        std::string body = f->second;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= body.size() / 2) return false;
                                   sink.write(body.data() + offset, body.size() / 2 - offset);
                                   return true;
                                 });
        return;
      }
      res.set_content(f->second, "application/octet-stream");
    });
    server_.start();
  }

  // Publishes `version` with `archive`, its checksum and its signature by `key`.
  void publish(const std::string& version, const std::string& archive, const TestReleaseKey& key) {
    std::lock_guard lock(mu_);
    files_["VERSION"] = version + "\n";
    files_[asset_] = archive;
    files_[asset_ + ".sha256"] = crypto::sha256_hex(archive).value() + "  " + asset_ + "\n";
    files_[asset_ + ".sig"] = crypto::hex_encode(key.sign(archive)) + "  " + asset_ + "\n";
  }
  void set_file(const std::string& name, const std::string& content) {
    std::lock_guard lock(mu_);
    files_[name] = content;
  }
  std::string file(const std::string& name) {
    std::lock_guard lock(mu_);
    return files_[name];
  }
  void set_status(const std::string& name, int status) {
    std::lock_guard lock(mu_);
    status_[name] = status;
  }
  void truncate(const std::string& name) {
    std::lock_guard lock(mu_);
    truncated_ = name;
  }
  httplib::Server& server() { return server_.server(); }
  std::string base_url() const { return server_.base_url() + "/"; }
  std::string url(const std::string& name) const { return server_.base_url() + "/latest/" + name; }
  const std::string& asset() const { return asset_; }

 private:
  std::string asset_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> status_;
  std::string truncated_;
  FakeServer server_;  // last: stopped first, while the maps still exist
};

}  // namespace kelpyard::testing
