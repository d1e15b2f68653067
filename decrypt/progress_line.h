#pragma once
// One line of export progress on a terminal ("vorn-decrypt: notes 1234/10000"), redrawn in
// place with "\r" and at most about ten times a second, and erased before any other line is
// printed, so the terminal ends up showing exactly what a pipe would have received.

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

namespace vorn {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // Disabled, it prints nothing at all.
  ProgressLine(std::ostream& err, bool enabled, Clock clock = std::chrono::steady_clock::now);

  // Draws "stage done/total" unless the last drawing is less than kRedrawInterval old.
  void update(std::uint32_t done, std::uint32_t total, std::string_view stage);
  // Erases the line when one is shown.
  void clear();

 private:
  std::ostream& err_;
  bool enabled_;
  Clock clock_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_drawn_{};
};

}  // namespace vorn
