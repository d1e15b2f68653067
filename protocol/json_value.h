// SPDX-License-Identifier: Apache-2.0
#pragma once
// The general JSON value reader of the saved views, the colour groups and the other nested
// settings values. Unlike the compact dialect it allows whitespace (space, tab, line feed,
// carriage return) around every value and separator. Strings are those of
// protocol/json_string.h, as in the compact dialect. Numbers are integers only: an optional minus,
// one or more digits (leading zeros allowed), no fraction and no exponent.
//
// Strings hold decrypted settings, so they live in SecretBuffers. Every value records where
// it stands in the text, so a caller can set an element aside as its exact source bytes.
//
// Bounds: nesting is limited (64 levels by default; the outermost array or object is level
// 1), the recursion is bounded by that limit, and the tree never holds more values than the
// text has bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/secret_buffer.h"

namespace vorn {

enum class JsonError {
  Syntax,   // not a value of this grammar
  TooDeep,  // arrays and objects nested beyond the limit
};

enum class JsonType { Null, Boolean, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
  JsonType type = JsonType::Null;
  bool boolean = false;
  // A number is its magnitude and a sign; zero is never negative ("-0" is 0).
  std::uint64_t magnitude = 0;
  bool negative = false;
  SecretBuffer string;
  std::vector<JsonValue> elements;
  std::vector<JsonMember> members;  // in input order; a repeated key occurs twice
  // The value's bytes in the text, from its first byte to just past its last.
  std::size_t begin = 0;
  std::size_t end = 0;

  bool is_string() const { return type == JsonType::String; }
  // The first member whose key is `key`, or null (also for a value that is not an object).
  const JsonValue* find(std::string_view key) const;
  // The number when it is not negative and at most `max`.
  std::optional<std::uint64_t> unsigned_at_most(std::uint64_t max) const;
};

struct JsonMember {
  SecretBuffer key;
  JsonValue value;
};

struct JsonOptions {
  std::size_t max_depth = 64;
  // Signed 64-bit numbers when true; when false a minus sign is a syntax error and a number
  // may use the whole unsigned 64-bit range.
  bool signed_numbers = true;
};

// Reads one value from `text` at `offset`, after any whitespace there. The value's `end` is
// where a caller continues; whitespace after the value is not consumed.
std::expected<JsonValue, JsonError> read_json_value(std::string_view text, std::size_t offset = 0,
                                                    const JsonOptions& options = {});

}  // namespace vorn
