// SPDX-License-Identifier: Apache-2.0
// The compact JSON cursor. The first byte drives which read is tried at each step; every
// read either moves the cursor forward or fails, so the loop ends.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/utf8.h"
#include "protocol/compact_json.h"

// Drives one CompactJsonReader over the text after the first byte, with that byte as a schedule of
// four two-bit choices used in turn. A separate reader first tries to skip one whole value from
// the start. After each step the cursor must lie within the text, and a read that reports success
// must have advanced it; otherwise the harness traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)is_valid_utf8(text);
  CompactJsonReader whole(text);
  if (whole.skip_value() && whole.position() > text.size()) __builtin_trap();

  CompactJsonReader reader(text);
  for (unsigned step = 0; !reader.at_end(); ++step) {
    const std::size_t before = reader.position();
    bool moved = false;
    // With plan 0xE4 the steps try a string, a number, a skipped value and then punctuation or a
    // literal, and start over at step 4.
    switch ((plan >> (step % 4 * 2)) & 3) {
      case 0:
        if (const auto string = reader.read_string()) {
          if (!is_valid_utf8(string->view())) __builtin_trap();
          moved = true;
        }
        break;
      case 1:
        moved = reader.read_uint((plan & 0x80) ? LeadingZeros::Accept : LeadingZeros::Reject)
                    .has_value();
        break;
      case 2:
        moved = reader.skip_value();
        break;
      default:
        moved = reader.consume(',') || reader.consume(':') || reader.consume('{') ||
                reader.consume('}') || reader.consume('[') || reader.consume(']') ||
                reader.consume_literal("true") || reader.consume_literal("null");
        break;
    }
    if (reader.position() > text.size() || (moved && reader.position() <= before)) __builtin_trap();
    if (!moved && step > 4 * text.size() + 8) break;
    if (!moved && (step % 4) == 3) break;
  }
  return 0;
}
