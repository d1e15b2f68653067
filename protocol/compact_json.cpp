// SPDX-License-Identifier: Apache-2.0
#include "protocol/compact_json.h"

#include <limits>

#include "platform/utf8.h"

namespace vorn {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint32_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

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
  if (!consume('"')) return false;
  // Raw runs are checked for UTF-8 one by one: an escape always yields whole characters, so
  // the decoded string is valid exactly when every raw run is.
  std::size_t run_start = pos_;
  const auto close_run = [&]() {
    const std::string_view run = text_.substr(run_start, pos_ - run_start);
    if (!is_valid_utf8(run)) return false;
    if (out != nullptr) out->append(run);
    return true;
  };
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') {
      if (!close_run()) return false;
      ++pos_;
      return true;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (!close_run()) return false;
    if (pos_ + 1 >= text_.size()) return false;
    const char escape = text_[pos_ + 1];
    pos_ += 2;
    char simple = 0;
    switch (escape) {
      case '"': simple = '"'; break;
      case '/': simple = '/'; break;
      case '\\': simple = '\\'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        if (text_.size() - pos_ < 4) return false;
        std::uint32_t code_point = 0;
        for (int k = 0; k < 4; ++k) {
          const auto digit = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
          if (!digit) return false;
          code_point = code_point << 4 | *digit;
        }
        if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
        pos_ += 4;
        if (out != nullptr) append_utf8(*out, code_point);
        run_start = pos_;
        continue;
      }
      default: return false;
    }
    if (out != nullptr) out->push_back(static_cast<std::uint8_t>(simple));
    run_start = pos_;
  }
  return false;  // no closing quote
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
    case '"': return scan_string(nullptr);
    case 't': return consume_literal("true");
    case 'f': return consume_literal("false");
    case 'n': return consume_literal("null");
    case '[': {
      if (depth > kCompactJsonMaxDepth) return false;
      ++pos_;
      if (consume(']')) return true;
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
    default: return read_uint().has_value();
  }
}

}  // namespace vorn
