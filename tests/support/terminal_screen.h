#pragma once
// What a terminal shows after receiving some bytes, for tests of the progress line: "\r"
// returns to the line's start, "\x1b[K" erases to its end, "\n" ends the line (a terminal's
// "\r\n" included).

#include <string>

namespace vorn::test {

std::string screen_of(const std::string& bytes);

}  // namespace vorn::test
