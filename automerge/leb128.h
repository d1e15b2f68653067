// SPDX-License-Identifier: Apache-2.0
#pragma once
// LEB128 readers with the strictness Automerge applies: a value must fit 64 bits and must use
// the fewest bytes (no redundant trailing 0x00 / sign-extension bytes).

#include <cstddef>
#include <cstdint>

namespace vorn::automerge {

enum class LebStatus { Ok, Truncated, Overlong, Overflow };

// Reads an unsigned LEB128 from [*p, end); advances *p on success.
inline LebStatus read_uleb(const std::uint8_t** p, const std::uint8_t* end, std::uint64_t* out) {
  const std::uint8_t* q = *p;
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    if (q == end) return LebStatus::Truncated;
    const std::uint8_t byte = *q++;
    if (shift == 63 && (byte & 0x7e) != 0) return LebStatus::Overflow;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      if (byte == 0 && shift != 0) return LebStatus::Overlong;
      break;
    }
    shift += 7;
    if (shift > 63) return LebStatus::Overflow;
  }
  *p = q;
  *out = value;
  return LebStatus::Ok;
}

// Reads a signed LEB128 from [*p, end); advances *p on success.
inline LebStatus read_sleb(const std::uint8_t** p, const std::uint8_t* end, std::int64_t* out) {
  const std::uint8_t* q = *p;
  std::uint64_t value = 0;
  unsigned shift = 0;
  std::uint8_t previous = 0;
  for (;;) {
    if (q == end) return LebStatus::Truncated;
    const std::uint8_t byte = *q++;
    if (shift == 63 && byte != 0x00 && byte != 0x7f) return LebStatus::Overflow;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      if (shift != 0) {
        // A last byte that only repeats the sign of the byte before it is redundant.
        const bool previous_negative = (previous & 0x40) != 0;
        if ((byte == 0x00 && !previous_negative) || (byte == 0x7f && previous_negative))
          return LebStatus::Overlong;
      }
      shift += 7;
      if (shift < 64 && (byte & 0x40) != 0) value |= ~std::uint64_t{0} << shift;
      break;
    }
    previous = byte;
    shift += 7;
    if (shift > 63) return LebStatus::Overflow;
  }
  *p = q;
  *out = static_cast<std::int64_t>(value);
  return LebStatus::Ok;
}

}  // namespace vorn::automerge
