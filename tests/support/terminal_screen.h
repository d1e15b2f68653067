// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a terminal shows after receiving some bytes, for tests of the progress line: "\r"
// returns to the line's start, "\x1b[K" erases to its end, "\n" ends the line (a terminal's
// "\r\n" included). Given a width, a character written past the last column first moves to
// the start of a new row, as a terminal that wraps does ("\r" then goes back only to the
// start of that row).

#include <cstddef>
#include <string>

namespace vorn::test {

std::string screen_of(const std::string& bytes, std::size_t columns = 0);

// The screen as a person reads it: spaces at the end of a row look like nothing, and a row
// written over with spaces reads as empty.
std::string without_trailing_blanks(const std::string& screen);

// The characters a console drew, in order, for searching what it showed: a cursor moved
// forward ("\x1b[<n>C", as Wine's console draws a space) is that many spaces, every other
// escape sequence is dropped, and so are carriage returns and line feeds, so that a text
// wrapped at the console's width is found whole.
std::string drawn_text(const std::string& bytes);

}  // namespace vorn::test
