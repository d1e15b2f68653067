// SPDX-License-Identifier: Apache-2.0
#include "tests/support/terminal_screen.h"

#include <algorithm>
#include <vector>

namespace vorn::test {

std::string screen_of(const std::string& bytes, std::size_t columns) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.compare(i, 3, "\x1b[K") == 0) {
      lines.back().resize(std::min(lines.back().size(), column));
      i += 2;
    } else if (bytes[i] == '\r') {
      column = 0;
    } else if (bytes[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (columns != 0 && column == columns) {
        lines.emplace_back();
        column = 0;
      }
      std::string& line = lines.back();
      if (column < line.size()) line[column] = bytes[i]; else line.push_back(bytes[i]);
      ++column;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) screen += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return screen;
}

std::string without_trailing_blanks(const std::string& screen) {
  std::string shown;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(screen.find('\n', start), screen.size());
    std::string row = screen.substr(start, end - start);
    row.erase(row.find_last_not_of(' ') + 1);
    shown += row;
    if (end == screen.size()) break;
    shown += '\n';
    start = end + 1;
  }
  return shown;
}

}  // namespace vorn::test
