// SPDX-License-Identifier: Apache-2.0
#include "pqc/ml_dsa65.h"

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "tests/support/hex.h"

namespace vorn::mldsa65 {
namespace {

using test::hex;
using test::unhex;

// Public keys from @noble/post-quantum 0.8.0 (FIPS 204 final): the first 32 bytes (rho)
// and the SHA-256 of the whole key. More seeds are compared live in the cross-check test.
TEST(MlDsa65, PublicKeyFromSeedKnownAnswers) {
  struct Case {
    const char* xi;
    const char* rho;
    const char* key_sha256;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "48683d91978e31eb3dddb8b0473482d2b88a5f625949fd8f58a561e696bd4c27",
       "d666806e11cee19a7c989f7445f90dd419cf4d2d51db8c0fdb4c0f0a542238c9"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "4859c0356e4762e3bd90da74e9f80fe0d6ea8396967e01453c745594e9cb48ca",
       "accc50ec0bce614855e62e04741f54367add7a6ec074db7369f7484e6067e224"},
  };
  for (const auto& c : cases) {
    const auto xi = unhex(c.xi);
    const PublicKey pk = public_key_from_seed(std::span<const std::uint8_t, 32>(xi.data(), 32));
    EXPECT_EQ(hex(std::span(pk).first(32)), c.rho) << c.xi;
    EXPECT_EQ(hex(sha256(pk)), c.key_sha256) << c.xi;
  }
}

}  // namespace
}  // namespace vorn::mldsa65
