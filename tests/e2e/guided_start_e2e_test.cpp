// SPDX-License-Identifier: Apache-2.0
// The guided start: the built program started with no arguments on a pseudo-terminal asks
// for the vault, the destination and the credential kind, then runs as if they had been
// given. Checks that the export equals the one made with arguments, the refusals, the
// password typed again, and that Ctrl-C at any question or prompt leaves nothing behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/env.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

const std::string kDemoVault = std::string(VORN_SOURCE_DIR) + "/demo/vault";
constexpr const char* kDemoPassword = "correct horse battery staple";

constexpr const char* kVaultQuestion = "Vault folder or .vorn-backup file: ";
constexpr const char* kDestinationQuestion = "]: ";  // ends the one with a proposed folder
constexpr const char* kKindQuestion = "3 identity phrase [1]: ";
constexpr const char* kHistoryQuestion = "(version history)? y/n [n]: ";

class GuidedStart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_dir_.ok());
    scratch_ = scratch_dir_.path();
    work_ = scratch_ + "/work";
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
  }

  // Waits for each question in turn and types its answer (a line break is added).
  static void answer(TerminalSession& session,
                     const std::vector<std::pair<std::string, std::string>>& dialogue) {
    for (const auto& [question, typed] : dialogue) {
      ASSERT_TRUE(session.wait_for_next(question)) << session.screen();
      session.type(typed + "\n");
    }
  }

  TempDir scratch_dir_{"guided-e2e"};
  std::string scratch_, work_;
};

TEST_F(GuidedStart, TypedAnswersExportExactlyWhatTheCommandLineExports) {
  // Entries without a time of their own (folders, notes without one) are stamped when
  // written, so they equal only when both runs fall in one second; the rest must equal.
  const std::int64_t runs_started = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
  ProcessOptions by_arguments;
  by_arguments.args = {kDemoVault, scratch_ + "/by-arguments"};
  by_arguments.stdin_bytes = std::string(kDemoPassword) + "\n";
  const ProcessResult reference = run_process(VORN_DECRYPT_BINARY, by_arguments);
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  // A home with the vault in it under a name with a space, and a desktop whose documents
  // folder is "Docs": the proposed folder goes there.
  const std::string home = scratch_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/Docs").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
  ASSERT_TRUE(
      write_new_file(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"));
  ASSERT_EQ(symlink(kDemoVault.c_str(), (home + "/My Vault").c_str()), 0);
  TerminalSession session(VORN_DECRYPT_BINARY, {}, work_,
                          {{"HOME", home}, {"XDG_CONFIG_HOME", ""}});
  ASSERT_TRUE(session.started());
  // As a terminal writes a completed name, with spaces around; the proposed destination,
  // the password and no snapshots are taken with Enter.
  answer(session, {{kVaultQuestion, "  ~/My\\ Vault "},
                   {kDestinationQuestion, ""},
                   {kKindQuestion, ""},
                   {kHistoryQuestion, ""}});
  ASSERT_TRUE(session.wait_for_prompt("Master password: ")) << session.screen();
  session.type(std::string(kDemoPassword) + "\n");
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status)) << session.screen();
  EXPECT_EQ(WEXITSTATUS(status), 0) << session.screen();

  // One new folder in the documents folder, named with the date; none where it was started.
  EXPECT_EQ(list_names(work_), std::vector<std::string>{});
  const std::vector<std::string> made = list_names(home + "/Docs");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("vorn-export-20")) << made[0];
  EXPECT_NE(session.screen().find("Exported plaintext to: " + home + "/Docs/" + made[0] + "\r\n"),
            std::string::npos)
      << session.screen();

  const auto expected = walk_tree(scratch_ + "/by-arguments");
  const auto guided = walk_tree(home + "/Docs/" + made[0]);
  ASSERT_TRUE(expected && guided);
  ASSERT_EQ(guided->size(), expected->size());
  for (std::size_t i = 0; i < expected->size(); ++i) {
    const TreeEntry& e = (*expected)[i];
    const TreeEntry& g = (*guided)[i];
    EXPECT_EQ(g.path, e.path);
    EXPECT_EQ(g.type, e.type) << e.path;
    EXPECT_EQ(g.content, e.content) << e.path;
    EXPECT_EQ(g.mode, e.mode) << e.path;
    if (e.mtime_s < runs_started || g.mtime_s < runs_started) {
      EXPECT_EQ(g.mtime_s, e.mtime_s) << e.path;
    }
  }
}

