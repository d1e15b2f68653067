// SPDX-License-Identifier: Apache-2.0
#pragma once
// A small JSON reader for the generators' manifests (tests only): objects, arrays, strings
// with every escape (surrogate pairs joined into UTF-8), numbers, true, false and null.
// Malformed text throws std::runtime_error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;           // an array's values
  std::vector<std::string> member_names;  // an object's names, in order,
  std::vector<JsonValue> member_values;   // and their values (a vector of pairs would need
                                          // JsonValue complete)

  bool is_null() const { return kind == Kind::Null; }
  // The member named `key`; a null value when there is none.
  const JsonValue& operator[](std::string_view key) const;
};

JsonValue parse_json(std::string_view text);

// The first string value written `"key": "..."` in a generator's flat sidecar JSON, taken up
// to the next quote (the sidecars hold no escapes); absent when the key is not there.
std::optional<std::string> json_string(std::string_view json, std::string_view key);

}  // namespace vorn::test
