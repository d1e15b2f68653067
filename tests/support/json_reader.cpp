// SPDX-License-Identifier: Apache-2.0
#include "tests/support/json_reader.h"

#include <cstdlib>
#include <stdexcept>

namespace vorn::test {

namespace {

// Parses JSON text by recursive descent into a tree of JsonValue, and separately picks single
// strings out of flat JSON by plain search. For a parse, document() calls next(), which calls
// itself for array elements and member values, then accepts nothing but white space up to the end.
// The parsing methods share the cursor at_, which only moves forward, and each continues where the
// last one stopped. The first error throws, so a partial tree is never returned. The text is held
// as a view and must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = next();
    skip_space();
    if (at_ < text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(at_));
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  char peek() {
    skip_space();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }

  void expect(std::string_view word) {
    // substr clips at the end of the text, so a cut-off "tru" compares unequal instead of being
    // read past its end.
    if (text_.substr(at_, word.size()) != word) fail("unexpected word");
    at_ += word.size();
  }

  // Chooses the kind of value from its first character after white space and returns with at_ just
  // past the value.
  JsonValue next() {
    JsonValue value;
    const char c = peek();
    if (c == '{') {
      value.kind = JsonValue::Kind::Object;
      ++at_;
      // Empty objects are settled here because the loop demands a member on each pass, which also
      // makes a trailing comma an error.
      if (peek() == '}') return ++at_, value;
      for (;;) {
        if (peek() != '"') fail("expected a member name");
        std::string key = string();
        if (peek() != ':') fail("expected ':'");
        ++at_;
        // Name and value are appended in step, so equal indexes belong together; operator[] relies
        // on this.
        value.member_names.push_back(std::move(key));
        value.member_values.push_back(next());
        const char sep = peek();
        ++at_;
        if (sep == '}') return value;
        if (sep != ',') fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      value.kind = JsonValue::Kind::Array;
      ++at_;
      if (peek() == ']') return ++at_, value;
      for (;;) {
        value.items.push_back(next());
        const char sep = peek();
        ++at_;
        if (sep == ']') return value;
        if (sep != ',') fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      value.kind = JsonValue::Kind::String;
      value.text = string();
      return value;
    }
    if (c == 't' || c == 'f') {
      value.kind = JsonValue::Kind::Bool;
      value.boolean = c == 't';
      expect(c == 't' ? "true" : "false");
      return value;
    }
    if (c == 'n') {
      expect("null");
      // The kind is left at its default, Null.
      return value;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-.eE0123456789").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (start == at_) fail("unexpected character");
    value.kind = JsonValue::Kind::Number;
    // strtod needs a terminated string, which a slice of a view is not, hence the copy.
    value.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return value;
  }

  unsigned hex4() {
    if (at_ + 4 > text_.size()) fail("short \\u escape");
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      unit <<= 4;
      if (h >= '0' && h <= '9')
        unit |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        unit |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        unit |= static_cast<unsigned>(h - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return unit;
  }

  // Spreads the code point over one to four bytes, six bits in each continuation byte. For
  // example, 0xe9 gives 0xc3 0xa9.
  static void append_utf8(std::string& out, unsigned cp) {
    const auto byte = [](unsigned v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (cp < 0x80) {
      out += byte(cp);
    } else if (cp < 0x800) {
      out += byte(0xc0 | (cp >> 6));
      out += byte(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += byte(0xe0 | (cp >> 12));
      out += byte(0x80 | ((cp >> 6) & 0x3f));
      out += byte(0x80 | (cp & 0x3f));
    } else {
      out += byte(0xf0 | (cp >> 18));
      out += byte(0x80 | ((cp >> 12) & 0x3f));
      out += byte(0x80 | ((cp >> 6) & 0x3f));
      out += byte(0x80 | (cp & 0x3f));
    }
  }

  // Must be called with at_ on the opening quote; returns with at_ past the closing one. Unescaped
  // bytes are copied unchanged, so UTF-8 in the input passes through.
  std::string string() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xd800 && cp < 0xdc00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            const unsigned low = hex4();
            if (low < 0xdc00 || low > 0xdfff) fail("unpaired surrogate");
            // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          out += e;  // '"', '\\' and '/'
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](std::string_view key) const {
  // Static, so the returned reference stays valid and lookups can be chained through absent
  // members. With duplicate names the first one wins.
  static const JsonValue null_value;
  for (std::size_t i = 0; i < member_names.size(); ++i) {
    if (member_names[i] == key) return member_values[i];
  }
  return null_value;
}

JsonValue parse_json(std::string_view text) { return Reader(text).document(); }

std::optional<std::string> json_string(std::string_view json, std::string_view key) {
  // The match is exact, with one space after the colon: "id":"ab" written without it is not found.
  const std::string marker = "\"" + std::string(key) + "\": \"";
  const std::size_t at = json.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  // In {"id": "ab"} the marker is found at 1 and is 7 long, so start is 8, the next quote is at 10
  // and two characters are taken.
  return std::string(json.substr(start, json.find('"', start) - start));
}

}  // namespace vorn::test
