// SPDX-License-Identifier: Apache-2.0
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace vorn {
namespace {

using test::hex;
using test::unhex;

using test::bytes_of;

// Checks hash, MAC, key derivation and cipher functions against published vectors, comparing hex
// text so that a mismatch can be read. Inputs are literals, hex strings or runs of consecutive
// bytes, and no test depends on another. SHA-256, SHA-512 and Poly1305 also go through a second
// form, a secret-returning twin or an incremental object, which must give the same result.
std::vector<std::uint8_t> counting(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> out;
  // The counter is wider than a byte so that a last value of 0xff ends the loop: b reaches 256 and
  // stops, where a std::uint8_t would wrap to 0 forever.
  for (unsigned b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// 114 bytes, so the cipher needs one whole 64-byte keystream block and 50 bytes of the next.
constexpr std::string_view kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// FIPS 180-4 examples ("abc" and the empty string).
TEST(Crypto, Sha256KnownAnswers) {
  EXPECT_EQ(hex(sha256(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256_secret(bytes_of("abc")).span()), hex(sha256(bytes_of("abc"))));
  Sha256 pieces;
  // The empty update in the middle must leave the running state unchanged.
  pieces.update(bytes_of("a")).update({}).update(bytes_of("bc"));
  EXPECT_EQ(hex(pieces.finish()), hex(sha256(bytes_of("abc"))));
}

TEST(Crypto, Sha512KnownAnswer) {
  EXPECT_EQ(hex(sha512(bytes_of("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex(sha512_secret(bytes_of("abc")).span()), hex(sha512(bytes_of("abc"))));
}

// RFC 4231 test cases 1 and 2.
TEST(Crypto, HmacSha256Rfc4231) {
  const auto key1 = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  EXPECT_EQ(hex(hmac_sha256(key1, bytes_of("Hi There")).span()),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(hmac_sha256(bytes_of("Jefe"), bytes_of("what do ya want for nothing?")).span()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// RFC 5869 test cases 1 to 3 (case 3: no salt, no info).
TEST(Crypto, HkdfSha256Rfc5869) {
  struct Case {
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t length;
    std::string_view okm;
  };
  // Parentheses matter: braces would make a vector of the two bytes 22 and 11, not 22 bytes of
  // 0x0b.
  const std::vector<std::uint8_t> ikm11(22, 0x0b);
  // The output lengths are not multiples of the 32-byte hash: 42 is 32 + 10 and 82 is 32 + 32 +
  // 18, so the last block is cut.
  const Case cases[] = {
      {ikm11, counting(0x00, 0x0c), counting(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {ikm11,
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hkdf_sha256(c.ikm, c.salt, c.info, c.length).span()), c.okm);
  }
  // 8160 is 255 * 32, the longest output HKDF-SHA256 allows, since its block counter is one byte.
  EXPECT_EQ(hkdf_sha256(ikm11, {}, {}, 8160).size(), 8160u);
}

// RFC 8439 section 2.4.2: the keystream starts at block counter 1.
TEST(Crypto, ChaCha20Rfc8439WithInitialCounter) {
  const auto key = counting(0, 31);
  const auto nonce = unhex("000000000000004a00000000");
  // The fixed-extent spans require exactly 32 and 12 bytes behind the pointers; counting(0, 31)
  // and the 24 hex digits supply them.
  const SecretBuffer out =
      chacha20_xor(std::span<const std::uint8_t, 32>(key.data(), 32),
                   std::span<const std::uint8_t, 12>(nonce.data(), 12), 1, bytes_of(kSunscreen));
  EXPECT_EQ(
      hex(out.span()),
      "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
      "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
      "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
}

// RFC 8439 section 2.5.2.
TEST(Crypto, Poly1305Rfc8439) {
  const auto key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  const std::span<const std::uint8_t, 32> key32(key.data(), 32);
  EXPECT_EQ(hex(poly1305(key32, bytes_of("Cryptographic Forum Research Group"))),
            "a8061dc1305136c6c22b8baf0c0127a9");
  // The first piece is 14 bytes, short of Poly1305's 16-byte block, so the second must complete a
  // buffered block.
  Poly1305 pieces(key32);
  pieces.update(bytes_of("Cryptographic ")).update(bytes_of("Forum Research Group"));
  EXPECT_EQ(hex(pieces.finish()), "a8061dc1305136c6c22b8baf0c0127a9");
}

}  // namespace
}  // namespace vorn
