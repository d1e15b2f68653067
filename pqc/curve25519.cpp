// SPDX-License-Identifier: Apache-2.0
#include "pqc/curve25519.h"

#include <gcrypt.h>

#include <algorithm>

#include "platform/crypto.h"
#include "pqc/wiped.h"

namespace vorn::curve25519 {
namespace {

// Computes with field elements modulo 2^255 - 19 and builds on them Edwards point addition, a
// scalar ladder and the conversions between points and bytes. One value can have several limb
// forms, so comparison, parity and output all go through to_bytes, which gives the single reduced
// form. Encoded points enter through decode_point, which sets t = x y / z; add relies on that
// relation and preserves it. A seed runs through secret_scalar, scalar_multiply with the base
// point, and encode_point. x25519 stands apart: it uses none of this field code and passes a
// clamped scalar to libgcrypt.
__extension__ typedef unsigned __int128 uint128;

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

// --- GF(2^255 - 19) ---------------------------------------------------------------------
// Limbs stay below about 2^52 between operations; every operation ends with a carry pass.
// The exponents used are public constants, so no branch depends on a secret.

using Fe = FieldElement;

// 2^255 equals 19 modulo p, so what overflows limb 4 re-enters limb 0 multiplied by 19. Limb 0 is
// then carried once more, which can leave limb 1 slightly above 2^51. The value is unchanged
// modulo p but may still be p or more.
void carry(Fe& h) {
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask51;
  }
  h[0] += 19 * (h[4] >> 51);
  h[4] &= kMask51;
  h[1] += h[0] >> 51;
  h[0] &= kMask51;
}

Fe fe(std::uint64_t small) { return {small, 0, 0, 0, 0}; }

Fe add(const Fe& a, const Fe& b) {
  Fe h;
  for (int i = 0; i < 5; ++i) h[i] = a[i] + b[i];
  carry(h);
  return h;
}

Fe sub(const Fe& a, const Fe& b) {
  // a + 4p - b: every limb of 4p exceeds any limb of b.
  constexpr std::uint64_t four_p0 = 4 * (kMask51 - 18), four_pi = 4 * kMask51;
  Fe h;
  h[0] = a[0] + four_p0 - b[0];
  for (int i = 1; i < 5; ++i) h[i] = a[i] + four_pi - b[i];
  carry(h);
  return h;
}

Fe neg(const Fe& a) { return sub(fe(0), a); }

Fe mul(const Fe& a, const Fe& b) {
  auto m = [](std::uint64_t x, std::uint64_t y) { return static_cast<uint128>(x) * y; };
  // Limb products whose indexes add up to 5 or more carry a factor 2^255, which folds to 19. With
  // limbs below 2^52, 19 * b stays below 2^57 and a sum of five products below 2^112, well inside
  // uint128.
  const std::uint64_t b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
  uint128 r[5] = {
      m(a[0], b[0]) + m(a[1], b4) + m(a[2], b3) + m(a[3], b2) + m(a[4], b1),
      m(a[0], b[1]) + m(a[1], b[0]) + m(a[2], b4) + m(a[3], b3) + m(a[4], b2),
      m(a[0], b[2]) + m(a[1], b[1]) + m(a[2], b[0]) + m(a[3], b4) + m(a[4], b3),
      m(a[0], b[3]) + m(a[1], b[2]) + m(a[2], b[1]) + m(a[3], b[0]) + m(a[4], b4),
      m(a[0], b[4]) + m(a[1], b[3]) + m(a[2], b[2]) + m(a[3], b[1]) + m(a[4], b[0]),
  };
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 51;
    r[i] &= kMask51;
  }
  Fe h;
  for (int i = 0; i < 5; ++i) h[i] = static_cast<std::uint64_t>(r[i] & kMask51);
  h[0] += 19 * static_cast<std::uint64_t>(r[4] >> 51);
  carry(h);
  return h;
}

Fe square(const Fe& a) { return mul(a, a); }

// a^e for a public exponent given little-endian.
Fe power(const Fe& a, const Bytes32& exponent) {
  Fe result = fe(1);
  // Scans from the top bit down: for exponent 5 (binary 101) the result goes 1, a, a^2, a^5.
  // Leading zero bits only square 1.
  for (int bit = 255; bit >= 0; --bit) {
    result = square(result);
    if ((exponent[bit / 8] >> (bit % 8)) & 1) result = mul(result, a);
  }
  return result;
}

Bytes32 exponent_of(std::uint8_t low, std::uint8_t high) {
  Bytes32 e;
  e.fill(0xFF);
  e[0] = low;
  e[31] = high;
  return e;
}

