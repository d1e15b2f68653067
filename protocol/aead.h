// SPDX-License-Identifier: Apache-2.0
#pragma once
// The committing AEAD that seals every secret of a vault: XChaCha20-Poly1305 whose 16-byte
// Poly1305 tag is replaced by a 32-byte SHA-256 commitment over the key, the nonce, the
// associated data (with its 32-bit big-endian length) and the Poly1305 tag. A sealed value
// is the ciphertext followed by that commitment. This program only opens.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/secret_buffer.h"

namespace vorn {

// The single failure of every open: too-long associated data, a sealed value shorter than
// its tag, a tag mismatch, or (for key wraps) a plaintext that is not 32 bytes.
enum class AeadError { Aead };

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 24;
inline constexpr std::size_t kCommitmentTagSize = 32;
inline constexpr std::size_t kWrappedKeySize = 32;
inline constexpr std::size_t kSealedKeySize = kWrappedKeySize + kCommitmentTagSize;  // 64

// HChaCha20 (the XChaCha20 subkey step): a 32-byte key and a 16-byte input to a 32-byte
// subkey.
SecretBuffer hchacha20(std::span<const std::uint8_t, 32> key,
                       std::span<const std::uint8_t, 16> input);

// Opens a sealed value. `key` must be 32 bytes and `nonce` 24, otherwise the open fails.
// The tag is checked in constant time before anything is decrypted; the plaintext is a new
// buffer owned by the caller.
std::expected<SecretBuffer, AeadError> aead_open(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> sealed,
                                                 std::span<const std::uint8_t> associated_data);

// Opens a key wrap: a sealed value whose plaintext must be exactly one 32-byte key.
std::expected<SecretBuffer, AeadError> open_key_wrap(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> associated_data);

}  // namespace vorn
