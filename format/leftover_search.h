// SPDX-License-Identifier: Apache-2.0
#pragma once
// What an earlier run left when it was stopped without its clean-up (SIGKILL, a power loss):
// a staging tree beside a destination, or a container's temporary directory. Every run holds
// its own such directories open and locked while it lasts (DirectoryHandle::try_lock), and the
// system drops the lock when the process ends however it ends, so a directory of ours whose
// lock can be taken has no live owner.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/io_error.h"

namespace vorn {

// One leftover directory, held open and locked by this process from its discovery: no run
// can take it as its own while it is reported or removed.
struct Leftover {
  std::string path;
  std::unique_ptr<DirectoryHandle> held;
};

// Whether `name` is exactly a staging directory's name as staging_path makes it:
// "vorn-decrypt.staging-", a decimal pid, "-", 8 lowercase hex digits, and an optional "-2".
bool is_staging_name(std::string_view name);

using LeftoverName = bool (*)(std::string_view name);

// The leftovers directly in `dir`: entries whose name `is_ours` accepts that are directories
// (a link, even to a directory, a file or anything else is passed by), owned by the user this
// process runs as, and whose lock this process could take (a live run holds its own). Each is
// returned locked. A `dir` that does not exist holds none; an entry that cannot be looked at
// is passed by (it is not known to be ours). Fails only when `dir` cannot be listed.
IoResult<std::vector<Leftover>> find_leftovers(Env& env, const std::string& dir,
                                               LeftoverName is_ours);

// Removes a leftover: everything inside it through the held handle (wherever it is now; links
// are removed, never followed), then the emptied directory by its path while that path still
// names it.
IoResult<void> remove_leftover(Env& env, const Leftover& leftover);

}  // namespace vorn