const Bytes32 kPMinus2 = exponent_of(0xEB, 0x7F);       // 2^255 - 21
const Bytes32 kPMinus5Over8 = exponent_of(0xFD, 0x0F);  // 2^252 - 3
const Bytes32 kPMinus1Over4 = exponent_of(0xFB, 0x1F);  // 2^253 - 5

Fe invert(const Fe& a) { return power(a, kPMinus2); }  // 0 maps to 0

Fe from_bytes(std::span<const std::uint8_t, 32> s) {  // bit 255 is ignored
  auto load64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{s[at + i]} << (8 * i);
    return v;
  };
  // Limb i starts at bit 51 i, so each load starts at or below that bit and shifts off the excess:
  // limb 1 starts at bit 51, which is byte 6 (bit 48) plus 3. Values from p to 2^255 - 1 are not
  // reduced here.
  return {load64(0) & kMask51, (load64(6) >> 3) & kMask51, (load64(12) >> 6) & kMask51,
          (load64(19) >> 1) & kMask51, (load64(24) >> 12) & kMask51};
}

// The canonical encoding: fully reduced below p, little-endian.
Bytes32 to_bytes(Fe h) {
  carry(h);
  carry(h);
  // q = 1 exactly when h >= p: the carry out of bit 255 when adding 19.
  std::uint64_t q = (h[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h[i] + q) >> 51;
  // Adding 19 and dropping bit 255 subtracts p: h = p gives q = 1, h + 19 = 2^255, and the result
  // 0.
  h[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask51;
  }
  h[4] &= kMask51;
  const std::uint64_t words[4] = {h[0] | h[1] << 51, h[1] >> 13 | h[2] << 38,
                                  h[2] >> 26 | h[3] << 25, h[3] >> 39 | h[4] << 12};
  Bytes32 out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
  return out;
}

bool equal(const Fe& a, const Fe& b) { return constant_time_equal(to_bytes(a), to_bytes(b)); }
bool is_zero(const Fe& a) { return equal(a, fe(0)); }
// The sign is the parity of the reduced value; since p is odd, a nonzero x and p - x have opposite
// parity.
bool is_negative(const Fe& a) { return (to_bytes(a)[0] & 1) != 0; }

struct Constants {
  Fe d, two_d, sqrt_minus_one;
};

const Constants& constants() {
  static const Constants c = [] {
    Constants k;
    k.d = mul(neg(fe(121665)), invert(fe(121666)));  // d = -121665 / 121666
    k.two_d = add(k.d, k.d);
    // 2 is not a square modulo p, so 2^((p-1)/2) is -1 and this power is a square root of it.
    k.sqrt_minus_one = power(fe(2), kPMinus1Over4);  // 2^((p-1)/4)
    return k;
  }();
  return c;
}

// --- Edwards25519 group -----------------------------------------------------------------

EdwardsPoint identity() { return {fe(0), fe(1), fe(1), fe(0)}; }

// Addition in extended coordinates for a = -1; complete on this curve (d is not a square),
// so it also doubles and handles the identity.
EdwardsPoint add(const EdwardsPoint& p, const EdwardsPoint& q) {
  const Fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
  const Fe b = mul(add(p.y, p.x), add(q.y, q.x));
  const Fe c = mul(mul(p.t, constants().two_d), q.t);
  const Fe zz = mul(p.z, q.z);
  const Fe d = add(zz, zz);
  const Fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
  return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

// x = 0 alone is not enough: the point of order 2 also has x = 0, but y = -z.
bool is_identity(const EdwardsPoint& p) { return is_zero(p.x) && equal(p.y, p.z); }

void conditional_swap(EdwardsPoint& a, EdwardsPoint& b, std::uint64_t bit) {
  // bit must be 0 or 1, giving a mask of all zeros or all ones, so the same memory is touched
  // either way.
  const std::uint64_t mask = 0 - bit;
  for (auto [fa, fb] : {std::pair{&a.x, &b.x}, {&a.y, &b.y}, {&a.z, &b.z}, {&a.t, &b.t}}) {
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t t = mask & ((*fa)[i] ^ (*fb)[i]);
      (*fa)[i] ^= t;
      (*fb)[i] ^= t;
    }
  }
}

// scalar * point, the same operations whatever the scalar bits (a Montgomery ladder).
void scalar_multiply(std::span<const std::uint8_t, 32> scalar, const EdwardsPoint& point,
                     EdwardsPoint& result) {
  // Between rounds r1 - result = point. For scalar 5 the pair (result, r1) goes (0, P), (P, 2P),
  // (2P, 3P), (5P, 6P). result is overwritten before point is read, so the two must not be the
  // same object.
  Wiped<EdwardsPoint> r1;
  result = identity();
  *r1 = point;
  for (int bit = 255; bit >= 0; --bit) {
    const std::uint64_t b = (scalar[bit / 8] >> (bit % 8)) & 1;
    conditional_swap(result, *r1, b);
    *r1 = add(result, *r1);
    result = add(result, result);
    conditional_swap(result, *r1, b);
  }
}

const EdwardsPoint& base_point() {
  static const EdwardsPoint b = [] {
    Bytes32 encoded;
    encoded.fill(0x66);
    encoded[0] = 0x58;  // y = 4/5, x even
    return *decode_point(encoded);
  }();
  return b;
}

}  // namespace

