// SPDX-License-Identifier: Apache-2.0
#include "decrypt/progress_line.h"

#include <algorithm>
#include <utility>

namespace vorn {

LineRedraw line_redraw_for(const StderrTerminal& terminal) {
  if (terminal.kind == StderrKind::NotATerminal) return LineRedraw::Off;
  return terminal.escape_sequences ? LineRedraw::Escapes : LineRedraw::Spaces;
}

std::string redraw_bytes(LineRedraw redraw, std::string_view text, std::size_t previous_width) {
  std::string bytes;
  switch (redraw) {
    case LineRedraw::Off:
      break;
    case LineRedraw::Escapes:
      bytes.append("\r").append(text).append("\x1b[K");
      break;
    case LineRedraw::Spaces:
      bytes.append("\r").append(text);
      if (previous_width > text.size()) bytes.append(previous_width - text.size(), ' ');
      break;
  }
  return bytes;
}

std::string erase_bytes(LineRedraw redraw, std::size_t width) {
  switch (redraw) {
    case LineRedraw::Off:
      return {};
    case LineRedraw::Escapes:
      return "\r\x1b[K";
    case LineRedraw::Spaces: {
      // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\r" + std::string.
      std::string bytes = "\r";
      bytes.append(width, ' ');
      bytes += '\r';
      return bytes;
    }
  }
  return {};
}

ProgressLine::ProgressLine(std::ostream& err, LineRedraw redraw, std::vector<std::string> steps,
                           Clock clock, Columns columns)
    : err_(err),
      redraw_(redraw),
      steps_(std::move(steps)),
      clock_(std::move(clock)),
      columns_(std::move(columns)) {}

std::string ProgressLine::text_of(std::uint32_t done, std::uint32_t total,
                                  std::chrono::steady_clock::time_point now) const {
  const auto found = std::find(steps_.begin(), steps_.end(), stage_);
  const std::size_t step =
      found == steps_.end() ? 0 : static_cast<std::size_t>(found - steps_.begin()) + 1;
  const std::string step_text =
      step == 0 ? std::string()
                : "step " + std::to_string(step) + " of " + std::to_string(steps_.size());
  std::string text =
      "vorn-decrypt: " + stage_ + ' ' + std::to_string(done) + '/' + std::to_string(total);
  if (total == 0 || done > total) {
    if (step != 0) text += " (" + step_text + ")";
    return text;
  }
  text += " (" + std::to_string(std::uint64_t{done} * 100 / total) + "%";
  if (step != 0) text += ", " + step_text;
  text += ")";
  const std::chrono::steady_clock::duration elapsed = now - stage_started_;
  if (done != 0 && done < total && elapsed >= kEstimateAfter) {
    // In floating point: nanoseconds times a count of items would overflow 64 bits.
    const std::chrono::duration<double> pace = elapsed / static_cast<double>(done);
    text += ", " + time_left_text(std::chrono::duration_cast<std::chrono::seconds>(
                       pace * static_cast<double>(total - done)));
    // Before the last step the run's remaining time is not known: this is the step's own.
    if (step != 0 && step < steps_.size()) text += " in step " + std::to_string(step);
  }
  return text;
}

void ProgressLine::update(std::uint32_t done, std::uint32_t total, std::string_view stage) {
  if (redraw_ == LineRedraw::Off) return;
  const std::chrono::steady_clock::time_point now = clock_();
  if (stage != stage_ || total != stage_total_ || done < last_done_) {
    stage_ = stage;
    stage_total_ = total;
    stage_started_ = now;
  }
  last_done_ = done;
  if (shown_ && now - last_drawn_ < kRedrawInterval) return;
  std::string text = text_of(done, total, now);
  // The text is ASCII: a byte is a column. The last column stays empty, since a terminal
  // that wraps on writing it would move the cursor to a new row; so does every padding space.
  std::size_t previous = shown_ ? shown_width_ : 0;
  if (const std::size_t columns = columns_(); columns != 0) {
    if (text.size() >= columns) text.resize(columns - 1);
    previous = std::min(previous, columns - 1);
  }
  // In one piece: a line printed from elsewhere meanwhile cannot land inside a drawing.
  err_ << redraw_bytes(redraw_, text, previous);
  err_.flush();
  shown_ = true;
  shown_width_ = text.size();
  last_drawn_ = now;
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::size_t width = shown_width_;
  if (const std::size_t columns = columns_(); columns != 0) width = std::min(width, columns - 1);
  err_ << erase_bytes(redraw_, width);
  err_.flush();
  shown_ = false;
}

std::string time_left_text(std::chrono::seconds left) {
  using namespace std::chrono;
  if (left < 1min) {
    return "about " + std::to_string(std::max<seconds::rep>(left.count(), 1)) + " s left";
  }
  // Whole minutes, rounded to the nearest: a pace is no finer than that.
  const auto minutes = round<std::chrono::minutes>(left).count();
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
         " min left";
}

}  // namespace vorn