TEST_F(GuidedStart, RefusedAnswersAreAskedAgainThreeTimesThenStatus2) {
  ASSERT_EQ(mkdir((work_ + "/taken").c_str(), 0700), 0);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> dialogue;
    std::string refusal;
  };
  const Case cases[] = {
      {"no vault",
       {{kVaultQuestion, ""}, {kVaultQuestion, "\"\""}, {kVaultQuestion, "missing"}},
       "vorn-decrypt: missing: No such file or directory\r\n"},
      // Refused when given, not after every question and the password.
      {"a folder that is no vault",
       {{kVaultQuestion, work_}, {kVaultQuestion, "taken"}, {kVaultQuestion, "'taken'"}},
       "vorn-decrypt: taken is not a Vorn vault folder: it holds no vault.meta\r\n"},
      {"a destination inside the vault",
       {{kVaultQuestion, kDemoVault},
        {kDestinationQuestion, kDemoVault + "/out"},
        {kDestinationQuestion, kDemoVault + "/notes/new/out"},
        {kDestinationQuestion, kDemoVault}},
       "vorn-decrypt: destination is inside the vault: " + kDemoVault + "/out\r\n"},
      {"an existing destination",
       {{kVaultQuestion, kDemoVault},
        {kDestinationQuestion, "taken"},
        {kDestinationQuestion, work_ + "/taken/"},
        {kDestinationQuestion, "'taken'"}},
       "vorn-decrypt: destination already exists: taken\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSession session(VORN_DECRYPT_BINARY, {}, work_);
    ASSERT_TRUE(session.started());
    answer(session, c.dialogue);
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status)) << session.screen();
    EXPECT_EQ(WEXITSTATUS(status), 2) << session.screen();
    EXPECT_NE(session.screen().find(c.refusal), std::string::npos) << session.screen();
    EXPECT_TRUE(
        session.screen().ends_with("vorn-decrypt: no acceptable answer; nothing was done\r\n"))
        << session.screen();
    EXPECT_EQ(list_names(work_), std::vector<std::string>{"taken"});
  }
}

TEST_F(GuidedStart, CtrlCAtAnyQuestionEndsTheProgramWithNothingCreated) {
  const std::vector<std::pair<std::string, std::string>> dialogue = {{kVaultQuestion, kDemoVault},
                                                                     {kDestinationQuestion, "out"},
                                                                     {kKindQuestion, "2"},
                                                                     {kHistoryQuestion, "y"}};
  const std::vector<std::string> before = list_names(scratch_);
  for (std::size_t asked = 0; asked <= dialogue.size(); ++asked) {
    SCOPED_TRACE("at question " + std::to_string(asked + 1));
    TerminalSession session(VORN_DECRYPT_BINARY, {}, work_);
    ASSERT_TRUE(session.started());
    answer(session, {dialogue.begin(), dialogue.begin() + static_cast<long>(asked)});
    if (asked == dialogue.size()) {
      ASSERT_TRUE(session.wait_for_prompt("Recovery phrase: ")) << session.screen();
    } else {
      ASSERT_TRUE(session.wait_for(dialogue[asked].first)) << session.screen();
    }
    session.type("half an ans\x03");
    const int status = session.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << session.screen();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(session.echo_on());
    EXPECT_EQ(list_names(work_), std::vector<std::string>{});
    EXPECT_EQ(list_names(scratch_), before);
  }
}

