// SPDX-License-Identifier: Apache-2.0
#include "pqc/ml_kem768.h"

#include <gtest/gtest.h>

#include "platform/shake.h"
#include "tests/support/hex.h"

namespace vorn::mlkem768 {
namespace {

using test::hex;

// The accumulated known-answer test of the Community Cryptography Test Vectors (C2SP CCTV,
// ML-KEM, derived from the pq-crystals reference test program, FIPS 203 final): inputs
// are drawn from one SHAKE128 stream with empty input, every output is written to a second
// SHAKE128 stream, and the first 32 bytes of that stream after 10000 tests are published.
// Each test covers key generation, encapsulation, decapsulation of the right ciphertext and
// decapsulation of a random ciphertext (implicit rejection).
TEST(MlKem768, AccumulatedVectorsOfTenThousandTests) {
  Shake rng(Shake::Kind::Shake128);
  Shake accumulated(Shake::Kind::Shake128);
  std::array<std::uint8_t, 32> d{}, z{}, m{};
  std::array<std::uint8_t, kCiphertextSize> random_ciphertext{};
  for (int test = 0; test < 10000; ++test) {
    rng.squeeze(d);
    rng.squeeze(z);
    rng.squeeze(m);
    rng.squeeze(random_ciphertext);
    const KeyPair pair = key_gen_internal(d, z);
    const auto dk = std::span<const std::uint8_t, kDecapsulationKeySize>(
        pair.decapsulation_key.data(), kDecapsulationKeySize);
    const Encapsulation enc = encaps_internal(pair.encapsulation_key, m);
    const SecretBuffer decapsulated = decaps_internal(dk, enc.ciphertext);
    ASSERT_EQ(hex(decapsulated.span()), hex(enc.shared_secret.span())) << "test " << test;
    const SecretBuffer rejected = decaps_internal(dk, random_ciphertext);

    accumulated.absorb(pair.encapsulation_key);
    accumulated.absorb(pair.decapsulation_key.span());
    accumulated.absorb(enc.ciphertext);
    accumulated.absorb(enc.shared_secret.span());
    accumulated.absorb(rejected.span());
  }
  std::array<std::uint8_t, 32> digest{};
  accumulated.squeeze(digest);
  EXPECT_EQ(hex(digest), "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

}  // namespace
}  // namespace vorn::mlkem768
