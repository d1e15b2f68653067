// SPDX-License-Identifier: Apache-2.0
#pragma once
// The folders a person thinks of as their own: home and documents. The guided start
// proposes the export there, never in the program's own folder (a download or an unpacked
// zip), and expands a leading "~" to home.

#include <string>
#include <string_view>

#include "platform/env.h"

namespace vorn {

struct UserFolders {
  std::string home;       // empty when unknown
  std::string documents;  // empty when unknown or missing; then home serves
};

// POSIX: $HOME, and XDG_DOCUMENTS_DIR of the desktop's user-dirs.dirs ($XDG_CONFIG_HOME, else
// ~/.config) when it names an existing directory other than home. Windows: the profile and
// Documents folders as the shell knows them (Documents redirected elsewhere included).
UserFolders user_folders(Env& env);

// The XDG_DOCUMENTS_DIR of a user-dirs.dirs text: "$HOME/..." or an absolute path in double
// quotes; empty when the line is missing, malformed, or names home itself.
std::string documents_from_user_dirs(std::string_view text, const std::string& home);

}  // namespace vorn
