// SPDX-License-Identifier: Apache-2.0
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Starts a program with its three standard streams on pipes and gathers what it prints. The
// constructor stores the pid and the parent's pipe ends only after a successful fork, so a failure
// before that leaves started() false and finish() returns an empty result. Output is read in
// pump() alone, which wait_until_catching() and finish() call in turn. finish() closes stdin,
// drains both streams, reaps the child and clears pid_, so the destructor kills only a child that
// was never finished.
extern char** environ;

namespace vorn::test {

namespace {

// Resetting to -1 makes a second call harmless: pump(), finish() and the destructor may each close
// the same member, whose number could meanwhile belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.clear_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      // Splits at the first '=', so "X=a=b" gives X the value "a=b"; an entry without '=' is
      // dropped.
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const ProcessOptions& options) {
  // A child that exits without reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // The deadline runs from construction, so time spent in pump() or write_stdin() before finish()
  // counts against it.
  deadline_ = std::chrono::steady_clock::now() + options.timeout;

  int in[2], out[2], err[2];
  // O_CLOEXEC closes the child's spare copies at exec, while the dup2 copies stay open. Otherwise
  // the child would hold the write end of its own stdin and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return;
  }
  // Everything the child needs is built before fork: only async-signal-safe calls after.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not grow from here on.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(err[1], STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    // This precedes execve, so a relative program path is resolved from working_dir. A failure in
    // the child shows as exit code 127, with started() still true.
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  // Positive only when finish() has not reaped the child; waiting after the kill avoids a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::wait_until_catching(int signal_number, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream status(status_path);
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigCgt:")) continue;
      // The mask is hexadecimal, with signal n at bit n-1: SIGTERM (15) is bit 14, 0x4000. The 7
      // skips "SigCgt:".
      const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
      if ((caught >> (signal_number - 1)) & 1ULL) return true;
    }
    // Pausing in pump() keeps the pipes drained, so a child that prints a lot before installing
    // its handler does not block.
    pump(std::chrono::milliseconds(5));
  }
  return false;
}

void ChildProcess::pump(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd_ >= 0) fds[n++] = pollfd{out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = pollfd{err_fd_, POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
      // A hangup without data also sets revents; the read then returns 0 and the stream is closed
      // below.
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == out_fd_;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(is_out ? out_fd_ : err_fd_);
      } else {
        (is_out ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
}

void ChildProcess::write_stdin(const std::string& bytes) {
  std::size_t done = 0;
  while (in_fd_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child closed its input; what it read is what counts
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::close_stdin() { close_fd(in_fd_); }

ProcessResult ChildProcess::finish() {
  close_stdin();
  if (pid_ <= 0) return result_;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    // A child may close both streams and keep running, so its exit is awaited separately below.
    if (left.count() <= 0 || (out_fd_ < 0 && err_fd_ < 0)) break;
    pump(left);
  }
  int status = 0;
  pid_t waited = 0;
  for (;;) {
    waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited != 0 || std::chrono::steady_clock::now() >= deadline_) break;
    ::usleep(2000);
  }
  // Still running at the deadline: the second waitpid replaces status, which normally gives
  // term_signal SIGKILL and exit_code -1.
  if (waited == 0) {
    result_.timed_out = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.term_signal = WTERMSIG(status);
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
  return result_;
}

ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
  ChildProcess child(program, options);
  child.write_stdin(options.stdin_bytes);
  return child.finish();
}

}  // namespace vorn::test
