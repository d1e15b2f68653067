// SPDX-License-Identifier: Apache-2.0
#pragma once
// Thin wrappers over libgcrypt for the primitives the vault protocol is built from:
// SHA-256, SHA-512, HMAC-SHA-256, HKDF-SHA-256, the ChaCha20 stream cipher and Poly1305.
// (Argon2id is our own, in argon2/.)
//
// Secrets: every output that is key material or plaintext (HMAC values, HKDF output, the
// ChaCha20 output) comes back in a SecretBuffer. The plain digests
// (`sha256`, `sha512`, `Sha256::finish`) and the Poly1305 tag come back in std::array
// because they are public values in their ordinary use (commitment tags, salts, checksums
// of files). A caller that hashes a secret and has to keep the digest — a BIP-39 entropy
// checksum, for instance — uses `sha256_secret`/`sha512_secret`, or wipes the array with
// secure_wipe itself. Inputs are never copied outside a SecretBuffer or libgcrypt's own
// contexts, which libgcrypt wipes when they are closed.
//
// Initialisation: every function here initialises libgcrypt on first use (thread-safe,
// once per process); `crypto_init` may be called early to do it at a chosen point.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/secret_buffer.h"

typedef struct gcry_md_handle* gcry_md_hd_t;
typedef struct gcry_mac_handle* gcry_mac_hd_t;

namespace vorn {

// Initialises libgcrypt once: version check, a small locked secure-memory pool (without a
// warning when the system refuses to lock it), initialisation finished. Stops the process
// as an internal error when the linked libgcrypt is older than the headers.
void crypto_init();

// --- SHA-2 -----------------------------------------------------------------------------

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);
SecretBuffer sha256_secret(std::span<const std::uint8_t> data);  // 32 bytes
SecretBuffer sha512_secret(std::span<const std::uint8_t> data);  // 64 bytes

// Incremental SHA-256, for digests over several pieces (some of which may be secret: the
// context lives in libgcrypt's secure memory and is wiped when the object is destroyed).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> data);
  // Ends the digest; the object may not be updated afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  gcry_md_hd_t handle_ = nullptr;
};

// --- HMAC and HKDF (RFC 2104, RFC 5869) ------------------------------------------------

SecretBuffer hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// HKDF-Extract: HMAC-SHA-256(salt, ikm); an empty salt stands for 32 zero bytes.
SecretBuffer hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> ikm);
// HKDF-Expand to `length` bytes; at most 8160 (255 blocks): more is an internal error and
// stops the process.
SecretBuffer hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                std::span<const std::uint8_t> info, std::size_t length);
SecretBuffer hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::size_t length);

// --- ChaCha20 and Poly1305 (RFC 8439) --------------------------------------------------

inline constexpr std::size_t kChaCha20KeySize = 32;
inline constexpr std::size_t kChaCha20NonceSize = 12;
inline constexpr std::size_t kPoly1305KeySize = 32;
inline constexpr std::size_t kPoly1305TagSize = 16;

// `input` XORed with the ChaCha20 keystream of (key, 12-byte nonce) starting at block
// `initial_counter`. The 32-bit block counter must not wrap: an input that would need it to
// is an internal error and stops the process. With an all-zero input the result is the
// keystream itself.
SecretBuffer chacha20_xor(std::span<const std::uint8_t, kChaCha20KeySize> key,
                          std::span<const std::uint8_t, kChaCha20NonceSize> nonce,
                          std::uint32_t initial_counter, std::span<const std::uint8_t> input);

// Incremental Poly1305 under a one-time key.
class Poly1305 {
 public:
  explicit Poly1305(std::span<const std::uint8_t, kPoly1305KeySize> key);
  ~Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;

  Poly1305& update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, kPoly1305TagSize> finish();

 private:
  gcry_mac_hd_t handle_ = nullptr;
};

std::array<std::uint8_t, kPoly1305TagSize> poly1305(
    std::span<const std::uint8_t, kPoly1305KeySize> key, std::span<const std::uint8_t> message);

}  // namespace vorn
