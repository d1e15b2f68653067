// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sealing, for tests only (header-only; the program never seals). Independent vectors come
// from the Node generator in tools/vaultgen; this helper makes quick local fixtures.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/crypto.h"
#include "protocol/aead.h"

namespace vorn::test {

// The 16-byte Poly1305 tag is replaced by SHA-256(key, nonce, u32be(|ad|), ad, poly tag).
inline std::vector<std::uint8_t> commitment_for(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> ad,
                                                std::span<const std::uint8_t> poly_tag) {
  const auto n = static_cast<std::uint32_t>(ad.size());
  // Most significant byte first, unlike the lengths aead_seal feeds to the MAC: 258 bytes of ad
  // give 00 00 01 02.
  const std::array<std::uint8_t, 4> length{
      static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  Sha256 hash;
  hash.update(key).update(nonce).update(length).update(ad).update(poly_tag);
  const auto digest = hash.finish();
  return {digest.begin(), digest.end()};
}

// XChaCha20-Poly1305 with the tag swapped for commitment_for's digest, so the result is the
// ciphertext followed by 32 bytes, and an empty plaintext gives just those 32. The key must be 32
// bytes and the nonce 24: the first 16 derive the subkey, the last 8 go into the inner nonce.
inline std::vector<std::uint8_t> aead_seal(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> plaintext,
                                           std::span<const std::uint8_t> ad) {
  const SecretBuffer subkey = hchacha20(key.first<32>(), nonce.first<16>());
  std::array<std::uint8_t, 12> chacha_nonce{};
  // The first four bytes stay zero; a nonce longer than 24 bytes would write past the array.
  std::copy(nonce.begin() + 16, nonce.end(), chacha_nonce.begin() + 4);
  const std::span<const std::uint8_t, 32> k(subkey.data(), 32);
  const std::array<std::uint8_t, 32> zeros{};
  // XOR with zeros yields the raw keystream of block 0, the one-time MAC key; the plaintext
  // therefore starts at block 1.
  const SecretBuffer poly_key = chacha20_xor(k, chacha_nonce, 0, zeros);
  const SecretBuffer ciphertext = chacha20_xor(k, chacha_nonce, 1, plaintext);
  Poly1305 mac(std::span<const std::uint8_t, 32>(poly_key.data(), 32));
  const std::array<std::uint8_t, 16> pad{};
  std::array<std::uint8_t, 16> lengths{};
  // Both lengths are little-endian 64-bit counts of bytes without padding.
  for (int i = 0; i < 8; ++i) {
    lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ad.size()) >> (8 * i));
    lengths[8 + i] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(ciphertext.size()) >> (8 * i));
  }
  // Zeros fill up to a 16-byte boundary: 20 bytes get 12, while the outer modulo gives 0 for 32 or
  // for none.
  mac.update(ad).update(std::span(pad).first((16 - ad.size() % 16) % 16));
  mac.update(ciphertext.span()).update(std::span(pad).first((16 - ciphertext.size() % 16) % 16));
  mac.update(lengths);
  const auto poly_tag = mac.finish();
  std::vector<std::uint8_t> sealed(ciphertext.span().begin(), ciphertext.span().end());
  // Takes the caller's key and whole nonce, not the derived subkey and inner nonce.
  const auto tag = commitment_for(key, nonce, ad, poly_tag);
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  return sealed;
}

}  // namespace vorn::test
