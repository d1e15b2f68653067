// SPDX-License-Identifier: Apache-2.0
#pragma once
// Fixed-width integers in byte strings, and hex digits: read and written only here.
// The vault's formats store every length, count and number most significant byte first;
// the ciphers (ChaCha20, Poly1305's lengths) least significant first.
// (automerge/leb128.h is a different, variable-length coding.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

// --- Big-endian -----------------------------------------------------------------------------

// The unsigned integer in all of `bytes` (at most 8), most significant byte first.
constexpr std::uint64_t read_be(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

// The integer of 2, 4 or 8 bytes at bytes[at]; the caller has checked that they are there.
constexpr std::uint16_t read_be16(std::span<const std::uint8_t> bytes,
                                  std::size_t at = 0) noexcept {
  return static_cast<std::uint16_t>(read_be(bytes.subspan(at, 2)));
}
constexpr std::uint32_t read_be32(std::span<const std::uint8_t> bytes,
                                  std::size_t at = 0) noexcept {
  return static_cast<std::uint32_t>(read_be(bytes.subspan(at, 4)));
}
constexpr std::uint64_t read_be64(std::span<const std::uint8_t> bytes,
                                  std::size_t at = 0) noexcept {
  return read_be(bytes.subspan(at, 8));
}

// The low N bytes of `value`, most significant first.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> be_bytes(std::uint64_t value) noexcept {
  static_assert(N >= 1 && N <= 8);
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = N; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xFF);
  return out;
}

// Appends the low N bytes of `value`, most significant first.
template <std::size_t N>
void append_be(std::vector<std::uint8_t>& out, std::uint64_t value) {
  const std::array<std::uint8_t, N> bytes = be_bytes<N>(value);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// --- Little-endian --------------------------------------------------------------------------

// The unsigned integer in all of `bytes` (at most 8), least significant byte first.
constexpr std::uint64_t read_le(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The integer of 2, 4 or 8 bytes at bytes[at]; the caller has checked that they are there.
constexpr std::uint16_t read_le16(std::span<const std::uint8_t> bytes,
                                  std::size_t at = 0) noexcept {
  return static_cast<std::uint16_t>(read_le(bytes.subspan(at, 2)));
}
constexpr std::uint32_t read_le32(std::span<const std::uint8_t> bytes,
                                  std::size_t at = 0) noexcept {
  return static_cast<std::uint32_t>(read_le(bytes.subspan(at, 4)));
}
constexpr std::uint64_t read_le64(std::span<const std::uint8_t> bytes,
                                  std::size_t at = 0) noexcept {
  return read_le(bytes.subspan(at, 8));
}

// Writes the low bytes.size() bytes of `value` (at most 8), least significant first.
constexpr void write_le(std::span<std::uint8_t> bytes, std::uint64_t value) noexcept {
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// Writes 2, 4 or 8 bytes at bytes[at]; the caller has checked that they are there.
constexpr void write_le16(std::span<std::uint8_t> bytes, std::size_t at,
                          std::uint16_t value) noexcept {
  write_le(bytes.subspan(at, 2), value);
}
constexpr void write_le32(std::span<std::uint8_t> bytes, std::size_t at,
                          std::uint32_t value) noexcept {
  write_le(bytes.subspan(at, 4), value);
}
constexpr void write_le64(std::span<std::uint8_t> bytes, std::size_t at,
                          std::uint64_t value) noexcept {
  write_le(bytes.subspan(at, 8), value);
}

// --- Hex digits -----------------------------------------------------------------------------

// The value of one hex digit (0-9, a-f, A-F), or -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The same, for a format that writes only lowercase digits: A-F are -1 too.
constexpr int lowercase_hex_digit_value(char c) noexcept {
  return c >= 'A' && c <= 'F' ? -1 : hex_digit_value(c);
}

// The lowercase digit of a value below 16.
constexpr char hex_digit(unsigned value) noexcept { return "0123456789abcdef"[value & 0x0F]; }

}  // namespace vorn
