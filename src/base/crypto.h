// Hashes and signature checks (OpenSSL libcrypto), random identifiers (the
// kernel's generator). libcrypto is loaded with dlopen on the first hash or
// signature check, so commands that need neither never pay for loading it; a
// system without it gets an error naming the library from that operation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "build_settings.h"

namespace kelpyard::library {
class Loader;
}

namespace kelpyard::crypto {

// The file the hashes and signatures are loaded from (set at configure time).
inline constexpr const char* kLibrary = build::kCryptoLibrary;

// Tells libcrypto, found through `lib` (libcrypto itself, or a library linked
// against it, as libcurl is), to leave its state to the process's end instead
// of freeing every thread's share in an exit handler: a worker thread still in
// a request when the sidecar quits, or ending just then, would use or free it
// again. Called before the library is used; a library without OpenSSL behind
// it is left as it is.
void keep_state_until_process_end(const library::Loader& lib);

// Loads the functions in use from `file` as the first hash does, and reports
// what that hash would: a file that cannot be loaded or lacks one of them.
Status check_library(const char* file);

// Loads the library now unless that has been done: the error every hash and
// signature check would give, for a caller that takes a failed check of its
// own input to mean something else (a changed file).
Status ready();

// Lower-case hex SHA-256 of the bytes (64 characters).
Result<std::string> sha256_hex(std::string_view data);
Result<std::array<uint8_t, 32>> sha256(std::string_view data);

struct Api;

// SHA-256 of data given in pieces (a file read in chunks).
class Sha256Stream {
 public:
  static Result<Sha256Stream> start();
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;
  ~Sha256Stream();

  void update(std::string_view data);
  // Lower-case hex of the digest of everything given; once only.
  Result<std::string> finish_hex();

 private:
  Sha256Stream() = default;
  const Api* api_ = nullptr;
  void* ctx_ = nullptr;  // the library's digest context
  bool ok_ = true;
};

// Cryptographically random bytes.
std::vector<uint8_t> random_bytes(size_t n);
// Random UUID version 4, lower-case with hyphens.
std::string uuid_v4();

// Base64url without padding, and its reader (which also accepts padding).
std::string base64url_encode(std::string_view data);
Result<std::string> base64url_decode(std::string_view text);
// Standard base64 with padding.
std::string base64_encode(std::string_view data);
Result<std::string> base64_decode(std::string_view text);

std::string hex_encode(std::string_view data);
Result<std::string> hex_decode(std::string_view hex);

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message`
// by `public_key` (32 raw bytes). Errors only for malformed key or signature sizes.
Result<bool> ed25519_verify(std::string_view public_key, std::string_view message,
                            std::string_view signature);

}  // namespace kelpyard::crypto
