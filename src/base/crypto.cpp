/*
 * Provides SHA-256, Ed25519 signature checks, random identifiers, and the base64, base64url and
 * hex codings. What needs libcrypto goes through api(), which loads the library on first use and
 * shares one table of function pointers; random bytes, UUIDs and the codings work without it.
 * Sha256Stream carries a digest context from start() through the update() calls to finish_hex(),
 * which reports any update that failed on the way. Errors come back as results, except that a
 * failing system random generator ends the process.
 */
#include "base/crypto.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

// Only the types of libcrypto are taken from its header; the functions are
// resolved at run time, so the executable never links it.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/core.h>

#include "base/library.h"
#include "base/strings.h"

namespace kelpyard::crypto {

// The functions of libcrypto in use, resolved from one loaded file.
struct Api {
  // decltype does not evaluate its operand, so naming the functions here creates no link
  // reference, yet each call through the table is still type-checked.
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&::EVP_PKEY_new_raw_public_key) pkey_new_raw_public = nullptr;
  decltype(&::EVP_PKEY_free) pkey_free = nullptr;
  decltype(&::EVP_DigestVerifyInit) verify_init = nullptr;
  decltype(&::EVP_DigestVerify) verify = nullptr;
};

void keep_state_until_process_end(const library::Loader& lib) {
  // The first initialisation decides: later ones (libcurl's own) no longer
  // register the exit handler.
  if (auto init = lib.find<decltype(&::OPENSSL_init_crypto)>("OPENSSL_init_crypto"))
    init(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

namespace {

Result<Api> load_api(const char* file) {
  library::Loader lib("the cryptography library", file);
  // Has to precede other calls into the library, since libcrypto initialises itself on demand and
  // would then register its exit handler.
  keep_state_until_process_end(lib);
  Api api;
  lib.bind(api.sha256, "EVP_sha256");
  lib.bind(api.digest, "EVP_Digest");
  lib.bind(api.ctx_new, "EVP_MD_CTX_new");
  lib.bind(api.ctx_free, "EVP_MD_CTX_free");
  lib.bind(api.digest_init, "EVP_DigestInit_ex");
  lib.bind(api.digest_update, "EVP_DigestUpdate");
  lib.bind(api.digest_final, "EVP_DigestFinal_ex");
  lib.bind(api.pkey_new_raw_public, "EVP_PKEY_new_raw_public_key");
  lib.bind(api.pkey_free, "EVP_PKEY_free");
  lib.bind(api.verify_init, "EVP_DigestVerifyInit");
  lib.bind(api.verify, "EVP_DigestVerify");
  // An error here ends the load before the table is handed out.
  KY_TRY_VOID(lib.finish());
  return api;
}

// The process's libcrypto, loaded once on first use by whichever thread
// hashes first; a failure is kept and given to every later caller. Never
// destroyed: a worker may still hash while the process exits.
Result<const Api*> api() {
  static const Result<Api>* loaded = nullptr;
  static std::once_flag once;
  // Threads that arrive during the first load wait here until it has ended, so none sees a null
  // `loaded`.
  std::call_once(once, [] { loaded = new Result<Api>(load_api(kLibrary)); });
  if (!*loaded) return fail(loaded->error());
  // One star goes through the pointer, the other into the Result. The address stays valid because
  // the object is never deleted.
  return &**loaded;
}

using Digest = std::array<uint8_t, 32>;

std::string hex_of(const Digest& d) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes form 24 bits, read as four 6-bit indexes: "Man" is 0x4D616E, which splits into 19,
// 22, 5 and 46 and gives "TWFu". A remainder is filled with zero bits: "M" gives "TQ" and "Ma"
// gives "TWE", plus "==" or "=" when padded.
std::string b64_encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups, exact with padding: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  // Read as unsigned, so that bytes from 0x80 up do not sign-extend into the neighbouring bits.
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Strict reader: only the alphabet's characters, padding only at the end and
// only to a multiple of four, and no stray bits in the last character.
Result<std::string> b64_decode(std::string_view text, const char* alphabet, bool padding_required,
                               const char* what) {
  // Maps each byte to its 6-bit value, or -1 outside the alphabet. "=" is in neither alphabet, so
  // one left in the middle of the text is refused as an unexpected character.
  int8_t value[256];
  std::fill(std::begin(value), std::end(value), int8_t(-1));
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);

  size_t len = text.size();
  size_t pads = 0;
  // Strips two at most; a third "=" stays within len and fails in the loop below.
  while (len > 0 && text[len - 1] == '=' && pads < 2) {
    --len;
    ++pads;
  }
  // Where padding is optional, "TQ" and "TQ==" both pass, but "TQ=" does not.
  if (pads > 0 && text.size() % 4 != 0) return failf("invalid {}: bad padding", what);
  if (padding_required && text.size() % 4 != 0) return failf("invalid {}: bad length", what);
  // A single leftover character carries 6 bits, too few for a byte.
  if (len % 4 == 1) return failf("invalid {}: bad length", what);

  std::string out;
  out.reserve(len / 4 * 3 + 2);
  // acc collects bits at its low end, and `bits` counts those not yet written out. For "TWFu" the
  // count goes 6, 12 to 4, 10 to 2, 8 to 0, writing a byte at each drop. Older bits shift off the
  // top, which is well defined for an unsigned type and harmless, as they are already written.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    int8_t v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return failf("invalid {}: unexpected character at offset {}", what, i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // "TQ" leaves four zero bits and is accepted; "TR" would decode to the same byte but leaves
  // 0001, so it is refused. Without this check several texts would stand for the same data.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return failf("invalid {}: trailing bits", what);
  return out;
}

}  // namespace

// Loads a table of its own from `file` and throws it away, leaving the one shared through api()
// untouched.
Status check_library(const char* file) {
  auto loaded = load_api(file);
  if (!loaded) return fail(std::move(loaded.error()));
  return {};
}

// Forces the shared load, so a caller can learn of a failure before it has anything to hash.
Status ready() {
  KY_TRY(api());
  return {};
}

Result<std::array<uint8_t, 32>> sha256(std::string_view data) {
  const Api* lib = KY_TRY(api());
  Digest out{};
  unsigned int len = 0;
  // These functions return 1 on success. The length is compared as well, so a digest that does not
  // fill the array is not returned.
  if (lib->digest(data.data(), data.size(), out.data(), &len, lib->sha256(), nullptr) != 1 || len != out.size())
    return fail("SHA-256 hashing failed");
  return out;
}

Result<std::string> sha256_hex(std::string_view data) { return hex_of(KY_TRY(sha256(data))); }

// The source is left with null pointers: its destructor frees nothing, its update() does nothing
// and its finish_hex() fails.
Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)), ctx_(std::exchange(other.ctx_, nullptr)), ok_(other.ok_) {}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  if (this != &other) {
    // The context held so far is freed before it is replaced; the self-assignment check above
    // keeps this from freeing the one being kept.
    if (ctx_) api_->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
    api_ = std::exchange(other.api_, nullptr);
    ctx_ = std::exchange(other.ctx_, nullptr);
    ok_ = other.ok_;
  }
  return *this;
}

