// SPDX-License-Identifier: Apache-2.0
#pragma once
// How long one name and one whole path may be on the system built for, counted in that
// system's unit. Linux counts bytes: 255 per name (NAME_MAX) and 4,095 per path (PATH_MAX less
// its NUL). Windows counts UTF-16 code units: 255 per name, and 32,767 per path in the
// verbatim form (\\?\) the program gives to Windows, less that prefix and the NUL. Pure text
// rules: nothing touches the disk.

#include <cstddef>
#include <string_view>

namespace vorn::path {

// The longest name one path component may have, in system units.
inline constexpr std::size_t kNameMaxUnits = 255;

// The length of text in system units: bytes on Linux; UTF-16 code units on Windows, where a
// four-byte UTF-8 sequence counts 2 and any other character 1.
std::size_t length_in_units(std::string_view text) noexcept;

// The longest whole path the program may pass to the system, in system units.
std::size_t path_max_units() noexcept;

}  // namespace vorn::path
