// SPDX-License-Identifier: Apache-2.0
// The general JSON value reader, with the options taken from the first byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/json_value.h"

namespace {

// Every value's span lies inside its parent's and inside the text.
void check_spans(const vorn::JsonValue& value, std::size_t begin, std::size_t end) {
  if (value.begin < begin || value.end > end || value.begin >= value.end) __builtin_trap();
  for (const auto& element : value.elements) check_spans(element, value.begin, value.end);
  for (const auto& member : value.members) check_spans(member.value, value.begin, value.end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  JsonOptions options;
  options.signed_numbers = (data[0] & 1) != 0;
  options.max_depth = (data[0] & 2) != 0 ? 64 : (data[0] >> 2) % 16;
  const auto value = read_json_value(text, 0, options);
  if (value) {
    check_spans(*value, 0, text.size());
    (void)value->find("id");
    (void)value->unsigned_at_most(0xFFFFFFFFu);
  }
  return 0;
}
