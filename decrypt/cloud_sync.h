// SPDX-License-Identifier: Apache-2.0
#pragma once
// The cloud-sync destination guard: the export writes every note in plain text, so a
// destination inside a folder that a sync client uploads is refused unless the user confirms
// with --yes. The test is a plain text match on the path; no file system or sync client is
// asked.

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The display name of the first cloud-synced folder (in this order: "iCloud Drive",
// "Dropbox", "Google Drive", "OneDrive") whose path fragment occurs anywhere in the
// destination's display text, byte for byte and case-sensitively; absent when none does.
std::optional<std::string> cloud_sync_folder(std::string_view absolute_destination);

}  // namespace vorn
