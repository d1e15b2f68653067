// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text at the Windows API boundary: the program holds paths and arguments as UTF-8, Windows
// takes and gives UTF-16. Windows only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_buffer.h"

namespace vorn::windows {

// UTF-8 to UTF-16; absent when `text` is not valid UTF-8 (such a path names no file).
std::optional<std::wstring> to_wide(std::string_view text);

// to_wide for text that may be secret (a recovery phrase): the UTF-16 units (wchar_t each)
// into `out`, which wipes them when it goes. False when `text` is not valid UTF-8.
bool to_wide_secret(std::string_view text, SecretBuffer& out);

// A path as the file API takes it: to_wide, and a fully qualified path (C:\... or
// \\server\share\..., with '\' or '/') of kLongPathFrom characters or more in its verbatim
// form, \\?\C:\... or \\?\UNC\server\share\..., which lifts the 260-character limit of the
// plain form (MAX_PATH; 248 for a directory). The verbatim form skips Windows' own clean-up,
// so it is used only for a path without "." or ".." components, and runs of separators are
// folded first; shorter paths keep the plain form. Absent when `path` is not valid UTF-8.
inline constexpr std::size_t kLongPathFrom = 248;
std::optional<std::wstring> to_api_path(std::string_view path);

// UTF-16 to UTF-8. A surrogate without its pair (Windows allows them in names and command
// lines) becomes its three-byte form, which is not valid UTF-8: the UTF-8 checks of the
// program then refuse it as they refuse any invalid byte, and nothing is silently replaced.
std::string from_wide(std::wstring_view text);

}  // namespace vorn::windows
