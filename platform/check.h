// SPDX-License-Identifier: Apache-2.0
#pragma once
// Internal invariants. A broken one is a fault of this program or of a library it links,
// never of the input or the system, so there is nothing to report to a caller: the program
// stops at once with one line on stderr, "vorn-decrypt: internal error: WHAT[: DETAIL]", and
// an abort. Everything the input or the system can cause is a std::expected failure instead.

namespace vorn {

[[noreturn]] void internal_error(const char* what) noexcept;
// DETAIL: the library's own words for the failure.
[[noreturn]] void internal_error(const char* what, const char* detail) noexcept;

// Stops the program when `holds` is false.
inline void check_invariant(bool holds, const char* what) noexcept {
  if (!holds) internal_error(what);
}

}  // namespace vorn
