// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's two output streams, passed down so every stage can be tested on strings.

#include <ostream>

#include "decrypt/progress_line.h"

namespace vorn {

struct Console {
  std::ostream& out;
  std::ostream& err;
  // Standard error is a terminal: a progress line is drawn there during the export. Never
  // set for a pipe, which receives exactly the program's fixed lines.
  bool err_is_terminal = false;
  // How that terminal redraws the progress line: with escape sequences, or, on a console that
  // would show them as text, with spaces.
  LineRedraw progress_redraw = LineRedraw::Escapes;
};

}  // namespace vorn
