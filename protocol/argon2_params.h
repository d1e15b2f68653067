// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Argon2id cost recorded in a vault (and fixed for the identity phrase).

#include <cstdint>

namespace vorn {

inline constexpr std::uint8_t kArgon2Version13 = 0x13;

struct Argon2Params {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint8_t lanes = 0;
  std::uint8_t version = kArgon2Version13;

  friend bool operator==(const Argon2Params&, const Argon2Params&) = default;
};

// The fixed cost of the identity-phrase derivation: 256 MiB, 3 passes, 2 lanes.
inline constexpr Argon2Params kIdentityArgon2Params{262144, 3, 2, kArgon2Version13};

}  // namespace vorn
