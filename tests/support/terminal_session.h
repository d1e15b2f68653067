// SPDX-License-Identifier: Apache-2.0
#pragma once
// The built program on a pseudo-terminal that is its controlling terminal and its standard
// input, output and error, as a person at a terminal starts it. For end-to-end tests of what
// the program does only on a terminal: prompts, questions, echo.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

class TerminalSession {
 public:
  // `program` started with `args`; `working_dir` empty: the test's own. `environment` sets
  // variables (an empty value removes one) on top of the test's own.
  TerminalSession(std::string program, std::vector<std::string> args, std::string working_dir = {},
                  std::vector<std::pair<std::string, std::string>> environment = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  bool echo_on() const;

  // Reads what the program shows until `text` appeared (at most about ten seconds).
  bool wait_for(const std::string& text);
  // The same, for `text` shown at or after byte `from` of the screen.
  bool wait_for_after(const std::string& text, std::size_t from);
  // The same, and echo is off: the credential reader waits for the line.
  bool wait_for_prompt(const std::string& text);
  // Like wait_for and wait_for_prompt, for `text` shown after the last one these two found:
  // a question asked again, a prompt shown a second time.
  bool wait_for_next(const std::string& text);
  bool wait_for_next_prompt(const std::string& text);
  // Like wait_for_next, in what the console drew (drawn_text in terminal_screen.h): for a
  // console that draws with escape sequences and wraps lines, as Wine's does.
  bool wait_for_next_drawn(const std::string& text,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads what the program shows until the terminal's echo is `on` (at most about ten
  // seconds); false when it never was.
  bool wait_for_echo(bool on);
  // Sends keys as typed; "\x03" is Ctrl-C, "\x04" Ctrl-D (the terminal's own characters).
  void type(const std::string& keys);
  // Reads the screen until the program closed the terminal, then returns its wait status.
  int finish();

  const std::string& screen() const { return screen_; }

 private:
  bool read_screen(std::chrono::milliseconds wait);  // false once the program's side closed

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string screen_;
  std::size_t next_from_ = 0;        // where wait_for_next looks from
  std::size_t next_drawn_from_ = 0;  // where wait_for_next_drawn looks from
};

}  // namespace vorn::test
