#include "decrypt/progress_line.h"

#include <utility>

namespace vorn {

ProgressLine::ProgressLine(std::ostream& err, bool enabled, Clock clock)
    : err_(err), enabled_(enabled), clock_(std::move(clock)) {}

void ProgressLine::update(std::uint32_t done, std::uint32_t total, std::string_view stage) {
  if (!enabled_) return;
  const std::chrono::steady_clock::time_point now = clock_();
  if (shown_ && now - last_drawn_ < kRedrawInterval) return;
  // "\x1b[K" erases what a longer earlier drawing left to the right.
  err_ << "\rvorn-decrypt: " << stage << ' ' << done << '/' << total << "\x1b[K";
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

}  // namespace vorn