Sha256Stream::~Sha256Stream() {
  if (ctx_) api_->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
}

Result<Sha256Stream> Sha256Stream::start() {
  Sha256Stream s;
  s.api_ = KY_TRY(api());
  EVP_MD_CTX* ctx = s.api_->ctx_new();
  // Stored before any check, so the destructor of `s` frees the context on the failure returns
  // below.
  s.ctx_ = ctx;
  if (!ctx) return fail("SHA-256 hashing failed: out of memory");
  if (s.api_->digest_init(ctx, s.api_->sha256(), nullptr) != 1) return fail("SHA-256 hashing failed");
  return s;
}

void Sha256Stream::update(std::string_view data) {
  // A failure sticks: once ok_ is false, further data is ignored and finish_hex() reports the
  // error.
  if (ok_ && ctx_ && api_->digest_update(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) ok_ = false;
}

Result<std::string> Sha256Stream::finish_hex() {
  Digest out{};
  unsigned int len = 0;
  if (!ok_ || !ctx_ || api_->digest_final(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != out.size())
    return fail("SHA-256 hashing failed");
  ok_ = false;  // finished: a second finish is refused, not a digest of nothing
  return hex_of(out);
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  // The kernel's generator, which OpenSSL's own is seeded from: asking it
  // directly needs no library loaded and no generator set up per process.
  // getentropy (Linux and macOS alike) gives at most 256 bytes a call.
  constexpr size_t kPiece = 256;
  // A request for 600 bytes is filled in pieces of 256, 256 and 88.
  for (size_t done = 0; done < n; done += kPiece) {
    if (::getentropy(out.data() + done, std::min(kPiece, n - done)) != 0) {
      // Stop rather than hand out predictable identifiers.
      fmt::print(stderr, "fatal: the system random number generator is unavailable\n");
      std::abort();
    }
  }
  return out;
}

std::string uuid_v4() {
  auto b = random_bytes(16);
  // Only the top bits of two bytes are fixed, so 0xAB here becomes 0x4B, and 0xFF in b[8] becomes
  // 0xBF. The other 122 bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 32 digits and 4 hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[b[i] >> 4]);
    out.push_back(kHexDigits[b[i] & 15]);
  }
  return out;
}

std::string base64url_encode(std::string_view data) { return b64_encode(data, kBase64Url, false); }

// Padding may be left out, but where present it must complete a group of four.
Result<std::string> base64url_decode(std::string_view text) {
  return b64_decode(text, kBase64Url, false, "base64url text");
}

std::string base64_encode(std::string_view data) { return b64_encode(data, kBase64, true); }

Result<std::string> base64_decode(std::string_view text) { return b64_decode(text, kBase64, true, "base64 text"); }

std::string hex_encode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  // The unsigned type matters: 0xE9 >> 4 must be 14, not a negative index.
  for (unsigned char c : data) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 15]);
  }
  return out;
}

