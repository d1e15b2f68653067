// SPDX-License-Identifier: Apache-2.0
#include "pqc/ml_kem768.h"

#include <algorithm>
#include <cstring>

#include "platform/shake.h"
#include "pqc/wiped.h"

namespace vorn::mlkem768 {
namespace {

// Parameters of ML-KEM-768.
constexpr int kN = 256;
constexpr std::uint32_t kQ = 3329;
constexpr int kK = 3;
constexpr int kEta1 = 2;
constexpr int kEta2 = 2;
constexpr int kDu = 10;
constexpr int kDv = 4;

constexpr std::size_t kPolyBytes = 384;                // ByteEncode12 of one polynomial
constexpr std::size_t kPkeKeyBytes = kPolyBytes * kK;  // 1152: encoded t-hat or s-hat
constexpr std::size_t kUBytes = 32 * kDu;              // one compressed u polynomial
constexpr std::size_t kVBytes = 32 * kDv;              // the compressed v polynomial
static_assert(kPkeKeyBytes + 32 == kEncapsulationKeySize);
static_assert(kUBytes * kK + kVBytes == kCiphertextSize);
static_assert(kPkeKeyBytes + kEncapsulationKeySize + 64 == kDecapsulationKeySize);

// Coefficients are kept reduced, in [0, q).
using Poly = std::array<std::uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;  // a[i][j]

constexpr std::uint16_t reduce(std::uint32_t x) { return static_cast<std::uint16_t>(x % kQ); }
// x - q when x >= q, without a branch (x < 2q).
constexpr std::uint16_t subtract_q_if_needed(std::uint32_t x) {
  // For x = 5 the subtraction wraps, the top bit is set and the mask becomes all ones, so q is
  // added back and 5 returns. For x = 3330 the top bit is clear and 1 remains.
  const std::uint32_t minus_q = x - kQ;
  return static_cast<std::uint16_t>(minus_q + (kQ & (0u - (minus_q >> 31))));
}
constexpr std::uint16_t add(std::uint32_t a, std::uint32_t b) {
  return subtract_q_if_needed(a + b);
}
// Adding q first keeps the difference positive for reduced inputs: sub(0, 3328) is 0 + 3329 - 3328
// = 1.
constexpr std::uint16_t sub(std::uint32_t a, std::uint32_t b) {
  return subtract_q_if_needed(a + kQ - b);
}
constexpr std::uint16_t mul(std::uint32_t a, std::uint32_t b) { return reduce(a * b); }

// Reverses the low seven bits: 1 becomes 64, and 3 (0000011) becomes 96 (1100000).
constexpr std::uint32_t bit_rev7(std::uint32_t i) {
  std::uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

constexpr std::uint32_t pow_mod(std::uint32_t base, std::uint32_t exp) {
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < exp; ++i) result = result * base % kQ;
  return result;
}

// zeta = 17 is the primitive 256th root of unity; the NTT uses 17^BitRev7(i), the base-case
// multiplication 17^(2 BitRev7(i) + 1).
constexpr auto kZetas = [] {
  // Entry 0 is 1 and neither transform reads it: ntt walks 1 to 127 and inverse_ntt 127 down to 1.
  std::array<std::uint16_t, 128> z{};
  for (std::uint32_t i = 0; i < 128; ++i)
    z[i] = static_cast<std::uint16_t>(pow_mod(17, bit_rev7(i)));
  return z;
}();
constexpr auto kGammas = [] {
  // 17^128 is -1 mod q, so entries 2k and 2k + 1 are negatives of each other: g[0] = 17 and g[1] =
  // 3312.
  std::array<std::uint16_t, 128> g{};
  for (std::uint32_t i = 0; i < 128; ++i)
    g[i] = static_cast<std::uint16_t>(pow_mod(17, 2 * bit_rev7(i) + 1));
  return g;
}();
constexpr std::uint32_t kInverse128 = 3303;  // 128^-1 mod q
static_assert(kInverse128 * 128 % kQ == 1);

// In-place forward transform in seven layers. It stops at len = 2 because q - 1 = 3328 = 2^8 * 13
// gives no 512th root of unity, which leaves 128 pairs for multiply_ntts_add. The layers use 1 + 2
// + ... + 64 = 127 zetas in order.
void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint32_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = mul(zeta, f[j + len]);
        f[j + len] = sub(f[j], t);
        f[j] = add(f[j], t);
      }
    }
  }
}

