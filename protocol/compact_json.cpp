// SPDX-License-Identifier: Apache-2.0
#include "protocol/compact_json.h"

#include <limits>

#include "protocol/json_string.h"

namespace vorn {
namespace {

// Walks the text with one cursor, pos_, which never passes the end of text_. The single-token
// methods test before they advance, while skip_value combines them recursively and can stop
// partway through a value.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<char> CompactJsonReader::peek() const noexcept {
  if (at_end()) return std::nullopt;
  return text_[pos_];
}

bool CompactJsonReader::consume(char byte) noexcept {
  if (at_end() || text_[pos_] != byte) return false;
  ++pos_;
  return true;
}

bool CompactJsonReader::consume_literal(std::string_view literal) noexcept {
  // substr clamps the length, so a text shorter than the literal compares unequal instead of being
  // read past its end.
  if (text_.substr(pos_).substr(0, literal.size()) != literal) return false;
  pos_ += literal.size();
  return true;
}

std::optional<SecretBuffer> CompactJsonReader::read_string() {
  SecretBuffer out;
  if (!scan_string(&out)) return std::nullopt;
  return out;
}

bool CompactJsonReader::scan_string(SecretBuffer* out) {
  return decode_json_string(text_, pos_, out);
}

std::optional<std::uint64_t> CompactJsonReader::read_uint(LeadingZeros leading_zeros) noexcept {
  if (at_end() || !is_digit(text_[pos_])) return std::nullopt;
  if (leading_zeros == LeadingZeros::Reject && text_[pos_] == '0' && pos_ + 1 < text_.size() &&
      is_digit(text_[pos_ + 1])) {
    return std::nullopt;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  while (!at_end() && is_digit(text_[pos_])) {
    const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    // Tests before multiplying, so value never wraps: after 1844674407370955161 a digit 5 still
    // fits, while 6 lowers the bound to 1844674407370955160 and fails.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++pos_;
  }
  return value;
}

bool CompactJsonReader::skip_value() { return skip_value_at(1); }

bool CompactJsonReader::skip_value_at(std::size_t depth) {
  const auto next = peek();
  if (!next) return false;
  switch (*next) {
    case '"':
      return scan_string(nullptr);
    case 't':
      return consume_literal("true");
    case 'f':
      return consume_literal("false");
    case 'n':
      return consume_literal("null");
    case '[': {
      // Depth starts at 1, so the 64th nested container passes and the 65th fails; scalars aren't
      // checked.
      if (depth > kCompactJsonMaxDepth) return false;
      ++pos_;
      if (consume(']')) return true;
      // A comma commits to another value, so "[1,]" fails when ']' reaches the default case.
      do {
        if (!skip_value_at(depth + 1)) return false;
      } while (consume(','));
      return consume(']');
    }
    case '{': {
      if (depth > kCompactJsonMaxDepth) return false;
      ++pos_;
      if (consume('}')) return true;
      do {
        if (!scan_string(nullptr) || !consume(':') || !skip_value_at(depth + 1)) return false;
      } while (consume(','));
      return consume('}');
    }
    default:
      // For "1.5" this succeeds after "1" and leaves the '.' for the caller to reject.
      return read_uint().has_value();
  }
}

}  // namespace vorn
