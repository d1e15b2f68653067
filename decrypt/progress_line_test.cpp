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
using test::without_trailing_blanks;

// A clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ProgressLine::Clock function() {
    return [this] { return now; };
  }
};

const std::vector<std::string> kTwoSteps = {"notes", "attachments"};
const std::vector<std::string> kThreeSteps = {"snapshots", "notes", "attachments"};

// The last drawing on the line, as the terminal shows it.
std::string last_drawing(const std::string& bytes) {
  const std::string screen = screen_of(bytes);
  return screen.substr(screen.rfind('\n') + 1);
}

// What standard error is decides the bytes: a long drawing, a shorter one over it, the erase.
TEST(ProgressLine, WhatStandardErrorIsDecidesTheBytesDrawn) {
  const std::string long_text = "vorn-decrypt: notes 1000/1000 (100%, step 1 of 2)";
  const std::string short_text = "vorn-decrypt: attachments 0/7 (0%, step 2 of 2)";
  const std::string pad(long_text.size() - short_text.size(), ' ');
  const std::string blank(short_text.size(), ' ');
  struct Case {
    StderrKind kind;
    bool escape_sequences;
    std::string bytes;
  };
  const Case cases[] = {
      {StderrKind::NotATerminal, false, ""},
      {StderrKind::NotATerminal, true, ""},
      {StderrKind::Terminal, true, "\r" + long_text + "\x1b[K\r" + short_text + "\x1b[K\r\x1b[K"},
      // TERM=dumb: an escape would be shown as text.
      {StderrKind::Terminal, false,
       "\r" + long_text + "\r" + short_text + pad + "\r" + blank + "\r"},
      // Virtual-terminal processing switched on.
      {StderrKind::WindowsConsole, true,
       "\r" + long_text + "\x1b[K\r" + short_text + "\x1b[K\r\x1b[K"},
      // An older console, or Wine's, which refuses it.
      {StderrKind::WindowsConsole, false,
       "\r" + long_text + "\r" + short_text + pad + "\r" + blank + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.escape_sequences);
    FakeClock clock;
    std::ostringstream err;
    ProgressLine line(err, line_redraw_for(StderrTerminal{c.kind, c.escape_sequences}), kTwoSteps,
                      clock.function());
    line.update(1000, 1000, "notes");
    clock.now += 1s;
    line.update(0, 7, "attachments");
    line.clear();
    EXPECT_EQ(err.str(), c.bytes);
    // Erased, the line is blank whichever way it was drawn.
    EXPECT_EQ(without_trailing_blanks(screen_of(err.str())), "");
  }
}

