// SPDX-License-Identifier: Apache-2.0
#pragma once
// The SHA-3 family (FIPS 202) as the lattice schemes use it. SHAKE128 and SHAKE256 are
// extendable-output functions: absorb any number of pieces, then squeeze any number of
// pieces; the squeezed stream is the same however it is split. SHA3-256 and SHA3-512 hash
// the concatenation of their pieces. Backed by libgcrypt, in its secure memory (the inputs
// are often seeds and keys); every state is wiped when it is closed.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

struct gcry_md_handle;

namespace vorn {

class Shake {
 public:
  enum class Kind { Shake128, Shake256 };

  explicit Shake(Kind kind);
  ~Shake();
  Shake(const Shake&) = delete;
  Shake& operator=(const Shake&) = delete;

  // Absorbing after the first squeeze is a programming error and stops the program.
  void absorb(std::span<const std::uint8_t> bytes);
  void squeeze(std::span<std::uint8_t> out);
  // Back to the empty state (same kind), ready to absorb again.
  void reset() noexcept;

 private:
  Kind kind_;
  gcry_md_handle* handle_ = nullptr;
  bool squeezing_ = false;
};

// One-shot helpers: out = SHAKE(input).
void shake128(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);
void shake256(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);

// out = SHA3-256 / SHA3-512 of the pieces, one after the other. The caller owns `out` and
// wipes it when it is secret.
using BytePieces = std::initializer_list<std::span<const std::uint8_t>>;
void sha3_256(BytePieces pieces, std::span<std::uint8_t, 32> out);
void sha3_512(BytePieces pieces, std::span<std::uint8_t, 64> out);

}  // namespace vorn