// Each answer is checked as it is given: a refusal comes before the question is asked again,
// and a good answer after it goes on. A wrong password is then typed again, up to three
// tries in all, with hints in the dialogue's words (the dialogue shows no options).
TEST_F(GuidedStart, AWrongPasswordIsTypedAgainThreeTriesInAll) {
  ASSERT_EQ(mkdir((work_ + "/taken").c_str(), 0700), 0);
  constexpr const char* kPrompt = "Master password: ";
  const std::string again2 = "  Type it again (2 tries left), or press Ctrl-C to stop.\r\n";
  const std::string again1 = "  Type it again (1 try left), or press Ctrl-C to stop.\r\n";
  const std::string last =
      "  A vault created from an identity opens with the master password (answer 1) or the "
      "identity phrase (answer 3), not with a vault recovery phrase.\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> passwords;
    int status;
    std::vector<std::string> hints;  // in order, after the wrong tries
  };
  const Case cases[] = {
      {"wrong, then right", {"wrong", kDemoPassword}, 0, {again2}},
      {"wrong twice, then right", {"wrong", "wronger", kDemoPassword}, 0, {again2, again1}},
      {"wrong three times", {"wrong", "wronger", "wrongest"}, 1, {again2, again1, last}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)Env::system().remove_tree(work_ + "/out");
    TerminalSession session(VORN_DECRYPT_BINARY, {}, work_);
    ASSERT_TRUE(session.started());
    answer(session, {{kVaultQuestion, "taken"}});
    ASSERT_TRUE(session.wait_for_next(
        "vorn-decrypt: taken is not a Vorn vault folder: it holds no vault.meta\r\n"))
        << session.screen();
    answer(session, {{kVaultQuestion, kDemoVault}, {kDestinationQuestion, "taken"}});
    ASSERT_TRUE(session.wait_for_next("vorn-decrypt: destination already exists: taken\r\n"))
        << session.screen();
    answer(session, {{kDestinationQuestion, "out"}, {kKindQuestion, ""}, {kHistoryQuestion, ""}});
    for (std::size_t i = 0; i < c.passwords.size(); ++i) {
      ASSERT_TRUE(session.wait_for_next_prompt(kPrompt)) << session.screen();
      session.type(c.passwords[i] + "\n");
      if (i < c.hints.size()) {
        ASSERT_TRUE(session.wait_for_next(
            "vorn-decrypt: wrong password/phrase, or the vault is damaged\r\n" + c.hints[i]))
            << session.screen();
      }
    }
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status)) << session.screen();
    EXPECT_EQ(WEXITSTATUS(status), c.status) << session.screen();
    EXPECT_EQ(session.screen().find("--identity"), std::string::npos) << session.screen();
    EXPECT_EQ(session.screen().find(kPrompt, session.screen().rfind(kPrompt) + 1),
              std::string::npos);
    if (c.status == 0) {
      EXPECT_NE(session.screen().find("Exported plaintext to: " + work_ + "/out\r\n"),
                std::string::npos)
          << session.screen();
      EXPECT_EQ(list_names(work_), (std::vector<std::string>{"out", "taken"}));
    } else {
      EXPECT_TRUE(session.screen().ends_with(last)) << session.screen();
      EXPECT_EQ(list_names(work_), std::vector<std::string>{"taken"});
    }
  }
}

// Ctrl-C at the second password prompt: the backup was extracted before the first try, and
// the run removes it before the program ends by the signal, with echo back on.
TEST_F(GuidedStart, CtrlCAtALaterPasswordPromptRemovesTheExtractedBackup) {
  VORN_NEED_NODE_TOOLS();
  const std::string backup = scratch_ + "/vault.vorn-backup";
  ASSERT_EQ(pack_container(kDemoVault, backup).exit_code, 0);
  const std::string tmp = scratch_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  TerminalSession session(VORN_DECRYPT_BINARY, {}, work_, {{"TMPDIR", tmp}});
  ASSERT_TRUE(session.started());
  answer(session, {{kVaultQuestion, backup},
                   {kDestinationQuestion, "out"},
                   {kKindQuestion, ""},
                   {kHistoryQuestion, ""}});
  ASSERT_TRUE(session.wait_for_next_prompt("Master password: ")) << session.screen();
  session.type("wrong\n");
  ASSERT_TRUE(session.wait_for_next_prompt("Master password: ")) << session.screen();
  // The extracted backup is there while the second try is asked for.
  EXPECT_EQ(list_names(tmp).size(), 1u);
  session.type("half a pass\x03");
  const int status = session.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << session.screen();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(session.echo_on());
  EXPECT_NE(session.screen().find("vorn-decrypt: unlock cancelled\r\n"), std::string::npos)
      << session.screen();
  EXPECT_EQ(list_names(tmp), std::vector<std::string>{});
  EXPECT_EQ(list_names(work_), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::test