// Undoes ntt layer by layer, so the zetas are read backwards. The difference is taken as upper
// minus lower; that sign lets the same table serve instead of one of inverses.
void inverse_ntt(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint32_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = f[j];
        f[j] = add(t, f[j + len]);
        f[j + len] = mul(zeta, sub(f[j + len], t));
      }
    }
  }
  // Each of the seven layers doubles the values, so the result is 128 times too large until this
  // scaling.
  for (auto& c : f) c = mul(c, kInverse128);
}

// acc += f * g in the NTT domain (pairs of coefficients are degree-one polynomials modulo
// X^2 - gamma).
void multiply_ntts_add(const Poly& f, const Poly& g, Poly& acc) {
  // acc is added to and not cleared, so callers start it at zero or, as pke_key_gen does with e,
  // at a term to be included. X^2 = gamma folds the a1 b1 term into c0.
  for (int i = 0; i < 128; ++i) {
    const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    const std::uint16_t c0 = add(mul(a0, b0), mul(mul(a1, b1), kGammas[i]));
    const std::uint16_t c1 = add(mul(a0, b1), mul(a1, b0));
    acc[2 * i] = add(acc[2 * i], c0);
    acc[2 * i + 1] = add(acc[2 * i + 1], c1);
  }
}

// SampleNTT: rejection sampling of a uniform NTT-domain polynomial from SHAKE128(rho||j||i).
void sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i, Poly& a) {
  Shake xof(Shake::Kind::Shake128);
  xof.absorb(rho);
  const std::uint8_t indexes[2] = {j, i};
  xof.absorb(indexes);
  std::array<std::uint8_t, 168> block{};  // one SHAKE128 rate, a multiple of 3
  int count = 0;
  while (count < kN) {
    xof.squeeze(block);
    for (std::size_t at = 0; at < block.size() && count < kN; at += 3) {
      const std::uint32_t c0 = block[at], c1 = block[at + 1], c2 = block[at + 2];
      // Three bytes hold two 12-bit values: 34 12 ab (hex) gives d1 = 0x234 = 564 and d2 = 0xab1 =
      // 2737, both below q and kept.
      const std::uint32_t d1 = c0 | (c1 & 15) << 8;
      const std::uint32_t d2 = c1 >> 4 | c2 << 4;
      if (d1 < kQ) a[count++] = static_cast<std::uint16_t>(d1);
      // d1 may have filled the last slot, so count is checked again before a write that would land
      // past the end.
      if (d2 < kQ && count < kN) a[count++] = static_cast<std::uint16_t>(d2);
    }
  }
}

// a[i][j] = SampleNTT(rho || j || i).
void expand_matrix(std::span<const std::uint8_t, 32> rho, Matrix& a) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j)
      sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), a[i][j]);
}

// SamplePolyCBD_eta(PRF_eta(seed, nonce)): centred binomial noise.
template <int Eta>
void sample_noise(std::span<const std::uint8_t, 32> seed, std::uint8_t nonce, Poly& f) {
  Wiped<std::array<std::uint8_t, 64 * Eta>> bytes;
  Shake prf(Shake::Kind::Shake256);
  prf.absorb(seed);
  prf.absorb(std::span<const std::uint8_t>(&nonce, 1));
  prf.squeeze(*bytes);
  auto bit = [&](int k) -> std::uint32_t { return (bytes.value[k / 8] >> (k % 8)) & 1; };
  for (int i = 0; i < kN; ++i) {
    std::uint32_t x = 0, y = 0;
    for (int j = 0; j < Eta; ++j) {
      x += bit(2 * i * Eta + j);
      y += bit(2 * i * Eta + Eta + j);
    }
    // The difference of two bit counts lies in [-Eta, Eta] and is stored mod q: x = 0, y = 2
    // becomes 3327.
    f[i] = sub(x, y);
  }
}