Result<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail("invalid hex text: odd length");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = strings::hex_digit_value(hex[i]), lo = strings::hex_digit_value(hex[i + 1]);
    // Names the first bad character of the pair: "4g" reports offset 1.
    if (hi < 0 || lo < 0) return failf("invalid hex text: unexpected character at offset {}", hi < 0 ? i : i + 1);
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// Has three outcomes: true for a match, false for a signature that does not match, and an error
// when a size is wrong or the library or key cannot be used. A caller must look at the value,
// since a Result without an error may still hold false.
Result<bool> ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32)
    return failf("invalid Ed25519 public key: expected 32 bytes, got {}", public_key.size());
  if (signature.size() != 64)
    return failf("invalid Ed25519 signature: expected 64 bytes, got {}", signature.size());
  const Api* lib = KY_TRY(api());
  // Both handles are freed through the loaded table on each return. The context is declared after
  // the key it uses, so it is released first.
  std::unique_ptr<EVP_PKEY, decltype(lib->pkey_free)> key(
      lib->pkey_new_raw_public(EVP_PKEY_ED25519, nullptr,
                               reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
      lib->pkey_free);
  if (!key) return fail("invalid Ed25519 public key");
  std::unique_ptr<EVP_MD_CTX, decltype(lib->ctx_free)> ctx(lib->ctx_new(), lib->ctx_free);
  if (!ctx) return fail("failed to verify an Ed25519 signature: out of memory");
  // Ed25519 hashes internally, so no digest is named.
  if (lib->verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("failed to verify an Ed25519 signature: the key was refused");
  int rc = lib->verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Only 1 means verified; 0 and negative codes alike come back as false.
  return rc == 1;
}

}  // namespace kelpyard::crypto
