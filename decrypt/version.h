// SPDX-License-Identifier: Apache-2.0
#pragma once
// What `--version` prints: the version this program was released as (the same as its
// package's) and, when the build knew it, the commit its source came from.

#include <string>
#include <string_view>

namespace vorn {

// "vorn-decrypt <version>\n", then "commit <id>\n" unless the commit is `unknown`.
std::string version_text(std::string_view version, std::string_view source_commit);

// The text for this build.
std::string version_text();

}  // namespace vorn