// ByteEncode_d: the low d bits of each coefficient, packed little-endian.
void byte_encode(int d, const Poly& f, std::span<std::uint8_t> out) {
  // Coefficients are not masked here, so they must already be below 2^d, or their high bits would
  // run into the next one. The output takes exactly 32 * d bytes. With d = 12, 0x234 and 0xab1
  // come out as 34 12 ab.
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t at = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint64_t>(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[at++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// ByteDecode_d; for d = 12 the values are taken modulo q.
void byte_decode(int d, std::span<const std::uint8_t> in, Poly& f) {
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t at = 0;
  const std::uint64_t mask = (std::uint64_t{1} << d) - 1;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= static_cast<std::uint64_t>(in[at++]) << bits;
      bits += 8;
    }
    const auto value = static_cast<std::uint32_t>(acc & mask);
    // Twelve bits can hold up to 4095, which reduce maps to 766; the smaller widths used here stay
    // below q without it.
    f[i] = d == 12 ? reduce(value) : static_cast<std::uint16_t>(value);
    acc >>= d;
    bits -= d;
  }
}

// Compress_d(x) = round(2^d x / q) mod 2^d; q is odd, so no value lies exactly halfway.
void compress(int d, Poly& f) {
  // Adding kQ / 2 = 1664 before the division rounds to nearest, and the mask wraps the top back to
  // 0. For d = 1, 1665 gives 4994 / 3329 = 1, while 2497 gives 6658 / 3329 = 2, masked to 0.
  for (auto& c : f)
    c = static_cast<std::uint16_t>((((std::uint32_t{c} << d) + kQ / 2) / kQ) & ((1u << d) - 1));
}

// Decompress_d(y) = round(q y / 2^d), halves rounded up.
void decompress(int d, Poly& f) {
  // For d = 1 a set bit becomes (3329 + 1) >> 1 = 1665, about half of q, and 0 stays 0.
  for (auto& c : f) c = static_cast<std::uint16_t>((std::uint32_t{c} * kQ + (1u << (d - 1))) >> d);
}

void add_into(Poly& acc, const Poly& f) {
  for (int i = 0; i < kN; ++i) acc[i] = add(acc[i], f[i]);
}

std::span<const std::uint8_t, 32> first32(std::span<const std::uint8_t> bytes) {
  return bytes.first<32>();
}

// K-PKE.KeyGen(d): writes the encryption key (1184 bytes) and the decryption key (1152).
void pke_key_gen(Seed d, std::span<std::uint8_t, kEncapsulationKeySize> ek,
                 std::span<std::uint8_t, kPkeKeyBytes> dk_pke) {
  Wiped<std::array<std::uint8_t, 64>> rho_sigma;
  const std::uint8_t k_byte = kK;
  sha3_512({d, std::span<const std::uint8_t>(&k_byte, 1)}, *rho_sigma);
  const auto rho = first32(*rho_sigma);
  const auto sigma = std::span<const std::uint8_t>(*rho_sigma).subspan<32, 32>();

  Matrix a;
  expand_matrix(rho, a);
  Wiped<PolyVec> s, e, t;
  // sigma is shared by all six polynomials, so the running nonce is what keeps them distinct: 0 to
  // 2 for s, 3 to 5 for e.
  std::uint8_t nonce = 0;
  for (auto& p : *s) sample_noise<kEta1>(sigma, nonce++, p);
  for (auto& p : *e) sample_noise<kEta1>(sigma, nonce++, p);
  for (auto& p : *s) ntt(p);
  for (auto& p : *e) ntt(p);
  for (int i = 0; i < kK; ++i) {
    // Starting from e makes the accumulation end at t = A s + e, all in the NTT domain.
    t.value[i] = e.value[i];
    for (int j = 0; j < kK; ++j) multiply_ntts_add(a[i][j], s.value[j], t.value[i]);
  }
  for (int i = 0; i < kK; ++i) {
    byte_encode(12, t.value[i], ek.subspan(kPolyBytes * i, kPolyBytes));
    byte_encode(12, s.value[i], dk_pke.subspan(kPolyBytes * i, kPolyBytes));
  }
  // pke_encrypt reads rho back from here to rebuild the same matrix.
  std::copy(rho.begin(), rho.end(), ek.begin() + kPkeKeyBytes);
}

// K-PKE.Encrypt(ek, m, r).
void pke_encrypt(std::span<const std::uint8_t, kEncapsulationKeySize> ek, Seed m, Seed r,
                 std::span<std::uint8_t, kCiphertextSize> c) {
  PolyVec t;
  for (int i = 0; i < kK; ++i) byte_decode(12, ek.subspan(kPolyBytes * i, kPolyBytes), t[i]);
  Matrix a;
  expand_matrix(first32(ek.subspan(kPkeKeyBytes)), a);

  // Wiped zero-initialises its value, which the accumulations into u and v below rely on.
  Wiped<PolyVec> y, e1, u;
  Wiped<Poly> e2, mu, v;
  std::uint8_t nonce = 0;
  for (auto& p : *y) sample_noise<kEta1>(r, nonce++, p);
  for (auto& p : *e1) sample_noise<kEta2>(r, nonce++, p);
  sample_noise<kEta2>(r, nonce, *e2);
  for (auto& p : *y) ntt(p);

  for (int i = 0; i < kK; ++i) {  // u = NTT^-1(A^T y) + e1
    // Reading a[j][i] transposes A without building a second matrix. e1 is added only after
    // inverse_ntt because it was never transformed.
    for (int j = 0; j < kK; ++j) multiply_ntts_add(a[j][i], y.value[j], u.value[i]);
    inverse_ntt(u.value[i]);
    add_into(u.value[i], e1.value[i]);
  }
  for (int j = 0; j < kK; ++j) multiply_ntts_add(t[j], y.value[j], *v);  // v = t^T y ...
  inverse_ntt(*v);
  add_into(*v, *e2);
  // Each message bit becomes 0 or 1665, so small noise can be rounded away in pke_decrypt.
  byte_decode(1, m, *mu);
  decompress(1, *mu);
  add_into(*v, *mu);

  for (int i = 0; i < kK; ++i) {
    compress(kDu, u.value[i]);
    byte_encode(kDu, u.value[i], c.subspan(kUBytes * i, kUBytes));
  }
  compress(kDv, *v);
  byte_encode(kDv, *v, c.subspan(kUBytes * kK, kVBytes));
}

// K-PKE.Decrypt(dk, c) into the 32-byte message m.
void pke_decrypt(std::span<const std::uint8_t, kPkeKeyBytes> dk_pke,
                 std::span<const std::uint8_t, kCiphertextSize> c, std::span<std::uint8_t, 32> m) {
  Wiped<PolyVec> s, u;
  Wiped<Poly> v, w;
  // u arrives as coefficients and must be transformed, while s was stored in NTT form by
  // pke_key_gen.
  for (int i = 0; i < kK; ++i) {
    byte_decode(kDu, c.subspan(kUBytes * i, kUBytes), u.value[i]);
    decompress(kDu, u.value[i]);
    ntt(u.value[i]);
    byte_decode(12, dk_pke.subspan(kPolyBytes * i, kPolyBytes), s.value[i]);
  }
  byte_decode(kDv, c.subspan(kUBytes * kK, kVBytes), *v);
  decompress(kDv, *v);
  for (int i = 0; i < kK; ++i) multiply_ntts_add(s.value[i], u.value[i], *w);
  inverse_ntt(*w);
  // v - s^T u leaves the encoded message plus small noise. compress(1) then maps 833 to 2496 to 1
  // and the rest to 0.
  for (int i = 0; i < kN; ++i) w.value[i] = sub(v.value[i], w.value[i]);
  compress(1, *w);
  byte_encode(1, *w, m);
}

}  // namespace

