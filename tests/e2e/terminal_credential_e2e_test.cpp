// The credential typed on a terminal: the built program runs on a pseudo-terminal that is
// its controlling terminal and its standard input, output and error. Checks the prompt, that
// nothing typed is shown, the line break after entry, Ctrl-D and Ctrl-C, and that the
// terminal's echo is back on however the program ended.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnknownGeneration =
    "vorn-decrypt: this vault.meta is a generation this build does not know\r\n"
    "  found magic NTV9 (4e545639), expected VOV1, NTV5, NTV6, NTV7 or NTV8\r\n";

class TerminalSession {
 public:
  explicit TerminalSession(std::vector<std::string> args) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VORN_DECRYPT_BINARY));
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(VORN_DECRYPT_BINARY, argv.data());
      _exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  bool echo_on() const {
    struct termios mode {};
    tcgetattr(master_, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }

  // Reads what the program shows until `text` appeared and echo is off, i.e. the reader is
  // waiting for the line.
  bool wait_for_prompt(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      read_screen(10ms);
      if (screen_.find(text) != std::string::npos && !echo_on()) return true;
    }
    return false;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the screen until the program closed the terminal, then its wait status.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && read_screen(100ms)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  const std::string& screen() const { return screen_; }

 private:
  // False once the terminal is closed on the program's side.
  bool read_screen(std::chrono::milliseconds wait) {
    struct pollfd p {master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[512];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string screen_;
};

class TerminalCredential : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_dir_.ok());
    vault_ = scratch_ + "/vault";
    std::filesystem::create_directories(vault_);
    std::ofstream(vault_ + "/vault.meta", std::ios::binary) << "NTV9" << std::string(341, '\0');
  }

  std::vector<std::string> args(std::vector<std::string> switches = {}) {
    switches.push_back(vault_);
    switches.push_back(scratch_ + "/out");
    return switches;
  }

  test::TempDir scratch_dir_{"tty-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
  std::string vault_;
};

TEST_F(TerminalCredential, PasswordIsTypedWithEchoOffAfterThePrompt) {
  TerminalSession session(args());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Master password: "));
  session.type("hunter2 secret\n");
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The prompt, the line break written after entry, then the unlock's message; never the
  // typed text.
  EXPECT_EQ(session.screen().rfind(std::string("Master password: \r\n") + kUnknownGeneration, 0), 0u)
      << session.screen();
  EXPECT_EQ(session.screen().find("hunter2"), std::string::npos);
  EXPECT_TRUE(session.echo_on());
}

TEST_F(TerminalCredential, PhrasesArePromptedForAndChecked) {
  const std::string phrase =
      "Legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
      "worth useful legal winner thank year wave sausage worth TITLE  ";
  struct Case {
    std::string flag;
    std::string typed;
    std::string after_prompt;
  } cases[] = {
      {"--recovery", phrase, kUnknownGeneration},
      {"--identity", phrase, kUnknownGeneration},
      {"--recovery", "legal winner",
       "vorn-decrypt: recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.typed);
    TerminalSession session(args({c.flag}));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.wait_for_prompt("Recovery phrase: "));
    session.type(c.typed + "\n");
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(session.screen().rfind("Recovery phrase: \r\n" + c.after_prompt, 0), 0u) << session.screen();
    EXPECT_TRUE(session.echo_on());
  }
}

TEST_F(TerminalCredential, EndOfInputFailsTheEntry) {
  TerminalSession session(args());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Master password: "));
  session.type("\x04");  // Ctrl-D
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(session.screen(), "Master password: \r\nvorn-decrypt: read credential: unexpected end of file\r\n");
  EXPECT_TRUE(session.echo_on());
}

TEST_F(TerminalCredential, CtrlCEndsTheProgramByTheSignalWithEchoBackOn) {
  TerminalSession session(args({"--recovery"}));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Recovery phrase: "));
  session.type("legal win\x03");  // Ctrl-C halfway through
  const int status = session.finish();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(session.screen().find("legal"), std::string::npos);
  EXPECT_TRUE(session.echo_on());
}

}  // namespace
}  // namespace vorn
