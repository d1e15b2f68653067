// SPDX-License-Identifier: Apache-2.0
#pragma once
// The device-sealed items notice. Two directories of a vault hold items sealed under a key
// that never leaves the device that made them; no credential of this program opens them and
// the export does not touch them. After a successful export the user is told, for each of
// these directories that holds anything, that its items stayed behind.

#include <ostream>
#include <string>

#include "platform/env.h"

namespace vorn {

// For "captures" (watch-dictated notes), then "pending-shares/sealed" (files shared into the
// app while locked): when it is a directory (links followed) with at least one entry, prints
// one line to `err`. Anything that fails to read skips that directory silently.
void report_device_sealed_items(Env& env, std::ostream& err, const std::string& vault_root);

}  // namespace vorn