KeyPair key_gen_internal(Seed d, Seed z) {
  KeyPair pair;
  // Sized before the span is taken, since the span refers to this storage. Within it ek starts at
  // 1152, its hash at 2336 and z at 2368.
  pair.decapsulation_key.resize(kDecapsulationKeySize);
  const std::span<std::uint8_t> dk = pair.decapsulation_key.span();
  // dk = dk_pke || ek || H(ek) || z
  pke_key_gen(d, pair.encapsulation_key, dk.first<kPkeKeyBytes>());
  std::copy(pair.encapsulation_key.begin(), pair.encapsulation_key.end(),
            dk.begin() + kPkeKeyBytes);
  sha3_256({pair.encapsulation_key}, dk.subspan(kPkeKeyBytes + kEncapsulationKeySize).first<32>());
  std::copy(z.begin(), z.end(), dk.end() - 32);
  return pair;
}

Encapsulation encaps_internal(std::span<const std::uint8_t, kEncapsulationKeySize> ek, Seed m) {
  std::array<std::uint8_t, 32> ek_hash{};
  sha3_256({ek}, ek_hash);
  Wiped<std::array<std::uint8_t, 64>> key_and_r;  // (K, r) = G(m || H(ek))
  sha3_512({m, ek_hash}, *key_and_r);
  Encapsulation result;
  result.shared_secret = SecretBuffer(std::span<const std::uint8_t>(*key_and_r).first(32));
  pke_encrypt(ek, m, first32(std::span<const std::uint8_t>(*key_and_r).subspan(32)),
              result.ciphertext);
  return result;
}

