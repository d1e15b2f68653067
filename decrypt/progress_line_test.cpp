// SPDX-License-Identifier: Apache-2.0
#include "decrypt/progress_line.h"

#include <gtest/gtest.h>

#include "tests/support/terminal_screen.h"

#include <sstream>
#include <string>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using test::screen_of;

// A clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ProgressLine::Clock function() {
    return [this] { return now; };
  }
};

// The last drawing on the line: what follows the last "\r", without the erase code.
std::string last_drawing(const std::string& screen) {
  std::string line = screen.substr(screen.rfind('\r') + 1);
  if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
  return line;
}

TEST(ProgressLine, PercentFromTheStartAndTimeLeftOnlyAfterAFewSeconds) {
  struct Case {
    std::chrono::milliseconds elapsed;  // since the stage's first update
    std::uint32_t done, total;
    std::string shown;
  };
  const Case cases[] = {
      {0ms, 0, 10000, "vorn-decrypt: notes 0/10000 (0%)"},
      {2999ms, 3978, 10000, "vorn-decrypt: notes 3978/10000 (39%)"},
      {3s, 1, 3, "vorn-decrypt: notes 1/3 (33%), about 6 s left"},
      {10s, 9999, 10000, "vorn-decrypt: notes 9999/10000 (99%), about 1 s left"},
      {10s, 10000, 10000, "vorn-decrypt: notes 10000/10000 (100%)"},
      {60s, 1000, 10000, "vorn-decrypt: notes 1000/10000 (10%), about 9 min left"},
      {3600s, 1, 3, "vorn-decrypt: notes 1/3 (33%), about 2 h 0 min left"},
      // The largest counts: neither the percentage nor the estimate overflows.
      {100s, 4294967294u, 4294967295u,
       "vorn-decrypt: notes 4294967294/4294967295 (99%), about 1 s left"},
      {100s, 1, 4294967295u, "vorn-decrypt: notes 1/4294967295 (0%), about 119304647 h 3 min left"},
      {5s, 0, 0, "vorn-decrypt: notes 0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    FakeClock clock;
    std::ostringstream err;
    ProgressLine line(err, true, clock.function());
    line.update(0, c.total, "notes");
    clock.now += c.elapsed;
    line.update(c.done, c.total, "notes");
    EXPECT_EQ(last_drawing(err.str()), c.shown);
  }
}

TEST(ProgressLine, ANewStageMeasuresItsOwnPace) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, true, clock.function());
  line.update(0, 10, "notes");
  clock.now += 60s;
  line.update(10, 10, "notes");
  // Snapshots start now: a minute of notes says nothing about them.
  line.update(0, 4, "snapshots");
  clock.now += 1s;
  line.update(1, 4, "snapshots");
  EXPECT_EQ(last_drawing(err.str()), "vorn-decrypt: snapshots 1/4 (25%)");
  clock.now += 3s;
  line.update(2, 4, "snapshots");
  EXPECT_EQ(last_drawing(err.str()), "vorn-decrypt: snapshots 2/4 (50%), about 4 s left");
}

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndErasesBeforeOtherLines) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, true, clock.function());
  line.update(1, 100, "notes");
  clock.now += 50ms;
  line.update(2, 100, "notes");  // too soon: not drawn
  EXPECT_EQ(err.str(), "\rvorn-decrypt: notes 1/100 (1%)\x1b[K");
  clock.now += 50ms;
  line.update(3, 100, "notes");
  EXPECT_EQ(last_drawing(err.str()), "vorn-decrypt: notes 3/100 (3%)");
  line.clear();
  EXPECT_TRUE(err.str().ends_with("\r\x1b[K"));
  const std::size_t size = err.str().size();
  line.clear();  // nothing shown: nothing written
  EXPECT_EQ(err.str().size(), size);
}

// Drawings longer than a narrow terminal, which is narrowed further while they are redrawn:
// the terminal shows one row, never the rows of wrapped earlier drawings, and nothing once the
// line is cleared.
TEST(ProgressLine, EveryDrawingFitsTheTerminalsWidthAtThatMoment) {
  const std::size_t widths[] = {1, 2, 10, 20, 34, 80, 200};
  for (const std::size_t width : widths) {
    SCOPED_TRACE(width);
    FakeClock clock;
    std::ostringstream err;
    std::size_t columns = width + 30;  // wider at first, then the window is narrowed
    ProgressLine line(err, true, clock.function(), [&] { return columns; });
    for (std::uint32_t done = 0; done <= 1000; done += 100) {
      line.update(done, 1000, "attachments");
      clock.now += 2s;
      if (done == 300) {
        columns = width;
        err.str("");  // the terminal re-flows what it showed; drawings from here on count
      }
    }
    const std::string screen = screen_of(err.str(), width);
    EXPECT_EQ(screen.find('\n'), std::string::npos) << screen;
    EXPECT_EQ(screen, std::string("vorn-decrypt: attachments 1000/1000 (100%)").substr(0, width - 1));
    line.clear();
    EXPECT_EQ(screen_of(err.str(), width), "");
  }
}

TEST(ProgressLine, DisabledPrintsNothing) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, false, clock.function());
  line.update(0, 10, "notes");
  clock.now += 10s;
  line.update(5, 10, "notes");
  line.clear();
  EXPECT_EQ(err.str(), "");
}

TEST(TimeLeftText, Rounding) {
  struct Case {
    std::chrono::seconds left;
    std::string text;
  };
  const Case cases[] = {
      {0s, "about 1 s left"},      {59s, "about 59 s left"},     {60s, "about 1 min left"},
      {89s, "about 1 min left"},   {90s, "about 2 min left"},    {3569s, "about 59 min left"},
      {3570s, "about 1 h 0 min left"}, {7500s, "about 2 h 5 min left"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_left_text(c.left), c.text) << c.left.count();
}

}  // namespace
}  // namespace vorn
