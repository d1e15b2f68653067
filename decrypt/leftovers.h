// SPDX-License-Identifier: Apache-2.0
#pragma once
// What earlier runs left when they were stopped without their clean-up (SIGKILL, a power
// loss): staging trees beside the destination and containers' temporary directories in the
// system temporary directory, none of them held by a live run (format/leftover_search.h).
// Each is named in a warning; it is removed only when the person asks for it, by
// --remove-leftovers or by answering y on a terminal, never silently.

#include <optional>
#include <string>
#include <string_view>

#include "decrypt/console.h"
#include "decrypt/run_steps.h"
#include "platform/env.h"

namespace vorn {

// A container's temporary directory: this prefix and a random UUID (lowercase, hyphenated).
inline constexpr std::string_view kContainerTempPrefix = "vorn-decrypt-container-";

// Whether `name` is exactly a container temporary directory's name.
bool is_container_temp_name(std::string_view name);

enum class LeftoverChoice {
  Keep,    // --check, which writes nothing: warned about only
  Ask,     // asked about when standard input and error are terminals, else warned about
  Remove,  // --remove-leftovers
};

// Looks for leftovers of this program's staging directories in `destination_parent` (when
// given) and of its container temporary directories in `temp_dir`, warns about each and
// deals with them as `choice` says. Prints nothing when there are none.
void deal_with_leftovers(Env& env, Console& console, RunSteps& steps,
                         const std::optional<std::string>& destination_parent,
                         const std::string& temp_dir, LeftoverChoice choice);

}  // namespace vorn
