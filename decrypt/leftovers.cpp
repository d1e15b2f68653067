// SPDX-License-Identifier: Apache-2.0
#include "decrypt/leftovers.h"

#include <utility>
#include <vector>

#include "format/leftover_search.h"
#include "platform/display_text.h"

namespace vorn {
namespace {

// Leftovers from up to two folders are gathered into one list, warned about one by one, and then
// kept or removed together by a single decision. The name check picks out container folders in the
// temporary directory, while staging folders are matched beside the destination. Everything is
// printed to the error stream.
constexpr std::string_view kPrefix = "vorn-decrypt: ";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The leftovers in `dir`; a folder that cannot be listed holds none that could be told apart.
void add_leftovers(Env& env, const std::string& dir, LeftoverName is_ours,
                   std::vector<Leftover>& found) {
  IoResult<std::vector<Leftover>> here = find_leftovers(env, dir, is_ours);
  if (!here) return;
  for (Leftover& leftover : *here) found.push_back(std::move(leftover));
}

}  // namespace

bool is_container_temp_name(std::string_view name) {
  if (!name.starts_with(kContainerTempPrefix)) return false;
  const std::string_view uuid = name.substr(kContainerTempPrefix.size());
  // 32 hex digits and 4 hyphens. Checking the length first rejects a name with anything after the
  // UUID.
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_here ? uuid[i] != '-' : !is_lower_hex(uuid[i])) return false;
  }
  return true;
}

void deal_with_leftovers(Env& env, Console& console, RunSteps& steps,
                         const std::optional<std::string>& destination_parent,
                         const std::string& temp_dir, LeftoverChoice choice) {
  std::vector<Leftover> found;
  // Searched first, so staging folders are also listed and removed first.
  if (destination_parent) add_leftovers(env, *destination_parent, is_staging_name, found);
  add_leftovers(env, temp_dir, is_container_temp_name, found);
  if (found.empty()) return;
  for (const Leftover& leftover : found) {
    console.err << kPrefix << "warning: an earlier run was stopped and left decrypted notes at "
                << display_text(leftover.path) << '\n';
  }
  bool remove = choice == LeftoverChoice::Remove;
  // Both ends must be a terminal: otherwise the question might not be seen or the answer might
  // come from a pipe. Without a question, Ask keeps everything.
  if (choice == LeftoverChoice::Ask && env.stdin_is_terminal() && console.err_is_terminal) {
    remove = steps.confirm(console, found.size() == 1 ? "remove it?" : "remove them?");
  }
  if (!remove) {
    // Keep stops after the warnings, without the hint about the option.
    if (choice == LeftoverChoice::Ask) {
      console.err << kPrefix << "left in place; --remove-leftovers removes "
                  << (found.size() == 1 ? "it" : "them") << '\n';
    }
    return;
  }
  for (const Leftover& leftover : found) {
    // A failure is reported and the loop goes on, so one stubborn folder does not keep the others
    // from being removed.
    if (IoResult<void> removed = remove_leftover(env, leftover); !removed) {
      console.err << kPrefix << "warning: could not remove " << display_text(leftover.path)
                  << ", which holds decrypted notes: " << removed.error().message() << '\n';
    } else {
      console.err << kPrefix << "removed " << display_text(leftover.path) << '\n';
    }
  }
}

}  // namespace vorn
