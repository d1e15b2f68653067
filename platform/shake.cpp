// SPDX-License-Identifier: Apache-2.0
#include "platform/shake.h"

#include <gcrypt.h>

#include <cstring>

#include "platform/check.h"
#include "platform/crypto.h"

namespace vorn {
namespace {

// Computes SHAKE and SHA-3 through libgcrypt digest handles opened in secure memory. A Shake
// object owns one handle for its lifetime and moves from absorbing to squeezing; only reset turns
// it back. The one-shot SHAKE helpers run that sequence on a local object, while sha3 opens,
// feeds, reads and closes a handle of its own. Library errors that are checked end in fail, which
// does not return.
[[noreturn]] void fail(const char* what, gcry_error_t err) {
  internal_error(what, gcry_strerror(err));
}

int algo_of(Shake::Kind kind) {
  return kind == Shake::Kind::Shake128 ? GCRY_MD_SHAKE128 : GCRY_MD_SHAKE256;
}

}  // namespace

Shake::Shake(Kind kind) : kind_(kind) {
  crypto_init();
  gcry_md_hd_t handle = nullptr;
  // Secure memory: the sponge absorbs seeds and keys.
  const gcry_error_t err = gcry_md_open(&handle, algo_of(kind), GCRY_MD_FLAG_SECURE);
  if (err != 0) fail("SHAKE open", err);
  handle_ = handle;
}

Shake::~Shake() { gcry_md_close(handle_); }  // libgcrypt wipes the context on close

void Shake::absorb(std::span<const std::uint8_t> bytes) {
  check_invariant(!squeezing_, "SHAKE absorb after squeeze");
  if (!bytes.empty()) gcry_md_write(handle_, bytes.data(), bytes.size());
}

void Shake::squeeze(std::span<std::uint8_t> out) {
  // Set before the empty check, so even a zero-length squeeze ends the absorbing phase.
  squeezing_ = true;
  if (out.empty()) return;
  // Each extract continues where the last one stopped, which makes split output equal to one long
  // squeeze.
  const gcry_error_t err = gcry_md_extract(handle_, algo_of(kind_), out.data(), out.size());
  if (err != 0) fail("SHAKE extract", err);
}

void Shake::reset() noexcept {
  gcry_md_reset(handle_);
  // Cleared together with the library state; otherwise the next absorb would fail its invariant
  // check.
  squeezing_ = false;
}

void shake128(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  Shake xof(Shake::Kind::Shake128);
  xof.absorb(input);
  xof.squeeze(out);
}

void shake256(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  Shake xof(Shake::Kind::Shake256);
  xof.absorb(input);
  xof.squeeze(out);
}

namespace {

void sha3(int algo, BytePieces pieces, std::uint8_t* out, std::size_t size) {
  crypto_init();
  gcry_md_hd_t handle = nullptr;
  const gcry_error_t err = gcry_md_open(&handle, algo, GCRY_MD_FLAG_SECURE);
  if (err != 0) fail("SHA-3 open", err);
  for (auto piece : pieces)
    if (!piece.empty()) gcry_md_write(handle, piece.data(), piece.size());
  // gcry_md_read finalizes the hash and returns a pointer into the handle, so the digest is copied
  // out before the close. size must not exceed the algorithm's digest length; the fixed-extent
  // spans of the two callers ensure that with 32 and 64.
  std::memcpy(out, gcry_md_read(handle, algo), size);
  gcry_md_close(handle);
}

}  // namespace

void sha3_256(BytePieces pieces, std::span<std::uint8_t, 32> out) {
  sha3(GCRY_MD_SHA3_256, pieces, out.data(), out.size());
}

void sha3_512(BytePieces pieces, std::span<std::uint8_t, 64> out) {
  sha3(GCRY_MD_SHA3_512, pieces, out.data(), out.size());
}

}  // namespace vorn
