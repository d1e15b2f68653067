// SPDX-License-Identifier: Apache-2.0
// Differential tests against independent implementations (@noble/post-quantum) on seeds
// that are fresh on every run; a failure prints the seeds to reproduce it.

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "pqc/curve25519.h"
#include "pqc/ml_dsa65.h"
#include "pqc/ml_kem768.h"
#include "tests/support/node_script.h"
#include "tests/support/oracle.h"

namespace vorn {
namespace {

using test::hex;
using test::unhex;

// Views the first N bytes without copying or checking the length, so bytes must hold at least N
// and outlive the span, hence the named unhex results below.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& bytes) {
  return std::span<const std::uint8_t, N>(bytes.data(), N);
}

// The script supplies both the inputs and the expected outputs; each row starts with its kind, and
// the code here must reproduce the expected fields.
TEST(NobleCrossCheck, MlKem768AndMlDsa65OnRandomSeeds) {
  VORN_NEED_NODE_TOOLS();
  const auto lines = test::run_node_script("crosscheck/pqc_vectors.mjs 25 lattice");
  ASSERT_TRUE(lines) << "tools/crosscheck/pqc_vectors.mjs failed";
  int kem = 0, dsa = 0;
  for (const auto& f : *lines) {
    if (f[0] == "mlkem768") {
      // Fields after the kind: d, z, m, encapsulation key, ciphertext, shared secret, an unrelated
      // ciphertext and the secret expected for it. The size is asserted before they are indexed.
      ASSERT_EQ(f.size(), 9u);
      const auto d = unhex(f[1]), z = unhex(f[2]), m = unhex(f[3]);
      const auto pair = mlkem768::key_gen_internal(fixed<32>(d), fixed<32>(z));
      ASSERT_EQ(hex(pair.encapsulation_key), f[4]) << "d=" << f[1] << " z=" << f[2];
      const auto enc = mlkem768::encaps_internal(pair.encapsulation_key, fixed<32>(m));
      EXPECT_EQ(hex(enc.ciphertext), f[5]) << "m=" << f[3];
      EXPECT_EQ(hex(enc.shared_secret.span()), f[6]) << "m=" << f[3];
      const auto dk = std::span<const std::uint8_t, mlkem768::kDecapsulationKeySize>(
          pair.decapsulation_key.data(), mlkem768::kDecapsulationKeySize);
      EXPECT_EQ(hex(mlkem768::decaps_internal(dk, enc.ciphertext).span()), f[6]);
      const auto random_ciphertext = unhex(f[7]);
      // An arbitrary ciphertext exercises implicit rejection: decaps_internal still returns a
      // secret, which must match too.
      EXPECT_EQ(
          hex(mlkem768::decaps_internal(dk, fixed<mlkem768::kCiphertextSize>(random_ciphertext))
                  .span()),
          f[8])
          << "d=" << f[1] << " z=" << f[2] << " c=" << f[7];
      ++kem;
    } else if (f[0] == "mldsa65") {
      ASSERT_EQ(f.size(), 3u);
      const auto xi = unhex(f[1]);
      EXPECT_EQ(hex(mldsa65::public_key_from_seed(fixed<32>(xi))), f[2]) << "xi=" << f[1];
      ++dsa;
    }
  }
  // Rows of another kind are skipped silently, so the counts catch missing or renamed output.
  EXPECT_EQ(kem, 25);
  EXPECT_EQ(dsa, 25);
}

TEST(NobleCrossCheck, Curve25519OnRandomSeedsAndPoints) {
  VORN_NEED_NODE_TOOLS();
  const auto lines = test::run_node_script("crosscheck/pqc_vectors.mjs 40 curve");
  ASSERT_TRUE(lines) << "tools/crosscheck/pqc_vectors.mjs failed";
  int keys = 0, decoded = 0, refused = 0;
  for (const auto& f : *lines) {
    if (f[0] == "ed25519") {
      // Fields after the kind: seed, public key, shared secret and the u-coordinate given to
      // x25519.
      ASSERT_EQ(f.size(), 5u);
      const auto seed = unhex(f[1]), u = unhex(f[4]);
      EXPECT_EQ(hex(curve25519::ed25519_public_key(fixed<32>(seed))), f[2]) << "seed=" << f[1];
      const SecretBuffer scalar = curve25519::secret_scalar(fixed<32>(seed));
      const auto shared =
          curve25519::x25519(std::span<const std::uint8_t, 32>(scalar.data(), 32), fixed<32>(u));
      // x25519 can return no value, so this stops the test before the dereference below.
      ASSERT_TRUE(shared.has_value());
      EXPECT_EQ(hex(shared->span()), f[3]) << "seed=" << f[1] << " u=" << f[4];
      ++keys;
    } else if (f[0] == "point") {
      ASSERT_EQ(f.size(), 4u);
      const auto bytes = unhex(f[1]);
      const auto point = curve25519::decode_point(fixed<32>(bytes));
      // "none" marks an encoding decode_point must refuse; otherwise the field tells whether the
      // point has small order.
      ASSERT_EQ(point.has_value(), f[2] != "none") << f[1];
      // A refused row has nothing further to compare, and point must not be dereferenced.
      if (!point) {
        ++refused;
        continue;
      }
      EXPECT_EQ(curve25519::has_small_order(*point), f[2] == "small") << f[1];
      EXPECT_EQ(hex(curve25519::montgomery_u(*point)), f[3]) << f[1];
      ++decoded;
    }
  }
  EXPECT_EQ(keys, 40);
  // How the 40 inputs split is left open; only the sum is checked.
  EXPECT_EQ(decoded + refused, 40);
}

}  // namespace
}  // namespace vorn
