// SPDX-License-Identifier: Apache-2.0
#pragma once
// ML-DSA-65 (FIPS 204) key generation from the 32-byte seed xi, as far as the public key:
// the program recomputes public keys from a seed and never signs, so the private key is
// neither encoded nor kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::mldsa65 {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 1952;  // rho (32) then t1 packed (6 x 320)

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// The public key of ML-DSA.KeyGen_internal(xi).
PublicKey public_key_from_seed(std::span<const std::uint8_t, kSeedSize> xi);

}  // namespace vorn::mldsa65
