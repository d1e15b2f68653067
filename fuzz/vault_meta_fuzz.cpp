// SPDX-License-Identifier: Apache-2.0
// vault.meta: every generation's parser over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/vault_meta.h"

// Hands the same bytes, even none at all, to each parser independently and checks no result; only
// parameters from a successfully parsed vault.meta reach check_kdf_params.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)vorn::generation_of(bytes);
  if (const auto meta = vorn::parse_vault_meta(bytes)) (void)vorn::check_kdf_params(meta->argon2);
  (void)vorn::parse_group_extension(bytes);
  (void)vorn::parse_identity_extension(bytes);
  return 0;
}
