// SPDX-License-Identifier: Apache-2.0
#pragma once
// The compact JSON dialect of the attachments catalog and the preferences: JSON with no
// whitespace anywhere, unsigned integers only, and strings whose decoded bytes must be UTF-8.
//
//   string   the JSON string of protocol/json_string.h (escapes, \uXXXX outside D800-DFFF,
//            strict UTF-8)
//   integer  one or more ASCII digits, no sign, fraction or exponent, below 2^64; no leading
//            zero unless the number is exactly 0 (an option accepts leading zeros)
//   literal  true, false, null
//   array    '[' [value (',' value)*] ']'      object  '{' [string ':' value (',' ...)*] '}'
//
// The reader is a cursor that only moves forward: each call either consumes what it reads
// and succeeds, or fails and leaves the position wherever the failure was found (the caller
// then abandons the whole text). The texts read are decrypted, so a decoded string comes
// back in a SecretBuffer: the caller compares it in place or decides what may be copied out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/secret_buffer.h"

namespace vorn {

// The deepest nesting of arrays and objects that skip_value accepts: a skipped value may
// hold at most this many levels, itself counting as the first ("[[1]]" has two). Deeper
// input fails, which bounds the reader's stack.
inline constexpr std::size_t kCompactJsonMaxDepth = 64;

enum class LeadingZeros { Reject, Accept };

class CompactJsonReader {
 public:
  explicit CompactJsonReader(std::string_view text) noexcept : text_(text) {}

  std::size_t position() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ == text_.size(); }
  // The next byte, or absent at the end.
  std::optional<char> peek() const noexcept;
  // Consumes the next byte when it is `byte`; false (nothing consumed) otherwise.
  bool consume(char byte) noexcept;
  // Consumes `literal` ("true", "false", "null", ...) when the text continues with it.
  bool consume_literal(std::string_view literal) noexcept;

  // A string at the cursor, decoded; absent when it is not one.
  std::optional<SecretBuffer> read_string();
  // An unsigned 64-bit integer at the cursor; absent when it is not one.
  std::optional<std::uint64_t> read_uint(
      LeadingZeros leading_zeros = LeadingZeros::Reject) noexcept;
  // Skips one value of any kind (integers without leading zeros); false when there is none
  // or it nests deeper than kCompactJsonMaxDepth.
  bool skip_value();

 private:
  // Reads a string, appending its decoded bytes to `out` when given.
  bool scan_string(SecretBuffer* out);
  bool skip_value_at(std::size_t depth);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace vorn
