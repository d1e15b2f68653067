// SPDX-License-Identifier: Apache-2.0
#include "tests/support/terminal_session.h"
#include "tests/support/terminal_screen.h"

#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace vorn::test {

using namespace std::chrono_literals;

TerminalSession::TerminalSession(std::string program, std::vector<std::string> args,
                                 std::string working_dir,
                                 std::vector<std::pair<std::string, std::string>> environment) {
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment) {
      if (value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1)) {
        _exit(126);
      }
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalSession::echo_on() const {
  struct termios mode {};
  tcgetattr(master_, &mode);
  return (mode.c_lflag & ECHO) != 0;
}

bool TerminalSession::wait_for(const std::string& text) { return wait_for_after(text, 0); }

bool TerminalSession::wait_for_after(const std::string& text, std::size_t from) {
  for (int i = 0; i < 1000; ++i) {
    if (screen_.find(text, from) != std::string::npos) return true;
    read_screen(10ms);
  }
  return screen_.find(text, from) != std::string::npos;
}

bool TerminalSession::wait_for_prompt(const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    read_screen(10ms);
    // The text can appear while echo is still on, so both must hold before keys are typed.
    if (screen_.find(text) != std::string::npos && !echo_on()) return true;
  }
  return false;
}

bool TerminalSession::wait_for_next(const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (const std::size_t at = screen_.find(text, next_from_); at != std::string::npos) {
      next_from_ = at + text.size();
      return true;
    }
    read_screen(10ms);
  }
  return false;
}

bool TerminalSession::wait_for_next_prompt(const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    read_screen(10ms);
    if (const std::size_t at = screen_.find(text, next_from_);
        at != std::string::npos && !echo_on()) {
      next_from_ = at + text.size();
      return true;
    }
  }
  return false;
}

bool TerminalSession::wait_for_next_drawn(const std::string& text,
                                          std::chrono::milliseconds limit) {
  bool open = true;
  for (auto i = 0 * limit.count(); i < limit.count() / 10; ++i) {
    const std::string drawn = drawn_text(screen_);
    if (const std::size_t at = drawn.find(text, next_drawn_from_); at != std::string::npos) {
      next_drawn_from_ = at + text.size();
      return true;
    }
    if (!open) return false;  // all that was drawn has been searched
    open = read_screen(10ms);
  }
  return false;
}

bool TerminalSession::wait_for_echo(bool on) {
  for (int i = 0; i < 1000; ++i) {
    if (echo_on() == on) return true;
    read_screen(10ms);
  }
  return echo_on() == on;
}

void TerminalSession::type(const std::string& keys) {
  EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int TerminalSession::finish() {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Draining first keeps the child from blocking on a full terminal buffer while waitpid waits for
  // it.
  while (std::chrono::steady_clock::now() < deadline && read_screen(100ms)) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  return status;
}

bool TerminalSession::read_screen(std::chrono::milliseconds wait) {
  struct pollfd p {
    master_, POLLIN, 0
  };
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[512];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace vorn::test