SecretBuffer decaps_internal(std::span<const std::uint8_t, kDecapsulationKeySize> dk,
                             std::span<const std::uint8_t, kCiphertextSize> c) {
  const auto dk_pke = dk.first<kPkeKeyBytes>();
  const auto ek = dk.subspan<kPkeKeyBytes, kEncapsulationKeySize>();
  const auto ek_hash = dk.subspan<kPkeKeyBytes + kEncapsulationKeySize, 32>();
  const auto z = dk.last<32>();

  Wiped<std::array<std::uint8_t, 32>> message;
  // An altered ciphertext still yields some message here; nothing is reported, and the comparison
  // below decides.
  pke_decrypt(dk_pke, c, *message);
  Wiped<std::array<std::uint8_t, 64>> key_and_r;  // (K', r') = G(m' || h)
  sha3_512({*message, ek_hash}, *key_and_r);
  Wiped<std::array<std::uint8_t, 32>> rejection;  // K-bar = J(z || c)
  {
    Shake j(Shake::Kind::Shake256);
    j.absorb(z);
    j.absorb(c);
    j.squeeze(*rejection);
  }
  // Encryption is deterministic in m' and r', so a ciphertext from encaps_internal that decrypts
  // to its own message is reproduced byte for byte.
  Ciphertext reencrypted{};
  pke_encrypt(ek, *message, first32(std::span<const std::uint8_t>(*key_and_r).subspan(32)),
              reencrypted);

  // Select without a branch on the comparison: all ones when the ciphertexts match.
  const auto keep =
      static_cast<std::uint8_t>(0u - static_cast<unsigned>(constant_time_equal(c, reencrypted)));
  SecretBuffer shared(kSharedSecretSize);
  // With keep = 0xff the rejection bytes cancel and those of key_and_r remain; with keep = 0 the
  // rejection secret is left.
  for (std::size_t i = 0; i < kSharedSecretSize; ++i)
    shared[i] = static_cast<std::uint8_t>(rejection.value[i] ^
                                          (keep & (key_and_r.value[i] ^ rejection.value[i])));
  // A plain array, unlike the Wiped values, so it has to be cleared by hand.
  secure_wipe(reencrypted.data(), reencrypted.size());
  return shared;
}

}  // namespace vorn::mlkem768