std::optional<EdwardsPoint> decode_point(std::span<const std::uint8_t, 32> encoded) {
  Bytes32 y_bytes;
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool sign = (y_bytes[31] >> 7) != 0;
  y_bytes[31] &= 0x7F;
  const Fe y = from_bytes(y_bytes);
  // from_bytes accepts y >= p, but re-encoding reduces it: y = p comes back as 0 and differs from
  // the input.
  if (to_bytes(y) != y_bytes) return std::nullopt;  // y >= p

  // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1; candidate x = u v^3 (u v^7)^((p-5)/8).
  const Fe y2 = square(y);
  const Fe u = sub(y2, fe(1));
  const Fe v = add(mul(constants().d, y2), fe(1));
  const Fe v3 = mul(square(v), v);
  const Fe v7 = mul(square(v3), v);
  Fe x = mul(mul(u, v3), power(mul(u, v7), kPMinus5Over8));
  const Fe vx2 = mul(v, square(x));
  if (equal(vx2, u)) {
    // x is a root
  } else if (equal(vx2, neg(u))) {
    // Here v x^2 = -u, so multiplying x by a root of -1 flips the sign and makes it a root.
    x = mul(x, constants().sqrt_minus_one);
  } else {
    return std::nullopt;  // not on the curve
  }
  // Zero has no negative, so accepting the sign bit would give this point a second encoding.
  if (is_zero(x) && sign) return std::nullopt;
  if (is_negative(x) != sign) x = neg(x);
  return EdwardsPoint{x, y, fe(1), mul(x, y)};
}

Bytes32 encode_point(const EdwardsPoint& point) {
  const Fe z_inverse = invert(point.z);
  Bytes32 out = to_bytes(mul(point.y, z_inverse));
  // The reduced y is below 2^255, which leaves the top bit free for the parity of x.
  out[31] |= static_cast<std::uint8_t>(is_negative(mul(point.x, z_inverse)) << 7);
  return out;
}

bool has_small_order(const EdwardsPoint& point) {
  EdwardsPoint p = add(point, point);
  p = add(p, p);
  p = add(p, p);
  return is_identity(p);
}

// For the identity Z - Y is 0, which invert maps to 0, so u is 0 rather than an error.
Bytes32 montgomery_u(const EdwardsPoint& point) {
  // u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y)
  return to_bytes(mul(add(point.z, point.y), invert(sub(point.z, point.y))));
}

SecretBuffer secret_scalar(std::span<const std::uint8_t, 32> seed) {
  SecretBuffer digest = sha512_secret(seed);
  digest.resize(32);
  // A multiple of 8 cancels any small-order component of the point it multiplies.
  digest[0] &= 0xF8;
  digest[31] &= 0x7F;
  digest[31] |= 0x40;
  return digest;
}

Bytes32 ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  const SecretBuffer scalar = secret_scalar(seed);
  Wiped<EdwardsPoint> public_point;
  scalar_multiply(std::span<const std::uint8_t, 32>(scalar.data(), 32), base_point(),
                  *public_point);
  return encode_point(*public_point);
}

std::optional<SecretBuffer> x25519(std::span<const std::uint8_t, 32> scalar,
                                   std::span<const std::uint8_t, 32> u) {
  crypto_init();
  SecretBuffer clamped(scalar);
  // Clamping works on a copy and changes nothing in a scalar that secret_scalar has already
  // clamped.
  clamped[0] &= 0xF8;
  clamped[31] &= 0x7F;
  clamped[31] |= 0x40;
  SecretBuffer shared(32);
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, shared.data(), clamped.data(), u.data()) != 0)
    return std::nullopt;
  if (constant_time_equal(shared.span(), Bytes32{})) return std::nullopt;
  return shared;
}

}  // namespace vorn::curve25519
