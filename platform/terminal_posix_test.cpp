// SPDX-License-Identifier: Apache-2.0
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace vorn {
namespace {

// A pseudo-terminal pair: the test types on the master side, the reader reads the slave.
class Pty {
 public:
  // The slave can be opened only after grantpt and unlockpt have succeeded. A failed step leaves
  // slave_ negative, which ok() reports. O_NOCTTY keeps the pair from becoming the test's
  // controlling terminal.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  bool echo_on() const {
    struct termios mode {};
    tcgetattr(slave_, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }

  // Waits until the reader has switched echo off (and so is about to read).
  bool wait_for_echo_off() const {
    // Gives up after 500 polls of 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (!echo_on()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void type(const std::string& keys) const {
    // The bytes pass through the terminal's line editing, so "\n" completes a line and "\x04" acts
    // as end of input.
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Everything the terminal has shown so far.
  std::string screen() const {
    std::string shown;
    char buffer[256];
    struct pollfd p {
      master_, POLLIN, 0
    };
    // 100 ms without output counts as the end. Reading consumes what was shown, so a second call
    // returns only newer output.
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

struct TypedLine {
  // Starts as an error of a kind no test expects, so a result that was never assigned cannot pass
  // for a real one.
  IoResult<SecretBuffer> result = std::unexpected(IoError::of_kind(IoErrorKind::Other));
};

TEST(HiddenLineReader, ReadsTheLineWithEchoOffAndRestoresTheMode) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.echo_on());
  TypedLine typed;
  std::thread reader([&] { typed.result = read_hidden_line_from(pty.slave()); });
  // Typing earlier would fail the test: the keys would be echoed, and the reader's TCSAFLUSH would
  // drop them.
  ASSERT_TRUE(pty.wait_for_echo_off());
  pty.type("s3cr3t p\xc3\xa4ss \n");
  reader.join();

  ASSERT_TRUE(typed.result.has_value());
  EXPECT_EQ(typed.result->view(), "s3cr3t p\xc3\xa4ss ");
  EXPECT_TRUE(pty.echo_on());
  // Nothing typed is shown; only the line break the reader writes (the terminal turns it
  // into CR LF).
  EXPECT_EQ(pty.screen(), "\r\n");
}

TEST(HiddenLineReader, EndOfInputBeforeALineEndIsUnexpectedEof) {
  // On an empty line, \x04 makes read() return 0 at once. After "abc" the first \x04 only hands
  // over the three pending bytes, and the second gives the 0 that ends the input.
  for (const char* keys : {"\x04", "abc\x04\x04"}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TypedLine typed;
    std::thread reader([&] { typed.result = read_hidden_line_from(pty.slave()); });
    ASSERT_TRUE(pty.wait_for_echo_off());
    pty.type(keys);
    reader.join();

    ASSERT_FALSE(typed.result.has_value());
    EXPECT_EQ(typed.result.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(typed.result.error().message(), "unexpected end of file");
    EXPECT_TRUE(pty.echo_on());
    EXPECT_EQ(pty.screen(), "\r\n");
  }
}

TEST(HiddenLineReader, NotATerminalFails) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The mode query fails on a pipe before anything is read, so this returns although the write end
  // is still open and empty.
  IoResult<SecretBuffer> result = read_hidden_line_from(pipe_fds[0]);
  EXPECT_FALSE(result.has_value());
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Runs the reader in a child process and sends it `signal_number` while the line is typed.
// Returns the child's wait status.
int signal_during_entry(Pty& pty, int signal_number, bool child_ignores) {
  // A separate process lets the signal end the reader without ending the test. The terminal mode
  // belongs to the shared pty, so the parent sees the child's echo change.
  const pid_t child = fork();
  if (child == 0) {
    struct rlimit no_core {
      0, 0
    };
    // SIGQUIT's default action would otherwise leave a core file.
    setrlimit(RLIMIT_CORE, &no_core);
    // Must come before the reader starts, which leaves alone the signals it finds ignored.
    if (child_ignores) signal(signal_number, SIG_IGN);
    IoResult<SecretBuffer> line = read_hidden_line_from(pty.slave());
    // _exit skips the exit handlers and buffered output copied from the parent. Status 0 means
    // exactly "after" was read.
    _exit(line.has_value() && line->view() == "after" ? 0 : 3);
  }
  if (!pty.wait_for_echo_off()) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  kill(child, signal_number);
  if (child_ignores) {
    // Gives a signal that was not ignored time to end the child before the line is typed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.type("after\n");
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(HiddenLineReader, EndingSignalRestoresTheModeAndEndsTheProcessByThatSignal) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int status = signal_during_entry(pty, signal_number, false);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(pty.echo_on());
    // This line break comes from the signal handler, since the process ends before the reader can
    // write its own.
    EXPECT_EQ(pty.screen(), "\r\n");
  }
}

TEST(HiddenLineReader, AnIgnoredSignalStaysIgnored) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int status = signal_during_entry(pty, SIGHUP, true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pty.echo_on());
}

std::string first_line_of(const std::string& input) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "<pipe failed>";
  // Written from a second thread because input larger than the pipe's buffer would block until
  // someone reads.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(pipe_fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Ends the input for a line that has no line feed.
    close(pipe_fds[1]);
  });
  IoResult<SecretBuffer> line = read_first_line_from(pipe_fds[0]);
  writer.join();
  close(pipe_fds[0]);
  if (!line) return "<error>";
  return std::string(line->view());
}

