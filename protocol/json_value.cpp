// SPDX-License-Identifier: Apache-2.0
#include "protocol/json_value.h"

#include <limits>

#include "protocol/json_string.h"

namespace vorn {
namespace {

// A recursive descent reader that turns text into a tree of JsonValue. Reader::value picks the
// kind of value from its first character and hands arrays and objects to array() and object(),
// which call value() again for their contents. One position, `at`, is passed by reference through
// all of them and moves forward as bytes are accepted. The first error is passed straight up and
// the partly built tree is dropped, so callers get a whole value or none.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  Reader(std::string_view text, const JsonOptions& options) : text_(text), options_(options) {}

  // `depth` is the number of arrays and objects already open around this value, 0 at the top. It
  // must be called for each nested value, since the depth check is made here.
  std::expected<JsonValue, JsonError> value(std::size_t& at, std::size_t depth) {
    skip_space(at);
    if (at >= text_.size()) return std::unexpected(JsonError::Syntax);
    JsonValue out;
    // Set after the leading space is skipped, as `end` is set before any trailing space is, so the
    // span covers the value alone.
    out.begin = at;
    const char c = text_[at];
    if (c == '{' || c == '[') {
      // Checked before descending, which is what bounds the recursion. With max_depth 1, "[["
      // opens level 1 and fails at the second bracket, since 1 + 1 > 1.
      if (depth + 1 > options_.max_depth) return std::unexpected(JsonError::TooDeep);
      auto filled = c == '{' ? object(at, depth + 1, out) : array(at, depth + 1, out);
      if (!filled) return std::unexpected(filled.error());
    } else if (c == '"') {
      out.type = JsonType::String;
      if (!string(at, out.string)) return std::unexpected(JsonError::Syntax);
    } else if (c == '-' || is_digit(c)) {
      out.type = JsonType::Number;
      if (!number(at, out)) return std::unexpected(JsonError::Syntax);
    } else if (literal(at, "true")) {
      out.type = JsonType::Boolean;
      out.boolean = true;
    } else if (literal(at, "false")) {
      // `boolean` keeps its default of false.
      out.type = JsonType::Boolean;
    } else if (!literal(at, "null")) {
      return std::unexpected(JsonError::Syntax);
    }
    out.end = at;
    return out;
  }

 private:
  void skip_space(std::size_t& at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
  }

  // `at` must not be past the end, or substr throws; value() has checked that. Near the end substr
  // gives a shorter piece, so "tru" simply does not match. `at` moves only on a match.
  bool literal(std::size_t& at, std::string_view word) const {
    if (text_.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }

  // At '['. Elements separated by commas; no trailing comma.
  std::expected<void, JsonError> array(std::size_t& at, std::size_t depth, JsonValue& out) {
    out.type = JsonType::Array;
    ++at;
    skip_space(at);
    // The empty array is handled apart, because the loop below demands an element. That is also
    // why "[1,]" fails: after the comma value() meets ']', which starts no value.
    if (at < text_.size() && text_[at] == ']') {
      ++at;
      return {};
    }
    while (true) {
      auto element = value(at, depth);
      if (!element) return std::unexpected(element.error());
      out.elements.push_back(std::move(*element));
      skip_space(at);
      if (at >= text_.size()) return std::unexpected(JsonError::Syntax);
      if (text_[at] == ']') {
        ++at;
        return {};
      }
      if (text_[at] != ',') return std::unexpected(JsonError::Syntax);
      ++at;
    }
  }

  // At '{'. String keys, a colon, a value; members separated by commas; no trailing comma.
  std::expected<void, JsonError> object(std::size_t& at, std::size_t depth, JsonValue& out) {
    out.type = JsonType::Object;
    ++at;
    skip_space(at);
    if (at < text_.size() && text_[at] == '}') {
      ++at;
      return {};
    }
    while (true) {
      skip_space(at);
      JsonMember member;
      // After a comma the loop comes back here and requires a quote, so a closing brace there is a
      // syntax error.
      if (at >= text_.size() || text_[at] != '"' || !string(at, member.key)) {
        return std::unexpected(JsonError::Syntax);
      }
      skip_space(at);
      if (at >= text_.size() || text_[at] != ':') return std::unexpected(JsonError::Syntax);
      ++at;
      auto member_value = value(at, depth);
      if (!member_value) return std::unexpected(member_value.error());
      member.value = std::move(*member_value);
      out.members.push_back(std::move(member));
      skip_space(at);
      if (at >= text_.size()) return std::unexpected(JsonError::Syntax);
      if (text_[at] == '}') {
        ++at;
        return {};
      }
      if (text_[at] != ',') return std::unexpected(JsonError::Syntax);
      ++at;
    }
  }

  // At the opening quote; decodes into `out` and moves past the closing quote.
  bool string(std::size_t& at, SecretBuffer& out) const {
    return decode_json_string(text_, at, &out);
  }

  // Called at a minus or a digit. It stops at the first other character and leaves that to the
  // caller, apart from the three refused below.
  bool number(std::size_t& at, JsonValue& out) const {
    bool negative = false;
    if (text_[at] == '-') {
      if (!options_.signed_numbers) return false;
      negative = true;
      ++at;
    }
    if (at >= text_.size() || !is_digit(text_[at])) return false;  // a lone minus
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (at < text_.size() && is_digit(text_[at])) {
      const auto digit = static_cast<std::uint64_t>(text_[at++] - '0');
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit
      // 5 gives exactly the unsigned 64-bit maximum and passes, while 6 lowers the bound to
      // 1844674407370955160 and is refused.
      if (magnitude > (kMax - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    // Without this "1.0" would read as 1 and end before the point.
    if (at < text_.size() && (text_[at] == '.' || text_[at] == 'e' || text_[at] == 'E'))
      return false;
    if (options_.signed_numbers) {
      constexpr auto kMaxPositive =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // The negative side reaches one further: 9223372036854775808 is accepted only after a minus.
      if (magnitude > (negative ? kMaxPositive + 1 : kMaxPositive)) return false;
    }
    out.magnitude = magnitude;
    out.negative = negative && magnitude != 0;
    return true;
  }

  std::string_view text_;
  // Held by reference, so the options must outlive the Reader. read_json_value keeps its Reader
  // local, within the life of even a default argument.
  const JsonOptions& options_;
};

}  // namespace

// A linear search in input order. The pointer leads into `members`, so it lasts only while this
// value and that vector stay unchanged.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members) {
    if (member.key.view() == key) return &member.value;
  }
  return nullptr;
}

std::optional<std::uint64_t> JsonValue::unsigned_at_most(std::uint64_t max) const {
  if (type != JsonType::Number || negative || magnitude > max) return std::nullopt;
  return magnitude;
}

std::expected<JsonValue, JsonError> read_json_value(std::string_view text, std::size_t offset,
                                                    const JsonOptions& options) {
  // An offset equal to the size passes here and gets its Syntax error from value().
  if (offset > text.size()) return std::unexpected(JsonError::Syntax);
  Reader reader(text, options);
  return reader.value(offset, 0);
}

}  // namespace vorn
