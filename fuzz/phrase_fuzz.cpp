// SPDX-License-Identifier: Apache-2.0
// The phrase check: normalisation, then the BIP-39 word list and checksum.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decrypt/bip39.h"
#include "decrypt/credential.h"
#include "platform/secret_buffer.h"

// Normalises the input and checks that the validator and the entropy decoder agree on the result:
// a phrase is valid exactly when it yields entropy. The raw text also goes to the decoder,
// unchecked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SecretBuffer normalized = normalize_phrase(text);
  const bool valid = validate_bip39_phrase(normalized.view());
  const auto entropy = bip39_entropy(normalized.view());
  if (valid != entropy.has_value()) __builtin_trap();
  // Twelve to 24 words in steps of three give 16, 20, 24, 28 or 32 bytes.
  if (entropy && (entropy->size() < 16 || entropy->size() > 32 || entropy->size() % 4 != 0))
    __builtin_trap();
  // Normalising is idempotent.
  if (normalize_phrase(normalized.view()).view() != normalized.view()) __builtin_trap();
  (void)bip39_entropy(text);
  return 0;
}
