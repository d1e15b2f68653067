// SPDX-License-Identifier: Apache-2.0
#include "protocol/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace vorn {
namespace {

using test::hex;

const std::array<std::uint8_t, 16> kIdA = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::array<std::uint8_t, 16> kIdB{};
const std::array<std::uint8_t, 32> kValue32{};

std::string ascii_hex(std::string_view text) {
  return hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Encoding, CredentialWrapAdBytes) {
  // 65536 is 0x00010000 and takes four bytes, most significant first; the lanes and the version
  // take one byte each. The label is preceded by its length in two bytes, 000d for the 13
  // characters of "password-wrap".
  const Bytes ad =
      credential_wrap_ad(Scheme::V0_1, CredentialWrapKind::Password, {65536, 3, 4, 0x13});
  EXPECT_EQ(hex(ad), ascii_hex("vorn.v0.1|") + "01" + "000d" + ascii_hex("password-wrap") + "01" +
                         "00010000" + "00000003" + "04" + "13");
  const Bytes recovery =
      credential_wrap_ad(Scheme::V0_2, CredentialWrapKind::Recovery, {8192, 1, 1, 0x13});
  EXPECT_EQ(hex(recovery), ascii_hex("vorn.v0.2|") + "02" + "000d" + ascii_hex("recovery-wrap") +
                               "01" + "00002000" + "00000001" + "01" + "13");
}

TEST(Encoding, GroupAndPersonWrapAdBytes) {
  // The number's eight bytes all differ, so the expected 0102030405060708 proves big-endian order.
  EXPECT_EQ(hex(group_key_wrap_ad(Scheme::V0_2, 0x0102030405060708ull, kIdA)),
            ascii_hex("vorn.v0.2|") + "02" + "000e" + ascii_hex("group-key-wrap") +
                "0102030405060708" + hex(kIdA));
  std::array<std::uint8_t, 32> fingerprint{};
  fingerprint.fill(0xEE);
  EXPECT_EQ(hex(person_wrap_ad(Scheme::V0_2, fingerprint, kIdA)),
            ascii_hex("vorn.v0.2|") + "02" + "0014" + ascii_hex("person-wrap-root-key") +
                hex(fingerprint) + hex(kIdA));
}

TEST(Encoding, LayoutLengths) {
  // 10 bytes of scheme text, 1 scheme byte and the 16 of kIdA make 27.
  EXPECT_EQ(items_key_wrap_ad(Scheme::V0_1, kIdA).size(), 27u);
  // 10 + 1 + 2 for the label length + 14 for the label + 8 for the number + 16 = 51.
  EXPECT_EQ(group_key_wrap_ad(Scheme::V0_2, 1, kIdA).size(), 51u);
  EXPECT_EQ(person_wrap_ad(Scheme::V0_2, kValue32, kIdA).size(), 81u);
  EXPECT_EQ(labelled_ad(Scheme::V0_2, "prefs-blob", kIdA)->size(), 29u + 10u);
  EXPECT_EQ(hex(pair_ad(Scheme::V0_1, kIdA, kIdB)),
            ascii_hex("vorn.v0.1|") + "01" + hex(kIdA) + hex(kIdB));
  EXPECT_EQ(hex(typed_pair_ad(Scheme::V0_2, kIdA, kIdB)),
            hex(pair_ad(Scheme::V0_2, kIdA, kIdB)) + "000d" + ascii_hex("text/markdown"));
  EXPECT_EQ(attachment_key_ad(Scheme::V0_1, kIdA, kValue32).size(), 59u);
  // The 59 bytes of the attachment key layout are followed by a two-byte length and the 9 bytes
  // given: 59 + 2 + 9 = 70.
  EXPECT_EQ(
      attachment_content_ad(Scheme::V0_1, kIdA, kValue32, std::vector<std::uint8_t>(9))->size(),
      70u);
}

TEST(Encoding, LengthPrefixLimit) {
  // 65535 is the largest length two bytes can hold, so these two sizes sit on either side of the
  // limit.
  const std::vector<std::uint8_t> longest(65535, 'x'), too_long(65536, 'x');
  const auto fits = attachment_content_ad(Scheme::V0_2, kIdA, kValue32, longest);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), 61u + 65535u);
  // The length prefix stands at offsets 59 and 60, and 65535 fills both bytes with 0xFF.
  EXPECT_EQ((*fits)[59], 0xFF);
  EXPECT_EQ((*fits)[60], 0xFF);
  EXPECT_EQ(attachment_content_ad(Scheme::V0_2, kIdA, kValue32, too_long).error(),
            EncodingError::TooLong);
  EXPECT_EQ(labelled_ad(Scheme::V0_2, std::string(65536, 'x'), kIdA).error(),
            EncodingError::TooLong);
  Bytes out{7};
  EXPECT_FALSE(append_length_prefixed(out, too_long).has_value());
  EXPECT_EQ(out, Bytes{7});  // nothing written
}

TEST(Encoding, DecodeHex32) {
  const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const auto decoded = decode_hex32(digits);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(hex(*decoded), digits);
  std::string upper = digits;
  // Offset 20 holds 'a', so this changes only the case of a digit: upper case alone is enough for
  // a refusal.
  upper[20] = 'A';
  // 62 and 66 digits are even counts, so they are refused for the length itself and not for half a
  // byte left over.
  for (const std::string& bad : {upper, digits.substr(0, 62), digits + "00",
                                 digits.substr(0, 63) + "g", digits.substr(0, 63) + " "}) {
    EXPECT_FALSE(decode_hex32(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorn
