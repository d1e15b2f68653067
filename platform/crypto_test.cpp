#include "platform/crypto.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/test_hex.h"

namespace vorn {
namespace {

using test::hex;
using test::unhex;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> counting(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> out;
  for (unsigned b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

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
  const std::vector<std::uint8_t> ikm11(22, 0x0b);
  const Case cases[] = {
      {ikm11, counting(0x00, 0x0c), counting(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {ikm11, {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hkdf_sha256(c.ikm, c.salt, c.info, c.length).span()), c.okm);
  }
  EXPECT_EQ(hkdf_sha256(ikm11, {}, {}, 8160).size(), 8160u);
}

// RFC 8439 section 2.4.2: the keystream starts at block counter 1.
TEST(Crypto, ChaCha20Rfc8439WithInitialCounter) {
  const auto key = counting(0, 31);
  const auto nonce = unhex("000000000000004a00000000");
  const SecretBuffer out = chacha20_xor(std::span<const std::uint8_t, 32>(key.data(), 32),
                                        std::span<const std::uint8_t, 12>(nonce.data(), 12), 1,
                                        bytes_of(kSunscreen));
  EXPECT_EQ(hex(out.span()),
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
  Poly1305 pieces(key32);
  pieces.update(bytes_of("Cryptographic ")).update(bytes_of("Forum Research Group"));
  EXPECT_EQ(hex(pieces.finish()), "a8061dc1305136c6c22b8baf0c0127a9");
}

// RFC 9106 section 5.3 (Argon2id with secret and associated data), in both thread modes.
TEST(Crypto, Argon2idRfc9106) {
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  for (Argon2Threads threads : {Argon2Threads::Auto, Argon2Threads::Single}) {
    const auto tag = argon2id(password, salt, {32, 3, 4}, 32, threads, secret, ad);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(hex(tag->span()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  }
}

// The reference implementation (libargon2) over the shapes that matter: one lane and several,
// memory that is not a multiple of 4 × lanes (rounded down), one and several passes. The parallel and single-threaded results must also agree.
TEST(Crypto, Argon2idMatchesReferenceImplementation) {
  struct Case {
    std::uint32_t memory_kib, passes, lanes;
    std::string_view password;
  };
  const Case cases[] = {
      {8, 1, 1, "password"}, {64, 2, 1, "pässwörd"},   {37, 3, 3, "x"},
      {256, 1, 4, "four lanes"},       {1024, 3, 4, "correct horse"}, {8192, 1, 2, "eight mebibytes"},
      {200, 2, 16, "sixteen lanes"},
  };
  const std::vector<std::uint8_t> salt = unhex("000102030405060708090a0b0c0d0e0f");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.memory_kib << " KiB, " << c.passes << " passes, " << c.lanes << " lanes");
    std::vector<std::uint8_t> reference(32);
    ASSERT_EQ(argon2id_hash_raw(c.passes, c.memory_kib, c.lanes, c.password.data(), c.password.size(),
                                salt.data(), salt.size(), reference.data(), reference.size()),
              ARGON2_OK);
    const auto parallel = argon2id(bytes_of(c.password), salt, {c.memory_kib, c.passes, c.lanes}, 32);
    const auto single = argon2id(bytes_of(c.password), salt, {c.memory_kib, c.passes, c.lanes}, 32,
                                 Argon2Threads::Single);
    ASSERT_TRUE(parallel.has_value());
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(hex(parallel->span()), hex(reference));
    EXPECT_EQ(hex(single->span()), hex(reference));
  }
}

TEST(Crypto, Argon2idRefusesImpossibleCosts) {
  const std::vector<std::uint8_t> salt(16, 0);
  EXPECT_EQ(argon2id(bytes_of("p"), salt, {15, 1, 2}, 32).error(), Argon2Failure::InvalidParameters);
  EXPECT_EQ(argon2id(bytes_of("p"), salt, {64, 0, 1}, 32).error(), Argon2Failure::InvalidParameters);
  EXPECT_EQ(argon2id(bytes_of("p"), salt, {64, 1, 0}, 32).error(), Argon2Failure::InvalidParameters);
  EXPECT_TRUE(argon2id(bytes_of("p"), salt, {16, 1, 2}, 32).has_value());
  // libgcrypt refuses an empty password (the algorithm itself would allow one).
  EXPECT_FALSE(argon2id({}, salt, {64, 1, 1}, 32).has_value());
}

}  // namespace
}  // namespace vorn
