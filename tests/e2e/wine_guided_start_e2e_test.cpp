// SPDX-License-Identifier: Apache-2.0
// The Windows program under Wine on a pseudo-terminal, given one path as a vault dropped onto
// the .exe gives it: alone on its console, it takes the path as the first answer, asks the
// rest, takes a wrong password again and exports, then waits for Enter. Run by
// scripts/windows.sh, which sets VORN_WINDOWS_EXE and VORN_WINE; skipped without them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

const std::string kDemoVault = std::string(VORN_SOURCE_DIR) + "/demo/vault";
constexpr const char* kDemoPassword = "correct horse battery staple";

// A Unix path as Wine names it: drive Z: is the whole tree.
std::string wine_path(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

TEST(WineGuidedStart, ADroppedVaultIsTheFirstAnswerAndAWrongPasswordIsTypedAgain) {
  const char* exe = std::getenv("VORN_WINDOWS_EXE");
  const char* wine = std::getenv("VORN_WINE");
  if (exe == nullptr || wine == nullptr) {
    GTEST_SKIP() << "VORN_WINDOWS_EXE and VORN_WINE are not set (scripts/windows.sh sets them)";
  }
  const TempDir scratch_dir("wine-guided");
  ASSERT_TRUE(scratch_dir.ok());
  const std::string& scratch = scratch_dir.path();
  const std::string out = scratch + "/out";

  TerminalSession session(wine, {exe, wine_path(kDemoVault)}, scratch);
  ASSERT_TRUE(session.started());
  // The dropped path is shown as the first question's answer; the dialogue goes on.
  ASSERT_TRUE(
      session.wait_for_next_drawn("Vault folder or .vorn-backup file: " + wine_path(kDemoVault)))
      << session.screen();
  ASSERT_TRUE(session.wait_for_next_drawn("]: ")) << session.screen();
  // Wine's console edits the line itself, once it has put the terminal in raw mode (echo
  // off); a key typed before that would reach it as the terminal's cooked line feed.
  ASSERT_TRUE(session.wait_for_echo(false)) << session.screen();
  session.type(wine_path(out) + "\r");
  ASSERT_TRUE(session.wait_for_next_drawn("3 identity phrase [1]: ")) << session.screen();
  session.type("\r");
  ASSERT_TRUE(session.wait_for_next_drawn("y/n [n]: ")) << session.screen();
  session.type("\r");
  // The password reader drops what was typed before it began, and Wine's console shows no
  // sign of that moment: a password is typed again until the key derivation starts.
  const auto type_password = [&](const std::string& password) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      session.type(password + "\r");
      if (session.wait_for_next_drawn("Deriving the vault key", std::chrono::seconds(2))) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(session.wait_for_next_drawn("Master password: ")) << session.screen();
  ASSERT_TRUE(type_password("wrong")) << session.screen();
  ASSERT_TRUE(
      session.wait_for_next_drawn("vorn-decrypt: wrong password/phrase, or the vault is damaged"))
      << session.screen();
  ASSERT_TRUE(session.wait_for_next_drawn("Type it again (2 tries left), or press Ctrl-C to stop."))
      << session.screen();
  ASSERT_TRUE(session.wait_for_next_drawn("Master password: ")) << session.screen();
  ASSERT_TRUE(type_password(kDemoPassword)) << session.screen();
  ASSERT_TRUE(session.wait_for_next_drawn("Exported plaintext to: " + wine_path(out)))
      << session.screen();
  ASSERT_TRUE(session.wait_for_next_drawn("Press Enter to close this window.")) << session.screen();
  session.type("\r");
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status)) << session.screen();
  EXPECT_EQ(WEXITSTATUS(status), 0) << session.screen();
  EXPECT_FALSE(list_names(out).empty());
  EXPECT_EQ(session.screen().find("--identity"), std::string::npos) << session.screen();
}

}  // namespace
}  // namespace vorn::test
