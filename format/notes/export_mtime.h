// SPDX-License-Identifier: Apache-2.0
#pragma once
// Export file times: the strict RFC 3339 subset read from a frontmatter
// key ("updated:" for the file time, "trashed:" for the trashed flag), and the setter that
// gives an exported note file its last-write time without ever failing the export.
//
// Limits. An instant is read from one frontmatter line of any length in one pass: the fields
// have fixed widths (year 0000 to 9999, so no value overflows), and a fraction may have any
// number of digits, of which the first nine count. Anything longer than that shape, or any
// other character, makes the value absent; it never fails the export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace vorn {

// A point in time since 1970-01-01T00:00:00Z, never earlier.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  friend bool operator==(const Instant&, const Instant&) = default;
};

// Parses exactly "YYYY-MM-DD" "T"|"t" "hh:mm:ss" ["." digits] ("Z"|"z"|("+"|"-")"hh:mm"):
// Gregorian day limits, no leap second, offsets up to 23:59, the first nine fraction digits
// kept and further ones ignored. Absent for anything else and for instants before 1970.
std::optional<Instant> parse_rfc3339_instant(std::string_view text);

// The instant held by the first line of the frontmatter block that begins with key
// (e.g. "updated:"): the value is trimmed; a value in double or single quotes is the text
// between them (unchanged), and may be followed only by white space and a "#" comment; an
// unquoted value loses a comment that starts with " #" or "\t#". Absent when there is no
// such line, the value is empty or a block scalar (">" or "|"), or it does not parse.
std::optional<Instant> frontmatter_timestamp(std::string_view block, std::string_view key);

// Sets the file's last-write time to the instant (the access time is left alone); does
// nothing for an absent instant. A failure is not an error: the file keeps the time of its
// writing and the export goes on.
void set_file_modified(Env& env, const std::string& path, std::optional<Instant> instant);

}  // namespace vorn
