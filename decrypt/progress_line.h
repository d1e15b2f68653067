// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line of export progress on a terminal ("vorn-decrypt: notes 1234/10000 (12%), about
// 2 min left"), redrawn in place with "\r" and at most about ten times a second, and erased
// before any other line is printed, so the terminal ends up showing exactly what a pipe would
// have received.
//
// The time left is the stage's pace so far applied to what remains of it; it is shown only
// once the stage has run kEstimateAfter, when that pace means something.
//
// Every drawing is cut to one column less than the terminal's width, asked anew each time (a
// window may be narrowed at any moment): a line that wrapped could not be redrawn in place,
// and each redraw would leave a row of debris.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace vorn {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The terminal's width in columns; 0 when unknown, and then nothing is cut.
  using Columns = std::function<std::size_t()>;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  static constexpr std::chrono::seconds kEstimateAfter{3};

  // Disabled, it prints nothing at all.
  ProgressLine(std::ostream& err, bool enabled, Clock clock = std::chrono::steady_clock::now,
               Columns columns = [] { return std::size_t{0}; });

  // Draws "stage done/total (percent%)", with the time left once known, unless the last
  // drawing is less than kRedrawInterval old. A new stage name, a new total or a count that
  // went back starts a new stage, whose pace is measured afresh.
  void update(std::uint32_t done, std::uint32_t total, std::string_view stage);
  // Erases the line when one is shown.
  void clear();

 private:
  std::ostream& err_;
  bool enabled_;
  Clock clock_;
  Columns columns_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_drawn_{};
  std::string stage_;
  std::uint32_t stage_total_ = 0;
  std::uint32_t last_done_ = 0;
  std::chrono::steady_clock::time_point stage_started_{};
};

// "about 45 s left", "about 12 min left", "about 2 h 5 min left"; never less than 1 s.
std::string time_left_text(std::chrono::seconds left);

}  // namespace vorn
