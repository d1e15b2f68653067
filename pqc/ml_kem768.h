// SPDX-License-Identifier: Apache-2.0
#pragma once
// ML-KEM-768 (FIPS 203): deterministic key generation from the seeds d and z, encapsulation
// from a given message m, and decapsulation with implicit rejection. The randomised entry
// points of the standard are not needed here: every key of this program comes from a seed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/secret_buffer.h"

namespace vorn::mlkem768 {

inline constexpr std::size_t kSeedSize = 32;  // d, z and m alike
inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;

using Seed = std::span<const std::uint8_t, kSeedSize>;
using EncapsulationKey = std::array<std::uint8_t, kEncapsulationKeySize>;
using Ciphertext = std::array<std::uint8_t, kCiphertextSize>;

struct KeyPair {
  EncapsulationKey encapsulation_key{};  // ByteEncode12(t-hat) followed by rho
  SecretBuffer decapsulation_key;        // kDecapsulationKeySize bytes
};

// ML-KEM.KeyGen_internal(d, z).
KeyPair key_gen_internal(Seed d, Seed z);

struct Encapsulation {
  SecretBuffer shared_secret;  // kSharedSecretSize bytes
  Ciphertext ciphertext{};
};

// ML-KEM.Encaps_internal(ek, m). The key is used as given (no modulus check).
Encapsulation encaps_internal(std::span<const std::uint8_t, kEncapsulationKeySize> ek, Seed m);

// ML-KEM.Decaps_internal(dk, c): the shared secret, or, when c is not exactly the
// re-encryption of the message it decrypts to, the rejection secret J(z || c). Never fails.
SecretBuffer decaps_internal(std::span<const std::uint8_t, kDecapsulationKeySize> dk,
                             std::span<const std::uint8_t, kCiphertextSize> c);

}  // namespace vorn::mlkem768
