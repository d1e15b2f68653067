// SPDX-License-Identifier: Apache-2.0
#include "pqc/curve25519.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "tests/support/hex.h"

namespace vorn::curve25519 {
namespace {

using test::hex;
using test::unhex;

std::span<const std::uint8_t, 32> as32(const std::vector<std::uint8_t>& bytes) {
  return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

enum class Expect { NotDecoded, SmallOrder, Accepted };

TEST(Curve25519, PointDecodingAndSmallOrder) {
  struct Case {
    const char* encoding;
    Expect expect;
    const char* what;
  };
  const Case cases[] = {
      // The eight points of order dividing 8 (identity, order 2, two of order 4, four of 8).
      {"0100000000000000000000000000000000000000000000000000000000000000", Expect::SmallOrder,
       "identity"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", Expect::SmallOrder,
       "order 2"},
      {"0000000000000000000000000000000000000000000000000000000000000000", Expect::SmallOrder,
       "order 4"},
      {"0000000000000000000000000000000000000000000000000000000000000080", Expect::SmallOrder,
       "order 4, other sign"},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", Expect::SmallOrder,
       "order 8"},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", Expect::SmallOrder,
       "order 8"},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", Expect::SmallOrder,
       "order 8"},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", Expect::SmallOrder,
       "order 8"},
      // y >= p: non-canonical encodings of y = 1, y = 0 and y = 18.
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", Expect::NotDecoded,
       "y = p + 1"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", Expect::NotDecoded,
       "y = p"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", Expect::NotDecoded,
       "y = 2^255 - 1"},
      // x = 0 with the sign bit set.
      {"0100000000000000000000000000000000000000000000000000000000000080", Expect::NotDecoded,
       "identity, sign 1"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", Expect::NotDecoded,
       "order 2, sign 1"},
      // No x for this y: not on the curve.
      {"0200000000000000000000000000000000000000000000000000000000000000", Expect::NotDecoded,
       "y = 2"},
      {"0700000000000000000000000000000000000000000000000000000000000000", Expect::NotDecoded,
       "y = 7"},
      // Large order: the base point, and the base point plus a point of order 8 (mixed order).
      {"5866666666666666666666666666666666666666666666666666666666666666", Expect::Accepted,
       "base point"},
      {"da99e28ba529cdde35a25fba9059e78ecaee239f99755b9b1aa4f65df00803e2", Expect::Accepted,
       "B + T8"},
      {"0300000000000000000000000000000000000000000000000000000000000000", Expect::Accepted,
       "y = 3"},
  };
  for (const auto& c : cases) {
    const auto bytes = unhex(c.encoding);
    const auto point = decode_point(as32(bytes));
    if (c.expect == Expect::NotDecoded) {
      EXPECT_FALSE(point.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(point.has_value()) << c.what;
    EXPECT_EQ(has_small_order(*point), c.expect == Expect::SmallOrder) << c.what;
    EXPECT_EQ(hex(encode_point(*point)), c.encoding) << c.what;
  }
}

TEST(Curve25519, MontgomeryUCoordinate) {
  // The base point maps to u = 9; the mixed-order point B + T8 to the value
  // @noble/curves' toMontgomery gives.
  const auto base = unhex("5866666666666666666666666666666666666666666666666666666666666666");
  const auto mixed = unhex("da99e28ba529cdde35a25fba9059e78ecaee239f99755b9b1aa4f65df00803e2");
  EXPECT_EQ(hex(montgomery_u(*decode_point(as32(base)))),
            "0900000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(hex(montgomery_u(*decode_point(as32(mixed)))),
            "34fc6cb7c8de58977770d95216ccdc6c8590becd919c07599414563b4ba4470f");
}

TEST(Curve25519, Ed25519PublicKeysOfRfc8032) {
  const std::pair<const char*, const char*> cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  for (const auto& [seed, public_key] : cases) {
    const auto s = unhex(seed);
    EXPECT_EQ(hex(ed25519_public_key(as32(s))), public_key);
    // The same secret scalar on the Montgomery form: X25519(a, 9) is the u of a B.
    const auto point = decode_point(as32(unhex(public_key)));
    ASSERT_TRUE(point.has_value());
    const SecretBuffer scalar = secret_scalar(as32(s));
    const auto nine = unhex("0900000000000000000000000000000000000000000000000000000000000000");
    const auto shared = x25519(std::span<const std::uint8_t, 32>(scalar.data(), 32), as32(nine));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(hex(shared->span()), hex(montgomery_u(*point)));
  }
}

TEST(Curve25519, X25519OfRfc7748) {
  const char* cases[][3] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    const auto shared = x25519(as32(unhex(c[0])), as32(unhex(c[1])));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(hex(shared->span()), c[2]);
  }
  // u = 0 (a point of small order) gives the all-zero output, refused.
  const std::vector<std::uint8_t> zero(32, 0);
  EXPECT_FALSE(x25519(as32(unhex(cases[0][0])), as32(zero)).has_value());
}

// Why the decoding above is our own: libgcrypt's Edwards decoding accepts encodings that
// RFC 8032 refuses (and stops the process on some small y, e.g. the identity, which this
// test therefore does not feed it).
TEST(Curve25519, LibgcryptEdwardsDecodingIsNotStrict) {
  crypto_init();
  gcry_ctx_t ctx = nullptr;
  ASSERT_EQ(gcry_mpi_ec_new(&ctx, nullptr, "Ed25519"), 0u);
  for (const char* lax : {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "0100000000000000000000000000000000000000000000000000000000000080"}) {
    const auto bytes = unhex(lax);
    EXPECT_FALSE(decode_point(as32(bytes)).has_value());
    gcry_mpi_t value = gcry_mpi_set_opaque_copy(nullptr, bytes.data(), 256);
    gcry_mpi_point_t point = gcry_mpi_point_new(0);
    EXPECT_EQ(gcry_mpi_ec_decode_point(point, value, ctx), 0u)
        << lax << " now refused by libgcrypt";
    gcry_mpi_point_release(point);
    gcry_mpi_release(value);
  }
  gcry_ctx_release(ctx);
}

}  // namespace
}  // namespace vorn::curve25519
