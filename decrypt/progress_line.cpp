// SPDX-License-Identifier: Apache-2.0
#include "decrypt/progress_line.h"

#include <algorithm>
#include <utility>

namespace vorn {

ProgressLine::ProgressLine(std::ostream& err, bool enabled, Clock clock, Columns columns)
    : err_(err), enabled_(enabled), clock_(std::move(clock)), columns_(std::move(columns)) {}

void ProgressLine::update(std::uint32_t done, std::uint32_t total, std::string_view stage) {
  if (!enabled_) return;
  const std::chrono::steady_clock::time_point now = clock_();
  if (stage != stage_ || total != stage_total_ || done < last_done_) {
    stage_ = stage;
    stage_total_ = total;
    stage_started_ = now;
  }
  last_done_ = done;
  if (shown_ && now - last_drawn_ < kRedrawInterval) return;
  std::string text = "vorn-decrypt: " + stage_ + ' ' + std::to_string(done) + '/' +
                     std::to_string(total);
  if (total != 0 && done <= total) {
    text += " (" + std::to_string(std::uint64_t{done} * 100 / total) + "%)";
    const std::chrono::steady_clock::duration elapsed = now - stage_started_;
    if (done != 0 && done < total && elapsed >= kEstimateAfter) {
      // In floating point: nanoseconds times a count of items would overflow 64 bits.
      const std::chrono::duration<double> pace = elapsed / static_cast<double>(done);
      text += ", " + time_left_text(std::chrono::duration_cast<std::chrono::seconds>(
                         pace * static_cast<double>(total - done)));
    }
  }
  // The text is ASCII: a byte is a column. The last column stays empty, since a terminal
  // that wraps on writing it would move the cursor to a new row.
  if (const std::size_t columns = columns_(); columns != 0 && text.size() >= columns) {
    text.resize(columns - 1);
  }
  // "\x1b[K" erases what a longer earlier drawing left to the right.
  err_ << '\r' << text;
  err_ << "\x1b[K";
  err_.flush();
  shown_ = true;
  last_drawn_ = now;
}

void ProgressLine::clear() {
  if (!shown_) return;
  err_ << "\r\x1b[K";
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