TEST(FirstLineReader, StopsAfterTheFirstLineFeed) {
  const std::string long_line(10000, 'x');
  // Unlike the terminal reader, this one keeps the line feed, and input that ends without one is a
  // success, even when empty.
  struct Case {
    std::string input;
    std::string line;
  } cases[] = {
      {"", ""},
      {"pw", "pw"},
      {"pw\n", "pw\n"},
      {"pw \r\n\nsecond line\n", "pw \r\n"},
      {"\nrest", "\n"},
      {long_line + "\nrest", long_line + "\n"},
      {long_line, long_line},
  };
  for (const Case& c : cases) EXPECT_EQ(first_line_of(c.input), c.line) << c.input.size();
}

// Input beyond the longest credential line is never read: the reader stops, whatever follows.
TEST(FirstLineReader, ALineOverTheLimitFailsWithoutReadingOn) {
  const std::string at_limit(kMaxCredentialLineBytes, 'x');
  // The limit excludes the line feed: 65,536 bytes plus "\n" still pass, 65,537 bytes in all.
  EXPECT_EQ(first_line_of(at_limit + "\nrest"), at_limit + "\n");
  EXPECT_EQ(first_line_of(at_limit), at_limit);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // With SIGPIPE ignored, writing to the closed pipe returns an error that ends the writer's loop,
  // instead of killing the test process.
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  std::thread writer([&] {  // an endless line: stops only when the reader closes its end
    const std::string chunk(65536, 'y');
    for (;;) {
      const ssize_t n = write(pipe_fds[1], chunk.data(), chunk.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    close(pipe_fds[1]);
  });
  IoResult<SecretBuffer> line = read_first_line_from(pipe_fds[0]);
  // Closed before the join: the writer may be blocked on a full pipe, and only this releases it.
  close(pipe_fds[0]);
  writer.join();
  std::signal(SIGPIPE, SIG_DFL);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().kind, IoErrorKind::FileTooLarge);
  // The bound is 65,536 + 196,608 = 262,144 bytes. The count is read after the join, so the writer
  // no longer changes it.
  EXPECT_LT(written, kMaxCredentialLineBytes + 65536 * 3);  // the pipe's buffer and a chunk
}

TEST(FirstLineReader, AReadFailureIsReported) {
  // Descriptor -1 makes read() fail with EBADF, which unlike EINTR is not retried.
  IoResult<SecretBuffer> line = read_first_line_from(-1);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().code, EBADF);
}

}  // namespace
}  // namespace vorn
