// SPDX-License-Identifier: Apache-2.0
#pragma once
// Big-endian integers in byte strings: every length, count and number the vault's formats
// store is written most significant byte first, and read and written only here.
// (automerge/leb128.h is a different, variable-length coding.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

// The unsigned integer in all of `bytes` (at most 8), most significant byte first.
constexpr std::uint64_t read_be(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

// The integer of 2, 4 or 8 bytes at bytes[at]; the caller has checked that they are there.
constexpr std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t at = 0) noexcept {
  return static_cast<std::uint16_t>(read_be(bytes.subspan(at, 2)));
}
constexpr std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at = 0) noexcept {
  return static_cast<std::uint32_t>(read_be(bytes.subspan(at, 4)));
}
constexpr std::uint64_t read_be64(std::span<const std::uint8_t> bytes, std::size_t at = 0) noexcept {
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

}  // namespace vorn
