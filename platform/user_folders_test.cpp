// SPDX-License-Identifier: Apache-2.0
#include "platform/user_folders.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Runs documents_from_user_dirs over a table of user-dirs texts with home fixed at /home/me, so
// neither the environment nor the disk takes part.
TEST(UserFolders, DocumentsFromUserDirs) {
  struct Case {
    std::string name, text, documents;
  };
  // Several texts have no final newline, so the last line must be read up to the end of the text.
  // "$HOMEX/Documents" passes the "$HOME" prefix test and is refused only because the rest,
  // "X/Documents", does not begin with a slash.
  const Case cases[] = {
      {"relative to home", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/me/Documents"},
      {"translated, among others",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       "/home/me/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs"},
      {"the last one wins", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"",
       "/home/me/b"},
      {"home itself means none", "XDG_DOCUMENTS_DIR=\"$HOME/\"", ""},
      {"home without a slash", "XDG_DOCUMENTS_DIR=\"$HOME\"", ""},
      {"not expanded otherwise", "XDG_DOCUMENTS_DIR=\"~/Documents\"", ""},
      {"another variable", "XDG_DOCUMENTS_DIR=\"$HOMEX/Documents\"", ""},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Documents", ""},
      {"commented out", "# XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", ""},
      {"missing", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(documents_from_user_dirs(c.text, "/home/me"), c.documents) << c.name;
  }
  // Without a home the value is dropped; joining it to an empty string would give "/Documents", a
  // wrong absolute path.
  EXPECT_EQ(documents_from_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", ""), "");
}

}  // namespace
}  // namespace vorn
