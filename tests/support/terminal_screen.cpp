// SPDX-License-Identifier: Apache-2.0
#include "tests/support/terminal_screen.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vorn::test {

// Turns the bytes sent to a terminal into text that a test can compare. screen_of replays them
// onto rows, and without_trailing_blanks trims the spaces that end such rows. drawn_text does no
// replay: it keeps the printed bytes in the order sent, without row breaks. Columns count bytes,
// and a width of 0 turns wrapping off.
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
      // The wrap waits for the next printed byte: at width 3, "abc" then '\r' stays on its row,
      // while "abcd" gives "abc" and "d".
      if (columns != 0 && column == columns) {
        lines.emplace_back();
        column = 0;
      }
      std::string& line = lines.back();
      if (column < line.size())
        line[column] = bytes[i];
      else
        line.push_back(bytes[i]);
      ++column;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i)
    screen += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return screen;
}

std::string without_trailing_blanks(const std::string& screen) {
  std::string shown;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(screen.find('\n', start), screen.size());
    std::string row = screen.substr(start, end - start);
    // For a blank row the search gives npos, and npos + 1 is 0, so the whole row goes.
    row.erase(row.find_last_not_of(' ') + 1);
    shown += row;
    if (end == screen.size()) break;
    shown += '\n';
    start = end + 1;
  }
  return shown;
}

std::string drawn_text(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') continue;
    if (bytes.compare(i, 2, "\x1b[") != 0) {
      text += bytes[i];
      continue;
    }
    std::size_t end = i + 2;
    while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 ||
                                  bytes[end] == ';' || bytes[end] == '?')) {
      ++end;
    }
    if (end < bytes.size() && bytes[end] == 'C') {
      const std::string count = bytes.substr(i + 2, end - i - 2);
      // Cursor-forward becomes spaces: "\x1b[3C" adds three, "\x1b[C" one.
      text.append(count.empty() ? 1 : static_cast<std::size_t>(std::stoul(count)), ' ');
    }
    i = end;
  }
  return text;
}

}  // namespace vorn::test
