/*
 * Checks the hashing, random, text-encoding and signature helpers against fixed vectors, and pins
 * down which inputs they refuse. The helpers report failure through a returned result, so a test
 * first asks whether there is a result and only then compares the value or the error's wording.
 * Binary inputs are written as hex and go through unhex, which leans on the same hex_decode that
 * has its own test below. The tests share no state and can run in any order.
 */
#include "base/crypto.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

using namespace kelpyard::crypto;
using kelpyard::Status;

namespace {
// A bad constant is recorded as a failure here but does not stop the caller, which goes on with an
// empty string; ASSERT_TRUE cannot be used in a function that returns a value.
std::string unhex(std::string_view h) {
  auto r = hex_decode(h);
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}
}  // namespace

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string data, hex;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.data).value(), c.hex) << c.data;
    auto raw = sha256(c.data).value();
    EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())), c.hex);
    // In pieces of every size, the stream gives the same digest.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
      auto stream = Sha256Stream::start();
      ASSERT_TRUE(stream) << stream.error().to_string();
      // substr cuts the last piece short: 56 bytes in pieces of 7 make eight updates, in pieces of
      // 64 just one. Empty data makes no update at all, so finishing an untouched stream must give
      // the digest of nothing.
      for (size_t at = 0; at < c.data.size(); at += piece) stream->update(std::string_view(c.data).substr(at, piece));
      EXPECT_EQ(stream->finish_hex().value(), c.hex) << c.data << " in pieces of " << piece;
      EXPECT_FALSE(stream->finish_hex()) << "a finished stream gave a second digest";
    }
  }
  // Embedded NUL bytes are part of the data.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)).value(), sha256_hex("a").value());
}

// The library is loaded on first use; one that cannot be loaded is an error
// naming it, returned to the caller rather than ending the process.
TEST(CryptoLibrary, AFileThatCannotBeLoadedIsAnErrorNamingIt) {
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // success.
  EXPECT_TRUE(check_library(kLibrary)) << check_library(kLibrary).error().to_string();
  struct Case {
    const char* file;
    std::string expected_start;
  } cases[] = {
      {"libkelpyard-absent-crypto.so.3", "the cryptography library libkelpyard-absent-crypto.so.3 could not be loaded: "},
      // Loadable, but not libcrypto.
      {"libm.so.6", "the cryptography library libm.so.6 lacks the function EVP_sha256"},
  };
  for (const auto& c : cases) {
    Status r = check_library(c.file);
    ASSERT_FALSE(r) << c.file;
    // Only the start is compared, because the loader's own explanation follows the first message
    // and varies between systems.
    EXPECT_TRUE(r.error().to_string().starts_with(c.expected_start)) << r.error().to_string();
  }
}

TEST(Random, BytesAndUuids) {
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_EQ(random_bytes(33).size(), 33u);
  EXPECT_NE(random_bytes(16), random_bytes(16));

  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, whose top
  // two bits are the variant 10.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string data, std64, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},  // the two alphabets differ here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.data), c.std64);
    EXPECT_EQ(base64url_encode(c.data), c.url);
    EXPECT_EQ(base64_decode(c.std64), c.data);
    EXPECT_EQ(base64url_decode(c.url), c.data);
    // The url reader also accepts the padded form.
    std::string padded = c.url;
    while (padded.size() % 4) padded.push_back('=');
    // "Zg" grows to "Zg==" here; a length already divisible by four stays as it is.
    EXPECT_EQ(base64url_decode(padded), c.data) << padded;
  }
}

TEST(Base64, RejectsMalformedText) {
  // "Zh==" has a valid shape, but h is 33, binary 100001, and its low four bits belong to no byte;
  // they must be zero, as in "Zg==". "Zm9vY" leaves a lone character, too few bits for a byte.
  for (std::string bad : {"Zg=", "Z", "Zm9vY", "Zm9v!", "Zm 9v", "Zh==", "Zm9=v", "-_-_", "Zg===", "===="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  for (std::string bad : {"Z", "Zg=", "+/+/", "Zh", "Zm9vY", "Zg=A"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  auto err = base64url_decode("ab$c");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "invalid base64url text: unexpected character at offset 2");
}

TEST(Hex, EncodeDecode) {
  // The explicit length matters: without it the literal would end at its leading NUL.
  EXPECT_EQ(hex_encode(std::string("\x00\x01\xAB\xFF", 4)), "0001abff");
  EXPECT_EQ(hex_decode("0001abFF"), std::string("\x00\x01\xAB\xFF", 4));
  EXPECT_EQ(hex_decode(""), "");
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_FALSE(hex_decode("0g"));
}

TEST(Ed25519, VerifiesRfc8032VectorsAndRejectsTampering) {
  struct Vector {
    std::string key, message, signature;
  } vectors[] = {
      // RFC 8032 section 7.1, tests 1 and 2.
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& v : vectors) {
    std::string key = unhex(v.key), msg = unhex(v.message), sig = unhex(v.signature);
    EXPECT_EQ(ed25519_verify(key, msg, sig), true);

    // Comparing with false asks for a completed check that said no; an error would not pass,
    // unlike with EXPECT_FALSE.
    EXPECT_EQ(ed25519_verify(key, msg + "x", sig), false) << "message changed";
    std::string bad_sig = sig;
    bad_sig[10] ^= 0x01;
    EXPECT_EQ(ed25519_verify(key, msg, bad_sig), false) << "signature changed";
    std::string other_key = unhex(vectors[0].key == v.key ? vectors[1].key : vectors[0].key);
    EXPECT_EQ(ed25519_verify(other_key, msg, sig), false) << "wrong key";
  }
}

TEST(Ed25519, MalformedSizesAreErrors) {
  // Both have the right length, so each call below is wrong in one size only.
  std::string key(32, '\x01'), sig(64, '\x02');
  EXPECT_FALSE(ed25519_verify(key.substr(0, 31), "m", sig));
  EXPECT_FALSE(ed25519_verify(key + "x", "m", sig));
  EXPECT_FALSE(ed25519_verify(key, "m", sig.substr(0, 63)));
  auto r = ed25519_verify(key, "m", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid Ed25519 signature: expected 64 bytes, got 0");
}
