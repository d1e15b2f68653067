// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line of export progress on a terminal ("vorn-decrypt: notes 1234/10000 (12%, step 1 of
// 2), about 2 min left in step 1"), redrawn in place at most about ten times a second, and
// erased before any other line is printed, so the terminal ends up showing exactly what a
// pipe would have received.
//
// The export runs in steps (the snapshots with --history, the notes, the attachments), each
// counted on its own; the line names the step among all of them, so that a count that starts
// again at 0 is read as the next step, not as lost work. The time left is the step's pace so
// far applied to what remains of it, shown once the step has run kEstimateAfter, when that
// pace means something. The size of a later step is known only when it starts (the notes say
// which attachments they embed), so before the last step the time left is the step's own and
// says so; in the last step it is the whole run's.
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
#include <vector>

#include "platform/terminal.h"

namespace vorn {

// How the line is redrawn in place.
enum class LineRedraw {
  Off,      // no terminal: nothing is ever drawn
  Escapes,  // "\r", the text, then "\x1b[K" erases what a longer earlier drawing left
  Spaces,   // "\r", the text, then spaces over what a longer earlier drawing left: for a
            // console that would show an escape sequence as text
};

// What standard error is decides: a pipe gets nothing, a terminal that acts on escape
// sequences gets them, any other terminal gets spaces.
LineRedraw line_redraw_for(const StderrTerminal& terminal);

// The bytes that put `text` where a drawing `previous_width` columns wide was (text and
// width in columns, already cut to fit the terminal); none when the redraw is Off.
std::string redraw_bytes(LineRedraw redraw, std::string_view text, std::size_t previous_width);
// The bytes that erase a drawing `width` columns wide and leave the cursor at the line's start.
std::string erase_bytes(LineRedraw redraw, std::size_t width);

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The terminal's width in columns; 0 when unknown, and then nothing is cut.
  using Columns = std::function<std::size_t()>;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  static constexpr std::chrono::seconds kEstimateAfter{3};

  // `steps` names the stages of the whole run in their order; a stage not among them is shown
  // without a step. Off, it prints nothing at all.
  ProgressLine(
      std::ostream& err, LineRedraw redraw, std::vector<std::string> steps = {},
      Clock clock = std::chrono::steady_clock::now,
      Columns columns = [] { return std::size_t{0}; });

  // Draws "stage done/total (percent%, step i of n)", with the time left once known, unless
  // the last drawing is less than kRedrawInterval old. A new stage name, a new total or a count
  // that went back starts a new stage, whose pace is measured afresh.
  void update(std::uint32_t done, std::uint32_t total, std::string_view stage);
  // Erases the line when one is shown.
  void clear();

 private:
  std::string text_of(std::uint32_t done, std::uint32_t total,
                      std::chrono::steady_clock::time_point now) const;

  std::ostream& err_;
  LineRedraw redraw_;
  std::vector<std::string> steps_;
  Clock clock_;
  Columns columns_;
  bool shown_ = false;
  std::size_t shown_width_ = 0;  // the columns the shown drawing takes
  std::chrono::steady_clock::time_point last_drawn_{};
  std::string stage_;
  std::uint32_t stage_total_ = 0;
  std::uint32_t last_done_ = 0;
  std::chrono::steady_clock::time_point stage_started_{};
};

// "about 45 s left", "about 12 min left", "about 2 h 5 min left"; never less than 1 s.
std::string time_left_text(std::chrono::seconds left);

}  // namespace vorn
