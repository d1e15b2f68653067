// SPDX-License-Identifier: Apache-2.0
#pragma once
// UUIDs (RFC 9562): 16 bytes, their text forms, and random version 4 ids.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace vorn {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The high four bits of byte 6.
  std::uint8_t version() const { return static_cast<std::uint8_t>(bytes[6] >> 4); }

  // Lowercase hyphenated form, 36 characters: xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
  std::string to_string() const;

  // Exactly the canonical form of to_string(): 36 characters, lowercase hex only.
  static std::optional<Uuid> parse_canonical(std::string_view text);
  // Any standard text form: hyphenated (36), 32 bare digits, braced "{...}" (38) or
  // "urn:uuid:..." (45); hex digits in either case; no version check.
  static std::optional<Uuid> parse(std::string_view text);

  // A random version 4 (variant 10) UUID from the environment's random generator.
  static IoResult<Uuid> random_v4(Env& env);

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace vorn
