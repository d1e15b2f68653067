// SPDX-License-Identifier: Apache-2.0
#include "pqc/ml_dsa65.h"

#include <algorithm>

#include "platform/shake.h"
#include "pqc/wiped.h"

namespace vorn::mldsa65 {
namespace {

// Parameters of ML-DSA-65.
constexpr int kN = 256;
constexpr std::uint32_t kQ = 8380417;
constexpr int kK = 6;                        // rows of A, length of s2 and t
constexpr int kL = 5;                        // columns of A, length of s1
constexpr int kEta = 4;                      // bound of the secret coefficients
constexpr int kD = 13;                       // bits dropped from t
constexpr std::size_t kT1PackedBytes = 320;  // 256 coefficients of 10 bits
static_assert(32 + kK * kT1PackedBytes == kPublicKeySize);

// Coefficients are kept reduced, in [0, q).
using Poly = std::array<std::uint32_t, kN>;

constexpr std::uint32_t add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b - kQ;  // a + b < 2q < 2^32
  return sum + (kQ & (0u - (sum >> 31)));
}
constexpr std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return add(a, kQ - b); }
constexpr std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(std::uint64_t{a} * b % kQ);
}

constexpr std::uint32_t bit_rev8(std::uint32_t i) {
  std::uint32_t r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
  return r;
}

constexpr std::uint32_t pow_mod(std::uint32_t base, std::uint32_t exp) {
  std::uint32_t result = 1;
  for (; exp != 0; exp >>= 1, base = mul(base, base))
    if (exp & 1) result = mul(result, base);
  return result;
}

// zeta = 1753 is the primitive 512th root of unity; the NTT uses 1753^BitRev8(m).
constexpr auto kZetas = [] {
  std::array<std::uint32_t, 256> z{};
  for (std::uint32_t m = 0; m < 256; ++m) z[m] = pow_mod(1753, bit_rev8(m));
  return z;
}();
constexpr std::uint32_t kInverse256 = 8347681;  // 256^-1 mod q
static_assert(std::uint64_t{kInverse256} * 256 % kQ == 1);

void ntt(Poly& w) {
  int m = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint32_t zeta = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        const std::uint32_t t = mul(zeta, w[j + len]);
        w[j + len] = sub(w[j], t);
        w[j] = add(w[j], t);
      }
    }
  }
}

void inverse_ntt(Poly& w) {
  int m = 256;
  for (int len = 1; len < kN; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint32_t minus_zeta = kQ - kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        const std::uint32_t t = w[j];
        w[j] = add(t, w[j + len]);
        w[j + len] = mul(minus_zeta, sub(t, w[j + len]));
      }
    }
  }
  for (auto& c : w) c = mul(c, kInverse256);
}

// RejNTTPoly(rho || s || r): uniform coefficients below q from 23-bit candidates.
void rej_ntt_poly(std::span<const std::uint8_t, 32> rho, std::uint8_t s, std::uint8_t r, Poly& a) {
  Shake xof(Shake::Kind::Shake128);
  xof.absorb(rho);
  const std::uint8_t indexes[2] = {s, r};
  xof.absorb(indexes);
  std::array<std::uint8_t, 168> block{};  // one SHAKE128 rate, a multiple of 3
  int count = 0;
  while (count < kN) {
    xof.squeeze(block);
    for (std::size_t at = 0; at < block.size() && count < kN; at += 3) {
      const std::uint32_t z = block[at] | std::uint32_t{block[at + 1]} << 8 |
                              std::uint32_t{block[at + 2] & 0x7Fu} << 16;
      if (z < kQ) a[count++] = z;
    }
  }
}

// RejBoundedPoly(rho' || index as two little-endian bytes): coefficients in [-eta, eta]
// from half-bytes below 9 (eta = 4).
void rej_bounded_poly(std::span<const std::uint8_t, 64> rho_prime, std::uint16_t index, Poly& a) {
  Shake xof(Shake::Kind::Shake256);
  xof.absorb(rho_prime);
  const std::uint8_t index_bytes[2] = {static_cast<std::uint8_t>(index),
                                       static_cast<std::uint8_t>(index >> 8)};
  xof.absorb(index_bytes);
  Wiped<std::array<std::uint8_t, 136>> block;  // one SHAKE256 rate
  int count = 0;
  while (count < kN) {
    xof.squeeze(*block);
    for (std::size_t at = 0; at < block->size() && count < kN; ++at) {
      const std::uint32_t byte = block.value[at];
      const std::uint32_t halves[2] = {byte & 15u, byte >> 4};
      for (std::uint32_t half : halves) {
        if (half < 2 * kEta + 1 && count < kN) a[count++] = sub(kEta, half);
      }
    }
  }
}

}  // namespace

PublicKey public_key_from_seed(std::span<const std::uint8_t, kSeedSize> xi) {
  // (rho, rho', K) = H(xi || k || l, 128); K only matters for signing.
  Wiped<std::array<std::uint8_t, 128>> seeds;
  const std::uint8_t dimensions[2] = {kK, kL};
  {
    Shake h(Shake::Kind::Shake256);
    h.absorb(xi);
    h.absorb(dimensions);
    h.squeeze(*seeds);
  }
  const auto rho = std::span<const std::uint8_t>(*seeds).first<32>();
  const auto rho_prime = std::span<const std::uint8_t>(*seeds).subspan<32, 64>();

  Wiped<std::array<Poly, kL>> s1_hat;
  Wiped<std::array<Poly, kK>> t;
  for (int r = 0; r < kL; ++r) {
    rej_bounded_poly(rho_prime, static_cast<std::uint16_t>(r), s1_hat.value[r]);
    ntt(s1_hat.value[r]);
  }
  Poly a{};
  for (int r = 0; r < kK; ++r) {
    // t[r] = NTT^-1(sum over s of A[r][s] * s1-hat[s]) + s2[r]
    for (int s = 0; s < kL; ++s) {
      rej_ntt_poly(rho, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(r), a);
      for (int i = 0; i < kN; ++i)
        t.value[r][i] = add(t.value[r][i], mul(a[i], s1_hat.value[s][i]));
    }
    inverse_ntt(t.value[r]);
    Wiped<Poly> s2;
    rej_bounded_poly(rho_prime, static_cast<std::uint16_t>(kL + r), *s2);
    for (int i = 0; i < kN; ++i) t.value[r][i] = add(t.value[r][i], s2.value[i]);
  }

  // pk = rho || SimpleBitPack(t1, 2^10 - 1), t1 the high part of Power2Round(t).
  PublicKey pk{};
  std::copy(rho.begin(), rho.end(), pk.begin());
  std::size_t at = 32;
  for (int r = 0; r < kK; ++r) {
    std::uint64_t acc = 0;
    int bits = 0;
    for (int i = 0; i < kN; ++i) {
      const std::uint32_t t1 = (t.value[r][i] + (1u << (kD - 1)) - 1) >> kD;
      acc |= std::uint64_t{t1} << bits;
      bits += 10;
      while (bits >= 8) {
        pk[at++] = static_cast<std::uint8_t>(acc);
        acc >>= 8;
        bits -= 8;
      }
    }
  }
  return pk;
}

}  // namespace vorn::mldsa65