TEST(ProgressLine, PercentAndStepFromTheStartAndTimeLeftOnlyAfterAFewSeconds) {
  struct Case {
    std::vector<std::string> steps;
    std::string stage;
    std::chrono::milliseconds elapsed;  // since the stage's first update
    std::uint32_t done, total;
    std::string shown;
  };
  const Case cases[] = {
      {kTwoSteps, "notes", 0ms, 0, 10000, "vorn-decrypt: notes 0/10000 (0%, step 1 of 2)"},
      {kTwoSteps, "notes", 2999ms, 3978, 10000,
       "vorn-decrypt: notes 3978/10000 (39%, step 1 of 2)"},
      // Before the last step the time left is the step's own, and says so.
      {kTwoSteps, "notes", 3s, 1, 3,
       "vorn-decrypt: notes 1/3 (33%, step 1 of 2), about 6 s left in step 1"},
      {kTwoSteps, "notes", 60s, 1000, 10000,
       "vorn-decrypt: notes 1000/10000 (10%, step 1 of 2), about 9 min left in step 1"},
      {kTwoSteps, "notes", 10s, 10000, 10000,
       "vorn-decrypt: notes 10000/10000 (100%, step 1 of 2)"},
      // In the last step it is the whole run's.
      {kTwoSteps, "attachments", 10s, 9999, 10000,
       "vorn-decrypt: attachments 9999/10000 (99%, step 2 of 2), about 1 s left"},
      {kTwoSteps, "attachments", 3600s, 1, 3,
       "vorn-decrypt: attachments 1/3 (33%, step 2 of 2), about 2 h 0 min left"},
      {kThreeSteps, "snapshots", 3s, 1, 3,
       "vorn-decrypt: snapshots 1/3 (33%, step 1 of 3), about 6 s left in step 1"},
      {kThreeSteps, "notes", 3s, 1, 3,
       "vorn-decrypt: notes 1/3 (33%, step 2 of 3), about 6 s left in step 2"},
      {kThreeSteps, "attachments", 3s, 1, 3,
       "vorn-decrypt: attachments 1/3 (33%, step 3 of 3), about 6 s left"},
      // A stage outside the steps is shown without one.
      {kTwoSteps, "verify", 3s, 1, 3, "vorn-decrypt: verify 1/3 (33%), about 6 s left"},
      {{}, "notes", 3s, 1, 3, "vorn-decrypt: notes 1/3 (33%), about 6 s left"},
      // The largest counts: neither the percentage nor the estimate overflows.
      {kTwoSteps, "attachments", 100s, 4294967294u, 4294967295u,
       "vorn-decrypt: attachments 4294967294/4294967295 (99%, step 2 of 2), about 1 s left"},
      {kTwoSteps, "attachments", 100s, 1, 4294967295u,
       "vorn-decrypt: attachments 1/4294967295 (0%, step 2 of 2), about 119304647 h 3 min left"},
      // No percentage to show: the step still is.
      {kTwoSteps, "notes", 5s, 0, 0, "vorn-decrypt: notes 0/0 (step 1 of 2)"},
      {kTwoSteps, "notes", 5s, 5, 3, "vorn-decrypt: notes 5/3 (step 1 of 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    FakeClock clock;
    std::ostringstream err;
    ProgressLine line(err, LineRedraw::Escapes, c.steps, clock.function());
    line.update(0, c.total, c.stage);
    clock.now += c.elapsed;
    line.update(c.done, c.total, c.stage);
    EXPECT_EQ(last_drawing(err.str()), c.shown);
  }
}

TEST(ProgressLine, ANewStepMeasuresItsOwnPace) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, LineRedraw::Escapes, kThreeSteps, clock.function());
  line.update(0, 10, "snapshots");
  clock.now += 60s;
  line.update(10, 10, "snapshots");
  // The notes start now: a minute of snapshots says nothing about them.
  line.update(0, 4, "notes");
  clock.now += 1s;
  line.update(1, 4, "notes");
  EXPECT_EQ(last_drawing(err.str()), "vorn-decrypt: notes 1/4 (25%, step 2 of 3)");
  clock.now += 3s;
  line.update(2, 4, "notes");
  EXPECT_EQ(last_drawing(err.str()),
            "vorn-decrypt: notes 2/4 (50%, step 2 of 3), about 4 s left in step 2");
}

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndErasesBeforeOtherLines) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, LineRedraw::Escapes, {}, clock.function());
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
// the terminal shows one row, never the rows of wrapped earlier drawings (nor of padding
// spaces), and nothing once the line is cleared.
TEST(ProgressLine, EveryDrawingFitsTheTerminalsWidthAtThatMoment) {
  const std::size_t widths[] = {1, 2, 10, 20, 34, 80, 200};
  for (const LineRedraw redraw : {LineRedraw::Escapes, LineRedraw::Spaces}) {
    for (const std::size_t width : widths) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(redraw) << " " << width);
      FakeClock clock;
      std::ostringstream err;
      std::size_t columns = width + 30;  // wider at first, then the window is narrowed
      ProgressLine line(err, redraw, kTwoSteps, clock.function(), [&] { return columns; });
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
      EXPECT_EQ(without_trailing_blanks(screen),
                std::string("vorn-decrypt: attachments 1000/1000 (100%, step 2 of 2)")
                    .substr(0, width - 1));
      line.clear();
      const std::string cleared = screen_of(err.str(), width);
      EXPECT_EQ(cleared.find('\n'), std::string::npos) << cleared;
      EXPECT_EQ(without_trailing_blanks(cleared), "");
    }
  }
}

TEST(ProgressLine, OffPrintsNothing) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, LineRedraw::Off, kTwoSteps, clock.function());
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
      {0s, "about 1 s left"},          {59s, "about 59 s left"},
      {60s, "about 1 min left"},       {89s, "about 1 min left"},
      {90s, "about 2 min left"},       {3569s, "about 59 min left"},
      {3570s, "about 1 h 0 min left"}, {7500s, "about 2 h 5 min left"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_left_text(c.left), c.text) << c.left.count();
}

}  // namespace
}  // namespace vorn
