// SPDX-License-Identifier: Apache-2.0
// Timings of the identity unlock's own work (key generations, decapsulation, point work)
// against the Argon2id derivation it sits beside.
//
//   identity_bench [REPEAT]
//
// Uses the generated NTV7 vault of protocol/testdata/identity_ntv7. Each figure is the
// median wall time of REPEAT runs (default 5), in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include "pqc/curve25519.h"
#include "pqc/ml_dsa65.h"
#include "pqc/ml_kem768.h"
#include "protocol/kdf.h"
#include "protocol/person_identity.h"

namespace {

// The unlock phrase that opens the fixture's wrap. The pieces join into one string, so the space
// that ends each of the first two keeps the words apart; the exact bytes are hashed, and a changed
// character would derive other keys.
constexpr std::string_view kPhrase =
    "arctic live gadget display excess mandate sniff autumn people disorder affair hole retreat "
    "fancy close tip deer village tuition orbit cannon owner maid spare";

// Times each call on its own, then sorts and takes the middle. With an even count this is the
// upper of the two middle values: 4 runs give index 2, the third smallest. repeat must be at least
// 1, or the vector is empty when indexed; main clamps it.
double median_ms(int repeat, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "identity_bench: %s\n", what);
  std::exit(1);
}

// A fixed-size view of N bytes of b starting at offset at, not a copy, so b must outlive it.
// Nothing checks the length: the caller must know that at + N lies within the buffer.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const vorn::SecretBuffer& b, std::size_t at = 0) {
  return std::span<const std::uint8_t, N>(b.data() + at, N);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends up as one run.
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/protocol/testdata/identity_ntv7/vault.meta",
                   std::ios::binary);
  // A file that cannot be opened gives an empty vector here; the check after parsing is the one
  // that reports trouble with the fixture.
  const std::vector<std::uint8_t> meta{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  const auto extension = vorn::parse_identity_extension(meta);
  if (!extension) fail("cannot read the NTV7 fixture");
  const std::span<const std::uint8_t> phrase(reinterpret_cast<const std::uint8_t*>(kPhrase.data()),
                                             kPhrase.size());

  // Declared outside the timed lambda so that the key from the last run survives it. Every run
  // derives the same key from the same inputs, and all the later steps build on it.
  vorn::SecretBuffer identity_key;
  // The figure covers the whole path from phrase to key: hashing label and phrase, building the
  // salt from the first 16 digest bytes and 16 zero bytes, then Argon2id, which outweighs the
  // rest.
  const double argon2 = median_ms(repeat, [&] {
    vorn::SecretBuffer id_input = vorn::SecretBuffer::from_text(vorn::kPersonIdLabel);
    id_input.append(phrase);
    const vorn::SecretBuffer digest = vorn::sha256_secret(id_input.span());
    const std::array<std::uint8_t, 16> zeros{};
    const auto salt = vorn::argon2_salt(vorn::kIdentitySaltLabel, fixed<16>(digest), zeros);
    auto key = vorn::derive_credential_key(phrase, salt, vorn::kIdentityArgon2Params);
    if (!key) fail("Argon2id failed");
    identity_key = std::move(*key);
  });

  // Derived once outside the clock because the steps below need the result; the timed calls throw
  // theirs away.
  const vorn::PersonKeys keys = vorn::derive_person_keys(fixed<32>(identity_key));
  const double person_keys =
      median_ms(repeat, [&] { (void)vorn::derive_person_keys(fixed<32>(identity_key)); });
  // Also ties the phrase to the fixture: if the derived keys do not open the wrap, the program
  // stops before it prints any figure.
  const double open_wrap = median_ms(repeat, [&] {
    if (!vorn::open_person_wrap(keys, extension->person_wrap, extension->group.base.items_key_id))
      fail("wrap did not open");
  });

  // The KEM seed holds two 32-byte halves, d in bytes 0 to 31 and z in bytes 32 to 63. Both are
  // views into keys, which lives until main returns.
  const auto d = fixed<32>(keys.kem_seed), z = fixed<32>(keys.kem_seed, 32);
  const vorn::mlkem768::KeyPair kem = vorn::mlkem768::key_gen_internal(d, z);
  const double kem_keygen =
      median_ms(repeat, [&] { (void)vorn::mlkem768::key_gen_internal(d, z); });
  // ML-KEM rejects implicitly: a ciphertext that does not match yields an unrelated secret instead
  // of an error, so there is no failure to test for here.
  const double kem_decaps = median_ms(repeat, [&] {
    (void)vorn::mlkem768::decaps_internal(
        fixed<vorn::mlkem768::kDecapsulationKeySize>(kem.decapsulation_key),
        extension->person_wrap.mlkem_ciphertext);
  });
  const double dsa_keygen = median_ms(
      repeat, [&] { (void)vorn::mldsa65::public_key_from_seed(fixed<32>(keys.mldsa_seed)); });
  const double ed_public = median_ms(
      repeat, [&] { (void)vorn::curve25519::ed25519_public_key(fixed<32>(keys.ed25519_seed)); });
  // Computed before the clock starts, so the point figure leaves out the derivation of the scalar.
  const vorn::SecretBuffer scalar = vorn::curve25519::secret_scalar(fixed<32>(keys.ed25519_seed));
  // The order matters: the point is dereferenced only once decoding has succeeded, and its
  // small-order test comes before the multiplication. X25519 works on the Montgomery u coordinate,
  // hence the conversion of the decoded point.
  const double point_work = median_ms(repeat, [&] {
    const auto point = vorn::curve25519::decode_point(extension->person_wrap.ephemeral_point);
    if (!point || vorn::curve25519::has_small_order(*point)) fail("bad point");
    if (!vorn::curve25519::x25519(fixed<32>(scalar), vorn::curve25519::montgomery_u(*point)))
      fail("X25519 failed");
  });

  std::printf("identity unlock, median of %d runs (ms)\n", repeat);
  std::printf("  Argon2id 256 MiB, 3 passes, 2 lanes   %9.1f\n", argon2);
  std::printf("  derive_person_keys                     %9.2f\n", person_keys);
  std::printf("    ML-KEM-768 key generation            %9.2f\n", kem_keygen);
  std::printf("    Ed25519 public key                   %9.2f\n", ed_public);
  std::printf("    ML-DSA-65 public key                 %9.2f\n", dsa_keygen);
  std::printf("  open_person_wrap                       %9.2f\n", open_wrap);
  std::printf("    ML-KEM-768 decapsulation             %9.2f\n", kem_decaps);
  std::printf("    point decode, 8P test, u, X25519     %9.2f\n", point_work);
  // Only the two outer rows are summed; adding the indented ones would count their work twice. For
  // example, 1.5 ms and 0.5 ms against 500 ms print as 0.40%.
  std::printf("  key work / Argon2id                    %8.2f%%\n",
              100.0 * (person_keys + open_wrap) / argon2);
  return 0;
}
