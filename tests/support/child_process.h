// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs a program as a child process with given arguments, standard input bytes, working
// directory and environment, and collects its standard output, standard error and exit
// status. For end-to-end tests: every test that runs the built program uses this.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct ProcessOptions {
  std::vector<std::string> args;  // without the program name
  std::string stdin_bytes;        // written to a pipe before any output is read (keep it under
                                  // 64 KiB), then the pipe is closed
  std::string working_dir;        // empty: the test's own
  // Added to (or replacing entries of) the inherited environment; a value of nullopt
  // removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  bool clear_env = false;  // start from an empty environment instead of the inherited one
  std::chrono::milliseconds timeout{60000};  // the child is killed after this
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;   // the status passed to exit, or -1 when killed by a signal
  int term_signal = 0;  // the signal that ended the child, or 0
  bool timed_out = false;
};

// A running child whose standard input stays open until close_stdin() or finish().
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // for sending it a signal
  // Collects output for up to `wait`, returning early once the child closed both streams.
  void pump(std::chrono::milliseconds wait);
  const std::string& out_so_far() const { return result_.out; }
  const std::string& err_so_far() const { return result_.err; }
  // Waits (collecting output) until the child has a handler for `signal_number`, as the
  // system reports it (Linux: SigCgt in /proc/<pid>/status), so a signal sent next is
  // handled rather than killing it by default; false when that did not happen in `timeout`.
  bool wait_until_catching(int signal_number, std::chrono::milliseconds timeout);
  void write_stdin(const std::string& bytes);
  void close_stdin();
  // Closes stdin, reads everything and waits for the exit (killing it after the timeout).
  ProcessResult finish();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  ProcessResult result_;
};

// Runs to completion: writes options.stdin_bytes, closes stdin, collects everything.
ProcessResult run_process(const std::string& program, const ProcessOptions& options);

}  // namespace vorn::test
