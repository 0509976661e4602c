// Hashes and signature checks (OpenSSL libcrypto), random identifiers (the
// kernel's generator).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::crypto {

// Lower-case hex SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view data);
std::array<uint8_t, 32> sha256(std::string_view data);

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
