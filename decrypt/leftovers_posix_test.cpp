// SPDX-License-Identifier: Apache-2.0
#include "decrypt/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "decrypt/system_run_steps.h"
#include "platform/forwarding_env.h"
#include "platform/uuid.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Name matching is tested against freshly generated names and near misses, then the whole clean-up
// is run on real folders in a scratch directory. TerminalEnv and AnsweringSteps replace the two
// things that depend on a person, the terminal and the answer. Each clean-up test compares the
// exact text printed, the questions asked and, where leftovers exist, what remains on disk.
TEST(ContainerTempName, EveryNameTheRunMakesAndNoOther) {
  for (int i = 0; i < 100; ++i) {
    IoResult<Uuid> id = Uuid::random_v4(Env::system());
    ASSERT_TRUE(id.has_value());
    const std::string name = std::string(kContainerTempPrefix) + id->to_string();
    EXPECT_TRUE(is_container_temp_name(name)) << name;
  }
  // Most differ from a good name in one point: no UUID, no hyphens, a capital F at the end, 35 or
  // 37 characters instead of 36, an underscore for a hyphen, another prefix. The last is a staging
  // name, which has its own check.
  const char* const others[] = {"vorn-decrypt-container-",
                                "vorn-decrypt-container-0123456789abcdef0123456789abcdef",
                                "vorn-decrypt-container-01234567-89ab-cdef-0123-456789abcdeF",
                                "vorn-decrypt-container-01234567-89ab-cdef-0123-456789abcde",
                                "vorn-decrypt-container-01234567-89ab-cdef-0123-456789abcdef0",
                                "vorn-decrypt-container-01234567-89ab-cdef-0123_456789abcdef",
                                "vorn-decrypt-check-01234567-89ab-cdef-0123-456789abcdef",
                                "vorn-decrypt.staging-1-0123abcd"};
  for (const char* name : others) EXPECT_FALSE(is_container_temp_name(name)) << name;
}

// Fixes what the code is told about standard input, so the result does not depend on whether the
// tests are started from a terminal or a pipe.
class TerminalEnv final : public ForwardingEnv {
 public:
  TerminalEnv() : ForwardingEnv(Env::system()) {}
  bool stdin_is_terminal() override { return terminal; }
  bool terminal = false;
};

// Answers at once instead of reading input, and records each question so a test can tell that none
// was asked.
class AnsweringSteps final : public SystemRunSteps {
 public:
  bool confirm(Console&, std::string_view question) override {
    questions.emplace_back(question);
    return answer;
  }
  bool answer = false;
  std::vector<std::string> questions;
};

// Who chooses and how: the option, a terminal's answer, a pipe, --check. The lines are the
// whole of what is printed; a leftover is removed exactly when the person asked for it.
TEST(DealWithLeftovers, WarnsAboutEachAndRemovesOnlyWhenAsked) {
  struct Case {
    std::string what;
    LeftoverChoice choice;
    bool terminal;
    bool answer;
    bool asked;
    bool removed;
  };
  const Case cases[] = {
      {"a pipe", LeftoverChoice::Ask, false, true, false, false},
      {"a terminal, answered y", LeftoverChoice::Ask, true, true, true, true},
      {"a terminal, answered n", LeftoverChoice::Ask, true, false, true, false},
      {"the option on a pipe", LeftoverChoice::Remove, false, false, false, true},
      {"the option on a terminal", LeftoverChoice::Remove, true, false, false, true},
      {"a check on a terminal", LeftoverChoice::Keep, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, since the removing cases delete what they find.
    test::TempDir scratch("leftovers");
    ASSERT_TRUE(scratch.ok());
    const std::string exports = scratch.at("exports"), tmp = scratch.at("tmp");
    fs::create_directories(exports);
    fs::create_directories(tmp);
    const std::string staging = exports + "/vorn-decrypt.staging-1-00c0ffee";
    const std::string container =
        tmp + "/vorn-decrypt-container-01234567-89ab-4def-8123-456789abcdef";
    // The same UUID as the container's but in capitals, which the name check rejects. It lies in
    // the searched folder and must survive even when removal is asked for.
    const std::string not_ours =
        tmp + "/vorn-decrypt-container-01234567-89AB-4DEF-8123-456789ABCDEF";
    for (const std::string& dir : {staging, container, not_ours}) {
      // The folders are not empty, so removal has to take the whole tree.
      fs::create_directories(dir + "/Work");
      ASSERT_TRUE(test::write_new_file(dir + "/Work/Plan.md", "plain"));
    }
    TerminalEnv env;
    env.terminal = c.terminal;
    AnsweringSteps steps;
    steps.answer = c.answer;
    std::ostringstream out, err;
    // The error stream counts as a terminal exactly when standard input does; a mix of the two is
    // not covered here.
    Console console{out, err, c.terminal};
    deal_with_leftovers(env, console, steps, exports, tmp, c.choice);

    // The staging folder comes first because the destination's parent is searched before the
    // temporary directory.
    std::string expected =
        "vorn-decrypt: warning: an earlier run was stopped and left decrypted notes at " + staging +
        "\nvorn-decrypt: warning: an earlier run was stopped and left decrypted notes at " +
        container + "\n";
    if (c.removed) {
      expected +=
          "vorn-decrypt: removed " + staging + "\nvorn-decrypt: removed " + container + "\n";
    } else if (c.choice == LeftoverChoice::Ask) {
      expected += "vorn-decrypt: left in place; --remove-leftovers removes them\n";
    }
    EXPECT_EQ(err.str(), expected);
    EXPECT_EQ(out.str(), "");
    // Two leftovers lead to one question, worded in the plural, and one answer covers both.
    EXPECT_EQ(steps.questions,
              c.asked ? std::vector<std::string>{"remove them?"} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(staging), !c.removed);
    EXPECT_EQ(fs::exists(container), !c.removed);
    EXPECT_EQ(test::slurp(not_ours + "/Work/Plan.md"), "plain");
  }
}

// Without leftovers nothing is printed and nothing is asked, on a terminal too: the lines a
// pipe receives are those of a run before this search existed.
TEST(DealWithLeftovers, NothingLeftPrintsNothing) {
  test::TempDir scratch("leftovers");
  ASSERT_TRUE(scratch.ok());
  // Contains ".staging-" but does not begin like this program's own staging folders, so it must
  // not be reported.
  fs::create_directories(scratch.at("exports/notes.staging-1"));
  TerminalEnv env;
  env.terminal = true;
  AnsweringSteps steps;
  std::ostringstream out, err;
  Console console{out, err, true};
  // The temporary directory does not exist. A folder that cannot be listed counts as empty,
  // without a warning.
  deal_with_leftovers(env, console, steps, scratch.at("exports"), scratch.at("missing"),
                      LeftoverChoice::Ask);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(steps.questions.empty());
}

}  // namespace
}  // namespace vorn
