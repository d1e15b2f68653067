// SPDX-License-Identifier: Apache-2.0
#pragma once
// Curve25519 in its two forms, as far as the identity unlock needs them: Edwards25519 point
// decoding with the RFC 8032 rules, the small-order test, the map to the Montgomery
// u-coordinate, the Ed25519 public key of a seed (RFC 8032), and X25519 (RFC 7748).
//
// The field arithmetic modulo 2^255 - 19 and the Edwards group law are our own: libgcrypt's
// Edwards point decoding accepts non-canonical encodings and stops the process on some
// small inputs (see curve25519_test.cpp). X25519 is libgcrypt's gcry_ecc_mul_point, which
// matches RFC 7748 exactly.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/secret_buffer.h"

namespace vorn::curve25519 {

// An element of GF(2^255 - 19) in five 51-bit limbs.
using FieldElement = std::array<std::uint64_t, 5>;

// A point of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in extended coordinates
// (x = X/Z, y = Y/Z, x y = T/Z).
struct EdwardsPoint {
  FieldElement x, y, z, t;
};

using Bytes32 = std::array<std::uint8_t, 32>;

// RFC 8032 decoding: absent when the y-coordinate is not below p, when no x-coordinate
// exists for it (the point is not on the curve), or when x = 0 and the sign bit is set.
std::optional<EdwardsPoint> decode_point(std::span<const std::uint8_t, 32> encoded);
Bytes32 encode_point(const EdwardsPoint& point);

// True when eight times the point is the identity, i.e. the point lies in the subgroup of
// order 8. A point with a small-order component and a large-order part is not small.
bool has_small_order(const EdwardsPoint& point);

// The Montgomery u-coordinate (1 + y) / (1 - y), encoded little-endian.
Bytes32 montgomery_u(const EdwardsPoint& point);

// The secret scalar of an Ed25519 seed: the first half of SHA-512(seed), clamped (lowest
// three bits cleared, highest bit cleared, second-highest set). 32 bytes.
SecretBuffer secret_scalar(std::span<const std::uint8_t, 32> seed);

// The RFC 8032 public key of a seed: the encoding of secret_scalar(seed) times the base point.
Bytes32 ed25519_public_key(std::span<const std::uint8_t, 32> seed);

// X25519(scalar, u) of RFC 7748 (the scalar is clamped here as well); 32 bytes. Absent when
// libgcrypt refuses or the result is all zeros (a small-order u).
std::optional<SecretBuffer> x25519(std::span<const std::uint8_t, 32> scalar,
                                   std::span<const std::uint8_t, 32> u);

}  // namespace vorn::curve25519
