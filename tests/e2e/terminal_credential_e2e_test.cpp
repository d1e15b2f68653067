// SPDX-License-Identifier: Apache-2.0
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

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/terminal_session.h"

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Each line ends in "\r\n" because the terminal turns the program's "\n" into that pair on output.
// The hex is the magic's own bytes: 4e 54 56 39 is "NTV9".
constexpr const char* kUnknownGeneration =
    "vorn-decrypt: this vault.meta is a generation this build does not know\r\n"
    "  found magic NTV9 (4e545639), expected VOV1, NTV5, NTV6, NTV7 or NTV8\r\n";

using test::TerminalSession;

// The vault holds nothing but a vault.meta with an unknown magic, so a run whose credential passes
// entry stops at a fixed message with status 1. That message therefore shows that entry succeeded,
// without a real vault or a matching password.
class TerminalCredential : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_dir_.ok());
    vault_ = scratch_ + "/vault";
    std::filesystem::create_directories(vault_);
    // The unnamed stream closes at the end of this statement, so the 345 bytes (4 of magic, 341
    // zeros) are written before a program starts.
    std::ofstream(vault_ + "/vault.meta", std::ios::binary) << "NTV9" << std::string(341, '\0');
  }

  std::vector<std::string> args(std::vector<std::string> switches = {}) {
    switches.push_back(vault_);
    switches.push_back(scratch_ + "/out");
    return switches;
  }

  test::TempDir scratch_dir_{"tty-e2e"};
  // Refers into scratch_dir_, so it must stay declared after it: members are initialised in
  // declaration order.
  const std::string& scratch_ = scratch_dir_.path();
  std::string vault_;
};

TEST_F(TerminalCredential, PasswordIsTypedWithEchoOffAfterThePrompt) {
  TerminalSession session(VORN_DECRYPT_BINARY, args());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Master password: "));
  session.type("hunter2 secret\n");
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The prompt, the line break written after entry, then the unlock's message; never the
  // typed text.
  EXPECT_EQ(session.screen().rfind(std::string("Master password: \r\n") + kUnknownGeneration, 0),
            0u)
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
    TerminalSession session(VORN_DECRYPT_BINARY, args({c.flag}));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.wait_for_prompt("Recovery phrase: "));
    session.type(c.typed + "\n");
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(session.screen().rfind("Recovery phrase: \r\n" + c.after_prompt, 0), 0u)
        << session.screen();
    EXPECT_TRUE(session.echo_on());
  }
}

TEST_F(TerminalCredential, EndOfInputFailsTheEntry) {
  TerminalSession session(VORN_DECRYPT_BINARY, args());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Master password: "));
  session.type("\x04");  // Ctrl-D
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(session.screen(),
            "Master password: \r\nvorn-decrypt: read credential: unexpected end of file\r\n");
  EXPECT_TRUE(session.echo_on());
}

TEST_F(TerminalCredential, CtrlCEndsTheProgramByTheSignalWithEchoBackOn) {
  TerminalSession session(VORN_DECRYPT_BINARY, args({"--recovery"}));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Recovery phrase: "));
  session.type("legal win\x03");  // Ctrl-C halfway through
  const int status = session.finish();
  // Exiting with a status such as 130 would fail here: the signal itself must end the process,
  // after echo is restored.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(session.screen().find("legal"), std::string::npos);
  EXPECT_TRUE(session.echo_on());
}

// Ctrl-Z at the prompt and `fg` from a shell with job control: once the program continues
// echo is off again, so the rest of the password, typed after `fg`, is not shown. (While it
// is stopped the shell's line editor owns the terminal's mode.)
TEST_F(TerminalCredential, StoppedAtThePromptAndContinuedTheRestIsNotShown) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for job control";
  TerminalSession shell("/bin/bash", {"--norc", "--noprofile", "-i"}, scratch_);
  ASSERT_TRUE(shell.started());
  // The prompt is written as two parts, so that the echo of this line never looks like it.
  shell.type("PS1='rea''dy> '\n");
  ASSERT_TRUE(shell.wait_for("ready> ")) << shell.screen();
  std::string command = std::string("'") + VORN_DECRYPT_BINARY + "'";
  for (const std::string& a : args()) command += " '" + a + "'";
  shell.type(command + "\n");
  ASSERT_TRUE(shell.wait_for_prompt("Master password: ")) << shell.screen();
  shell.type("early-part");
  shell.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
  ASSERT_TRUE(shell.wait_for("ready> ")) << shell.screen();
  // Echo is off while the shell's line editor reads "fg", and on again once it runs it: the
  // job's command line, which fg prints before it continues the job, comes after that. Only
  // then is echo turned off by the program again.
  const std::size_t before_fg = shell.screen().size();
  shell.type("fg\n");
  ASSERT_TRUE(shell.wait_for_after(VORN_DECRYPT_BINARY, before_fg)) << shell.screen();
  ASSERT_TRUE(shell.wait_for_echo(false)) << shell.screen();
  shell.type("late-part\n");
  ASSERT_TRUE(shell.wait_for("found magic NTV9")) << shell.screen();
  shell.type("exit\n");
  const int status = shell.finish();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(shell.screen().find("late-part"), std::string::npos) << shell.screen();
  EXPECT_EQ(shell.screen().find("early-part"), std::string::npos) << shell.screen();
  EXPECT_TRUE(shell.echo_on());
}

}  // namespace
}  // namespace vorn
