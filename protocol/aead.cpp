// SPDX-License-Identifier: Apache-2.0
#include "protocol/aead.h"

#include <algorithm>
#include <cstring>

#include "platform/coding.h"
#include "platform/crypto.h"

namespace vorn {
namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined. The callers use
// 16, 12, 8 and 7.
std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

void quarter_round(std::uint32_t* s, int a, int b, int c, int d) {
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 16);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 12);
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 8);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 7);
}

}  // namespace

SecretBuffer hchacha20(std::span<const std::uint8_t, 32> key,
                       std::span<const std::uint8_t, 16> input) {
  // The ChaCha20 state with the 16-byte input in place of counter and nonce; 20 rounds and
  // no final addition; the subkey is the first and last rows.
  std::uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) state[4 + i] = read_le32(key, 4 * static_cast<std::size_t>(i));
  for (int i = 0; i < 4; ++i) state[12 + i] = read_le32(input, 4 * static_cast<std::size_t>(i));
  for (int round = 0; round < 10; ++round) {
    quarter_round(state, 0, 4, 8, 12);
    quarter_round(state, 1, 5, 9, 13);
    quarter_round(state, 2, 6, 10, 14);
    quarter_round(state, 3, 7, 11, 15);
    quarter_round(state, 0, 5, 10, 15);
    quarter_round(state, 1, 6, 11, 12);
    quarter_round(state, 2, 7, 8, 13);
    quarter_round(state, 3, 4, 9, 14);
  }
  SecretBuffer subkey(32);
  for (std::size_t i = 0; i < 4; ++i) write_le32(subkey.span(), 4 * i, state[i]);
  for (std::size_t i = 0; i < 4; ++i) write_le32(subkey.span(), 16 + 4 * i, state[12 + i]);
  secure_wipe(state, sizeof state);
  return subkey;
}

std::expected<SecretBuffer, AeadError> aead_open(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> sealed,
                                                 std::span<const std::uint8_t> associated_data) {
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize ||
      sealed.size() < kCommitmentTagSize || associated_data.size() > 0xFFFFFFFFull) {
    return std::unexpected(AeadError::Aead);
  }
  const auto ciphertext = sealed.first(sealed.size() - kCommitmentTagSize);
  const auto stored_tag = sealed.last(kCommitmentTagSize);

  // XChaCha20: subkey from the first 16 nonce bytes; ChaCha20 nonce = 4 zero bytes and the
  // last 8 nonce bytes.
  const SecretBuffer subkey = hchacha20(key.first<32>(), nonce.first<16>());
  std::array<std::uint8_t, kChaCha20NonceSize> chacha_nonce{};
  std::copy(nonce.begin() + 16, nonce.end(), chacha_nonce.begin() + 4);
  const std::span<const std::uint8_t, 32> subkey_span(subkey.data(), 32);

  // The RFC 8439 AEAD tag, with the one-time key from block 0.
  static const std::array<std::uint8_t, 32> kZeroBlock{};
  static const std::array<std::uint8_t, 16> kZeroPad{};
  const SecretBuffer poly_key = chacha20_xor(subkey_span, chacha_nonce, 0, kZeroBlock);
  Poly1305 mac(std::span<const std::uint8_t, 32>(poly_key.data(), 32));
  mac.update(associated_data)
      .update(std::span(kZeroPad).first((16 - associated_data.size() % 16) % 16));
  mac.update(ciphertext).update(std::span(kZeroPad).first((16 - ciphertext.size() % 16) % 16));
  std::array<std::uint8_t, 16> lengths{};
  write_le64(lengths, 0, associated_data.size());
  write_le64(lengths, 8, ciphertext.size());
  mac.update(lengths);
  std::array<std::uint8_t, kPoly1305TagSize> poly_tag = mac.finish();

  // The commitment over key, nonce, AD length (32-bit big-endian), AD and Poly1305 tag.
  const std::array<std::uint8_t, 4> ad_length = be_bytes<4>(associated_data.size());
  Sha256 commitment;
  commitment.update(key).update(nonce).update(ad_length).update(associated_data).update(poly_tag);
  const std::array<std::uint8_t, kCommitmentTagSize> expected_tag = commitment.finish();
  secure_wipe(poly_tag.data(), poly_tag.size());

  if (!constant_time_equal(expected_tag, stored_tag)) return std::unexpected(AeadError::Aead);
  return chacha20_xor(subkey_span, chacha_nonce, 1, ciphertext);
}

std::expected<SecretBuffer, AeadError> open_key_wrap(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data) {
  auto plaintext = aead_open(key, nonce, sealed, associated_data);
  // A plaintext of the wrong length is wiped when `plaintext` goes out of scope.
  if (!plaintext || plaintext->size() != kWrappedKeySize) return std::unexpected(AeadError::Aead);
  return plaintext;
}

}  // namespace vorn
