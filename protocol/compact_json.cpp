#include "protocol/compact_json.h"

#include <limits>

namespace vorn {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint32_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the range of the second byte, which excludes overlong
    std::uint8_t high = 0xBF; // forms, surrogates and code points above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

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

std::optional<std::string> CompactJsonReader::read_string() {
  std::string out;
  if (!scan_string(&out)) return std::nullopt;
  return out;
}

bool CompactJsonReader::scan_string(std::string* out) {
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
    if (out != nullptr) out->push_back(simple);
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
